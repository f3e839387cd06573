#pragma once

#include "ParamBlock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

namespace quorvane::sim {

using Clock = std::chrono::steady_clock;

// How the simulated module misbehaves, for tests and for people trying the tool.
enum class TFault {
    None,
    Silent,       // never answers
    Delay,        // answers after FaultMs
    Split,        // pauses FaultMs in the middle of each reply
    Garbage,      // answers bytes that mean nothing
    RefuseWrites, // answers "ER" to default, write-parameters and write-LBT
};

struct TRequestRecord {
    Clock::time_point Time; // when its last byte was read
    std::string Bytes;
};

// A radio module on the far side of a pseudo-terminal: it answers the six commands, paced
// like a 9600-baud line, and records every request it receives.
class TSimulatedModule
{
public:
    static constexpr std::chrono::nanoseconds kByteTime{1'041'667}; // 10 bits at 9600 baud
    static constexpr char kTrailer[] = "\r\n";

    TSimulatedModule();
    ~TSimulatedModule();
    TSimulatedModule(const TSimulatedModule &) = delete;
    TSimulatedModule &operator=(const TSimulatedModule &) = delete;

    // Opens a pseudo-terminal and makes folder/COM<port> a link to it, replacing a link
    // left by a simulator that is gone. Throws std::runtime_error when it cannot, or when
    // another simulator serves that port.
    void Start(const std::string &folder, int port);
    // Stops answering and removes the link.
    void Stop();
    std::string LinkPath() const { return FLinkPath; }
    std::string DevicePath() const { return FDevicePath; }

    void SetIdentity(std::string model, std::string version);
    std::string IdentityText() const;
    void SetBlock(const TParamBlock &block);
    TParamBlock Block() const;
    void SetLbt(std::uint8_t flag);
    std::uint8_t Lbt() const;
    // Unpaced, bytes go out at once: faster than any 9600-baud line, so the link takes a
    // reply sent that way for a late answer to an earlier request. For raw line tests only.
    void SetPaced(bool paced);
    // Each byte written at its time to the microsecond: the module's thread never sleeps
    // while a reply goes out, and takes a core meanwhile. For measuring a program's own
    // overhead over the line's time; off, a byte may go out a wake-up late.
    void SetExactTiming(bool exact);
    void SetFault(TFault fault, int faultMs = 0);
    // Every reply, while set, is exactly these bytes (no trailer added).
    void SetRawReply(std::optional<std::string> bytes);
    // The next requests get these payloads, in order, whatever they ask; an empty entry
    // gets no answer. Then the module answers as usual again.
    void QueueReplies(std::vector<std::optional<std::string>> payloads);
    // On the next request, send this many bytes of its reply, then hang up.
    void HangUpOnNextRequest(std::size_t bytesFirst);
    // Closes the module's side now, as when a USB adapter is pulled.
    void HangUp();
    // Sends bytes unasked (a late answer, noise), paced like a reply.
    void Send(const std::string &bytes);
    // Sends without pause until switched off.
    void SetFlood(bool on);

    std::vector<TRequestRecord> Requests() const;
    void ClearRequests();
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool HungUp() const;
    // The line settings of the port as its user set them, read through the module's own
    // hold on it: a second open would be refused while the user holds it exclusively.
    bool LineSettings(termios &settings) const;
    // When the latest byte went onto the line.
    Clock::time_point LastByteSent() const;

private:
    struct TOutByte {
        Clock::time_point Due;
        char Byte;
        bool HangUpAfter; // the module hangs up once this byte is out
    };

    void ClaimPort(const std::string &folder, int port);
    void Run();
    void ReadRequests();
    void TakeRequest(std::string request);
    std::string ReplyPayload(const std::string &request);
    void Schedule(const std::string &bytes, Clock::time_point start, std::size_t pauseAt,
                  std::chrono::milliseconds pause,
                  std::optional<std::size_t> hangUpAfter = std::nullopt);
    void WriteDue();
    void DropStalePartialRequest();
    void CloseModuleSide();
    void HangUpNow();
    void Wake();
    int PollTimeoutNs() const;

    mutable std::mutex FMutex;
    mutable std::condition_variable FRequestArrived;
    std::thread FThread;
    int FMaster = -1;
    int FSlaveHold = -1; // keeps the line up while no program has the port open
    int FLock = -1;      // flock held while this simulator serves its port
    int FWakeRead = -1;
    int FWakeWrite = -1;
    bool FStopping = false;
    bool FHungUp = false;
    std::string FLinkPath;
    std::string FLockPath;
    std::string FDevicePath;

    std::string FModel = "QRF433";
    std::string FVersion = "V1.0";
    TParamBlock FBlock = GetDefaultParams();
    std::uint8_t FLbt = 0;
    bool FPaced = true;
    TFault FFault = TFault::None;
    int FFaultMs = 0;
    std::optional<std::string> FRawReply;
    std::deque<std::optional<std::string>> FQueuedReplies;
    std::optional<std::size_t> FHangUpAfter;
    bool FFlood = false;
    bool FExactTiming = false;
    bool FLineFull = false; // the last write was not taken whole: wait until it can go on

    std::string FInput;
    Clock::time_point FLastInput;
    Clock::time_point FLastByteSent;
    std::deque<TOutByte> FOutput;
    std::vector<TRequestRecord> FRequests;
};

} // namespace quorvane::sim
