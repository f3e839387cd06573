#include "OutOfSightFocus.h"

#include "Accessibility.h"

#include <QEvent>
#include <QFrame>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>

namespace quorvane {

namespace {
constexpr int kRingWidth = 2;
constexpr int kTooltipMs = 10 * 60 * 1000; // as long as the focus stays
} // namespace

TOutOfSightFocus::TOutOfSightFocus(QWidget *panel)
    : QObject(panel), FPanel(panel), FRing(new QFrame(panel->parentWidget()))
{
    FRing->setObjectName(panel->objectName() + QStringLiteral("FocusRing"));
    FRing->setFrameStyle(QFrame::Box | QFrame::Plain);
    FRing->setLineWidth(kRingWidth);
    QPalette black = FRing->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    FRing->setPalette(black);
    FRing->setAttribute(Qt::WA_TransparentForMouseEvents);
    FRing->setFocusPolicy(Qt::NoFocus);
    FRing->hide();
    // A drawing only: a frame would read as a window of its own, and the name is spoken
    // with the button's focus.
    HideFromScreenReaders(FRing);
}

void TOutOfSightFocus::Watch(QWidget *control)
{
    control->installEventFilter(this);
}

bool TOutOfSightFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        Show(static_cast<QWidget *>(watched));
    else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide)
        Hide();
    return false;
}

void TOutOfSightFocus::Show(QWidget *control)
{
    FRing->setGeometry(FPanel->geometry());
    FRing->raise();
    FRing->show();
    // After the focus has settled: a tooltip hides itself at any focus event, and a scrolled
    // window has just scrolled to the control itself, out of sight below the panel.
    QTimer::singleShot(0, control, [this, control] {
        if (!control->hasFocus())
            return;
        BringPanelIntoView();
        const QString name = control->accessibleName().isEmpty()
                                 ? control->property("text").toString()
                                 : control->accessibleName();
        QToolTip::showText(FPanel->mapToGlobal(QPoint(0, FPanel->height())), name, FPanel, {},
                           kTooltipMs);
    });
}

void TOutOfSightFocus::BringPanelIntoView()
{
    for (QWidget *above = FPanel->parentWidget(); above; above = above->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(above)) {
            scroll->ensureWidgetVisible(FRing, kRingWidth, kRingWidth);
            return;
        }
    }
}

void TOutOfSightFocus::Hide()
{
    FRing->hide();
    QToolTip::hideText();
}

} // namespace quorvane
