#include "TComm.h"

#include "PortRegistry.h"
#include "PortWatcher.h"
#include "SerialDevices.h"

#include <QMetaObject>
#include <QThread>

namespace quorvane {

namespace {
constexpr unsigned long kThreadStopMs = 10'000;
}

ECommsError::ECommsError(TOpenFailure cause, const QString &device)
    : std::runtime_error(
          QStringLiteral("%1: %2").arg(device, DescribeOpenFailure(cause)).toStdString()),
      FCause(cause)
{}

TComm::TComm(QObject *parent) : QObject(parent), FQueue(std::make_shared<TChunkQueue>()) {}

TComm::~TComm()
{
    Close();
}

void TComm::SetInputLen(int inputLen)
{
    if (inputLen > 0 && inputLen <= kInBufferSize)
        FSettings.InputLen = inputLen;
}

void TComm::SetCommPort(std::uint8_t portNumber)
{
    if (portNumber != 0) {
        FCommPort = portNumber;
        FDevicePath.clear();
    }
}

QString TComm::DevicePath() const
{
    if (PortOpen())
        return FOpenedPath;
    return FDevicePath.isEmpty() ? LocatePort(FPorts, FCommPort).Path : FDevicePath;
}

bool TComm::StillReachesOpenedDevice() const
{
    return PortOpen() && CanonicalDevicePath(FOpenedPath) == FOpenedDevice;
}

TPortReach TComm::LocateCommPort() const
{
    // A port folder's link is looked at directly: it is one file, not every device.
    if (FWatcher && qEnvironmentVariableIsEmpty("QUORVANE_PORT_DIR"))
        return FWatcher->Reach(FCommPort);
    return LocatePort(FPorts, FCommPort);
}

void TComm::SetPortOpen(bool open)
{
    if (open && !PortOpen())
        Open();
    else if (!open)
        Close();
}

void TComm::Open()
{
    // One look-up: what the port reaches decides both the device and why there is none.
    const TPortReach reach =
        FDevicePath.isEmpty() ? LocateCommPort() : TPortReach{0, FDevicePath, {}, {}, {}, true};
    const QString device = reach.Path;
    FAttemptedPath = device;
    if (device.isEmpty()) // the port's device is away: nothing else may stand in for it
        return FailAsAbsent(reach);
    FThread = std::make_unique<QThread>();
    FThread->setObjectName(QStringLiteral("TComm I/O"));
    FWorker = std::make_unique<TCommWorker>(FQueue);
    // A queued connection: Qt drops it, and any wake-up still posted, when this object
    // goes, even if a stuck worker outlives it.
    connect(FWorker.get(), &TCommWorker::ChunksQueued, this, &TComm::HandOverChunks,
            Qt::QueuedConnection);
    FWorker->moveToThread(FThread.get());
    FThread->start();

    TOpenFailure failure = TOpenFailure::Other;
    QMetaObject::invokeMethod(
        FWorker.get(),
        [worker = FWorker.get(), device, settings = FSettings] {
            return worker->Open(device, settings);
        },
        Qt::BlockingQueuedConnection, &failure);
    FLastOpenFailure = failure;
    // Read after the blocking call returned: the worker's thread is idle.
    FLastOpenDetail = failure == TOpenFailure::PermissionDenied ? DescribePermissions(device)
                                                                : FWorker->OpenErrorText();
    if (failure == TOpenFailure::None) {
        FOpenedPath = device;
        FOpenedDevice = CanonicalDevicePath(device);
        return;
    }

    FThread->quit();
    StopThread();
    if (failure != TOpenFailure::NotSerialPort)
        throw ECommsError(failure, device);
}

void TComm::FailAsAbsent(const TPortReach &reach)
{
    FLastOpenFailure = TOpenFailure::NothingConnected;
    FLastOpenDetail = reach.Identity.isEmpty() ? QString()
                                               : QStringLiteral("it was ") + DescribeHolderAway(reach);
    throw ECommsError(FLastOpenFailure, QStringLiteral("COM%1").arg(FCommPort));
}

void TComm::Close()
{
    if (!PortOpen())
        return;
    // Queued, not blocking: a stuck worker must not freeze this thread beyond the bounded
    // wait in StopThread. The thread ends once the port is closed.
    QMetaObject::invokeMethod(
        FWorker.get(),
        [worker = FWorker.get()] {
            worker->Close();
            worker->thread()->quit();
        },
        Qt::QueuedConnection);
    StopThread();
}

void TComm::StopThread()
{
    if (!FThread->wait(kThreadStopMs)) {
        // Never terminate a thread: leave it and its worker be rather than free them under it.
        (void)FThread.release();
        (void)FWorker.release();
        return;
    }
    FWorker.reset();
    FThread.reset();
}

void TComm::Output(const QByteArray &data)
{
    if (!PortOpen() || data.isEmpty())
        return;
    QMetaObject::invokeMethod(
        FWorker.get(), [worker = FWorker.get(), data] { worker->Write(data); },
        Qt::QueuedConnection);
}

void TComm::DiscardInput()
{
    if (PortOpen()) {
        QMetaObject::invokeMethod(
            FWorker.get(), [worker = FWorker.get()] { worker->DiscardInput(); },
            Qt::BlockingQueuedConnection);
    }
    FQueue->Clear();
}

void TComm::SendRequest(const QByteArray &request)
{
    if (PortOpen()) {
        QMetaObject::invokeMethod(
            FWorker.get(), [worker = FWorker.get(), request] { worker->SendRequest(request); },
            Qt::BlockingQueuedConnection);
    } else {
        FQueue->Clear();
    }
}

void TComm::WaitForInput(std::uint64_t seen, int ms) const
{
    if (PortOpen())
        FQueue->WaitForArrival(seen, std::chrono::milliseconds(ms));
    else
        QThread::msleep(ulong(ms));
}

void TComm::HandOverChunks()
{
    for (const QByteArray &chunk : FQueue->TakeAll()) {
        if (OnReceiveData)
            OnReceiveData(this, reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                          std::uint16_t(chunk.size()));
    }
}

} // namespace quorvane
