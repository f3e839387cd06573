#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quorvane {

// The small modal box that reports one operation's outcome.
class TfrmMsg : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmMsg(QWidget *owner);

    QLabel *lblMsg;
    QPushButton *Button1;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace quorvane
