// Preloaded into a Qt 6 program (LD_PRELOAD), ends it the moment its first window has been
// painted and the paint flushed: the end point of the start-up benchmark, the same for every
// program measured, and one that leaves nothing after it to count.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

class TFirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            qApp->removeEventFilter(this);
            // The window's children are painted and the backing store flushed in this same
            // pass; the next turn of the event loop comes after it.
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return false;
    }
};

void WatchForFirstPaint()
{
    qApp->installEventFilter(new TFirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchForFirstPaint)
