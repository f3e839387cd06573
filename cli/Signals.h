#pragma once

#include "StopRequests.h"

#include <csignal>

namespace quorvane::cli {

// INT, TERM, HUP and QUIT while modules are written. While a module is in hand (being
// claimed, written and read back, or recorded) a signal is held back: the module is
// finished and verified first, and the run then stops between steps. With no module in
// hand a signal ends the process at once, as it would have without us, so that a run
// blocked on a full pipe or a slow open still obeys Ctrl+C. A signal ignored when the
// process started (nohup, a script's background job) stays ignored, as shells leave it.
// One per process: a signal handler can reach only static storage.
class TDeferredSignals : public line::TStopRequests
{
public:
    TDeferredSignals();
    ~TDeferredSignals() override;
    TDeferredSignals(const TDeferredSignals &) = delete;
    TDeferredSignals &operator=(const TDeferredSignals &) = delete;

    // The first of those signals received so far, or 0.
    int Pending() const override;
    // Sleeps up to ms; false as soon as one of them arrives (or had arrived).
    bool Sleep(int ms) const override;

protected:
    void BeginHold() const override;
    void EndHold() const override;
};

using line::kSignalExitBase;

} // namespace quorvane::cli
