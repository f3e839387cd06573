#pragma once

#include <QProxyStyle>

namespace quorvane {

// Fusion with the window's flat look: edit fields get a thin flat border instead of a
// sunken or rounded one. Whatever has the focus is ringed in black, which stands out on
// every panel colour of the window (Fusion's own focus rim barely shows on the blue ones):
// a button, list, check box or radio button inside its outline, a field by its border.
// Disabled text is the classic embossed grey, dark enough to read on every panel colour; a
// disabled field keeps its white and shows a dotted border, so that even an empty one looks
// disabled.
class TFlatStyle : public QProxyStyle
{
    Q_OBJECT
public:
    TFlatStyle();

    // The grey of disabled text.
    static QColor DisabledText() { return {96, 96, 96}; }

    void polish(QPalette &palette) override;
    using QProxyStyle::polish;
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette,
                      bool enabled, const QString &text,
                      QPalette::ColorRole textRole = QPalette::NoRole) const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;
};

} // namespace quorvane
