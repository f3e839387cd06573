#pragma once

#include <QProxyStyle>

namespace quorvane {

// Fusion with the window's flat look: edit fields get a thin flat border instead of a
// sunken or rounded one.
class TFlatStyle : public QProxyStyle
{
    Q_OBJECT
public:
    TFlatStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace quorvane
