#pragma once

#include "LabelQueue.h"
#include "SetupForm.h"
#include "StationRun.h"
#include "TileGrid.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QLabel>

class QPrinter;
class QPushButton;
class QScrollArea;

namespace quorvane {
class TPortWatcher;
}

namespace quorvane::station {

class TAnnouncer;
class TSetupForm;
class TTile;
class TTileGrid;

// Why a socket's name is not taken (too long, not printable), or empty.
QString SocketNameProblem(const QString &name);

// The production line as its operator sees it: the set-up in one screen, a tile per
// adapter, Start and Stop, the shift's totals and the journal's state.
class TfrmStation : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmStation(const TStationArguments &arguments, QWidget *parent = nullptr);
    ~TfrmStation() override;

    // For tests: the tile of a port, if it has one.
    TTile *Tile(const QString &port) const;
    QString JournalState() const { return lblJournal->accessibleName(); }
    QString Totals() const { return lblTotals->accessibleName(); }
    QString SetupProblem() const;
    QString Message() const { return lblMessage->accessibleName(); }
    // The printer labels go to, as chosen and kept in the user's settings.
    QPrinter &LabelPrinter();
    void SetPrinting(bool printing);

    void StartClick();
    void StopClick();
    // Shown as its screen takes it: maximised on a screen smaller than it would like, so
    // that a window manager's frame never pushes the tiles off it.
    void ShowOnScreen();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void LabelVerifiedModule(const QJsonObject &result);
    void MakeLabel(const TLabelJob &job);
    void LabelNotMade(const TLabelJob &job, const QString &problem, bool first);
    void MakeLabelsAgainClick();
    void LabelAgain(const QString &port);
    void ShowModuleRecord(const QString &port);
    void ShowRecord(const QString &text);
    void ShowMessage(const QString &message);
    TTile *MakeTile(const QString &port, const QString &adapter);
    void UseChanged(const QString &port, bool used);
    void ClearTile(const QString &port);
    void NameSocket(const QString &port);
    // The production lock: the set-up stays as Start locked it until the engineer unlocks it.
    void Lock();
    void RestoreLock();
    void UnlockClick();
    QJsonObject SetupInUse() const;
    void NoteSetupChange();
    line::TStationEvent StationEvent(const QString &event, const QString &detail) const;
    static QVariantMap SocketNames();
    // `changed` first, in the order the system made or removed their devices.
    void PortsChanged(const QList<int> &changed);
    void TakePortNews(const line::TPortNews &news);
    void ShowPendingNews();
    void TakeReport(const QJsonObject &result);
    void TakeJournalNews(const line::TJournalNews &news);
    void JournalOpened(int firstNodeId);
    void JournalRefused(const QString &why);
    void RunFinished();
    void ShowJournal(const QString &state);
    // Told once to a screen reader, politely, as a notification; news that comes within a
    // second of the last is told with the next, so sixteen ports never flood the speech.
    void Say(const QString &news);
    void ShowTotals();
    void FitScreen();
    // The set-up in use, folded into one line for the shift.
    QString ShiftSummary() const;
    void SetRunning(bool running);

    QPushButton *btnUnlock;
    QPushButton *btnStart;
    QPushButton *btnStop;
    QLabel *lblJournal;
    QLabel *lblTotals;
    QPushButton *btnLabelsAgain;
    QLabel *lblMessage; // what the engine says beside the ports and the journal
    TTileGrid *FGrid;
    QScrollArea *scrSetup;
    QLabel *lblShift;

    std::unique_ptr<QThread> FRecordReading; // a module's record read from the journal
    TSetupForm *FSetup = nullptr;
    TPortWatcher *FWatcher;
    TAnnouncer *FAnnouncer;
    TLabelQueue *FLabels;
    TStationRun *FRun;
    QStringList FOnlyPorts; // --port: these and no others
    std::map<QString, line::TPortNews, TByComNumber>
        FPendingNews; // the latest of each port, not shown yet
    QTimer FNewsTimer;
    bool FNewBatch = false;
    bool FLocked = false;
    QByteArray FLockedDigest; // the profile the set-up was locked with
    QJsonObject FLastSetup;   // the last run's, to note a change in the journal
    bool FPortsKnown = false; // the first look-up is the set-up; after it, adapters are news
    bool FCloseWhenFinished = false;
    int FVerified = 0;
    int FFailed = 0;
    int FFoundProvisioned = 0;
    int FHighest = -1;
    std::set<QString> FWaitingPorts; // for the journal
    QString FWaitingSince;
    std::vector<QDateTime> FVerifiedAt; // for the rate over the last ten minutes
    QDateTime FStarted;
};

} // namespace quorvane::station
