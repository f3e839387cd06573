#include "Signals.h"

#include <initializer_list>

#include <pthread.h>

namespace quorvane::cli {

TDeferredSignals::TDeferredSignals()
{
    sigemptyset(&FSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&FSignals, signal);
    pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
}

bool TDeferredSignals::Take(const timespec &wait)
{
    if (FReceived == 0) {
        const int signal = ::sigtimedwait(&FSignals, nullptr, &wait);
        int none = 0;
        if (signal > 0)
            FReceived.compare_exchange_strong(none, signal); // the first one counts
    }
    return FReceived != 0;
}

int TDeferredSignals::Pending()
{
    Take(timespec{0, 0});
    return FReceived;
}

bool TDeferredSignals::Sleep(int ms)
{
    return !Take(timespec{ms / 1000, (ms % 1000) * 1'000'000L});
}

} // namespace quorvane::cli
