#include "Signals.h"

#include <QDeadlineTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvane::cli {

namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler reaches; static because a handler has no object to reach.
std::atomic<int> gHolds = 0;
std::atomic<int> gReceived = 0;
int gWake = -1; // readable once a held-back signal has arrived

void OnSignal(int signal)
{
    int none = 0;
    gReceived.compare_exchange_strong(none, signal); // the first one counts
    if (gHolds == 0) {
        // Nothing in hand: end as the signal's own action would. It is blocked while
        // this handler runs, so the process ends as the handler returns.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(gWake, &one, sizeof one);
}

bool IgnoredAtStart(int signal)
{
    struct sigaction current = {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

TDeferredSignals::TDeferredSignals()
{
    gWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART; // the link's and Qt's system calls go on undisturbed
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        if (!IgnoredAtStart(signal))
            ::sigaction(signal, &action, nullptr);
    }
}

TDeferredSignals::~TDeferredSignals()
{
    for (const int signal : kSignals) {
        if (!IgnoredAtStart(signal))
            ::signal(signal, SIG_DFL);
    }
    ::close(gWake);
    gWake = -1;
}

void TDeferredSignals::BeginHold() const
{
    ++gHolds;
}

void TDeferredSignals::EndHold() const
{
    --gHolds;
}

int TDeferredSignals::Pending() const
{
    return gReceived;
}

bool TDeferredSignals::Sleep(int ms) const
{
    const QDeadlineTimer deadline(ms);
    pollfd wake{gWake, POLLIN, 0};
    while (gReceived == 0) {
        const int left = int(deadline.remainingTime());
        if (left <= 0)
            break;
        if (::poll(&wake, 1, left) < 0 && errno != EINTR)
            break;
    }
    return gReceived == 0;
}

} // namespace quorvane::cli
