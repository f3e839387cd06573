#pragma once

#include <atomic>
#include <csignal>

namespace quorvane::cli {

// INT, TERM, HUP and QUIT held back while modules are written: each is looked for between
// exchanges, so a module in hand is always finished and verified before the tool stops.
// Construct it before any thread starts, so that every thread inherits the block; then
// any thread may ask, and all of them see a signal that one of them took.
class TDeferredSignals
{
public:
    TDeferredSignals();

    // The first of those signals received so far, or 0.
    int Pending();
    // Sleeps up to ms; false as soon as one of them arrives (or had arrived).
    bool Sleep(int ms);

private:
    bool Take(const timespec &wait);

    sigset_t FSignals;
    std::atomic<int> FReceived = 0;
};

// 128 + the signal's number, as shells report a process a signal ended.
inline constexpr int kSignalExitBase = 128;

} // namespace quorvane::cli
