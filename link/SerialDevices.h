#pragma once

#include "PortRecord.h"

#include <QString>
#include <QStringList>

#include <QSerialPortInfo>

#include <vector>

namespace quorvane {

// The stable names udev gave one device under /dev/serial, and what the system says of it.
struct TDeviceNames {
    QString Path;
    QStringList ById;            // names in by-id: vendor, product and serial number
    QStringList ByPath;          // names in by-path: the USB socket it is plugged into
    bool NoSerialNumber = false; // the system knows the adapter, and it reports none
};

// "10c4:ea60": a USB device's vendor and product, where the system knows them.
QString VidPid(const QSerialPortInfo &info);

// How a device is known again when it comes back: by its by-id name where it has a serial
// number (udev makes one name for all adapters of a model without one, so it would not tell
// them apart), by its socket where it has none, by its node's name where it has neither.
QString StableIdentity(const TDeviceNames &names);

// Every serial device there now, by path: the board UARTs that really exist, the devices
// named under `serialFolder` (udev names every USB serial device there; a pseudo-terminal
// linked there counts too), and any other serial device the system lists.
std::vector<TSerialDevice> FindSerialDevices(const QString &serialFolder);

} // namespace quorvane
