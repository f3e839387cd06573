#pragma once

#include <QColor>
#include <QWidget>

namespace quorvane {

// A circle as wide as the shorter side of its box, centred with the offset rounded down.
class TShape : public QWidget
{
    Q_OBJECT
public:
    explicit TShape(QWidget *parent = nullptr);

    void SetBrushColor(const QColor &color);
    QColor BrushColor() const { return FBrush; }
    void SetPenColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor FBrush = Qt::white;
    QColor FPen = Qt::black;
};

} // namespace quorvane
