#pragma once

#include "Commands.h"
#include "OpenFailure.h"
#include "ParamBlock.h"

#include <QString>

class QEventLoop;

#include <array>
#include <cstdint>
#include <memory>

namespace quorvane {

class TComm;
class TPortWatcher;

// The request-reply link: one request at a time, waited for on the user-interface thread
// while that thread's events go on being dispatched.
class TKVComm
{
public:
    // How long a request waits for its reply: 51 passes of 10 ms, as the module expects.
    static constexpr int kReplyWaitMs = 510;
    static constexpr int kReplyCapacity = 130;
    static constexpr int kLastPort = 255;
    static constexpr int kFrameKept = kReplyCapacity + 2;

    TKVComm();
    virtual ~TKVComm();
    TKVComm(const TKVComm &) = delete;
    TKVComm &operator=(const TKVComm &) = delete;

    // False when no port is open afterwards, whatever the reason. 0 reopens the port selected
    // last; a number above kLastPort, or below 0, opens nothing.
    bool OpenPort(int PortNumber);
    // The same for a device named by its path.
    bool OpenDevice(const QString &DevicePath);
    void ClosePort();
    bool IsOpen() const;

    // True when a reply was handed over within the wait; false after the full wait, or at
    // once while another exchange is in progress.
    bool SendCommand(const ByteString &Command);
    bool SendCommandBlock(const ByteString &Command, TParamBlock Block);
    bool SendCommandByte(const ByteString &Command, std::uint8_t Value);

    // The latest reply's payload; read at once, before events are dispatched again.
    ByteString GetReplyText() const;
    TParamBlock GetReplyBlock() const;
    std::uint8_t GetReplyByte() const;
    // The latest reply as it arrived, trailer included (its first kFrameKept bytes), and how
    // long it was: for callers that judge the frame, not only its payload.
    ByteString GetReplyFrame() const;
    std::size_t GetReplyFrameLength() const;

    // True while an exchange is in progress: the owner's handlers test it before they act.
    bool FBusy() const { return FBusyFlag; }

    // How many chunks the line has delivered so far, handed over or still waiting to be:
    // lets an observer wait for a chunk without dispatching events.
    std::uint64_t InputArrivals() const;

    TOpenFailure LastOpenFailure() const;
    // In words a user can act on.
    QString LastOpenFailureText() const;
    QString DevicePath() const;
    QString AttemptedPath() const;
    void SetPortWatcher(const TPortWatcher *watcher);
    bool StillReachesOpenedDevice() const;

    // The serial component's OnReceiveData handler: the chunk's payload becomes the reply.
    void DoReceiveData(TComm *Sender, const std::uint8_t *Buffer, std::uint16_t BufferLength);

private:
    bool Transact(const ByteString &Request);
    bool WaitForReply();
    bool OpenSelected();
    std::string_view Payload() const;

    std::unique_ptr<TComm> FComm;
    QEventLoop *FWaitLoop = nullptr; // while a request waits: the reply ends it
    bool FBusyFlag = false;
    bool FReplyReady = false;
    std::array<std::uint8_t, kReplyCapacity> FReply{};
    std::int32_t FReplyLen = 0;
    std::array<std::uint8_t, kFrameKept> FFrame{};
    std::size_t FFrameLen = 0;
};

} // namespace quorvane
