/*
 * Times a window's answer to _NET_WM_PING over an X connection of its own. The constructor opens
 * the display, listens on the root window and interns both atoms. Ask, which needs Ready() to be
 * true, sends one numbered question and reads events until that number comes back or the time is
 * up.
 */
#include "WindowPing.h"

#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <poll.h>

TWindowPing::TWindowPing(const QString &display)
    : FDisplay(XOpenDisplay(display.toLocal8Bit().constData()))
{
    if (FDisplay == nullptr)
        return;
    // The answer is sent to the root window, for those who listen to its structure.
    XSelectInput(FDisplay, DefaultRootWindow(FDisplay), StructureNotifyMask);
    FProtocols = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
    FPing = XInternAtom(FDisplay, "_NET_WM_PING", False);
}

TWindowPing::~TWindowPing()
{
    if (FDisplay != nullptr)
        XCloseDisplay(FDisplay);
}

qint64 TWindowPing::Ask(const QString &window, int timeoutMs)
{
    // toULong() reads base 10 here, so "0x1c00007" would give 0.
    const Window id = window.toULong();
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = id;
    ping.xclient.message_type = FProtocols;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(FPing);
    ping.xclient.data.l[1] = ++FAsked; // told back: which question this answers
    ping.xclient.data.l[2] = static_cast<long>(id);
    QElapsedTimer clock;
    clock.start();
    XSendEvent(FDisplay, id, False, NoEventMask, &ping);
    XFlush(FDisplay);
    while (clock.elapsed() < timeoutMs) {
        // Xlib may already hold events in its own queue, which poll() on the socket cannot see, so
        // the queue is emptied before each wait.
        while (XPending(FDisplay) > 0) {
            XEvent event;
            XNextEvent(FDisplay, &event);
            if (event.type == ClientMessage &&
                event.xclient.data.l[0] == static_cast<long>(FPing) &&
                event.xclient.data.l[1] == FAsked)
                return clock.elapsed();
        }
        pollfd connection{ConnectionNumber(FDisplay), POLLIN, 0};
        ::poll(&connection, 1, 10);
    }
    return -1;
}
