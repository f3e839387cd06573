#pragma once

#include "LabelQueue.h"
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
#include <QPointer>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QPrinter;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace quorvane {
class TPortWatcher;
}

namespace quorvane::station {

class TAnnouncer;
class TTile;
class TTileGrid;

// Why a socket's name is not taken (too long, not printable), or empty.
QString SocketNameProblem(const QString &name);

// Makes a missing labels folder (its parent must take it) and checks that it takes files:
// empty, or why not, in words for the set-up.
QString PrepareLabelsFolder(const QString &folder);

// What the command line fills in: a line's launcher starts the window ready, only Start
// left to press.
struct TStationArguments {
    QString Profile;
    QString Journal;
    QString Station;
    QString NodeId; // hex, as typed
    QStringList Ports;
    QString Labels;
    bool RewriteElsewhere = false;
};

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
    QString JournalState() const { return lblJournal->text(); }
    QString Totals() const { return lblTotals->text(); }
    QString SetupProblem() const { return lblSetupProblem->text(); }
    QString Message() const { return lblMessage->text(); }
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

private:
    void BuildSetup(const TStationArguments &arguments);
    void OpenProfileClick();
    void ChooseJournalClick();
    void ChooseLabelsClick();
    void ChoosePrinterClick();
    // The profile as the module on the chosen port has it: a module set up by hand becomes
    // the line's pattern.
    void ReadProfileClick();
    void TakeReadProfile(const QString &port, const std::optional<line::TProfile> &profile,
                         const QString &what);
    void ShowProfile(const line::TProfile &profile);
    void ShowPrinter();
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
    void ChooseLockPasswordClick();
    QJsonObject SetupInUse() const;
    void NoteSetupChange();
    line::TStationEvent StationEvent(const QString &event, const QString &detail) const;
    static QVariantMap SocketNames();
    // `confirm`: the operator chose it, and hears what it holds.
    bool LoadProfile(const QString &path, bool confirm);
    void ShowSetupProblem(QWidget *field, const QString &problem);
    // `changed` first, in the order the system made or removed their devices.
    void PortsChanged(const QList<int> &changed);
    void ListPortsToReadFrom();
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

    QLineEdit *edtProfile;
    QLabel *lblProfile;
    QComboBox *cbReadPort;
    QPushButton *btnReadProfile;
    QLineEdit *edtJournal;
    QLineEdit *edtStation;
    QLineEdit *edtNodeId;
    QLineEdit *edtOperator;
    QLineEdit *edtLabels;
    QCheckBox *chkRewrite;
    QCheckBox *chkPrint;
    QCheckBox *chkLock;
    QPushButton *btnUnlock;
    QLabel *lblPrinter;
    QLabel *lblSetupProblem;
    QPushButton *btnStart;
    QPushButton *btnStop;
    QLabel *lblJournal;
    QLabel *lblTotals;
    QPushButton *btnLabelsAgain;
    QLabel *lblMessage; // what the engine says beside the ports and the journal
    TTileGrid *FGrid;
    QScrollArea *scrSetup;
    QLabel *lblShift;
    QString FProfileName; // its file, or the port it was read on

    std::unique_ptr<QThread> FReading;  // a profile read from a module, beside the window
    std::unique_ptr<QThread> FRecordReading; // a module's record read from the journal
    std::unique_ptr<QPrinter> FPrinter; // made when first needed: it asks the print system
    TPortWatcher *FWatcher;
    TAnnouncer *FAnnouncer;
    TLabelQueue *FLabels;
    TStationRun *FRun;
    std::optional<line::TProfile> FProfile;
    QStringList FOnlyPorts; // --port: these and no others
    std::map<QString, line::TPortNews, TByComNumber>
        FPendingNews; // the latest of each port, not shown yet
    QTimer FNewsTimer;
    bool FNewBatch = false;
    QPointer<QWidget> FProblemField; // where the set-up's problem is shown
    bool FMovingToProblem = false;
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
