#include "PortLock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace {

// A creator writes its pid the moment after it creates the file: one still empty after
// this long has no creator left.
constexpr qint64 kEmptyForMs = 1000;

bool OwnerIsGone(const QByteArray &content, const QFileInfo &file)
{
    if (content.trimmed().isEmpty())
        return file.lastModified().msecsTo(QDateTime::currentDateTime()) >= kEmptyForMs;
    bool number = false;
    const qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&number);
    return number && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QString SerialLockFilePath(const QString &devicePath)
{
    static constexpr std::array kFolders{"/var/lock",         "/etc/locks", "/var/spool/locks",
                                         "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                         "/var/lock/lockdev", "/run/lock"};
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(u'/', u'_');
    for (const char *folder : kFolders) {
        const QFileInfo info{QString::fromLatin1(folder)};
        const QString path = info.filePath() + QStringLiteral("/LCK..") + name;
        if (info.isReadable() && (QFileInfo::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}

void RemoveAbandonedLock(const QString &devicePath)
{
#ifdef Q_OS_UNIX
    const QString path = SerialLockFilePath(devicePath);
    if (path.isEmpty())
        return;
    QFile lock(path);
    if (!lock.open(QIODevice::ReadOnly))
        return;
    // A live owner made with QLockFile holds the file locked for as long as it lives.
    if (::flock(lock.handle(), LOCK_EX | LOCK_NB) != 0)
        return;
    // Removed only while the path is still the file checked: another process may have removed
    // it and made its own lock there since this one was opened.
    struct stat checked {};
    struct stat now {};
    if (OwnerIsGone(lock.read(64), QFileInfo(path)) && ::fstat(lock.handle(), &checked) == 0 &&
        ::stat(QFile::encodeName(path).constData(), &now) == 0 && checked.st_dev == now.st_dev &&
        checked.st_ino == now.st_ino)
        QFile::remove(path);
#else
    Q_UNUSED(devicePath);
#endif
}

} // namespace quorvane
