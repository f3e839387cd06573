/*
 * Looks after what the tool writes: text on standard output, messages on standard error, and the
 * quoting used in them. The TOutput constructor has to run before a port or file is opened, as it
 * settles descriptors 0 to 2; Print then writes under a lock and leaves the reason for a failure
 * in Error.
 */
#include "Output.h"

#include <QList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::line {

namespace {

bool IsOpen(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

TOutput::TOutput()
{
    // A reader that went away is a failed write to report, not a signal that kills the
    // tool between a module's write and its read-back.
    std::signal(SIGPIPE, SIG_IGN);
    // Noted before the loop, after which a closed output would look open; Print then reports the
    // failure instead of losing text in /dev/null.
    FClosedAtStart = !IsOpen(STDOUT_FILENO);
    // Rising order matters: with 0 and 2 closed, the first open takes 0 and the next takes 2.
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!IsOpen(descriptor))
            ::open("/dev/null", O_RDWR); // takes the lowest free number: this one
    }
}

bool TOutput::Print(const QString &text)
{
    const std::lock_guard lock(FMutex);
    if (FClosedAtStart) {
        FError = QStringLiteral("standard output is closed");
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // A failure that sets no errno is then reported as EIO, not in the words of an older error.
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) ==
                             std::size_t(bytes.size()) &&
                         std::fflush(stdout) == 0;
    if (!written) {
        FError = QStringLiteral("standard output could not be written: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
        std::clearerr(stdout);
    }
    return written;
}

void Complain(const QString &message)
{
    std::fprintf(stderr, "quorvane-cli: %s\n", message.toLocal8Bit().constData());
}

QString Quoted(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (const char32_t c : text.toUcs4()) {
        if (c == U'"' || c == U'\\')
            quoted.append(u'\\').append(QChar(char16_t(c)));
        else if (QChar::isPrint(c) && QChar::category(c) != QChar::Other_Format)
            quoted += QString::fromUcs4(&c, 1);
        else
            quoted += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar(u'0'));
    }
    return quoted + u'"';
}

void MakeOwnerOnly(int descriptor)
{
    struct stat output {};
    // Only a regular file is set to mode 0600; /dev/null is a device and keeps its own.
    if (::fstat(descriptor, &output) == 0 && S_ISREG(output.st_mode))
        ::fchmod(descriptor, S_IRUSR | S_IWUSR);
}

} // namespace quorvane::line
