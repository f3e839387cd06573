#pragma once

#include <csignal>

namespace quorvane::cli {

// INT, TERM, HUP and QUIT while modules are written. While a module is in hand (being
// claimed, written and read back, or recorded) a signal is held back: the module is
// finished and verified first, and the run then stops between steps. With no module in
// hand a signal ends the process at once, as it would have without us, so that a run
// blocked on a full pipe or a slow open still obeys Ctrl+C. A signal ignored when the
// process started (nohup, a script's background job) stays ignored, as shells leave it.
// One per process: a signal handler can reach only static storage.
class TDeferredSignals
{
public:
    TDeferredSignals();
    ~TDeferredSignals();
    TDeferredSignals(const TDeferredSignals &) = delete;
    TDeferredSignals &operator=(const TDeferredSignals &) = delete;

    // Holds signals back while it lives; any thread may hold, and holds nest.
    class THold
    {
    public:
        THold();
        ~THold();
        THold(const THold &) = delete;
        THold &operator=(const THold &) = delete;
    };
    [[nodiscard]] THold Hold() const { return {}; }

    // The first of those signals received so far, or 0.
    int Pending() const;
    // Sleeps up to ms; false as soon as one of them arrives (or had arrived).
    bool Sleep(int ms) const;
};

// 128 + the signal's number, as shells report a process a signal ended.
inline constexpr int kSignalExitBase = 128;

} // namespace quorvane::cli
