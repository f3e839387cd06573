#include "TKVComm.h"

#include "TComm.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace quorvane {

TKVComm::TKVComm() : FComm(std::make_unique<TComm>())
{
    FComm->SetBaudRate(9600);
    FComm->SetByteSize(QSerialPort::Data8);
    FComm->SetStopBits(QSerialPort::OneStop);
    FComm->SetInputLen(128);
    FComm->OnReceiveData = [this](TComm *Sender, const std::uint8_t *Buffer,
                                  std::uint16_t BufferLength) {
        DoReceiveData(Sender, Buffer, BufferLength);
    };
}

TKVComm::~TKVComm()
{
    ClosePort();
}

bool TKVComm::OpenPort(int PortNumber)
{
    if (IsOpen())
        ClosePort();
    // Narrowed to a byte, 256 would mean "the last port" and 257 would reach COM1; 0 itself
    // keeps its designed meaning, the port selected last.
    if (PortNumber < 0 || PortNumber > kLastPort)
        return false;
    FComm->SetCommPort(std::uint8_t(PortNumber));
    return OpenSelected();
}

bool TKVComm::OpenDevice(const QString &DevicePath)
{
    if (IsOpen())
        ClosePort();
    FComm->SetDevicePath(DevicePath);
    return OpenSelected();
}

bool TKVComm::OpenSelected()
{
    try {
        FComm->SetPortOpen(true);
    } catch (const ECommsError &) {
        return false;
    }
    // A device that is not a serial port opens without an error yet leaves no port open.
    return IsOpen();
}

void TKVComm::ClosePort()
{
    if (IsOpen())
        FComm->SetPortOpen(false);
}

bool TKVComm::IsOpen() const
{
    return FComm->PortOpen();
}

TOpenFailure TKVComm::LastOpenFailure() const
{
    return FComm->LastOpenFailure();
}

QString TKVComm::LastOpenFailureText() const
{
    return FComm->LastOpenFailureText();
}

QString TKVComm::DevicePath() const
{
    return FComm->DevicePath();
}

QString TKVComm::AttemptedPath() const
{
    return FComm->AttemptedPath();
}

void TKVComm::SetPortWatcher(const TPortWatcher *watcher)
{
    FComm->SetPortWatcher(watcher);
}

bool TKVComm::StillReachesOpenedDevice() const
{
    return FComm->StillReachesOpenedDevice();
}

bool TKVComm::SendCommand(const ByteString &Command)
{
    return Transact(Command);
}

bool TKVComm::SendCommandBlock(const ByteString &Command, TParamBlock Block)
{
    return Transact(RequestWithBlock(Command, Block));
}

bool TKVComm::SendCommandByte(const ByteString &Command, std::uint8_t Value)
{
    return Transact(RequestWithByte(Command, Value));
}

bool TKVComm::Transact(const ByteString &Request)
{
    if (FBusyFlag)
        return false;
    FBusyFlag = true;
    const auto clearBusy = qScopeGuard([this] { FBusyFlag = false; });

    FReplyReady = false;
    FReplyLen = 0;
    FFrameLen = 0;
    // A late answer to an exchange that gave up must not be taken for this request's reply;
    // the wait starts once the request is on its way.
    FComm->SendRequest(QByteArray(Request.data(), qsizetype(Request.size())));

    return WaitForReply();
}

// Every event is dispatched while the request waits, as in the owner's own loop; the wait
// ends the moment the reply's chunk is handed over, or at the deadline.
bool TKVComm::WaitForReply()
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    FWaitLoop = &loop;
    const auto forgetLoop = qScopeGuard([this] { FWaitLoop = nullptr; });
    const QDeadlineTimer due(kReplyWaitMs, Qt::PreciseTimer);
    // A timer may fire a little early: the full wait is a promise to the module.
    while (!FReplyReady && !due.hasExpired()) {
        deadline.start(std::max<qint64>(1, due.remainingTime()));
        if (loop.exec() == -1)
            break; // the thread's event loops are ending: nobody waits for the answer
    }
    return FReplyReady;
}

void TKVComm::DoReceiveData(TComm *, const std::uint8_t *Buffer, std::uint16_t BufferLength)
{
    const int n = std::clamp(int(BufferLength) - 2, 0, kReplyCapacity);
    std::copy_n(Buffer, n, FReply.begin());
    FReplyLen = n;
    FFrameLen = BufferLength;
    std::copy_n(Buffer, std::min(int(BufferLength), kFrameKept), FFrame.begin());
    FReplyReady = true;
    if (FWaitLoop)
        FWaitLoop->quit();
}

std::string_view TKVComm::Payload() const
{
    if (!FReplyReady)
        return {};
    return {reinterpret_cast<const char *>(FReply.data()), std::size_t(FReplyLen)};
}

std::uint64_t TKVComm::InputArrivals() const
{
    return FComm->InputArrivals();
}

ByteString TKVComm::GetReplyFrame() const
{
    if (!FReplyReady)
        return {};
    return ByteString(reinterpret_cast<const char *>(FFrame.data()),
                      std::min(FFrameLen, std::size_t(kFrameKept)));
}

std::size_t TKVComm::GetReplyFrameLength() const
{
    return FReplyReady ? FFrameLen : 0;
}

ByteString TKVComm::GetReplyText() const
{
    return ByteString(Payload());
}

TParamBlock TKVComm::GetReplyBlock() const
{
    return BlockFromPayload(Payload());
}

std::uint8_t TKVComm::GetReplyByte() const
{
    return LbtFromPayload(Payload());
}

} // namespace quorvane
