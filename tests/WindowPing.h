#pragma once

#include <QString>

// Asks a program's window the window manager's question, _NET_WM_PING, and times the
// answer: the program's GUI thread answers it between two events, as it takes keys and a
// screen reader's questions, so a thread held up anywhere answers late.
class TWindowPing
{
public:
    explicit TWindowPing(const QString &display);
    ~TWindowPing();
    TWindowPing(const TWindowPing &) = delete;
    TWindowPing &operator=(const TWindowPing &) = delete;

    bool Ready() const { return FDisplay != nullptr; }
    // Milliseconds until `window` answered, or -1 when it did not within `timeoutMs`.
    qint64 Ask(const QString &window, int timeoutMs);

private:
    struct _XDisplay *FDisplay; // Xlib's own name; its header's macros stay out of Qt's way
    unsigned long FProtocols = 0;
    unsigned long FPing = 0;
    long FAsked = 0;
};
