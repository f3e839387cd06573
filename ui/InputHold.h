#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

namespace quorvane {

// Keys and clicks given to a window while one of the user's operations runs are dropped,
// not kept: the link dispatches events while it waits, and a key pressed then (or its
// release, which clicks a button) would otherwise act once the operation is over, on
// whatever has the focus by then. Windows opened meanwhile, a message window among them,
// take their input as usual. While held the window tells assistive technology it is busy,
// and what it waits for is announced once if the wait grows long.
class TInputHold : public QObject
{
public:
    // `waitingFor` is said through `announce` when the hold lasts longer than `patienceMs`.
    TInputHold(QWidget *window, QString waitingFor, std::function<void(const QString &)> announce,
               int patienceMs = 500);
    ~TInputHold() override;
    TInputHold(const TInputHold &) = delete;
    TInputHold &operator=(const TInputHold &) = delete;

    // The wait is over (a message window shows its outcome): nothing more to announce.
    void StopWaiting() { FPatience.stop(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool IsHeldWindow(QObject *receiver) const;

    QPointer<QWidget> FWindow;
    QTimer FPatience;
};

} // namespace quorvane
