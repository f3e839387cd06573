/*
 * Turns a port that would not open into sentences for the user. DescribeOpenFailure words a
 * failure already classified, while PermissionProblem asks the system itself and adds what
 * DescribePermissions reads from the device's owner, group and mode. Outside Linux both permission
 * functions return an empty string.
 */
#include "OpenFailure.h"
#include "SerialDevices.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#endif

namespace quorvane {

namespace {

#ifdef Q_OS_LINUX
// The re-entrant look-ups: ports are probed on threads of their own.
QString GroupName(gid_t id)
{
    group entry{};
    group *found = nullptr;
    std::array<char, 4096> buffer{};
    getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found);
    // gr_name points into the local buffer, so it is copied before returning. With no entry found,
    // or one too big for the buffer, found stays null and the number is shown instead.
    return found ? QString::fromLocal8Bit(found->gr_name) : QString::number(id);
}

QString UserName(uid_t id)
{
    passwd entry{};
    passwd *found = nullptr;
    std::array<char, 4096> buffer{};
    getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found);
    return found ? QString::fromLocal8Bit(found->pw_name) : QString::number(id);
}
#endif

} // namespace

QString DescribePermissions(const QString &device)
{
#ifdef Q_OS_LINUX
    const QString target = CanonicalDevicePath(device);
    struct stat info {};
    // An empty result makes PermissionProblem fall back to its short sentence.
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &info) != 0)
        return {};
    const QString group = GroupName(info.st_gid);
    const QString owner = UserName(info.st_uid);
    // The mask drops the file type bits: 020660 leaves 660, padded to 0660.
    const QString mode = QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0');
    // Joining the group helps only if it may both read and write, and group 0 is never suggested.
    // Mode 0660 with group dialout passes; 0640 does not.
    if ((info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP) && info.st_gid != 0)
        return QStringLiteral("%1 is open to the group %2 (%3:%2, mode %4): join it with "
                              "sudo usermod -aG %2 \"$USER\" and log in again.")
            .arg(target, group, owner, mode);
    return QStringLiteral("%1 is %2:%3 with mode %4, which no user group may open: only %2 "
                          "can, unless a udev rule gives it to a group such as dialout.")
        .arg(target, owner, group, mode);
#else
    Q_UNUSED(device);
    return {};
#endif
}

QString PermissionProblem(const QString &device)
{
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(device);
    // errno means something only once access has failed, hence the order of the tests. Other
    // failures, such as a missing device, are no permission problem and give an empty string.
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    const QString who = DescribePermissions(device);
    return who.isEmpty() ? QStringLiteral("You may not open it.")
                         : QStringLiteral("You may not open it: %1").arg(who);
#else
    Q_UNUSED(device);
    return {};
#endif
}

QString DescribeOpenFailure(TOpenFailure failure, const QString &detail)
{
    switch (failure) {
    case TOpenFailure::None:
        return {};
    case TOpenFailure::NoSuchPort:
        return QStringLiteral("No such device.");
    case TOpenFailure::PermissionDenied:
        // The detail must bring its own full stop, as the texts of DescribePermissions do; the
        // cases below add one.
        if (!detail.isEmpty())
            return QStringLiteral("Permission denied: %1").arg(detail);
#ifdef Q_OS_LINUX
        return QStringLiteral("Permission denied: join the dialout group and log in again.");
#else
        return QStringLiteral("Permission denied.");
#endif
    case TOpenFailure::Busy:
        return QStringLiteral("The port is held by another program.");
    case TOpenFailure::NotSerialPort:
        return QStringLiteral("The device is not a serial port.");
    case TOpenFailure::IsFolder:
        return QStringLiteral("The path is a folder, not a serial port.");
    case TOpenFailure::LinkLoop:
        return QStringLiteral("The path is a loop of symbolic links.");
    case TOpenFailure::NothingConnected:
        return detail.isEmpty() ? QStringLiteral("Nothing is connected as this port.")
                                : QStringLiteral("Nothing is connected as this port: %1.").arg(detail);
    case TOpenFailure::Other:
        return detail.isEmpty() ? QStringLiteral("The port could not be opened.")
                                : QStringLiteral("The port could not be opened: %1.").arg(detail);
    }
    // Reached only by a value that matches no case; without a default, compilers can warn of an
    // enumerator left out.
    return {};
}

} // namespace quorvane
