/*
 * Paints an antialiased disc from a stored fill and outline colour; each setter schedules a
 * repaint.
 */
#include "TShape.h"

#include <QPainter>

namespace quorvane {

TShape::TShape(QWidget *parent) : QWidget(parent)
{
    // Clicks pass through to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::SetBrushColor(const QColor &color)
{
    FBrush = color;
    update();
}

void TShape::SetPenColor(const QColor &color)
{
    FPen = color;
    update();
}

void TShape::paintEvent(QPaintEvent *)
{
    const int diameter = qMin(width(), height());
    const QRectF disc((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(FPen, 1));
    painter.setBrush(FBrush);
    // The pen straddles the outline, so a half-pixel inset keeps its outer edge inside the disc's
    // square.
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace quorvane
