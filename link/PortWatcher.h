#pragma once

#include "PortRecord.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <vector>

namespace quorvane {

class TPortLookup;

// What COM1 to COMn reach, looked up on a thread of its own: again whenever a serial device
// comes or goes (udev's folders, /dev and the port folder watched, no polling) and whenever
// asked. A change is looked up within a tenth of a second of the first sign of it, however
// many follow. Any thread only reads the last answer: a look-up that waits for the record's
// lock, or reads a slow device tree, never holds it up, and a port waiting for a device asks
// here instead of looking every device up itself.
class TPortWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TPortWatcher(int count, QObject *parent = nullptr);
    // The same on a machine of the caller's choosing (tests: a record, /dev/serial, /sys).
    TPortWatcher(int count, const QString &recordFile, const QString &serialFolder,
                 const QString &sysRoot, QObject *parent = nullptr);
    ~TPortWatcher() override;

    // Asks for a look-up now; Changed follows once it is done.
    void LookAgain();
    // The last answer; none before the first look-up is done.
    bool Known() const;
    // Known, and no device came or went since: what Reach says is what the system has now.
    bool Settled() const;
    TPortReach Reach(int number) const;
    // What could not be done with the record, in words (it cannot be kept, say).
    QStringList Problems() const;

signals:
    // After each look-up, from the watcher's own thread: the ports whose device came, went or
    // changed since the last one, in the order the system made or removed their devices
    // (those it did not name, after, by number); all ports the first time.
    void Changed(const QList<int> &ports);

private:
    friend class TPortLookup;
    void Take(const std::vector<TPortReach> &reaches, const QStringList &problems, bool settled);
    void Unsettle();

    QThread FThread;
    TPortLookup *FLookup; // on FThread, deleted there as it finishes
    mutable QMutex FMutex;
    std::vector<TPortReach> FReaches;
    QStringList FProblems;
    bool FSettled = false;
};

} // namespace quorvane
