#include "TFlatStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace quorvane {

namespace {

constexpr int kFocusRingWidth = 2;

void DrawFocusRing(const QStyleOption *option, QPainter *painter)
{
    if (!(option->state & QStyle::State_HasFocus))
        return;
    painter->save();
    painter->setPen(QPen(Qt::black, kFocusRingWidth));
    painter->setBrush(Qt::NoBrush);
    // Inside the control's own outline, one pixel in.
    painter->drawRect(QRectF(option->rect).adjusted(2, 2, -2, -2));
    painter->restore();
}

} // namespace

TFlatStyle::TFlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TFlatStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    if (element == PE_PanelLineEdit) {
        painter->fillRect(option->rect, option->palette.brush(QPalette::Base));
        drawPrimitive(PE_FrameLineEdit, option, painter, widget);
        return;
    }
    if (element == PE_FrameLineEdit) {
        painter->save();
        painter->setBrush(Qt::NoBrush);
        if (option->state & State_HasFocus) {
            // The border itself turns black and twice as wide: a ring inside would cover
            // the text of a field only 21 pixels high.
            painter->setPen(QPen(Qt::black, kFocusRingWidth));
            painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
        } else {
            painter->setPen(QColor(128, 128, 128));
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        }
        painter->restore();
        return;
    }
    if (element == PE_FrameFocusRect && widget &&
        (widget->inherits("QCheckBox") || widget->inherits("QRadioButton")))
        return; // ringed whole instead, in drawControl
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TFlatStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton || element == CE_CheckBox || element == CE_RadioButton)
        DrawFocusRing(option, painter);
}

void TFlatStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox)
        DrawFocusRing(option, painter);
}

} // namespace quorvane
