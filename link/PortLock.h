#pragma once

#include <QString>

namespace quorvane {

// The lock file ("LCK..name") that QSerialPort makes for a device path, as it names and
// places it, so that other programs that use such files see the port as taken.
QString SerialLockFilePath(const QString &devicePath);

// Removes the device's lock file when its owner is gone: no process holds it, and it names
// a process that no longer runs, or nothing at all (its owner was killed between creating
// and writing it). Qt itself would wait half a minute for such a file to grow stale.
void RemoveAbandonedLock(const QString &devicePath);

} // namespace quorvane
