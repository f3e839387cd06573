// The window's safety net: what the module holds as last read or written, the fields that
// differ from it marked, profiles opened and saved, the history of writes and its undo, and
// the comparison with another module, a file or the defaults. The designed operations keep
// their exchanges; none of this adds one to them.

#include "TfrmMain.h"

#include "Accessibility.h"
#include "Beside.h"
#include "ChangeMarks.h"
#include "Compare.h"
#include "CompareDialog.h"
#include "FileDialogs.h"
#include "HistoryDialog.h"
#include "InputHold.h"
#include "ModuleClient.h"
#include "PortArgument.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TRadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>

namespace quorvane {

namespace {

constexpr int kRecentProfiles = 5;
constexpr char kRecentKey[] = "profiles/recent";
// An exchange or operation under way: what arrived meanwhile waits for its end.
constexpr int kRetryWhenBusyMs = 100;

QSettings WindowSettings()
{
    return QSettings(QStringLiteral("Quorvane"), QStringLiteral("quorvane"));
}

QString FileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Where the last profile was opened or saved, while it is there: a file dialog started in a
// folder gone would find no file name in it.
QString LastProfileFolder()
{
    // RememberProfile puts the newest path first, so the first entry gives the folder. An empty
    // list and a folder that has gone both lead to the home folder.
    const QStringList recent = WindowSettings().value(kRecentKey).toStringList();
    const QString folder = recent.isEmpty() ? QString() : QFileInfo(recent.first()).absolutePath();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString NodeIdText(const TParamBlock &block)
{
    return QString::fromStdString(BufToHex(block.NodeID));
}

// "SET writes 2 changes: Channel 20 → 21, NET ID …", in the window's own names for the
// fields, as the labels beside them say.
QString SetChangesText(const std::vector<line::TFieldComparison> &Changes)
{
    const QHash<QString, QString> names{{"Channel", "Channel"},
                                        {"Band", "Band"},
                                        {"DataRate", "Data Rate"},
                                        {"Power", "Power"},
                                        {"BaudRate", "Baud Rate"},
                                        {"DataBits", "Data bit"},
                                        {"StopBits", "Stop"},
                                        {"Parity", "Parity"},
                                        {"MeshMode", "Working Mode"},
                                        {"NodeRole", "Mode"},
                                        {"NetID", "NET ID"},
                                        {"NodeID", "NODE ID"},
                                        {"Encrypt", "Encryption"},
                                        {"Key", "KEY"},
                                        {"Lbt", "LBT"}};
    QStringList said;
    for (const line::TFieldComparison &change : Changes) {
        const QString name = names.value(change.Field, change.Field);
        // The key's values stay out of the text, because it ends up in a tool tip, a screen
        // reader's description and an announcement.
        said << (change.Field == QLatin1String("Key")
                     ? QStringLiteral("%1 changed").arg(name)
                     : QStringLiteral("%1 %2 \u2192 %3").arg(name, change.A, change.B));
    }
    if (said.isEmpty())
        return QStringLiteral("SET writes no changes: the fields hold what the module holds.");
    return QStringLiteral("SET writes %1 %2: %3")
        .arg(said.size())
        .arg(said.size() == 1 ? QStringLiteral("change") : QStringLiteral("changes"),
             said.join(QStringLiteral(", ")));
}

} // namespace

// This has to run before anything keeps a held value, shows the marks or opens the menu, since
// those methods use the timer, the marks and the menu without a check.
void TfrmMain::BuildCommands()
{
    FMarks = new TChangeMarks(this);
    FMarksDue = new QTimer(this);
    // With an interval of 0 the pass runs once control is back in the event loop, and a start
    // while it is pending does not add a second one. Filling a dozen controls thus costs one
    // ShowChangeMarks, made when they have their new values.
    FMarksDue->setSingleShot(true);
    FMarksDue->setInterval(0);
    connect(FMarksDue, &QTimer::timeout, this, [this] { ShowChangeMarks(); });

    FMenu = new QMenu(QStringLiteral("Commands"), this);
    FMenu->setObjectName(QStringLiteral("mnuCommands"));
    // The handler's type is left open, so a method pointer and a lambda both fit; with this as the
    // context, the connection ends with the window.
    const auto command = [this](const char *name, const QString &text, const QKeySequence &keys,
                                auto handler) {
        QAction *action = FMenu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        addAction(action); // its shortcut works wherever the focus is in the window
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    command("actOpenProfile", QStringLiteral("Open profile…"), QKeySequence(Qt::CTRL | Qt::Key_O),
            &TfrmMain::OpenProfileClick);
    FRecentMenu = FMenu->addMenu(QStringLiteral("Open recent profile"));
    FRecentMenu->setObjectName(QStringLiteral("mnuRecent"));
    command("actSaveProfile", QStringLiteral("Save profile…"), QKeySequence(Qt::CTRL | Qt::Key_S),
            [this] { SaveProfileClick(false); });
    command("actSaveProfileWithKey", QStringLiteral("Save profile with key…"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { SaveProfileClick(true); });
    FMenu->addSeparator();
    // Ctrl+Z is the fields' own undo of typing.
    command("actUndoWrite", QStringLiteral("Undo last write"),
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z), &TfrmMain::UndoLastWriteClick);
    command("actHistory", QStringLiteral("History of writes…"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), &TfrmMain::HistoryClick);
    FMenu->addSeparator();
    command("actCompare", QStringLiteral("Compare with…"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &TfrmMain::CompareClick);
    RefreshRecentProfiles();
    // The menu from the keyboard: the Menu key and Shift+F10 where no field has a menu of its
    // own (keyPressEvent), F10 from anywhere.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, &TfrmMain::ShowCommandMenu);
    setAcceptDrops(true);
}

void TfrmMain::RefreshRecentProfiles()
{
    FRecentMenu->clear();
    const QStringList recent = WindowSettings().value(kRecentKey).toStringList();
    for (int i = 0; i < recent.size() && i < kRecentProfiles; ++i) {
        const QString path = recent.at(i);
        // The ampersand makes the number the key within the menu. For i = 0 the text starts with
        // &1 and the shortcut is Ctrl+1; the limit of 5 makes Ctrl+5 the last.
        QAction *action =
            FRecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(FileName(path)));
        action->setToolTip(path);
        action->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)));
        addAction(action);
        connect(action, &QAction::triggered, this, [this, path] { OpenProfileFile(path); });
    }
    FRecentMenu->setEnabled(!recent.isEmpty());
}

void TfrmMain::RememberProfile(const QString &Path)
{
    QSettings settings = WindowSettings();
    QStringList recent = settings.value(kRecentKey).toStringList();
    // The absolute path makes a file named once by a relative and once by a full path one entry;
    // removing it before the prepend moves it to the front. With A, B, C listed, opening C gives
    // C, A, B, and a sixth path pushes out the last.
    const QString path = QFileInfo(Path).absoluteFilePath();
    recent.removeAll(path);
    recent.prepend(path);
    // RefreshRecentProfiles reads the list through a QSettings object of its own; within one
    // process such objects see each other's changes at once, so no sync is needed in between.
    settings.setValue(kRecentKey, QStringList(recent.mid(0, kRecentProfiles)));
    // QMenu::clear() deletes those of its own actions that no other widget holds. Taken off the
    // window first, the old ones go with their shortcuts; left on it, an old Ctrl+1 and the new
    // one would be ambiguous.
    for (QAction *old : FRecentMenu->actions())
        removeAction(old);
    RefreshRecentProfiles();
}

void TfrmMain::ShowCommandMenu()
{
    if (DeferredWhileBusy([this] { ShowCommandMenu(); }))
        return;
    // The menu opens at the lower left corner of the control with the focus, or of the window when
    // none has it.
    const QWidget *focus = focusWidget() ? focusWidget() : this;
    FMenu->exec(focus->mapToGlobal(QPoint(0, focus->height())));
}

// Keys no control took come here: the Menu key and Shift+F10 open the window's menu.
void TfrmMain::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        ShowCommandMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::contextMenuEvent(QContextMenuEvent *event)
{
    // The position is copied out, because the event no longer exists when a deferred menu opens.
    const QPoint at = event->globalPos();
    if (DeferredWhileBusy([this, at] { FMenu->exec(at); }))
        return;
    FMenu->exec(at);
}

// A profile file dropped on the window is opened as Ctrl+O opens it.
void TfrmMain::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    OpenProfileFile(urls.first().toLocalFile());
}

void TfrmMain::WhenIdle(std::function<void()> Step)
{
    // The first look is immediate, so an idle window runs Step before this returns. Otherwise it
    // looks again every 100 ms: an operation that ends after 250 ms lets Step run at about 300 ms.
    // The window is the timer's context, so destroying it cancels the wait.
    if (FInputHold || FKVComm->FBusy()) {
        QTimer::singleShot(kRetryWhenBusyMs, this,
                           [this, Step = std::move(Step)]() mutable { WhenIdle(std::move(Step)); });
        return;
    }
    Step();
}

bool TfrmMain::DeferredWhileBusy(std::function<void()> Command)
{
    if (!FInputHold && !FKVComm->FBusy())
        return false;
    // One command waits at a time: a further one is dropped, yet its caller still gets true and
    // returns. Two commands given during one read thus lead to the first alone.
    if (FCommandWaiting)
        return true;
    FCommandWaiting = true;
    WhenIdle([this, Command = std::move(Command)] {
        // Cleared before the command runs, since the command may keep an event loop open for long,
        // and commands given in that time must be able to wait in their turn.
        FCommandWaiting = false;
        Command();
    });
    return true;
}

// ---- What the module holds, and what SET would change ----

void TfrmMain::KeepHeldBlock(const TParamBlock &Block)
{
    FHeldBlock = Block;
    FMarksDue->start();
}

void TfrmMain::KeepHeldLbt(std::uint8_t Lbt)
{
    FHeldLbt = Lbt;
    FMarksDue->start();
}

void TfrmMain::ForgetHeld()
{
    FHeldBlock.reset();
    FHeldLbt.reset();
    FMarksDue->start();
}

line::TProfile TfrmMain::ShownProfile() const
{
    return {CollectParams(), LbtChecked()};
}

std::optional<line::TProfile> TfrmMain::HeldProfile() const
{
    // The block decides whether anything is known: an LBT flag read alone gives no profile.
    if (!FHeldBlock)
        return std::nullopt;
    // An LBT flag not read yet is not a change SET makes known: the field's own is taken.
    return line::TProfile{*FHeldBlock, FHeldLbt.value_or(LbtChecked())};
}

void TfrmMain::WatchFieldsForChanges()
{
    // Combo and check boxes signal changes made by code as well as by the user, so a block shown
    // by ShowParams brings the marks up to date without a call of its own.
    const auto due = [this] { FMarksDue->start(); };
    for (QComboBox *list : {cbxMode, cbxBaudRate, cbxParity, cbxDataBit, cbxStop, cbxBand,
                            cbxChannel, cbxDataRate, cbxPower})
        connect(list, &QComboBox::currentIndexChanged, this, due);
    for (THexEdit *field : {edtNetID, edtNodeID, edtKey})
        connect(field, &THexEdit::DigitsChanged, this, due);
    for (QCheckBox *box : {cbEnptMode, cbIdleMode})
        connect(box, &QCheckBox::toggled, this, due);
    for (int item = 0; item < 3; ++item)
        connect(rgMode->Button(item), &QRadioButton::toggled, this, due);
}

// Each field that differs from what the module holds gets the mark, and says so to a screen
// reader in its description; SET names every change. What SET says, or nothing where
// nothing is known.
QString TfrmMain::ShowChangeMarks()
{
    // Disabled panels count as nothing known: the change list is then empty, and the same loops
    // below that set marks also remove them.
    const std::optional<line::TProfile> held = FPanelsEnabled ? HeldProfile() : std::nullopt;
    const std::vector<line::TFieldComparison> changes =
        held ? line::Changes(*held, ShownProfile()) : std::vector<line::TFieldComparison>{};
    QHash<QString, QString> before; // field → what the module holds, where it differs
    for (const line::TFieldComparison &change : changes)
        before.insert(change.Field, change.A);
    const auto describe = [](QWidget *control, const QString &text) {
        if (control->accessibleDescription() != text)
            control->setAccessibleDescription(text);
    };
    const auto mark = [&](QWidget *control, const QString &field, QWidget *described) {
        const bool changed = before.contains(field);
        FMarks->SetMarked(control, changed);
        QString text;
        if (changed)
            text = field == QLatin1String("Key")
                       ? QStringLiteral("changed from the key the module holds")
                       : QStringLiteral("changed from %1").arg(before.value(field));
        describe(described, text);
    };
    // These names must match the Field strings of line::Changes; one that does not is not found in
    // the map, and its control stays unmarked. NodeRole is left to the loop below.
    const std::pair<QWidget *, const char *> fields[] = {
        {cbxChannel, "Channel"}, {cbxBand, "Band"},         {cbxDataRate, "DataRate"},
        {cbxPower, "Power"},     {cbxBaudRate, "BaudRate"}, {cbxDataBit, "DataBits"},
        {cbxStop, "StopBits"},   {cbxParity, "Parity"},     {cbxMode, "MeshMode"},
        {edtNetID, "NetID"},     {edtNodeID, "NodeID"},     {cbEnptMode, "Encrypt"},
        {edtKey, "Key"},         {cbIdleMode, "Lbt"}};
    for (const auto &[control, field] : fields)
        mark(control, QLatin1String(field), control);
    // The role: the mark on the item now chosen, the description on each item, since the
    // focus lands on one of them.
    for (int item = 0; item < 3; ++item) {
        QRadioButton *button = rgMode->Button(item);
        FMarks->SetMarked(button, before.contains("NodeRole") && button->isChecked());
        describe(button, before.contains("NodeRole")
                             ? QStringLiteral("changed from %1").arg(before.value("NodeRole"))
                             : QString());
    }
    // Nothing known gives an empty text, while known and equal gives the sentence that SET writes
    // no changes.
    const QString said = held ? SetChangesText(changes) : QString();
    if (btnSet->toolTip() != said)
        btnSet->setToolTip(said);
    describe(btnSet, said);
    return said;
}

// ---- Profiles ----

bool TfrmMain::NeedsModule(const QString &Command)
{
    if (FPanelsEnabled)
        return false;
    ShowMsg(QStringLiteral("%1: open the port of a module first. The fields are the module's "
                           "once it is found.")
                .arg(Command));
    return true;
}

QString TfrmMain::PortName() const
{
    // Ports count from 1 and rows from 0: row 2 is passed on as 3.
    return line::PortName(cbxComm->currentIndex() + 1);
}

void TfrmMain::OpenProfileClick()
{
    // The busy test has to come first: while it puts the command off, the module is not asked
    // about, and no message breaks into the running operation.
    if (DeferredWhileBusy([this] { OpenProfileClick(); }) ||
        NeedsModule(QStringLiteral("Open profile")))
        return;
    const QString folder = LastProfileFolder();
    const QString path =
        ChooseFile(this, QStringLiteral("Open profile"), folder,
                   QStringLiteral("Profiles (*.json);;All files (*)"), QFileDialog::AcceptOpen);
    if (!path.isEmpty())
        OpenProfileFile(path);
}

void TfrmMain::OpenProfileFile(const QString &Path)
{
    if (DeferredWhileBusy([this, Path] { OpenProfileFile(Path); }) ||
        NeedsModule(QStringLiteral("Open profile")))
        return;
    // The first function works from its own copy of the path and touches nothing of the window;
    // its result is handed to the second, which does. The other calls of RunBesideThenIdle here
    // keep the same split.
    RunBesideThenIdle(
        [Path] {
            return line::LoadProfile(Path, line::TMaskedKey::Allowed,
                                     line::TProfileSource::RegularFile);
        },
        [this, Path](const line::TProfileResult &result) { ApplyOpenedProfile(Path, result); });
}

void TfrmMain::ApplyOpenedProfile(const QString &Path, const line::TProfileResult &Result)
{
    if (!Result.Profile) {
        ShowMsg(QStringLiteral("Not opened: %1. No field changed.").arg(Result.Error));
        return;
    }
    // Asked again because the module may have been lost while the file was loading.
    if (NeedsModule(QStringLiteral("Open profile")))
        return;
    const TParamBlock shown = CollectParams();
    const QString fileNodeId = NodeIdText(Result.Profile->Block);
    const QString ownNodeId = NodeIdText(shown);
    QMessageBox ask(QMessageBox::Question, QStringLiteral("Open profile"),
                    QStringLiteral("Fill the fields from %1? Nothing is written until SET.")
                        .arg(FileName(Path)),
                    QMessageBox::Cancel, this);
    QString details;
    if (Result.KeyMasked)
        details = QStringLiteral("The file was saved without its key: the KEY field is left "
                                 "as it is.");
    QPushButton *take = nullptr;
    QPushButton *keep = nullptr;
    if (fileNodeId == ownNodeId) {
        take = ask.addButton(QStringLiteral("Fill the fields"), QMessageBox::AcceptRole);
    } else {
        details = (QStringLiteral("The file has NODE ID %1; the field holds %2. ")
                       .arg(fileNodeId, ownNodeId) +
                   details)
                      .trimmed();
        take = ask.addButton(QStringLiteral("Take NODE ID %1 from the file").arg(fileNodeId),
                             QMessageBox::AcceptRole);
        keep = ask.addButton(QStringLiteral("Keep NODE ID %1").arg(ownNodeId),
                             QMessageBox::AcceptRole);
    }
    ask.setInformativeText(details);
    ask.setAccessibleDescription(ask.text() + u' ' + details);
    // Where the IDs differ, Enter keeps the one in the field, so another module's ID is not taken
    // by a hasty keystroke.
    ask.setDefaultButton(keep ? keep : take);
    ask.exec();
    // Cancel and closing the box both end here with no field changed. When keep is null it has to
    // be tested as such, or a null clickedButton() would equal it and pass for a choice.
    if (ask.clickedButton() != take && (!keep || ask.clickedButton() != keep))
        return;
    const QString otherwise =
        FillFields(*Result.Profile, ask.clickedButton() == keep, Result.KeyMasked);
    // Remembered after the user has agreed, so a file that failed to load or was turned down does
    // not enter the recent list.
    RememberProfile(Path);
    // ShowChangeMarks is called at once instead of through the timer because its text is needed
    // now; a pass still pending then finds the same state.
    AnnounceOutcome(
        QStringLiteral("%1 in the fields. %2%3").arg(FileName(Path), ShowChangeMarks(), otherwise));
}

QString TfrmMain::FillFields(const line::TProfile &Profile, bool KeepNodeId, bool KeepKey)
{
    line::TProfile wanted = Profile;
    // Read before ShowParams runs, since that overwrites the very fields whose NODE ID and key may
    // have to be kept.
    const TParamBlock shown = CollectParams();
    if (KeepNodeId)
        wanted.Block.NodeID = shown.NodeID;
    if (KeepKey)
        wanted.Block.Key = shown.Key;
    ShowParams(wanted.Block);
    ShowLbt(wanted.Lbt);
    // The window has no way to show some combinations (a role without a mesh mode): said,
    // so that SET writes nothing the user was not told of.
    const std::vector<line::TFieldComparison> differ = line::Changes(wanted, ShownProfile());
    QStringList said;
    // Side A is the profile asked for and side B what the controls took. Where MeshMode 0 forces
    // the role to item 0, for instance, the text names the role shown and then the one the profile
    // had.
    for (const line::TFieldComparison &field : differ)
        said << QStringLiteral("%1 shows %2, not %3").arg(field.Field, field.B, field.A);
    // The leading space lets callers append the text straight to a finished sentence, and the
    // empty string then adds nothing.
    return said.isEmpty() ? QString()
                          : QStringLiteral(" The window shows: %1.").arg(said.join(u", "));
}

void TfrmMain::SaveProfileClick(bool WithKey)
{
    if (DeferredWhileBusy([this, WithKey] { SaveProfileClick(WithKey); }))
        return;
    // ShownProfile() is evaluated before the file dialog opens, so the file gets the fields as
    // they were at the command. Saving does not ask for a module.
    SaveProfileAs(WithKey ? QStringLiteral("Save profile with key")
                          : QStringLiteral("Save profile"),
                  ShownProfile(), WithKey);
}

void TfrmMain::SaveProfileAs(const QString &Title, const line::TProfile &Profile, bool WithKey)
{
    const QString path = ChooseFile(this, Title, LastProfileFolder(),
                                    QStringLiteral("Profiles (*.json)"), QFileDialog::AcceptSave);
    if (path.isEmpty())
        return;
    RunBesideThenIdle(
        [path, Profile, WithKey] {
            QString error;
            line::SaveProfile(path, Profile, WithKey, error);
            return error;
        },
        [this, path, WithKey](const QString &error) {
            if (!error.isEmpty()) {
                ShowMsg(QStringLiteral("Not saved: %1").arg(error));
                return;
            }
            RememberProfile(path);
            AnnounceOutcome(WithKey
                                ? QStringLiteral("Saved %1 with the key, readable by you "
                                                 "alone.")
                                      .arg(FileName(path))
                                : QStringLiteral("Saved %1 without the key.").arg(FileName(path)));
        });
}

// ---- The history of writes, and undo ----

void TfrmMain::KeepWrite(const QString &Action, const std::optional<line::TProfile> &Before)
{
    // What was written is taken from the held state, so a caller must have kept it before calling.
    // With nothing held there is no entry.
    const std::optional<line::TProfile> written = HeldProfile();
    if (!written)
        return;
    // Time, port and model are taken now, so the entry tells of the moment of the write and not of
    // the later append. Before may be empty, when no block had been kept by then.
    const line::THistoryEntry entry{QDateTime::currentDateTimeUtc(),
                                    PortName(),
                                    edtModel->text(),
                                    edtVer->text(),
                                    Action,
                                    Before,
                                    *written};
    RunBesideThenIdle(
        [entry] {
            QString error;
            line::THistory().Append(entry, error);
            return error;
        },
        [this](const QString &error) {
            if (!error.isEmpty())
                AnnounceOutcome(
                    QStringLiteral("The write is done, but not kept for undo: %1").arg(error));
        });
}

void TfrmMain::UndoLastWriteClick()
{
    if (DeferredWhileBusy([this] { UndoLastWriteClick(); }) ||
        NeedsModule(QStringLiteral("Undo last write")))
        return;
    // The port name comes from a combo box, so it is read here and handed over as a copy. An empty
    // error with no entry also goes on to UndoWrite, where WhyNotUndone gets it.
    const QString port = PortName();
    RunBesideThenIdle(
        [port]() -> std::pair<std::optional<line::THistoryEntry>, QString> {
            QString error;
            std::optional<line::THistoryEntry> last = line::THistory().LastOn(port, error);
            return {last, error};
        },
        [this](const std::pair<std::optional<line::THistoryEntry>, QString> &found) {
            if (!found.second.isEmpty()) {
                ShowMsg(QStringLiteral("Not undone: %1").arg(found.second));
                return;
            }
            UndoWrite(found.first);
        });
}

// Read first: only a module that still holds what that write left gets back what it
// replaced, with the command line's verified write.
void TfrmMain::UndoWrite(const std::optional<line::THistoryEntry> &Last)
{
    if (NeedsModule(QStringLiteral("Undo last write")))
        return; // lost while the history was read
    // There is no button to disable here, so the input is held without RunOperation. Last is
    // captured by reference, which holds because the steps end before this call returns.
    RunHoldingInput(QStringLiteral("Undoing the last write."), [this, &Last] {
        line::TModuleClient client(*FKVComm, false, false);
        const line::TExit confirmed = client.ConfirmModule();
        if (confirmed != line::TExit::Success) {
            ShowMsg(QStringLiteral("Not undone: %1").arg(client.LastError()));
            return;
        }
        const std::optional<line::TProfile> held = client.Confirmed()->Held;
        if (const QString why = line::WhyNotUndone(PortName(), Last, held); !why.isEmpty()) {
            // The fields stay the user's; the marks now tell them from what the module holds.
            KeepHeldBlock(held->Block);
            KeepHeldLbt(held->Lbt);
            // A reason that starts with "not undone" becomes the sentence itself, with a capital N
            // and a full stop; any other, such as "x", becomes "Not undone: x."
            ShowMsg(why.startsWith(QStringLiteral("not undone"))
                        ? why.left(1).toUpper() + why.mid(1) + u'.'
                        : QStringLiteral("Not undone: %1.").arg(why));
            return;
        }
        // Last and its Before are used unchecked from here on, so an empty answer from
        // WhyNotUndone has to mean that both are there.
        const line::TProfile before = *Last->Before;
        const line::TExit written = client.Write(before);
        // Handled before the result is judged: after a failed write, too, the fields and the held
        // state follow what was read back, if anything was.
        if (client.LastReadBack()) {
            ShowParams(client.LastReadBack()->Block);
            ShowLbt(client.LastReadBack()->Lbt);
            KeepHeldBlock(client.LastReadBack()->Block);
            KeepHeldLbt(client.LastReadBack()->Lbt);
        }
        if (written != line::TExit::Success) {
            ShowMsg(QStringLiteral("Not undone: %1.").arg(client.LastError()));
            return;
        }
        // The undo becomes an entry of its own with held as its Before. KeepWrite takes the
        // written side from the held state, which the read-back above has set.
        KeepWrite(QStringLiteral("undo"), held);
        ShowMsg(
            QStringLiteral("Undone: the module holds again what it held before the %1 of "
                           "%2, read back and verified.")
                .arg(Last->Action, Last->Time.toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
    });
    KeepFocusOnAControl();
}

void TfrmMain::HistoryClick()
{
    if (DeferredWhileBusy([this] { HistoryClick(); }))
        return;
    RunBesideThenIdle(
        [] {
            QString error;
            std::vector<line::THistoryEntry> entries = line::THistory().Entries(error);
            return std::pair(entries, error);
        },
        [this](const std::pair<std::vector<line::THistoryEntry>, QString> &read) {
            if (!read.second.isEmpty()) {
                ShowMsg(QStringLiteral("The history cannot be read: %1").arg(read.second));
                return;
            }
            THistoryDialog dialog(read.first, PortName(), this);
            if (dialog.exec() != QDialog::Accepted || !dialog.Chosen())
                return;
            if (dialog.ChosenUse() == THistoryDialog::TUse::Save) {
                SaveProfileAs(QStringLiteral("Save profile"), *dialog.Chosen(), false);
                return;
            }
            // The history can be looked at, and a profile saved from it, without a module; one is
            // asked for just before the fields are filled.
            if (NeedsModule(QStringLiteral("Load into the fields")))
                return;
            // Neither the NODE ID nor the key is kept from the fields: both come from the entry
            // chosen.
            const QString otherwise = FillFields(*dialog.Chosen(), false, false);
            AnnounceOutcome(
                QStringLiteral("Loaded into the fields. %1%2").arg(ShowChangeMarks(), otherwise));
        });
}

// ---- Compare ----

void TfrmMain::CompareClick()
{
    if (DeferredWhileBusy([this] { CompareClick(); }))
        return;
    // Port 0 tells the dialog that no port is open; row 0 of the list is passed as 1.
    TCompareDialog dialog(ShownProfile(), FPortOpened ? cbxComm->currentIndex() + 1 : 0,
                          cbxComm->count(), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.Other())
        return;
    if (NeedsModule(QStringLiteral("Make these fields like the other")))
        return;
    const line::TCompared other = *dialog.Other();
    // The fields keep their own NODE ID, so that SET does not give this module the ID of the
    // other. The key stays as well when the other side's is not known, since the profile then has
    // none to offer.
    const QString otherwise = FillFields(other.Profile, true, !other.KeyKnown);
    AnnounceOutcome(QStringLiteral("The fields are like %1's, NODE ID kept. %2%3")
                        .arg(other.Name, ShowChangeMarks(), otherwise));
}

} // namespace quorvane
