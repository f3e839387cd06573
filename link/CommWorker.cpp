#include "CommWorker.h"

#include "PortLock.h"

#include <QTimer>

#include <cerrno>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace {

bool IsLineFailure(QSerialPort::SerialPortError error)
{
    // NoError is emitted during open and UnsupportedOperationError by the DTR/RTS setters on
    // a pseudo-terminal; neither means the line is gone.
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
           error == QSerialPort::ResourceError;
}

// What the path itself is, where that explains the failure better than the open's error.
std::optional<TOpenFailure> PathFailure(const QString &devicePath)
{
#ifdef Q_OS_UNIX
    struct stat path {};
    if (::stat(devicePath.toLocal8Bit().constData(), &path) != 0)
        return errno == ELOOP ? std::optional(TOpenFailure::LinkLoop) : std::nullopt;
    if (S_ISDIR(path.st_mode))
        return TOpenFailure::IsFolder;
#else
    Q_UNUSED(devicePath);
#endif
    return std::nullopt;
}

TOpenFailure FailureOf(QSerialPort::SerialPortError error, const QString &devicePath)
{
    if (const std::optional<TOpenFailure> path = PathFailure(devicePath))
        return *path;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return TOpenFailure::NoSuchPort;
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        // Qt reports a lock held by another program as a permission error too.
        if (::access(devicePath.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return TOpenFailure::PermissionDenied;
#endif
        return TOpenFailure::Busy;
    case QSerialPort::OpenError:
        return TOpenFailure::Busy;
    case QSerialPort::UnsupportedOperationError:
        return TOpenFailure::NotSerialPort;
    default:
        return TOpenFailure::Other;
    }
}

bool LineIsGone(const QSerialPort &port)
{
#ifdef Q_OS_UNIX
    pollfd line{int(port.handle()), POLLIN, 0};
    return ::poll(&line, 1, 0) < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    Q_UNUSED(port);
    return true;
#endif
}

} // namespace

TCommWorker::TCommWorker(std::shared_ptr<TChunkQueue> queue) : FQueue(std::move(queue)) {}

TCommWorker::~TCommWorker() = default;

TOpenFailure TCommWorker::Open(const QString &devicePath, const TLineSettings &settings)
{
    RemoveAbandonedLock(devicePath);
    FPort = new QSerialPort(this);
    FPort->setPortName(devicePath);
    ApplySettings(settings);
    if (!FPort->open(QIODevice::ReadWrite)) {
        const TOpenFailure failure = FailureOf(FPort->error(), devicePath);
        FOpenErrorText = FPort->errorString();
        Close();
        return failure;
    }
#ifdef Q_OS_UNIX
    // Qt's lock file is named after the path, so the same device reached through a link
    // would not be caught; flock also respects programs that use it instead (picocom, pyserial).
    if (::flock(int(FPort->handle()), LOCK_EX | LOCK_NB) != 0) {
        Close();
        return TOpenFailure::Busy;
    }
#endif
    FPort->setDataTerminalReady(false);
    FPort->setRequestToSend(false);
    FPort->clear(QSerialPort::AllDirections);

    FQuietTimer = new QTimer(this);
    FQuietTimer->setSingleShot(true);
    FQuietTimer->setTimerType(Qt::PreciseTimer);
    FQuietTimer->setInterval(settings.ReadIntervalTimeout);
    connect(FQuietTimer, &QTimer::timeout, this, &TCommWorker::EndChunkOnQuietLine);
    connect(FPort, &QSerialPort::readyRead, this, &TCommWorker::ReadAvailable);
    connect(FPort, &QSerialPort::errorOccurred, this, &TCommWorker::HandleError);
    return TOpenFailure::None;
}

void TCommWorker::ApplySettings(const TLineSettings &settings)
{
    FChunker = TChunker(settings.InputLen);
    FLineClock = TLineClock(settings.BaudRate, settings.ByteSize, settings.StopBits);
    FPort->setBaudRate(settings.BaudRate);
    FPort->setDataBits(settings.ByteSize);
    FPort->setParity(QSerialPort::NoParity);
    FPort->setStopBits(settings.StopBits);
    FPort->setFlowControl(QSerialPort::NoFlowControl);
}

void TCommWorker::Close()
{
    FChunker.Clear();
    if (FPort)
        disconnect(FPort, nullptr, this, nullptr);
    delete FQuietTimer;
    FQuietTimer = nullptr;
    delete FPort; // closes the device; the lock and flock go with it
    FPort = nullptr;
}

void TCommWorker::Write(const QByteArray &data)
{
    if (FPort && FPort->isOpen())
        FPort->write(data);
}

void TCommWorker::DiscardInput()
{
    FChunker.Clear();
    FChunkIsStale = false;
    if (!FPort || !FPort->isOpen())
        return;
    FQuietTimer->stop();
    FPort->clear(QSerialPort::Input);
    FPort->readAll();
}

void TCommWorker::SendRequest(const QByteArray &request)
{
    DiscardInput();
    FQueue->Clear();
    if (!FPort || !FPort->isOpen())
        return;
    FLineClock.RequestSent(TLineClock::Clock::now(), std::size_t(request.size()));
    FPort->write(request);
    FPort->flush(); // onto the line now, not at the thread's next turn
}

void TCommWorker::ReadAvailable()
{
    const QByteArray bytes = FPort->readAll();
    if (FLineClock.TooSoon(std::size_t(bytes.size()), TLineClock::Clock::now()))
        FChunkIsStale = true;
    for (QByteArray &chunk : FChunker.Append(bytes))
        EndChunk(std::move(chunk));
    if (FChunker.HasPending())
        FQuietTimer->start();
    else
        FQuietTimer->stop();
}

void TCommWorker::EndChunkOnQuietLine()
{
    if (FChunker.HasPending())
        EndChunk(FChunker.Flush());
}

// Only the first chunk after a request can be a late answer to an earlier one: the module
// answers in order, so once it has ended, what follows is judged no more.
void TCommWorker::EndChunk(QByteArray chunk)
{
    FLineClock.Forget();
    if (!std::exchange(FChunkIsStale, false))
        Deliver(std::move(chunk));
}

void TCommWorker::HandleError(QSerialPort::SerialPortError error)
{
    if (!IsLineFailure(error) || !FPort || !FPort->isOpen())
        return;
    if (!LineIsGone(*FPort)) {
        // A read that found nothing after all (input just discarded, or another wake-up
        // raced it) is reported as an error and stops Qt's read notifications: start them
        // again and carry on.
        FPort->clearError();
        ReadAvailable();
        return;
    }
    // A hang-up (an adapter pulled) keeps Qt reporting errors at full speed while the port
    // stays open; close it, and the reader is simply gone until the port is opened again.
    FQuietTimer->stop();
    FChunker.Clear();
    FChunkIsStale = false;
    FPort->close();
}

void TCommWorker::Deliver(QByteArray chunk)
{
    if (FQueue->Push(std::move(chunk)))
        emit ChunksQueued();
    // Only now, with the hand-over posted, may a waiting exchange look for it.
    FQueue->SignalArrival();
}

} // namespace quorvane
