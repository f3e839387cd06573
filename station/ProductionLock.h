#pragma once

#include <QString>

class QSettings;

namespace quorvane::station {

// The engineer's password that unlocks a locked set-up, kept in the station's settings as a
// salted PBKDF2-HMAC-SHA256 digest, never as the password. It guards against a mistake at the
// bench, not against someone with a shell on the PC: the settings file is theirs to edit.
bool HasLockPassword(const QSettings &settings);
void SetLockPassword(QSettings &settings, const QString &password);
bool IsLockPassword(const QSettings &settings, const QString &password);

} // namespace quorvane::station
