#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace quorvane::station {

// INT, TERM, HUP and QUIT close the window as its close button does: each module in hand is
// written, read back, recorded and labelled first, then the station ends. A signal handler
// can only reach static storage: one per process.
class TSignalClose : public QObject
{
    Q_OBJECT
public:
    explicit TSignalClose(QWidget &window);
    ~TSignalClose() override;
    TSignalClose(const TSignalClose &) = delete;
    TSignalClose &operator=(const TSignalClose &) = delete;

    // The first signal that closed the window, or 0.
    int Received() const { return FReceived; }

private:
    void Take();

    QWidget &FWindow;
    QSocketNotifier *FNotifier;
    int FReceived = 0;
};

} // namespace quorvane::station
