#include "TKVComm.h"

#include "TComm.h"

#include <QCoreApplication>
#include <QScopeGuard>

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
    // A late answer to an exchange that gave up must not be taken for this request's reply.
    FComm->DiscardInput();
    FComm->Output(QByteArray(Request.data(), qsizetype(Request.size())));

    for (int pass = 1; pass <= kWaitPasses; ++pass) {
        if (FReplyReady)
            return true;
        const std::uint64_t arrivals = FComm->InputArrivals();
        QCoreApplication::processEvents();
        // Looking again right after the dispatch saves up to one sleep per reply; a chunk
        // handed over in the last dispatch still does not count.
        if (FReplyReady && pass < kWaitPasses)
            return true;
        // The pause ends early only when a chunk arrives, to be handed over by the next
        // dispatch; without input every pass sleeps its full 10 ms.
        FComm->WaitForInput(arrivals, kPassSleepMs);
    }
    return false;
}

void TKVComm::DoReceiveData(TComm *, const std::uint8_t *Buffer, std::uint16_t BufferLength)
{
    const int n = std::clamp(int(BufferLength) - 2, 0, kReplyCapacity);
    std::copy_n(Buffer, n, FReply.begin());
    FReplyLen = n;
    FReplyReady = true;
}

std::string_view TKVComm::Payload() const
{
    if (!FReplyReady)
        return {};
    return {reinterpret_cast<const char *>(FReply.data()), std::size_t(FReplyLen)};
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
