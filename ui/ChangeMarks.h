#pragma once

#include <QObject>
#include <QSet>

class QWidget;

namespace quorvane {

// A mark drawn inside a control whose value differs from what the module holds: a small
// dark triangle in its top left corner, over what the control draws. A shape, so it reads
// without colour; inside the control, so its size and background stay as designed; painted,
// not a child widget, so the window's tree of controls stays as it is.
class TChangeMarks : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSize = 10;

    explicit TChangeMarks(QObject *parent = nullptr) : QObject(parent) {}

    void SetMarked(QWidget *control, bool marked);
    bool IsMarked(const QWidget *control) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSet<const QWidget *> FMarked;
};

} // namespace quorvane
