#include "TComm.h"

#include "PortNames.h"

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
    return FDevicePath.isEmpty() ? PortDevicePath(FCommPort) : FDevicePath;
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
    const QString device = DevicePath();
    FThread = std::make_unique<QThread>();
    FThread->setObjectName(QStringLiteral("TComm I/O"));
    // The worker stops before this object goes, so its wake-ups always find it; one still
    // posted when this object is freed is removed with it.
    FWorker = std::make_unique<TCommWorker>(FQueue, [this] {
        QMetaObject::invokeMethod(
            this, [this] { HandOverChunks(); }, Qt::QueuedConnection);
    });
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
    if (failure == TOpenFailure::None)
        return;

    StopThread();
    if (failure != TOpenFailure::NotSerialPort)
        throw ECommsError(failure, device);
}

void TComm::Close()
{
    if (!PortOpen())
        return;
    QMetaObject::invokeMethod(
        FWorker.get(), [worker = FWorker.get()] { worker->Close(); }, Qt::BlockingQueuedConnection);
    StopThread();
}

void TComm::StopThread()
{
    FThread->quit();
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
