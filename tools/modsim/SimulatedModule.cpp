/*
 * Plays a serial module on a pseudo-terminal and publishes it as a COM<n> link in a folder. Start
 * sets everything up and launches one thread, whose loop in Run writes bytes that are due, cuts
 * the input into requests and has each one recorded and answered. Replies go through Schedule,
 * which queues single bytes with due times, so delays, pauses and hang-ups all become entries in
 * one queue. FMutex guards the state shared with callers, and the loop lets go of it just while it
 * polls. Calls that change what the loop waits for also write to a pipe to end the poll. Stop
 * joins the thread before it closes any descriptor.
 */
#include "SimulatedModule.h"

#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quorvane::sim {

namespace {

// An incomplete request is given up after this much silence, so that its bytes do not join up with
// the next one.
constexpr auto kStaleRequest = std::chrono::milliseconds(50);
constexpr std::size_t kFloodBlock = 4096;
constexpr char kSkippedIdentityChars[] = "100";

// Reads errno, so it must come directly after the call that failed.
[[noreturn]] void ThrowSystemError(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Adds the flag to those already set. The read loops here run until nothing is left; on a blocking
// descriptor they would hang while holding FMutex.
void SetNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string BlockBytes(const TParamBlock &block)
{
    const TParamBytes bytes = ToBytes(block);
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Loading the defaults counts as a write, because it changes the stored block.
// TFault::RefuseWrites answers "ER" to these commands.
bool IsWriteCommand(std::uint8_t code)
{
    return code == cmdDefaultParams || code == cmdWriteParams || code == cmdWriteLbt;
}

} // namespace

TSimulatedModule::TSimulatedModule() = default;

// Needed even when Start threw halfway: destroying a std::thread that still runs would end the
// program, and opened descriptors would leak.
TSimulatedModule::~TSimulatedModule()
{
    Stop();
}

void TSimulatedModule::Start(const std::string &folder, int port)
{
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        ThrowSystemError("cannot create a pseudo-terminal");
    FDevicePath = ::ptsname(FMaster);
    SetNonBlocking(FMaster);

    // Kept open for the module's whole life. Without it, the master side would report a hang-up as
    // soon as the last program closed the port.
    FSlaveHold = ::open(FDevicePath.c_str(), O_RDWR | O_NOCTTY);
    if (FSlaveHold < 0)
        ThrowSystemError("cannot open " + FDevicePath);
    termios raw{};
    ::tcgetattr(FSlaveHold, &raw);
    ::cfmakeraw(&raw); // no echo, no line editing, before any program opens the port
    ::tcsetattr(FSlaveHold, TCSANOW, &raw);

    // Set before ClaimPort, which clears it again if another simulator owns the port, so that Stop
    // leaves that link alone.
    FLinkPath = folder + "/COM" + std::to_string(port);
    ClaimPort(folder, port);
    struct stat existing {};
    // lstat looks at the link itself, so a link to a vanished device is found too. Anything other
    // than a link is refused and not deleted.
    if (::lstat(FLinkPath.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode))
            throw std::runtime_error(FLinkPath + " exists and is not a link");
        ::unlink(FLinkPath.c_str());
    }
    if (::symlink(FDevicePath.c_str(), FLinkPath.c_str()) != 0)
        ThrowSystemError("cannot create " + FLinkPath);

    int wake[2];
    if (::pipe(wake) != 0)
        ThrowSystemError("cannot create a pipe");
    FWakeRead = wake[0];
    FWakeWrite = wake[1];
    SetNonBlocking(FWakeRead);
    // Comes last, because the thread uses the master and the pipe as soon as it runs.
    FThread = std::thread([this] { Run(); });
}

// A simulator holds folder/.COM<n>.lock for its whole life; the kernel lets go of it when
// the process dies, even by kill -9. So a link whose lock is free was left by a dead
// simulator and points at a pseudo-terminal that may since serve another port: replace it.
// The lock file goes with the simulator that ends; one that took a lock on a file removed
// meanwhile takes the new one instead.
void TSimulatedModule::ClaimPort(const std::string &folder, int port)
{
    const std::string lockPath = folder + "/.COM" + std::to_string(port) + ".lock";
    for (;;) {
        // O_CLOEXEC keeps a program started from this process from inheriting the descriptor and
        // holding the lock after we are gone.
        FLock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FLock < 0)
            ThrowSystemError("cannot create " + lockPath);
        if (::flock(FLock, LOCK_EX | LOCK_NB) != 0) {
            ::close(FLock);
            FLock = -1;
            FLinkPath.clear(); // not ours: Stop must leave it alone
            throw std::runtime_error("COM" + std::to_string(port) + " in " + folder +
                                     " is served by another simulator");
        }
        struct stat locked {};
        struct stat named {};
        // Compares the locked file with the one now bearing the name. If the previous owner
        // removed it between our open and our lock, we hold a nameless file while another
        // simulator could lock a new one, so try again.
        if (::fstat(FLock, &locked) == 0 && ::stat(lockPath.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            FLockPath = lockPath;
            return;
        }
        ::close(FLock);
    }
}

// A pseudo-terminal has one set of line settings, so the held descriptor shows what a client
// program has set. Returns false once the module side is closed.
bool TSimulatedModule::LineSettings(termios &settings) const
{
    return FSlaveHold >= 0 && ::tcgetattr(FSlaveHold, &settings) == 0;
}

void TSimulatedModule::Stop()
{
    {
        const std::lock_guard lock(FMutex);
        FStopping = true;
    }
    // The byte stays in the pipe until it is read, so the loop notices the stop even if it was
    // just about to poll.
    Wake();
    // Descriptors are closed after this, so the thread cannot touch a number that has since been
    // given to another file.
    if (FThread.joinable())
        FThread.join();
    CloseModuleSide();
    for (int *fd : {&FWakeRead, &FWakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!FLinkPath.empty()) {
        // readlink adds no terminating zero; the cleared buffer and the one byte held back supply
        // it.
        char target[256] = {};
        // Only our own link: another simulator may have taken the name over since.
        if (::readlink(FLinkPath.c_str(), target, sizeof target - 1) > 0 && FDevicePath == target)
            ::unlink(FLinkPath.c_str());
        FLinkPath.clear();
    }
    if (FLock >= 0) {
        ::unlink(FLockPath.c_str()); // while still held: a successor takes a file of its own
        ::close(FLock); // after the link is gone, so a successor never sees ours
        FLock = -1;
    }
}

void TSimulatedModule::SetIdentity(std::string model, std::string version)
{
    const std::lock_guard lock(FMutex);
    FModel = std::move(model);
    FVersion = std::move(version);
}

std::string TSimulatedModule::IdentityText() const
{
    const std::lock_guard lock(FMutex);
    return FModel + "_" + kSkippedIdentityChars + FVersion;
}

void TSimulatedModule::SetBlock(const TParamBlock &block)
{
    const std::lock_guard lock(FMutex);
    FBlock = block;
}

TParamBlock TSimulatedModule::Block() const
{
    const std::lock_guard lock(FMutex);
    return FBlock;
}

void TSimulatedModule::SetLbt(std::uint8_t flag)
{
    const std::lock_guard lock(FMutex);
    FLbt = flag;
}

std::uint8_t TSimulatedModule::Lbt() const
{
    const std::lock_guard lock(FMutex);
    return FLbt;
}

void TSimulatedModule::SetPaced(bool paced)
{
    const std::lock_guard lock(FMutex);
    FPaced = paced;
}

void TSimulatedModule::SetExactTiming(bool exact)
{
    const std::lock_guard lock(FMutex);
    FExactTiming = exact;
}

// The time is used by two faults: Delay waits that long before the reply, Split pauses that long
// in its middle.
void TSimulatedModule::SetFault(TFault fault, int faultMs)
{
    const std::lock_guard lock(FMutex);
    FFault = fault;
    FFaultMs = faultMs;
}

// Sent exactly as given, without a trailer, for known commands until nullopt is set. Queued
// replies and Silent take precedence, and write commands then change nothing.
void TSimulatedModule::SetRawReply(std::optional<std::string> bytes)
{
    const std::lock_guard lock(FMutex);
    FRawReply = std::move(bytes);
}

// Replaces what is left of an earlier queue. One entry is used per request, even for an unknown
// command; nullopt means no answer.
void TSimulatedModule::QueueReplies(std::vector<std::optional<std::string>> payloads)
{
    const std::lock_guard lock(FMutex);
    FQueuedReplies.assign(payloads.begin(), payloads.end());
}

// Applies to one request. With 0 the line drops without a reply, with 4 after the first four bytes
// of it.
void TSimulatedModule::HangUpOnNextRequest(std::size_t bytesFirst)
{
    const std::lock_guard lock(FMutex);
    FHangUpAfter = bytesFirst;
}

void TSimulatedModule::HangUp()
{
    {
        const std::lock_guard lock(FMutex);
        HangUpNow();
    }
    // The loop may still be polling the closed descriptor; waking it makes it build its list
    // again.
    Wake();
}

void TSimulatedModule::Send(const std::string &bytes)
{
    {
        const std::lock_guard lock(FMutex);
        Schedule(bytes, Clock::now(), bytes.size(), {});
    }
    Wake();
}

void TSimulatedModule::SetFlood(bool on)
{
    {
        const std::lock_guard lock(FMutex);
        FFlood = on;
    }
    Wake();
}

std::vector<TRequestRecord> TSimulatedModule::Requests() const
{
    const std::lock_guard lock(FMutex);
    return FRequests;
}

void TSimulatedModule::ClearRequests()
{
    const std::lock_guard lock(FMutex);
    FRequests.clear();
}

// Returns at once if enough are already recorded, and false on timeout. Junk and incomplete
// requests count too, and ClearRequests starts the count again.
bool TSimulatedModule::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FMutex);
    return FRequestArrived.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

bool TSimulatedModule::HungUp() const
{
    const std::lock_guard lock(FMutex);
    return FHungUp;
}

Clock::time_point TSimulatedModule::LastByteSent() const
{
    const std::lock_guard lock(FMutex);
    return FLastByteSent;
}

void TSimulatedModule::Wake()
{
    if (FWakeWrite >= 0) {
        const char signal = 1;
        [[maybe_unused]] const auto written = ::write(FWakeWrite, &signal, 1);
    }
}

void TSimulatedModule::Run()
{
    std::unique_lock lock(FMutex);
    while (!FStopping) {
        WriteDue();
        DropStalePartialRequest();
        pollfd fds[2] = {{FWakeRead, POLLIN, 0}, {FMaster, POLLIN, 0}};
        // Asked only when the line is full: a pseudo-terminal is nearly always writable, and
        // a byte not due yet would wake this loop without end (as exact timing wants).
        if (FFlood || FLineFull || (FExactTiming && !FOutput.empty()))
            fds[1].events |= POLLOUT;
        const int timeoutNs = PollTimeoutNs();
        timespec timeout{0, timeoutNs};
        // Callers can change settings during the wait, which is why the state is examined afresh
        // after locking again.
        lock.unlock();
        ::ppoll(fds, FMaster >= 0 ? 2 : 1, timeoutNs < 0 ? nullptr : &timeout, nullptr);
        lock.lock();
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Empties the pipe; a byte left behind would end the next poll at once.
            while (::read(FWakeRead, drain, sizeof drain) > 0) {
            }
        }
        // HangUp may have closed the master during the poll, so it is tested again.
        if (FMaster >= 0 && (fds[1].revents & POLLIN))
            ReadRequests();
    }
}

// Gives the time to the nearest deadline, or -1 to wait without limit. The cap stays below one
// second because the value goes into tv_nsec. A partial request that arrived 20 ms ago leaves 30
// ms to wait.
int TSimulatedModule::PollTimeoutNs() const
{
    using std::chrono::nanoseconds;
    constexpr int kMaxWaitNs = 999'999'999;
    if (FMaster < 0)
        return -1;
    const auto now = Clock::now();
    auto wait = nanoseconds(kMaxWaitNs);
    const bool outputDue = !FOutput.empty() && !FLineFull; // a full line wakes by POLLOUT
    if (outputDue)
        wait = std::min(wait, std::max(nanoseconds(0), FOutput.front().Due - now));
    if (!FInput.empty())
        wait = std::min(wait, std::max(nanoseconds(0), FLastInput + kStaleRequest - now));
    if (!outputDue && FInput.empty() && !FFlood)
        return -1;
    return int(wait.count());
}

void TSimulatedModule::ReadRequests()
{
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(FMaster, buffer, sizeof buffer)) > 0) {
        FInput.append(buffer, std::size_t(count));
        FLastInput = Clock::now();
    }
    while (FInput.size() >= kCommandLength) {
        const auto prefix = FInput.find("\xAA\xFA");
        if (prefix != 0) {
            // Bytes that start no request are recorded as they are, and get no answer.
            const std::size_t junk = prefix == std::string::npos ? FInput.size() - 1 : prefix;
            FRequests.push_back({FLastInput, FInput.substr(0, junk)});
            FInput.erase(0, junk);
            continue;
        }
        // Negative for an unknown command, which is then taken as a bare command without payload.
        const int payload = RequestPayloadLength(std::uint8_t(FInput[2]));
        const std::size_t length = kCommandLength + std::size_t(std::max(payload, 0));
        if (FInput.size() < length)
            break;
        // Passed as a copy: TakeRequest may hang up and empty FInput, after which the erase below
        // removes nothing.
        TakeRequest(FInput.substr(0, length));
        FInput.erase(0, length);
    }
    FRequestArrived.notify_all();
}

void TSimulatedModule::DropStalePartialRequest()
{
    if (FInput.empty() || Clock::now() - FLastInput < kStaleRequest)
        return;
    FRequests.push_back({FLastInput, std::exchange(FInput, {})});
    FRequestArrived.notify_all();
}

void TSimulatedModule::TakeRequest(std::string request)
{
    FRequests.push_back({FLastInput, request});
    const std::optional<std::size_t> hangUpAfter = std::exchange(FHangUpAfter, std::nullopt);
    const bool knownCommand = RequestPayloadLength(std::uint8_t(request[2])) >= 0;
    // An unknown command gets no reply that could carry the hang-up, so the line drops right away.
    if (hangUpAfter == 0u || (hangUpAfter && !knownCommand)) {
        HangUpNow();
        return;
    }
    std::string reply;
    // Queued payloads override the normal answer, but the Delay and Split timing below still
    // applies to them.
    if (!FQueuedReplies.empty()) {
        const std::optional<std::string> queued = FQueuedReplies.front();
        FQueuedReplies.pop_front();
        if (!queued)
            return;
        reply = *queued + kTrailer;
    } else if (!knownCommand || FFault == TFault::Silent) {
        return;
    } else {
        reply = ReplyPayload(request);
    }
    // A pseudo-terminal carries the request at once; a 9600-baud line would have taken
    // this long, so a paced module answers only then.
    const auto requestOnLine = FPaced ? kByteTime * long(request.size()) : Clock::duration::zero();
    const auto start = Clock::now() + requestOnLine +
                       std::chrono::milliseconds(FFault == TFault::Delay ? FFaultMs : 0);
    const bool split = FFault == TFault::Split;
    Schedule(reply, start, split ? reply.size() / 2 : reply.size(),
             std::chrono::milliseconds(split ? FFaultMs : 0), hangUpAfter);
}

// Also carries out the command: writes change the stored block or flag when the reply is made,
// before it is sent. ReadRequests has made sure that the payload is complete.
std::string TSimulatedModule::ReplyPayload(const std::string &request)
{
    if (FRawReply)
        return *FRawReply;
    const std::uint8_t code = std::uint8_t(request[2]);
    std::string payload;
    if (FFault == TFault::Garbage) {
        payload = "\x13\x37\xC0\xDE garbage \xFF\x00\x7F";
    } else if (FFault == TFault::RefuseWrites && IsWriteCommand(code)) {
        payload = "ER";
    } else if (code == cmdIdentify) {
        payload = FModel + "_" + kSkippedIdentityChars + FVersion;
    } else if (code == cmdReadParams) {
        payload = BlockBytes(FBlock);
    } else if (code == cmdReadLbt) {
        payload = std::string(1, char(FLbt));
    } else {
        if (code == cmdDefaultParams)
            FBlock = GetDefaultParams();
        if (code == cmdWriteParams)
            FBlock = BlockFromPayload(std::string_view(request).substr(kCommandLength));
        if (code == cmdWriteLbt)
            FLbt = std::uint8_t(request[kCommandLength]);
        payload = "OK";
    }
    return payload + kTrailer;
}

void TSimulatedModule::Schedule(const std::string &bytes, Clock::time_point start,
                                std::size_t pauseAt, std::chrono::milliseconds pause,
                                std::optional<std::size_t> hangUpAfter)
{
    const std::size_t count = std::min(bytes.size(), hangUpAfter.value_or(bytes.size()));
    if (hangUpAfter && count == 0) {
        HangUpNow();
        return;
    }
    // New bytes do not overtake those already queued: their start moves back to the last due time
    // if that is later.
    auto due = std::max(start, FOutput.empty() ? start : FOutput.back().Due);
    for (std::size_t i = 0; i < count; ++i) {
        // The pause shifts this byte and all after it. Five bytes with pauseAt 2 and 100 ms go out
        // as two at once and three 100 ms later. A pauseAt equal to the size is not reached, so
        // there is no pause.
        if (i == pauseAt)
            due += pause;
        if (FPaced)
            due += kByteTime; // a byte arrives once its ten bit times are over
        FOutput.push_back({due, bytes[i], hangUpAfter && i + 1 == count});
    }
}

void TSimulatedModule::WriteDue()
{
    if (FMaster < 0)
        return;
    const auto now = Clock::now();
    std::vector<TOutByte> taken;
    // Stops behind a byte marked for hang-up, so nothing queued after it goes out.
    while (!FOutput.empty() && FOutput.front().Due <= now &&
           (taken.empty() || !taken.back().HangUpAfter)) {
        taken.push_back(FOutput.front());
        FOutput.pop_front();
    }
    if (!taken.empty()) {
        std::string bytes;
        for (const TOutByte &out : taken)
            bytes += out.Byte;
        const ssize_t result = ::write(FMaster, bytes.data(), bytes.size());
        const std::size_t written = result > 0 ? std::size_t(result) : 0;
        if (written > 0)
            FLastByteSent = Clock::now();
        // What the line could not take now goes out first next time.
        for (std::size_t i = taken.size(); i > written; --i)
            FOutput.push_front(taken[i - 1]);
        // Makes Run wait until the line is writable instead of for a due time that has already
        // passed.
        FLineFull = written < taken.size();
        // Hangs up once the marked byte has really been written; after a short write it is back in
        // the queue and waits.
        if (written == taken.size() && taken.back().HangUpAfter)
            HangUpNow();
    }
    if (FFlood && FMaster >= 0) {
        const std::string block(kFloodBlock, '\x55');
        [[maybe_unused]] const auto written = ::write(FMaster, block.data(), block.size());
    }
}

void TSimulatedModule::HangUpNow()
{
    CloseModuleSide();
    FHungUp = true;
}

// Dropping both queues keeps old output and half a request from being handled after the close. The
// COM link and its lock remain until Stop.
void TSimulatedModule::CloseModuleSide()
{
    for (int *fd : {&FMaster, &FSlaveHold}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    FOutput.clear();
    FInput.clear();
}

} // namespace quorvane::sim
