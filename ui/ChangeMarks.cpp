#include "ChangeMarks.h"

#include <QEvent>
#include <QPainter>
#include <QPolygon>
#include <QWidget>

namespace quorvane {

namespace {
// 6.6:1 against the fields' white, 4.4:1 against the panels' blue.
const QColor kMarkColor(160, 0, 32);
} // namespace

void TChangeMarks::SetMarked(QWidget *control, bool marked)
{
    if (marked == FMarked.contains(control))
        return;
    if (marked) {
        FMarked.insert(control);
        control->installEventFilter(this);
    } else {
        FMarked.remove(control);
        control->removeEventFilter(this);
    }
    control->update();
}

bool TChangeMarks::IsMarked(const QWidget *control) const
{
    return FMarked.contains(control);
}

// The control paints itself first, then the mark goes over it, within the same paint event.
bool TChangeMarks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    auto *control = static_cast<QWidget *>(watched);
    static_cast<QObject *>(control)->event(event);
    QPainter painter(control);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kMarkColor);
    painter.drawPolygon(QPolygon({QPoint(0, 0), QPoint(kSize, 0), QPoint(0, kSize)}));
    return true;
}

} // namespace quorvane
