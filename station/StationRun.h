#pragma once

#include "Journal.h"
#include "LineEvents.h"
#include "Profile.h"
#include "StopRequests.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {
class TPortWatcher;
}

namespace quorvane::line {
class TJournal;
class TProvisionRun;
} // namespace quorvane::line

namespace quorvane::station {

// The Stop button as the engine sees it: once pressed, each port finishes the module in
// hand and stops.
class TStopButton : public line::TStopRequests
{
public:
    void Press();
    void Reset() { FPressed = false; }
    int Pending() const override;
    bool Sleep(int ms) const override;
    // Sleeps up to ms; false as soon as the button or `also` is pressed.
    bool SleepUnless(int ms, const std::atomic<bool> &also) const;
    // Wakes every sleeper, to look at what else may have been pressed.
    void Wake() const;

private:
    std::atomic<bool> FPressed = false;
    mutable std::mutex FMutex;
    mutable std::condition_variable FPressedNow;
};

// One port's stop: the run's Stop button, or the port's own ("Use COMn" switched off while
// the run goes on). Either way the module in hand is finished first.
class TPortStop : public line::TStopRequests
{
public:
    explicit TPortStop(const TStopButton &run) : FRun(run) {}
    void Press()
    {
        FPressed = true;
        FRun.Wake();
    }
    int Pending() const override { return FPressed || FRun.Pending() != 0 ? 1 : 0; }
    bool Sleep(int ms) const override { return FRun.SleepUnless(ms, FPressed); }

private:
    const TStopButton &FRun;
    std::atomic<bool> FPressed = false;
};

// What the set-up screen gives a run.
struct TStationSetup {
    line::TProfile Profile;
    QString Journal; // an SQLite file or a postgresql:// address
    QString Station;
    std::optional<std::uint16_t> FirstNodeId;
    bool NewBatch = false;
    bool RewriteElsewhere = false;
    QString Operator; // for each verified module's passport: $USER where empty
};

// One provisioning run of the station: the journal opened beside the window, then a thread
// per port, each with its own link. Its news reaches the window's thread as signals; the
// window's thread never waits for the journal or a port.
class TStationRun : public QObject, private line::TLineEvents
{
    Q_OBJECT
public:
    // `ports`: what the numbered ports reach, as the window watches it; it outlives the run.
    explicit TStationRun(const TPortWatcher *ports, QObject *parent = nullptr);
    ~TStationRun() override;
    // Kept in `journal` beside the window, in the order given, whether a run is on or not:
    // a lock, an unlock, an unlock refused, a change of the set-up.
    void RecordStationEvent(const QString &journal, const line::TStationEvent &event);

    // Opens the journal (beside the window); Opened or Refused follows.
    void Open(const TStationSetup &setup);
    // Provisions on this port too, until Stop; one already running is left as it is.
    // `socket`: the bench's name for it, kept in each of its modules' passports.
    void AddPort(const QString &port, const QString &socket = {});
    // This port finishes its module in hand, then rests while the run goes on.
    void RemovePort(const QString &port);
    // Each port finishes its module in hand, then stops; Finished follows.
    void Stop();
    bool Running() const { return FRun != nullptr; }
    qint64 Batch() const;

signals:
    void StationEventNotRecorded(const QString &why);
    void Opened(int firstNodeId);
    // Why the journal did not open, in the engine's words.
    void Refused(const QString &why);
    void PortNews(const quorvane::line::TPortNews &news);
    void ModuleReported(const QJsonObject &result);
    void Told(const QString &message);
    void JournalNews(const quorvane::line::TJournalNews &news);
    // The highest NODE ID any station sharing the journal has claimed, looked up now and then.
    void HighestClaimed(int nodeId);
    void Finished();

private:
    void PortChanged(const line::TPortNews &news) override;
    bool Reported(const QJsonObject &result, QString &error) override;
    void JournalChanged(const line::TJournalNews &news) override;
    void Said(const QString &message) override;
    void TakeJournal(line::TJournal *journal, const QString &error);
    // Other stations claim in the same journal: their highest is looked up beside the window.
    void WatchOtherStations();
    // Started as a thread of the run: the run finishes once each has ended.
    void StartCounted(QThread &thread);
    // Once Stop was pressed and every port has ended: the run is over.
    void FinishIfStopped();

    const TPortWatcher *FPortWatcher;
    TStationSetup FSetup;
    TStopButton FStop;
    std::unique_ptr<line::TJournal> FJournal;
    std::unique_ptr<line::TProvisionRun> FRun;
    struct TPort {
        std::unique_ptr<QThread> Thread;
        std::unique_ptr<TPortStop> Stop;
        bool StartAgain = false; // switched on again before its thread had ended
    };
    void StartPort(const QString &port, TPort &running);
    std::map<QString, QString> FSocketOf; // the bench's names, by port
    QThreadPool FNotes;
    std::map<QString, TPort> FPorts; // by port: running, or ended by itself
    int FThreadsRunning = 0; // the ports' and the look at other stations'
    std::unique_ptr<QThread> FOpening;
    std::unique_ptr<QThread> FWatching;
    bool FStopping = false;
};

} // namespace quorvane::station

Q_DECLARE_METATYPE(quorvane::line::TPortNews)
Q_DECLARE_METATYPE(quorvane::line::TJournalNews)
