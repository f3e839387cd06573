#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QWidget;

namespace quorvane::station {

// A notice's news in the order it happened, news of sockets that came together in COM order.
QStringList InTellingOrder(QStringList news);

// What the station tells a screen reader, each piece once, as notifications of the window:
// news within a moment of each other is gathered into one notice, and notices come at most
// once a second, so that sixteen sockets never flood the speech.
class TAnnouncer : public QObject
{
    Q_OBJECT
public:
    explicit TAnnouncer(QWidget *window);

    void Say(const QString &news);
    // What waits, at once: the window is about to go.
    void SayNow();

private:
    QWidget *FWindow;
    QStringList FUnsaid;
    QTimer FGap;
};

} // namespace quorvane::station
