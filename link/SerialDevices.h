#pragma once

#include "PortRecord.h"

#include <QString>
#include <QStringList>

#include <QSerialPortInfo>

#include <optional>
#include <vector>

namespace quorvane {

// The stable names udev gave one device under /dev/serial, and what the system says of it.
struct TDeviceNames {
    QString Path;
    QStringList ById;            // names in by-id: vendor, product and serial number
    QStringList ByPath;          // names in by-path: the USB socket it is plugged into
    bool NoSerialNumber = false; // the system knows the adapter, and it reports none
};

// What the kernel says of a tty's USB adapter, read from sysfs: the adapter's own properties,
// never which link names it now.
struct TUsbAdapter {
    QString VendorId;  // "0403"
    QString ProductId; // "6001"
    QString Serial;    // as the adapter reports it; empty where it reports none
    QString Interface; // "00": one adapter may serve several ports
    QString Socket;    // its place on the bus, "1-1.2": bus 1, port 1, then port 2 of a hub
    // Its index on that interface, where the interface serves several (a 4- or 8-port
    // adapter: "0" to "7"); empty where the kernel does not say.
    QString Port{};
    bool operator==(const TUsbAdapter &) const = default;
};

// The USB adapter behind /dev/NODE, from `sysRoot` (/sys); none for a device without one
// (a board UART, a pseudo-terminal, a Bluetooth link).
std::optional<TUsbAdapter> UsbAdapterOf(const QString &sysRoot, const QString &node);

// How an adapter is known again, as Windows knows it: by vendor, product, serial number and
// interface, "usb:0403:6001:A50285BI:00"; where it reports no serial number, or another
// adapter present reports the same one (clones), by vendor, product, interface and socket,
// "usb:1a86:7523::00@1-1.2". A port of a multi-port adapter past its first adds its index,
// "usb:9710:7840::00-port3@1-3", so that the first keeps what an older record knows it by.
// Text from the device is escaped as udev escapes it.
QString AdapterIdentity(const TUsbAdapter &adapter, bool serialShared);

// Printable ASCII as it is, every other byte of the UTF-8 (a space, a tab, a backslash, an
// accented letter) as \xNN: one line of a record, which reads back as itself.
QString EscapeIdentity(const QString &text);

// The board UARTs /dev/ttySn that really exist: where /sys tells, those whose type is not 0
// (the kernel makes nodes for ports that are not there), the same for every user; where it
// does not, those the system lists.
std::vector<int> BoardUartsPresent(const QString &sysRoot, const std::vector<int> &listed);

// The device a path reaches, links followed; empty where it reaches nothing.
QString CanonicalDevicePath(const QString &path);

// "10c4:ea60": a USB device's vendor and product, where the system knows them.
QString VidPid(const QSerialPortInfo &info);

// How a device is known again when it comes back: by its by-id name where it has a serial
// number (udev makes one name for all adapters of a model without one, so it would not tell
// them apart), by its socket where it has none, by its node's name where it has neither.
// The name is escaped as an adapter's identity is: any name reads back as itself.
QString StableIdentity(const TDeviceNames &names);

// Every serial device there now, by path: the board UARTs that really exist, the devices
// named under `serialFolder` (udev names every USB serial device there; a pseudo-terminal
// linked there counts too), and any other serial device the system lists. A USB adapter is
// known by its own properties (AdapterIdentity); any other device by its stable names.
std::vector<TSerialDevice> FindSerialDevices(const QString &serialFolder,
                                             const QString &sysRoot = QStringLiteral("/sys"));

} // namespace quorvane
