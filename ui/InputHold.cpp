#include "InputHold.h"

#include "Accessibility.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace quorvane {

namespace {

// Whether the event is one a user gives by key, mouse, wheel or touch.
bool IsUserInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

TInputHold::TInputHold(QWidget *window, QString waitingFor,
                       std::function<void(const QString &)> announce, int patienceMs)
    : FWindow(window)
{
    QCoreApplication::instance()->installEventFilter(this);
    SetBusy(window, true);
    FPatience.setSingleShot(true);
    FPatience.setInterval(patienceMs);
    connect(&FPatience, &QTimer::timeout, this,
            [waitingFor = std::move(waitingFor), announce = std::move(announce)] {
                if (announce && !waitingFor.isEmpty())
                    announce(waitingFor);
            });
    FPatience.start();
}

TInputHold::~TInputHold()
{
    QCoreApplication::instance()->removeEventFilter(this);
    if (FWindow)
        SetBusy(FWindow, false);
}

bool TInputHold::IsHeldWindow(QObject *receiver) const
{
    if (!FWindow)
        return false;
    if (receiver->isWidgetType())
        return static_cast<QWidget *>(receiver)->window() == FWindow;
    // The platform window receives an event before the widget it is meant for.
    return receiver->isWindowType() && receiver == FWindow->windowHandle();
}

bool TInputHold::eventFilter(QObject *watched, QEvent *event)
{
    if (!IsUserInput(event) || !IsHeldWindow(watched))
        return false;
    // Claimed as the focused widget's own key, so that no shortcut acts on it either.
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    return true;
}

} // namespace quorvane
