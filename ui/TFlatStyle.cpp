/*
 * Draws line edit frames, disabled text and focus rings itself and leaves the rest to Fusion.
 * Buttons and combo boxes are painted by the base class first and ringed afterwards, so that the
 * ring lies on top. A line edit's panel fills its background and then calls back into
 * drawPrimitive for the frame, where focus is tested before the disabled state. The painter is
 * saved and restored around the custom pens, so they don't leak into later drawing.
 */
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
    // The pen is centred on its path: 2 wide and inset by 2, the ring covers the band from 1 to 3
    // pixels inside the edge.
    painter->setPen(QPen(Qt::black, kFocusRingWidth));
    painter->setBrush(Qt::NoBrush);
    // Inside the control's own outline, one pixel in.
    painter->drawRect(QRectF(option->rect).adjusted(2, 2, -2, -2));
    painter->restore();
}

} // namespace

TFlatStyle::TFlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TFlatStyle::polish(QPalette &palette)
{
    QProxyStyle::polish(palette);
    // Set after the base call, so that nothing it does to the palette overrides this grey.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, DisabledText());
}

// Disabled text is drawn twice, a white copy one pixel down and right under the grey: read
// as disabled at a glance, and still legible.
void TFlatStyle::drawItemText(QPainter *painter, const QRect &rect, int flags,
                              const QPalette &palette, bool enabled, const QString &text,
                              QPalette::ColorRole textRole) const
{
    // With NoRole the text is drawn in the pen the caller has set, so that colour is kept.
    if (enabled || textRole == QPalette::NoRole || text.isEmpty()) {
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
        return;
    }
    painter->save();
    // White goes first, so that the grey covers it where the two overlap.
    painter->setPen(Qt::white);
    painter->drawText(rect.translated(1, 1), flags, text);
    painter->setPen(DisabledText());
    painter->drawText(rect, flags, text);
    painter->restore();
}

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
            // Inset by 1, the 2-pixel pen stays within the rectangle and covers its outer 2
            // pixels.
            painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
        } else if (!(option->state & State_Enabled)) {
            painter->setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
            // A 1-pixel outline paints one pixel more than the width and height given: without the
            // -1, a field 21 pixels high would get an outline 22 high, its bottom row outside the
            // field.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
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
