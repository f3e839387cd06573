#pragma once

#include <QObject>

class QFrame;
class QWidget;

namespace quorvane {

// Shows where the keyboard focus is while it rests on a control placed out of sight, as the
// window was designed: the panel the control belongs to is ringed, and the control's name
// shows as a tooltip beside it, so that Space never acts unseen.
class TOutOfSightFocus : public QObject
{
public:
    explicit TOutOfSightFocus(QWidget *panel);
    void Watch(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Show(QWidget *control);
    void Hide();
    void BringPanelIntoView();

    QWidget *FPanel;
    QFrame *FRing;
};

} // namespace quorvane
