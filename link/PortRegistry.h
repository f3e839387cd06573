#pragma once

#include "PortRecord.h"

#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace quorvane {

// The COM numbers of this machine's serial devices, kept in the user's state folder. Every
// process reads the devices there now, numbers the ones it has not seen and keeps the record;
// changes are made under a lock file, so that processes starting at once never give two
// devices one number. A record that cannot be read or kept never stops a port from being
// found: what went wrong is told once, on standard error.
class TPortRegistry
{
public:
    TPortRegistry();
    TPortRegistry(QString recordFile, QString serialFolder,
                  QString sysRoot = QStringLiteral("/sys"));

    // Reads the devices and the record again; numbers the devices seen for the first time.
    void Refresh();
    // Pins a device (its node, one of its stable names, its identity or its COMn) to a
    // number. Empty when done; otherwise why not, in words. `displaced` names the device
    // away that held the number and lost it.
    QString Assign(int number, const QString &device, QString &displaced);

    TPortReach Reach(int number) const { return FRecord.Reach(number, FDevices); }
    const std::vector<TSerialDevice> &Devices() const { return FDevices; }
    const TPortRecord &Record() const { return FRecord; }
    QString RecordFile() const { return FRecordFile; }
    // What could not be done with the record, in words, each told once.
    QStringList Problems() const { return FProblems; }

    // ~/.local/state/quorvane/ports, or under $XDG_STATE_HOME where that is set; empty where
    // neither tells a folder of the user's own (then numbers hold for the run only).
    static QString DefaultRecordFile();

private:
    // Reads the record, numbers the devices and keeps it if anything changed; under the lock.
    bool Update(const std::function<bool(TPortRecord &)> &change);
    TPortRecord ReadRecord(bool tell);
    bool Save(const TPortRecord &record);
    static bool IsRecord(const QByteArray &contents, const TPortRecord &parsed);
    void MoveAside();
    void RemoveLeftovers();
    const TSerialDevice *FindDevice(const QString &device) const;
    void Tell(const QString &problem);
    void TellPastTheList();

    QString FRecordFile;
    QString FSerialFolder;
    QString FSysRoot;
    std::vector<TSerialDevice> FDevices;
    TPortRecord FRecord;
    QSet<QString> FTold;
    QStringList FProblems; // what was told, in order
};

// What COMn reaches: the COMn link in QUORVANE_PORT_DIR where that is set (it overrides the
// record: the simulator, the tests and a lab's fixed wiring use it), else the record.
TPortReach LocatePort(TPortRegistry &ports, int number);
// The same for COM1 to COMcount, with one look at the system's devices.
std::vector<TPortReach> LocatePorts(TPortRegistry &ports, int count);

// "given to CP2102 USB to UART Bridge Controller, last seen as /dev/ttyUSB0": the device a
// number is kept for while it is away.
QString DescribeHolderAway(const TPortReach &reach);

// "COM3: CP2102 USB to UART Bridge Controller, /dev/ttyUSB0", "COM5: nothing connected".
QString DescribeReach(const TPortReach &reach);

// The same in a few words, for a screen reader that says it with the port's name: the
// device's description, "connected" for one without, or "nothing connected".
QString BriefReach(const TPortReach &reach);

} // namespace quorvane
