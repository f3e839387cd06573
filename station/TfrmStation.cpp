#include "TfrmStation.h"

#include "Accessibility.h"
#include "Announcer.h"
#include "Journal.h"
#include "Label.h"
#include "LabelQueue.h"
#include "ModuleClient.h"
#include "NewsLine.h"
#include "NodeIds.h"
#include "PortRecord.h"
#include "PortWatcher.h"
#include "ProductionLock.h"
#include "Provisioner.h"
#include "SetupForm.h"
#include "ShiftRate.h"
#include "TTile.h"
#include "TileGrid.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorvane::station {

namespace {

constexpr QSize kLargestSize{1400, 1000}; // room enough for sixteen tiles and the set-up
constexpr int kNewsBatchMs = 100;
// A screen reader reads a notice's text once it gets to it: the window stays that long.
constexpr int kLastWordsMs = 2000;
// Long enough for a screen reader flooded by a closing dialog to catch up.
constexpr int kFocusAgainMs = 3000;

// Asks for the room its form needs, so that before the shift the set-up is whole where the
// screen has room for it, and scrolls only where it has not.
class TWholeFormArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

// A device is there: a USB adapter or board UART now, or a COMn link to something.
bool PortPresent(const TPortReach &reach)
{
    // A linked port needs both the hold and a description to count; without a link, a device path
    // is enough.
    return reach.Linked ? reach.Held && !reach.Description.isEmpty() : !reach.Path.isEmpty();
}

// What the tile shows after the COM number. An adapter without a description goes by the last part
// of its path, so /dev/ttyUSB0 gives "ttyUSB0".
QString AdapterName(const TPortReach &reach)
{
    if (reach.Linked) // a COMn link: what it reaches
        return reach.Description;
    return reach.Description.isEmpty() ? QFileInfo(reach.Path).fileName() : reach.Description;
}

// The sockets the operator switched off, by COM number: a number stays with its adapter,
// so this follows the adapter across re-plugs and restarts.
constexpr char kUnusedKey[] = "sockets/unused";
// The set-up a locked station keeps, as JSON: it stands until the engineer unlocks it.
constexpr char kLockedSetupKey[] = "lock/setup";
// The bench's names for its sockets, by COM number.
constexpr char kSocketNamesKey[] = "sockets/names";
// On a tile, in speech and on a label's record: short, as fixtures are marked.
constexpr int kSocketNameLength = 16;

} // namespace

TfrmStation::TfrmStation(const TStationArguments &arguments, QWidget *parent)
    : QWidget(parent), FWatcher(new TPortWatcher(kLastListedPort, this)),
      FAnnouncer(new TAnnouncer(this)), FLabels(new TLabelQueue(this)),
      FRun(new TStationRun(FWatcher, this)), FOnlyPorts(arguments.Ports)
{
    setObjectName(QStringLiteral("frmStation"));
    setWindowTitle(QStringLiteral("Quorvane Station"));
    setAccessibleName(windowTitle());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    FSetup = new TSetupForm(arguments, this);
    connect(FSetup, &TSetupForm::Said, this, &TfrmStation::Say);
    // Before the shift the set-up has the room it needs, scrolled on a small screen; during
    // the shift it folds into one line and the tiles take the window.
    scrSetup = new TWholeFormArea(this);
    scrSetup->setObjectName(QStringLiteral("scrSetup"));
    scrSetup->setFrameShape(QFrame::NoFrame);
    scrSetup->setWidgetResizable(true);
    scrSetup->setFocusPolicy(Qt::NoFocus);
    scrSetup->setWidget(FSetup);
    layout->addWidget(scrSetup);
    lblShift = MakeNewsLine(this, "lblShift", true);
    lblShift->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    lblShift->setFocusPolicy(Qt::StrongFocus); // after: the flags set their own
    lblShift->setVisible(false);
    layout->addWidget(lblShift);

    auto *runRow = new QHBoxLayout;
    btnStart = MakeButton(this, "btnStart", QStringLiteral("&Start"));
    btnStop = MakeButton(this, "btnStop", QStringLiteral("S&top"));
    lblJournal = MakeNewsLine(this, "lblJournal");
    lblTotals = MakeNewsLine(this, "lblTotals", true);
    // Reached by Tab and read as a line, as the profile's fields are.
    lblTotals->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    lblTotals->setFocusPolicy(Qt::StrongFocus); // after: the flags set their own
    QFont big = lblTotals->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    lblTotals->setFont(big);
    lblJournal->setFont(big);
    runRow->addWidget(btnStart);
    runRow->addWidget(btnStop);
    btnUnlock = MakeButton(this, "btnUnlock", QStringLiteral("&Unlock set-up…"));
    btnUnlock->setVisible(false);
    runRow->addWidget(btnUnlock);
    runRow->addWidget(lblJournal, 1);
    layout->addLayout(runRow);
    auto *totalsRow = new QHBoxLayout;
    totalsRow->addWidget(lblTotals, 1);
    btnLabelsAgain = MakeButton(this, "btnLabelsAgain", QStringLiteral("Make labels &again"));
    btnLabelsAgain->setVisible(false);
    totalsRow->addWidget(btnLabelsAgain);
    layout->addLayout(totalsRow);
    lblMessage = MakeNewsLine(this, "lblMessage", true);
    layout->addWidget(lblMessage);

    FGrid = new TTileGrid(this);
    layout->addWidget(FGrid, 1);

    connect(btnStart, &QPushButton::clicked, this, &TfrmStation::StartClick);
    connect(btnStop, &QPushButton::clicked, this, &TfrmStation::StopClick);
    connect(btnUnlock, &QPushButton::clicked, this, &TfrmStation::UnlockClick);
    connect(FRun, &TStationRun::StationEventNotRecorded, this, &TfrmStation::ShowMessage);
    connect(btnLabelsAgain, &QPushButton::clicked, this, &TfrmStation::MakeLabelsAgainClick);
    connect(FWatcher, &TPortWatcher::Changed, this, &TfrmStation::PortsChanged);
    connect(FRun, &TStationRun::PortNews, this, &TfrmStation::TakePortNews);
    FNewsTimer.setSingleShot(true);
    FNewsTimer.setInterval(kNewsBatchMs);
    connect(&FNewsTimer, &QTimer::timeout, this, &TfrmStation::ShowPendingNews);
    connect(FLabels, &TLabelQueue::NotMade, this, &TfrmStation::LabelNotMade);
    connect(FRun, &TStationRun::ModuleReported, this, &TfrmStation::TakeReport);
    // What the engine says beside the ports' states and the journal's: shown as it is.
    connect(FRun, &TStationRun::Told, this, &TfrmStation::ShowMessage);
    connect(FRun, &TStationRun::JournalNews, this, &TfrmStation::TakeJournalNews);
    connect(FRun, &TStationRun::Opened, this, &TfrmStation::JournalOpened);
    connect(FRun, &TStationRun::Refused, this, &TfrmStation::JournalRefused);
    connect(FRun, &TStationRun::Finished, this, &TfrmStation::RunFinished);
    connect(FRun, &TStationRun::HighestClaimed, this, [this](int nodeId) {
        FHighest = std::max(FHighest, nodeId);
        ShowTotals();
    });
    ShowJournal(QStringLiteral("Journal: not opened yet"));
    ShowTotals();
    RestoreLock();
    SetRunning(false);
    FitScreen();
    FWatcher->LookAgain();
}

// The screen the window opens on, whatever its size and scale: a bench PC's 1280 × 800
// shows sixteen tiles during the shift.
void TfrmStation::FitScreen()
{
    const QScreen *on = screen();
    if (!on)
        return resize(kLargestSize);
    const QSize room = on->availableGeometry().size();
    resize(std::min(room.width(), kLargestSize.width()),
           std::min(room.height(), kLargestSize.height()));
}

void TfrmStation::ShowOnScreen()
{
    const QScreen *on = screen();
    const QSize room = on ? on->availableGeometry().size() : kLargestSize;
    if (room.width() <= kLargestSize.width() || room.height() <= kLargestSize.height())
        showMaximized();
    else
        show();
}

TfrmStation::~TfrmStation()
{
    // The base class closes the window, which takes the focus from the profile's field: what
    // its reload says must not reach a window that is no longer whole.
    disconnect(FSetup, nullptr, this, nullptr);
    if (FRecordReading)
        FRecordReading->wait();
}

QString TfrmStation::ShiftSummary() const
{
    const QString journal = FSetup->edtJournal->text().trimmed();
    const bool address = journal.contains(QLatin1String("://"));
    QString summary =
        QStringLiteral("Profile %1 (digest %2) \u00b7 journal %3 \u00b7 station %4")
            .arg(
                FSetup->ProfileName(),
                FSetup->Profile()
                    ? QString::fromLatin1(line::ProfileDigest(*FSetup->Profile()).left(8)).toUpper()
                    : QString(),
                address ? journal : QFileInfo(journal).fileName(),
                FSetup->edtStation->text().trimmed());
    if (FRun->Batch() > 0)
        summary += QStringLiteral(" \u00b7 batch %1").arg(FRun->Batch());
    if (FLocked)
        summary += QStringLiteral(" \u00b7 set-up locked");
    if (!FSetup->edtLabels->text().trimmed().isEmpty() || FSetup->chkPrint->isChecked())
        summary += QStringLiteral(" \u00b7 labels %1")
                       .arg(FSetup->chkPrint->isChecked() ? QStringLiteral("printed")
                                                          : QStringLiteral("saved"));
    return summary;
}

// What decides what is written and where it is kept: a change of it between two runs is
// kept in the journal.
QJsonObject TfrmStation::SetupInUse() const
{
    QStringList used;
    for (const auto &[port, tile] : FGrid->Tiles()) {
        if (tile->Used())
            used << port;
    }
    QJsonObject setup = FSetup->InUse();
    setup.insert(QLatin1String("sockets"), used.join(u' '));
    return setup;
}

line::TStationEvent TfrmStation::StationEvent(const QString &event, const QString &detail) const
{
    const QByteArray digest =
        FSetup->Profile() ? line::ProfileDigest(*FSetup->Profile()) : QByteArray();
    return {FSetup->edtStation->text().trimmed(), event,  FSetup->edtOperator->text().trimmed(),
            FLocked ? FLockedDigest : digest,     digest, detail};
}

void TfrmStation::NoteSetupChange()
{
    const QJsonObject now = SetupInUse();
    if (!FLastSetup.isEmpty() && now != FLastSetup) {
        QStringList changed;
        for (auto field = now.begin(); field != now.end(); ++field) {
            if (FLastSetup.value(field.key()) != field.value())
                changed << field.key();
        }
        line::TStationEvent event =
            StationEvent(QStringLiteral("set-up changed"), changed.join(QStringLiteral(", ")));
        event.ProfileBefore = FLastSetup.value(QLatin1String("profile")).toString().toLatin1();
        FRun->RecordStationEvent(FSetup->edtJournal->text().trimmed(), event);
    }
    FLastSetup = now;
}

void TfrmStation::Lock()
{
    FLocked = true;
    FLockedDigest = line::ProfileDigest(*FSetup->Profile());
    QSettings settings = StationSettings();
    settings.setValue(QLatin1String(kLockedSetupKey), QJsonDocument(SetupInUse()).toJson());
    FRun->RecordStationEvent(FSetup->edtJournal->text().trimmed(),
                             StationEvent(QStringLiteral("locked"), {}));
    for (const auto &[port, tile] : FGrid->Tiles())
        tile->SetLocked(true);
}

// A station started again keeps the lock, and the set-up it locked, whatever it was given.
void TfrmStation::RestoreLock()
{
    const QJsonObject locked =
        QJsonDocument::fromJson(
            StationSettings().value(QLatin1String(kLockedSetupKey)).toByteArray())
            .object();
    if (locked.isEmpty())
        return;
    FLocked = true;
    FLockedDigest = locked.value(QLatin1String("profile")).toString().toLatin1();
    FSetup->Restore(locked);
    FLastSetup = locked;
    ShowMessage(QStringLiteral("The set-up is locked for the shift, as it was left."));
}

void TfrmStation::UnlockClick()
{
    if (!FLocked)
        return;
    bool given = false;
    const QString password = QInputDialog::getText(this, QStringLiteral("Unlock the set-up"),
                                                   QStringLiteral("The engineer's password:"),
                                                   QLineEdit::Password, {}, &given);
    btnUnlock->setFocus(Qt::OtherFocusReason);
    if (!given)
        return;
    if (!IsLockPassword(StationSettings(), password)) {
        FRun->RecordStationEvent(FSetup->edtJournal->text().trimmed(),
                                 StationEvent(QStringLiteral("unlock refused"), {}));
        return Say(QStringLiteral("Wrong password: the set-up stays locked."));
    }
    FRun->RecordStationEvent(FSetup->edtJournal->text().trimmed(),
                             StationEvent(QStringLiteral("unlocked"), {}));
    FLocked = false;
    StationSettings().remove(QLatin1String(kLockedSetupKey));
    FSetup->chkLock->setChecked(false);
    for (const auto &[port, tile] : FGrid->Tiles())
        tile->SetLocked(false);
    SetRunning(FRun->Running());
    Say(QStringLiteral("Set-up unlocked."));
}

void TfrmStation::StartClick()
{
    if (FRun->Running())
        return;
    if (FSetup->Reading()) // the port is the module's being read until then
        return FSetup->ShowSetupProblem(FSetup->cbReadPort,
                                        QStringLiteral("The profile is being read from the "
                                                       "module: Start once it is read."));
    if (!FSetup->Profile() && !FSetup->LoadProfile(FSetup->edtProfile->text(), false))
        return FSetup->ShowSetupProblem(FSetup->edtProfile,
                                        FSetup->lblSetupProblem->text().isEmpty()
                                            ? QStringLiteral("Open a profile first.")
                                            : FSetup->lblSetupProblem->text());
    if (FSetup->edtJournal->text().trimmed().isEmpty())
        return FSetup->ShowSetupProblem(FSetup->edtJournal,
                                        QStringLiteral("Choose the journal first: an SQLite "
                                                       "file or a postgresql:// address."));
    if (const QString problem = line::StationNameProblem(FSetup->edtStation->text().trimmed());
        !problem.isEmpty())
        return FSetup->ShowSetupProblem(FSetup->edtStation,
                                        QStringLiteral("Station: %1.").arg(problem));
    if (const QString name = FSetup->edtOperator->text().trimmed();
        std::any_of(name.begin(), name.end(), [](QChar c) { return !c.isPrint(); }))
        return FSetup->ShowSetupProblem(FSetup->edtOperator,
                                        QStringLiteral("Operator: a name holds no control "
                                                       "characters (a tab, an escape)."));
    const QString nodeId = FSetup->edtNodeId->text().trimmed();
    const std::optional<std::uint16_t> firstNodeId = line::ParseNodeId(nodeId);
    if (!nodeId.isEmpty() && !firstNodeId)
        return FSetup->ShowSetupProblem(FSetup->edtNodeId,
                                        QStringLiteral("The first NODE ID is 1 to 4 hex "
                                                       "digits, 0000 to FFFF."));
    if (const QString problem = PrepareLabelsFolder(FSetup->edtLabels->text().trimmed());
        !problem.isEmpty())
        return FSetup->ShowSetupProblem(FSetup->edtLabels, problem);
    if (FSetup->chkLock->isChecked() && !HasLockPassword(StationSettings()))
        return FSetup->ShowSetupProblem(FSetup->chkLock,
                                        QStringLiteral("Give the engineer's password first: it "
                                                       "is what unlocks the set-up."));
    if (FLocked && line::ProfileDigest(*FSetup->Profile()) != FLockedDigest)
        return Say(QStringLiteral("The profile's file changed since the set-up was locked: the "
                                  "engineer unlocks the set-up to use it."));
    if (FSetup->chkPrint->isChecked() && !FSetup->LabelPrinter().isValid())
        return FSetup->ShowSetupProblem(FSetup->chkPrint,
                                        QStringLiteral("The label printer %1 is not there: "
                                                       "choose another, or print no labels.")
                                            .arg(FSetup->LabelPrinter().printerName()));
    FSetup->ShowSetupProblem(nullptr, {});
    const TStationSetup setup{*FSetup->Profile(),
                              FSetup->edtJournal->text().trimmed(),
                              FSetup->edtStation->text().trimmed(),
                              firstNodeId,
                              FNewBatch,
                              FSetup->chkRewrite->isChecked(),
                              FSetup->edtOperator->text().trimmed()};
    ShowJournal(QStringLiteral("Journal: opening…"));
    btnStart->setEnabled(false);
    FRun->Open(setup);
}

void TfrmStation::JournalRefused(const QString &why)
{
    btnStart->setEnabled(true);
    if (why.contains(QLatin1String(line::kAnotherProfile)) && !FNewBatch) {
        ShowJournal(QStringLiteral("Journal refused: its batch has another profile"));
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Another profile"),
            QStringLiteral("The journal's last batch was made with another profile. Start a "
                           "new batch with this one? Its NODE IDs continue after the "
                           "journal's."));
        if (answer == QMessageBox::Yes) {
            FNewBatch = true;
            return StartClick();
        }
        return FSetup->ShowSetupProblem(FSetup->edtProfile,
                                        QStringLiteral("The journal holds another profile's "
                                                       "batch: open that profile, or start "
                                                       "a new batch."));
    }
    // The engine's refusals name the command line's options; the window says its own fields.
    QWidget *field = FSetup->edtJournal;
    QString words = why;
    if (why.contains(QLatin1String(line::kNoFirstNodeId))) {
        field = FSetup->edtNodeId;
        words = QStringLiteral("A new journal: give the first NODE ID (1 to 4 hex digits).");
    } else if (why.contains(QLatin1String(line::kIdsClaimed))) {
        field = FSetup->edtNodeId;
        words =
            why.section(QLatin1String("; give a higher"), 0, 0).section(QStringLiteral(": "), -1) +
            QStringLiteral(": leave First NODE ID empty to continue after them, or give a "
                           "higher one.");
        words[0] = words[0].toUpper();
    }
    ShowJournal(QStringLiteral("Journal refused: ") + words);
    FSetup->ShowSetupProblem(field, words);
}

void TfrmStation::JournalOpened(int firstNodeId)
{
    FNewBatch = false;
    FStarted = QDateTime::currentDateTimeUtc();
    ShowJournal(QStringLiteral("Journal: connected, batch %1, from NODE ID %2")
                    .arg(FRun->Batch())
                    .arg(line::NodeIdText(firstNodeId)));
    Say(QStringLiteral("Started. ") + lblJournal->text());
    NoteSetupChange();
    if (FSetup->chkLock->isChecked() && !FLocked)
        Lock();
    SetRunning(true);
    for (const auto &[port, tile] : FGrid->Tiles()) {
        if (tile->Used() && !tile->Unplugged())
            FRun->AddPort(port, SocketNames().value(port).toString());
    }
}

// Asks for the end and returns; the modules in hand are still being worked on. What follows the
// last of them is in RunFinished.
void TfrmStation::StopClick()
{
    if (!FRun->Running())
        return;
    btnStop->setEnabled(false);
    ShowJournal(lblJournal->text() + QStringLiteral(" — stopping: each module in hand is "
                                                    "finished first"));
    Say(QStringLiteral("Stopping: each module in hand is finished first."));
    FRun->Stop();
}

void TfrmStation::RunFinished()
{
    ShowPendingNews(); // each port's last word, before the run is said to be over
    FWaitingPorts.clear();
    // The batch is in the journal now: Start again continues it, whatever the launcher gave.
    // A first NODE ID typed from here on asks for a new batch. Cleared while the set-up is
    // still disabled, so that no screen reader hears it.
    FSetup->edtNodeId->clear();
    SetRunning(false);
    ShowJournal(QStringLiteral("Stopped. Journal closed."));
    Say(lblJournal->text());
    if (FCloseWhenFinished) {
        FAnnouncer->SayNow(); // the last outcomes and "Stopped", heard before the window goes
        QTimer::singleShot(kLastWordsMs, this, &QWidget::close);
    }
}

// Back from a dialog (or Alt+Tab), the window tells where the focus is again: a screen reader
// that missed the window's activation would otherwise stay silent, and the operator would not
// know the keys reach the window.
void TfrmStation::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    const auto tellFocus = [this] {
        QWidget *focused = focusWidget();
        if (!focused || !isActiveWindow() || !QAccessible::isActive())
            return;
        QAccessibleEvent focus(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    };
    // Once at once, and once more after a while: a file dialog's hundreds of events can make
    // a screen reader drop what comes while it catches up. Told twice, the same focus is
    // said once.
    QTimer::singleShot(0, this, tellFocus);
    QTimer::singleShot(kFocusAgainMs, this, tellFocus);
}

void TfrmStation::closeEvent(QCloseEvent *event)
{
    if (!FRun->Running())
        return event->accept();
    // Never closed with a module half written: stopped first, closed once it is done.
    FCloseWhenFinished = true;
    event->ignore();
    // Called after FCloseWhenFinished is set, so that even a run that ends within this call closes
    // the window.
    StopClick();
}

// The focus never rests on nothing: a run takes it to the first socket, its end to Start.
void TfrmStation::SetRunning(bool running)
{
    btnStart->setEnabled(!running);
    btnStop->setEnabled(running);
    // Hidden rather than greyed: what is in use reads in the summary at full contrast, and
    // a hidden form tells a screen reader nothing while the tiles speak.
    scrSetup->setVisible(!running && !FLocked);
    lblShift->setVisible(running || FLocked);
    btnUnlock->setVisible(FLocked);
    if (running || FLocked)
        ShowNewsLine(lblShift, ShiftSummary());
    if (!isVisible())
        return; // being built: the focus is where the window starts it
    if (!running)
        return btnStart->setFocus(Qt::OtherFocusReason);
    if (!FGrid->Tiles().empty()) // in COM order: the first socket
        FGrid->Tiles().begin()->second->setFocus(Qt::OtherFocusReason);
}

void TfrmStation::PortsChanged(const QList<int> &changed)
{
    QList<int> order = changed;
    for (int number = 1; number <= kLastListedPort; ++number) {
        if (!order.contains(number))
            order << number;
    }
    for (const int number : order) {
        const QString port = QStringLiteral("COM%1").arg(number);
        const TPortReach reach = FWatcher->Reach(number);
        const bool wanted =
            PortPresent(reach) && (FOnlyPorts.isEmpty() || FOnlyPorts.contains(port));
        const auto tile = FGrid->Tiles().find(port);
        if (!wanted && tile != FGrid->Tiles().end()) {
            if (!tile->second->Unplugged())
                Say(QStringLiteral("%1: adapter unplugged").arg(tile->second->Socket()));
            tile->second->SetUnplugged(true); // kept, with what it last said
        } else if (wanted && tile == FGrid->Tiles().end()) {
            TTile *made = MakeTile(port, AdapterName(reach));
            if (FPortsKnown) // those there at the start are the set-up, not news
                Say(QStringLiteral("%1: adapter plugged in").arg(made->Socket()));
            if (FRun->Running() && made->Used())
                FRun->AddPort(port,
                              SocketNames().value(port).toString()); // plugged in during the run
        } else if (wanted) {
            const bool returned = tile->second->Unplugged();
            tile->second->SetAdapter(AdapterName(reach));
            tile->second->SetUnplugged(false);
            if (returned)
                Say(QStringLiteral("%1: adapter plugged in again").arg(tile->second->Socket()));
            if (returned && FRun->Running() && tile->second->Used())
                FRun->AddPort(port, SocketNames().value(port).toString());
        }
    }
    FPortsKnown = true;
    if (const QStringList problems = FWatcher->Problems(); !problems.isEmpty())
        ShowMessage(problems.join(u' '));
    QStringList ports;
    for (const auto &[port, tile] : FGrid->Tiles())
        ports << port;
    FSetup->ListPortsToReadFrom(ports);
}

TTile *TfrmStation::MakeTile(const QString &port, const QString &adapter)
{
    TTile *made = FGrid->Add(port, adapter);
    made->SetUsed(
        !StationSettings().value(QLatin1String(kUnusedKey)).toStringList().contains(port));
    connect(made, &TTile::Finished, this, &TfrmStation::Say);
    connect(made, &TTile::UseChanged, this, &TfrmStation::UseChanged);
    connect(made, &TTile::ClearRequested, this, &TfrmStation::ClearTile);
    connect(made, &TTile::NameRequested, this, &TfrmStation::NameSocket);
    connect(made, &TTile::RecordRequested, this, &TfrmStation::ShowModuleRecord);
    connect(made, &TTile::LabelAgainRequested, this, &TfrmStation::LabelAgain);
    made->SetSocketName(SocketNames().value(port).toString());
    made->SetLocked(FLocked);
    return made;
}

// Acts at once: a port switched off finishes its module in hand, then rests.
void TfrmStation::UseChanged(const QString &port, bool used)
{
    QSettings settings = StationSettings();
    QStringList unused = settings.value(QLatin1String(kUnusedKey)).toStringList();
    unused.removeAll(port);
    if (!used)
        unused << port;
    settings.setValue(QLatin1String(kUnusedKey), unused);
    if (!FRun->Running())
        return;
    if (used)
        FRun->AddPort(port, SocketNames().value(port).toString());
    else
        FRun->RemovePort(port);
}

QVariantMap TfrmStation::SocketNames()
{
    return StationSettings().value(QLatin1String(kSocketNamesKey)).toMap();
}

// The bench's name for a socket, kept with its COM number, which stays with its adapter.
void TfrmStation::NameSocket(const QString &port)
{
    TTile *tile = Tile(port);
    if (!tile)
        return;
    if (FLocked)
        return Say(
            QStringLiteral("The set-up is locked: the engineer unlocks it to name a socket."));
    bool given = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Name of the socket"),
                              QStringLiteral("The bench's name for the socket on %1 (as its "
                                             "fixture is marked, say B-2; empty: none):")
                                  .arg(port),
                              QLineEdit::Normal, tile->SocketName(), &given)
            .simplified();
    tile->setFocus(Qt::OtherFocusReason);
    if (!given)
        return;
    if (const QString problem = SocketNameProblem(name); !problem.isEmpty())
        return Say(problem);
    QSettings settings = StationSettings();
    QVariantMap names = SocketNames();
    if (name.isEmpty())
        names.remove(port);
    else
        names.insert(port, name);
    settings.setValue(QLatin1String(kSocketNamesKey), names);
    tile->SetSocketName(name);
    Say(name.isEmpty() ? QStringLiteral("%1: no name").arg(port)
                       : QStringLiteral("%1 is named %2").arg(port, name));
}

QString SocketNameProblem(const QString &name)
{
    if (name.size() > kSocketNameLength)
        return QStringLiteral("A socket's name is at most %1 characters: \"%2\" is not taken.")
            .arg(kSocketNameLength)
            .arg(name);
    for (const QChar c : name) {
        if (!c.isPrint())
            return QStringLiteral("A socket's name is printable characters only.");
    }
    return {};
}

void TfrmStation::ClearTile(const QString &port)
{
    if (!Tile(port))
        return;
    Say(QStringLiteral("%1: tile cleared").arg(port));
    FGrid->Remove(port);
}

QString TfrmStation::SetupProblem() const
{
    return FSetup->SetupProblem();
}

QPrinter &TfrmStation::LabelPrinter()
{
    return FSetup->LabelPrinter();
}

void TfrmStation::SetPrinting(bool printing)
{
    FSetup->SetPrinting(printing);
}

TTile *TfrmStation::Tile(const QString &port) const
{
    return FGrid->Tile(port);
}

// Sixteen ports tell several states a second each: the tiles show the latest of each port
// a few times a second, in one pass, not once per state.
void TfrmStation::TakePortNews(const line::TPortNews &news)
{
    // Picked up here and not from the tiles, because a later state of the same port may replace
    // this one before it is shown.
    if (news.State == line::TPortState::Claimed)
        FHighest = std::max(FHighest, int(news.NodeId));
    // A finished module is shown and said, however soon the next one follows it.
    if (const auto pending = FPendingNews.find(news.Port);
        pending != FPendingNews.end() && line::IsVerdict(pending->second.State)) {
        // For example, Verified waits in the batch when Identified arrives for the next module.
        // Verified is shown now, which counts and announces it, and Identified then takes its
        // place.
        if (TTile *tile = Tile(news.Port))
            tile->Show(pending->second);
    }
    FPendingNews[news.Port] = news;
    if (!FNewsTimer.isActive())
        FNewsTimer.start();
}

void TfrmStation::ShowPendingNews()
{
    for (const auto &[port, news] : FPendingNews) {
        TTile *tile = Tile(port);
        if (!tile) { // its adapter went before a tile was made: its news is shown all the same
            tile = MakeTile(port, {});
            tile->SetUnplugged(true);
        }
        tile->Show(news);
    }
    FPendingNews.clear();
    ShowTotals();
}

// Counts for the whole window, apart from the tiles, which keep their own counts from the port
// news. An outcome not named here counts as failed.
void TfrmStation::TakeReport(const QJsonObject &result)
{
    const QString outcome = result.value(QStringLiteral("result")).toString();
    if (outcome == QLatin1String("verified")) {
        ++FVerified;
        // The times are kept beside the count because the rate is worked out from them.
        FVerifiedAt.push_back(QDateTime::currentDateTimeUtc());
        ShowTotals();
        return LabelVerifiedModule(result);
    }
    // Found provisioned already: never verified, nor labelled, twice.
    if (outcome == QLatin1String("already") || outcome == QLatin1String("elsewhere") ||
        outcome == QLatin1String("unverified"))
        ++FFoundProvisioned;
    else
        ++FFailed;
    ShowTotals();
}

void TfrmStation::LabelVerifiedModule(const QJsonObject &result)
{
    const TLabelJob job{TLabel{result.value(QStringLiteral("nodeId")).toString(),
                               result.value(QStringLiteral("model")).toString(),
                               result.value(QStringLiteral("version")).toString(), FRun->Batch(),
                               result.value(QStringLiteral("time")).toString().left(10)},
                        result.value(QStringLiteral("port")).toString()};
    FLabels->Remember(job); // made again, the same, on request
    MakeLabel(job);
}

// The label of the tile's last verified module, as it was first made: the same text and QR
// code (its day is the day it was verified).
void TfrmStation::LabelAgain(const QString &port)
{
    const std::optional<TLabelJob> made = FLabels->LastOf(port);
    if (!made)
        return Say(QStringLiteral("%1: no module verified here this shift.").arg(port));
    if (FSetup->edtLabels->text().trimmed().isEmpty() && !FSetup->chkPrint->isChecked())
        return Say(QStringLiteral("No labels are made on this station: give a labels folder or "
                                  "a printer."));
    MakeLabel(*made);
    Say(QStringLiteral("Label %1 made again.").arg(made->Label.NodeId));
}

// Read beside the window: a journal on a server may take its time to answer.
void TfrmStation::ShowModuleRecord(const QString &port)
{
    const TTile *tile = Tile(port);
    const std::optional<std::uint16_t> nodeId =
        tile ? line::ParseNodeId(tile->LastVerified()) : std::nullopt;
    if (!nodeId)
        return Say(QStringLiteral("%1: no module verified here this shift.").arg(port));
    if (FRecordReading)
        return; // one at a time: the first is on its way
    const QString journal = FSetup->edtJournal->text().trimmed();
    FRecordReading.reset(QThread::create([this, journal, nodeId] {
        QString error;
        line::TJournalFault problem = line::TJournalFault::None;
        const auto opened = line::TJournal::OpenToRead(journal, error, problem);
        const QString text = opened ? opened->Passport(*nodeId, false, error, problem) : QString();
        QMetaObject::invokeMethod(this, [this, text, error] {
            FRecordReading->wait();
            FRecordReading.reset();
            if (!error.isEmpty())
                return ShowMessage(error);
            ShowRecord(text);
        });
    }));
    FRecordReading->start();
}

void TfrmStation::ShowRecord(const QString &text)
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Module's record"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *record = new QPlainTextEdit(text, &dialog);
    record->setObjectName(QStringLiteral("edtRecord"));
    record->setAccessibleName(QStringLiteral("Module's record"));
    record->setReadOnly(true);
    record->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    record->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(record);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(std::min(900, width()), std::min(360, height()));
    record->setFocus();
    dialog.exec();
}

void TfrmStation::MakeLabel(const TLabelJob &job)
{
    std::optional<TLabelPrinter> printer;
    if (FSetup->chkPrint->isChecked()) {
        const QPrinter &chosen = FSetup->LabelPrinter();
        printer = TLabelPrinter{chosen.printerName(),
                                chosen.pageLayout().pageSize().size(QPageSize::Millimeter),
                                chosen.outputFileName()};
    }
    FLabels->Make(job, FSetup->edtLabels->text().trimmed(), printer);
}

// Shown on the module's tile and counted until it is made; said once.
void TfrmStation::LabelNotMade(const TLabelJob &job, const QString &problem, bool first)
{
    if (TTile *tile = Tile(job.Port))
        tile->ShowLabelProblem(problem);
    ShowMessage(QStringLiteral("Label %1 %2").arg(job.Label.NodeId, problem));
    btnLabelsAgain->setVisible(true);
    ShowTotals();
    if (first)
        Say(QStringLiteral("Label %1 %2").arg(job.Label.NodeId, problem));
}

void TfrmStation::MakeLabelsAgainClick()
{
    if (const QString problem = PrepareLabelsFolder(FSetup->edtLabels->text().trimmed());
        !problem.isEmpty())
        return ShowMessage(problem);
    const std::vector<TLabelJob> again = FLabels->TakeNotMade();
    for (const TLabelJob &job : again) {
        if (TTile *tile = Tile(job.Port))
            tile->ShowLabelProblem({});
        MakeLabel(job);
    }
    btnLabelsAgain->setVisible(false);
    ShowMessage(QStringLiteral("%1 labels made again").arg(again.size()));
    ShowTotals();
}

void TfrmStation::ShowMessage(const QString &message)
{
    ShowNewsLine(lblMessage, message);
}

// The journal waits while any port waits for it, since the first began; it is connected
// again once none does.
void TfrmStation::TakeJournalNews(const line::TJournalNews &news)
{
    using TState = line::TJournalNews::TState;
    switch (news.State) {
    case TState::Waiting: {
        // Asked before the insert. Say COM3 waits, then COM5: the time stays that of COM3 and the
        // wait is spoken once. When COM3 is answered COM5 still waits and nothing is said; when
        // COM5 is answered too, the journal is connected again.
        const bool first = FWaitingPorts.empty();
        FWaitingPorts.insert(news.Port);
        if (first)
            FWaitingSince = QTime::currentTime().toString(QStringLiteral("HH:mm"));
        // A number already in its module comes first, since it holds up the end of the run. After
        // that the engine's reason is shown, or a general one if it gave none.
        const QString why = news.StopHeld
                                ? QStringLiteral("NODE ID %1 is in its module and waits to be "
                                                 "recorded before the run ends")
                                      .arg(line::NodeIdText(news.NodeId))
                            : news.Why.isEmpty() ? QStringLiteral("its server does not answer")
                                                 : news.Why;
        ShowJournal(QStringLiteral("Journal: waiting since %1, nothing is written meanwhile — %2")
                        .arg(FWaitingSince, why));
        if (first)
            Say(QStringLiteral("Journal: waiting since %1").arg(FWaitingSince));
        return;
    }
    case TState::AnswersAgain:
        // The port is taken out in either case. Nothing is said if it was not waiting, or if
        // others still are.
        if (FWaitingPorts.erase(news.Port) == 0 || !FWaitingPorts.empty())
            return;
        ShowJournal(QStringLiteral("Journal: connected again"));
        return Say(lblJournal->text());
    case TState::Failed:
        // A port whose journal work failed waits no longer. Left in the set, it would keep
        // "connected again" from being said.
        FWaitingPorts.erase(news.Port);
        ShowJournal(QStringLiteral("Journal: ") + news.Why);
        return Say(lblJournal->text());
    }
}

void TfrmStation::ShowJournal(const QString &state)
{
    ShowNewsLine(lblJournal, state);
}

void TfrmStation::Say(const QString &news)
{
    FAnnouncer->Say(news);
}

void TfrmStation::ShowTotals()
{
    QString text = QStringLiteral("This shift: %1 verified, %2 failed").arg(FVerified).arg(FFailed);
    if (const std::optional<int> yield = FirstPassYield(FVerified, FFailed))
        text += QStringLiteral(" (first-pass yield %1 %)").arg(*yield);
    if (FFoundProvisioned > 0)
        text += QStringLiteral(", %1 found provisioned already").arg(FFoundProvisioned);
    if (FLabels->NotMadeCount() > 0)
        text += QStringLiteral(", %1 labels not made").arg(FLabels->NotMadeCount());
    if (const std::optional<double> rate =
            ModulesPerMinute(FVerifiedAt, FStarted, QDateTime::currentDateTimeUtc()))
        text += QStringLiteral(", %1 a minute").arg(*rate, 0, 'f', 1);
    if (FHighest >= 0)
        text += QStringLiteral(", highest NODE ID claimed on any station %1")
                    .arg(line::NodeIdText(FHighest));
    ShowNewsLine(lblTotals, text);
}

} // namespace quorvane::station
