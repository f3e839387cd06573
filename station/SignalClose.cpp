#include "SignalClose.h"

#include <QSocketNotifier>
#include <QWidget>

#include <array>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::station {

namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The handler's one way into the window's thread: a byte on this socket.
int gSignalled[2] = {-1, -1};

void OnSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(gSignalled[0], &number, 1);
}

bool IgnoredAtStart(int signal)
{
    struct sigaction current = {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

TSignalClose::TSignalClose(QWidget &window) : FWindow(window), FNotifier(nullptr)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalled) != 0)
        return;
    FNotifier = new QSocketNotifier(gSignalled[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSignalClose::Take);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        if (!IgnoredAtStart(signal)) // nohup's HUP stays ignored
            ::sigaction(signal, &action, nullptr);
    }
}

TSignalClose::~TSignalClose()
{
    for (const int signal : kSignals) {
        if (!IgnoredAtStart(signal))
            ::signal(signal, SIG_DFL);
    }
    for (int &end : gSignalled) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void TSignalClose::Take()
{
    unsigned char number = 0;
    while (::read(gSignalled[1], &number, 1) == 1) {
        if (FReceived == 0)
            FReceived = number;
    }
    // The window stops the run first and closes once every module in hand is finished; a
    // second signal changes nothing of that.
    FWindow.close();
}

} // namespace quorvane::station
