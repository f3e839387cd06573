/*
 * Builds the station's set-up form and keeps its parts in step. A profile comes from a file or is
 * read from a module on a worker thread; either way it becomes FProfile and its fields are shown
 * in one label. Problems go through ShowSetupProblem, which shows the text and leads the focus to
 * the field to mend, while successes are told by emitting Said. The printer, its page and the
 * print choice are written to the station's settings as soon as they change; InUse and Restore
 * carry the set-up in use as JSON.
 */
#include "SetupForm.h"

#include "Accessibility.h"
#include "FileDialogs.h"
#include "Label.h"
#include "ModuleClient.h"
#include "NodeIds.h"
#include "PortRecord.h"
#include "ProductionLock.h"
#include "Provisioner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSysInfo>

namespace quorvane::station {

namespace {

QLineEdit *Field(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(accessibleName);
    return field;
}

// What an operator checks by ear that the right profile is in: "channel 07, NET ID C0FFEE01,
// encryption on".
QString ProfileSummary(const line::TProfile &profile)
{
    const QJsonObject json = line::ToJson(profile, false);
    return QStringLiteral("channel %1, NET ID %2, encryption %3")
        .arg(json.value(QLatin1String("Channel")).toString(),
             json.value(QLatin1String("NetID")).toString(),
             json.value(QLatin1String("Encrypt")).toBool() ? QStringLiteral("on")
                                                           : QStringLiteral("off"));
}

constexpr char kPrintKey[] = "labels/print";
constexpr char kPrinterKey[] = "labels/printer";
// Holds a QSizeF in millimetres, so it does not depend on a printer's resolution.
constexpr char kPageKey[] = "labels/pageMm";
// A field's description of its own, given back once a problem shown there is mended.
constexpr char kOwnDescription[] = "quorvaneOwnDescription";

} // namespace

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QSettings StationSettings()
{
    // Built in the return statement because a QSettings can be neither copied nor moved. Each call
    // makes a new object, but objects of the same names see each other's changes at once within
    // the process.
    return QSettings(QStringLiteral("Quorvane"), QStringLiteral("quorvane-station"));
}

// Returns the problem in words, or an empty text when the folder can be used or none was given.
// Only the last folder of the path is made: for "out/labels" with no "out", mkdir fails and the
// missing parent is reported.
QString PrepareLabelsFolder(const QString &given)
{
    if (given.isEmpty())
        return {};
    const QString folder = QDir::cleanPath(given); // "labels/" names the folder "labels"
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("Labels: %1 is a file, not a folder.").arg(folder);
    // Existence is tested first because mkdir also returns false for a folder that is already
    // there.
    if (!info.exists() && !QDir(info.absolutePath()).mkdir(info.fileName()))
        return QStringLiteral("Labels: the folder %1 cannot be made in %2.")
            .arg(info.fileName(), info.absolutePath());
    // A new QFileInfo, since info may still hold what it cached before the folder was made.
    if (!QFileInfo(folder).isWritable())
        return QStringLiteral("Labels: the folder %1 cannot be written.").arg(folder);
    return {};
}

// Widgets are made first, then connected, then filled, so the slots that run while the values go
// in find the whole form. Setting a field's text in code does not emit editingFinished, which is
// why a profile given in the arguments is loaded by a call of its own.
TSetupForm::TSetupForm(const TStationArguments &arguments, QWidget *parent)
    : QGroupBox(QStringLiteral("Set-up"), parent)
{
    QWidget *setup = this;
    setObjectName(QStringLiteral("grpSetup"));
    auto *form = new QFormLayout(this);
    // The buddy makes the letter after & in the label's text a shortcut to the field, since a
    // QLineEdit has no caption to carry one.
    const auto row = [&](const QString &label, QLineEdit *field, QPushButton *button = nullptr) {
        auto *line = new QHBoxLayout;
        line->addWidget(field, 1);
        if (button)
            line->addWidget(button);
        auto *name = new QLabel(label, setup);
        name->setBuddy(field);
        form->addRow(name, line);
    };
    edtProfile = Field(setup, "edtProfile", QStringLiteral("Profile"));
    auto *btnProfile = MakeButton(setup, "btnProfile", QStringLiteral("Open profile…"));
    row(QStringLiteral("&Profile:"), edtProfile, btnProfile);
    lblProfile = new QLabel(setup);
    lblProfile->setObjectName(QStringLiteral("lblProfile"));
    lblProfile->setWordWrap(true);
    lblProfile->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Set after the interaction flags, because those give a selectable label click focus only;
    // strong focus lets Tab reach it as well.
    lblProfile->setFocusPolicy(Qt::StrongFocus);
    lblProfile->setAccessibleName(QStringLiteral("Profile's fields"));
    form->addRow(QString(), lblProfile);
    cbReadPort = new QComboBox(setup);
    cbReadPort->setObjectName(QStringLiteral("cbReadPort"));
    cbReadPort->setAccessibleName(QStringLiteral("Port of the module to read"));
    btnReadProfile = MakeButton(setup, "btnReadProfile", QStringLiteral("Read from &module"));
    auto *readRow = new QHBoxLayout;
    readRow->addWidget(cbReadPort);
    readRow->addWidget(btnReadProfile);
    readRow->addStretch(1);
    auto *readName = new QLabel(QStringLiteral("Or read it &on:"), setup);
    readName->setBuddy(cbReadPort);
    form->addRow(readName, readRow);
    edtJournal = Field(setup, "edtJournal", QStringLiteral("Journal"));
    edtJournal->setPlaceholderText(
        QStringLiteral("an SQLite file, or postgresql://user@host/database"));
    auto *btnJournal = MakeButton(setup, "btnJournal", QStringLiteral("Choose file…"));
    row(QStringLiteral("&Journal:"), edtJournal, btnJournal);
    edtStation = Field(setup, "edtStation", QStringLiteral("Station"));
    row(QStringLiteral("Statio&n:"), edtStation);
    edtOperator = Field(setup, "edtOperator", QStringLiteral("Operator"));
    edtOperator->setPlaceholderText(QStringLiteral("who runs the shift: kept with each module"));
    row(QStringLiteral("Op&erator:"), edtOperator);
    edtNodeId = Field(setup, "edtNodeId", QStringLiteral("First NODE ID"));
    // Not cut at four characters: a fifth digit is refused, never dropped.
    edtNodeId->setPlaceholderText(
        QStringLiteral("a new journal or a new batch only: 1 to 4 hex digits"));
    row(QStringLiteral("&First NODE ID:"), edtNodeId);
    edtLabels = Field(setup, "edtLabels", QStringLiteral("Labels folder"));
    edtLabels->setPlaceholderText(QStringLiteral("empty: no labels"));
    auto *btnLabels = MakeButton(setup, "btnLabels", QStringLiteral("Choose folder…"));
    row(QStringLiteral("&Labels as PDF into:"), edtLabels, btnLabels);
    chkRewrite =
        new QCheckBox(QStringLiteral("Re&write modules provisioned by another journal"), setup);
    chkRewrite->setObjectName(QStringLiteral("chkRewrite"));
    chkRewrite->setAccessibleDescription(
        QStringLiteral("Off: a module that holds the profile with a NODE ID this journal never "
                       "gave is left as it is."));
    form->addRow(QString(), chkRewrite);
    chkPrint = new QCheckBox(QStringLiteral("P&rint each label on"), setup);
    chkPrint->setObjectName(QStringLiteral("chkPrint"));
    lblPrinter = new QLabel(setup);
    lblPrinter->setObjectName(QStringLiteral("lblPrinter"));
    auto *btnPrinter = MakeButton(setup, "btnPrinter", QStringLiteral("Choose printer…"));
    auto *printRow = new QHBoxLayout;
    printRow->addWidget(chkPrint);
    printRow->addWidget(lblPrinter, 1);
    printRow->addWidget(btnPrinter);
    form->addRow(QString(), printRow);
    chkLock = new QCheckBox(QStringLiteral("Loc&k the set-up at Start: the engineer's password "
                                           "unlocks it"),
                            setup);
    chkLock->setObjectName(QStringLiteral("chkLock"));
    auto *btnLockPassword =
        MakeButton(setup, "btnLockPassword", QStringLiteral("Engineer's passwor&d…"));
    auto *lockRow = new QHBoxLayout;
    lockRow->addWidget(chkLock, 1);
    lockRow->addWidget(btnLockPassword);
    form->addRow(QString(), lockRow);
    lblSetupProblem = new QLabel(setup);
    lblSetupProblem->setObjectName(QStringLiteral("lblSetupProblem"));
    lblSetupProblem->setWordWrap(true);
    QPalette red = lblSetupProblem->palette();
    red.setColor(QPalette::WindowText, QColor(160, 0, 0));
    lblSetupProblem->setPalette(red);
    form->addRow(QString(), lblSetupProblem);

    connect(btnProfile, &QPushButton::clicked, this, &TSetupForm::OpenProfileClick);
    connect(btnJournal, &QPushButton::clicked, this, &TSetupForm::ChooseJournalClick);
    connect(btnLabels, &QPushButton::clicked, this, &TSetupForm::ChooseLabelsClick);
    connect(btnReadProfile, &QPushButton::clicked, this, &TSetupForm::ReadProfileClick);
    connect(btnPrinter, &QPushButton::clicked, this, &TSetupForm::ChoosePrinterClick);
    connect(btnLockPassword, &QPushButton::clicked, this, &TSetupForm::ChooseLockPasswordClick);
    connect(chkPrint, &QCheckBox::toggled, this, &TSetupForm::SetPrinting);
    // editingFinished comes on Enter and again on leaving the field, so the same file may be
    // loaded several times in a row.
    connect(edtProfile, &QLineEdit::editingFinished, this,
            [this] { LoadProfile(edtProfile->text(), true); });

    edtJournal->setText(arguments.Journal);
    edtStation->setText(arguments.Station.isEmpty() ? QSysInfo::machineHostName()
                                                    : arguments.Station);
    edtNodeId->setText(arguments.NodeId);
    edtOperator->setText(line::LoginName());
    edtLabels->setText(arguments.Labels);
    chkRewrite->setChecked(arguments.RewriteElsewhere);
    chkPrint->setChecked(StationSettings().value(QLatin1String(kPrintKey), false).toBool());
    // Needed when printing was saved as off: the box then does not toggle, and SetPrinting does
    // not run to fill the label.
    ShowPrinter();
    if (!arguments.Profile.isEmpty()) {
        edtProfile->setText(arguments.Profile);
        LoadProfile(arguments.Profile, false);
    }
}

// Returns true when the path gave a profile, which is then the one in use. An empty path returns
// false without a message; a failed load returns false with the error shown at the profile's
// field. With confirm unset, a success is not announced.
bool TSetupForm::LoadProfile(const QString &path, bool confirm)
{
    // Leaves FProfile alone: the field is cleared after a profile was read from a module, and
    // passing through the empty field must not lose that profile.
    if (path.isEmpty())
        return false;
    const line::TProfileResult loaded =
        line::LoadProfile(path, line::TMaskedKey::Refused, line::TProfileSource::RegularFile);
    // Compared before FProfile is replaced, and by content rather than path: a file changed on
    // disk is announced again, the same profile under another name is not.
    const bool again = FProfile && loaded.Profile && *FProfile == *loaded.Profile;
    // A failed load empties FProfile too, so an earlier profile does not stay in use behind a
    // field that names another file.
    FProfile = loaded.Profile;
    if (!FProfile) {
        lblProfile->clear();
        ShowSetupProblem(edtProfile, loaded.Error);
        return false;
    }
    FProfileName = QFileInfo(path).fileName();
    ShowProfile(*FProfile);
    ShowSetupProblem(nullptr, {});
    if (confirm && !again) // leaving the field unchanged is no news
        emit Said(QStringLiteral("Profile %1: %2")
                      .arg(QFileInfo(path).fileName(), ProfileSummary(*FProfile)));
    return true;
}

void TSetupForm::ShowProfile(const line::TProfile &profile)
{
    // The key masked; the fields on a few lines, not one each.
    QStringList fields = line::ToTable(profile, false).split(u'\n', Qt::SkipEmptyParts);
    // Runs of spaces used to align the table shrink to one, so the fields read well when joined on
    // a line.
    for (QString &field : fields)
        field = field.simplified();
    lblProfile->setText(fields.join(QStringLiteral("  \u00b7  ")));
    // Heard with the name when reached, as it reads.
    lblProfile->setAccessibleDescription(fields.join(QStringLiteral(", ")));
}

// Only one read runs at a time: FReading is set here and stays set until TakeReadProfile, and a
// click in between does nothing.
void TSetupForm::ReadProfileClick()
{
    const QString port = cbReadPort->currentText();
    const std::optional<int> number = ComNumber(port);
    if (!number || FReading)
        return;
    btnReadProfile->setEnabled(false);
    lblProfile->setText(QStringLiteral("Reading the module on %1…").arg(port));
    // A port may take its time to answer, or not answer: never on the window's thread.
    FReading.reset(QThread::create([this, port, number] {
        line::TProfile profile;
        QString what;
        const bool read = line::ReadModuleProfile(line::TPortArgument{*number, {}, port}, profile,
                                                  what) == line::TExit::Success;
        // This runs on the worker, so the result is queued to the form's thread, where widgets may
        // be touched. The profile travels as a copy, or as nullopt when the read failed.
        QMetaObject::invokeMethod(
            this, [this, port, what, result = read ? std::optional(profile) : std::nullopt] {
                TakeReadProfile(port, result, what);
            });
    }));
    FReading->start();
}

void TSetupForm::TakeReadProfile(const QString &port, const std::optional<line::TProfile> &profile,
                                 const QString &what)
{
    // The result was posted from inside the thread's function, so the thread may still be
    // finishing, and a QThread must not be destroyed while it runs.
    FReading->wait();
    FReading.reset();
    btnReadProfile->setEnabled(true);
    if (!profile) {
        // Removes the "Reading…" text. Unlike a failed load from a file, a failed read keeps the
        // profile that was in use and shows it again.
        lblProfile->clear();
        if (FProfile)
            ShowProfile(*FProfile);
        return ShowSetupProblem(cbReadPort,
                                QStringLiteral("No profile read on %1: %2").arg(port, what));
    }
    FProfile = profile;
    FProfileName = QStringLiteral("read on %1").arg(port);
    // The profile no longer comes from a file, so the path goes and the placeholder tells its
    // origin. clear() does not emit editingFinished, so no reload follows.
    edtProfile->clear();
    edtProfile->setPlaceholderText(
        QStringLiteral("read from the module on %1 (%2)").arg(port, what));
    ShowProfile(*profile);
    ShowSetupProblem(nullptr, {});
    emit Said(QStringLiteral("Profile read from the module on %1: %2.").arg(port, what));
}

void TSetupForm::OpenProfileClick()
{
    // Where the profile in use is: the line's profiles are kept together.
    const QString current = edtProfile->text().trimmed();
    const QString path =
        ChooseFile(this, QStringLiteral("Open a profile"),
                   current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
                   QStringLiteral("Profiles (*.json)"), QFileDialog::AcceptOpen);
    if (path.isEmpty())
        return;
    // Setting the text does not load the file, so LoadProfile is called next; leaving the field
    // later loads it again, finds an equal profile and says nothing.
    edtProfile->setText(path);
    LoadProfile(path, true);
}

void TSetupForm::ChooseJournalClick()
{
    // A save dialog, because it accepts the name of a journal that does not exist yet. The
    // overwrite question is off since the choice only fills the field.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Choose the journal"),
                                                      {}, QStringLiteral("SQLite journals (*.db)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        edtJournal->setText(path);
}

void TSetupForm::ChooseLabelsClick()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Save labels into"));
    if (!folder.isEmpty())
        edtLabels->setText(folder);
}

// Makes the QPrinter at its first use from the saved name and page, then returns that same object,
// which the form owns. Until then ShowPrinter reads the settings itself, so showing the form's
// printer line needs no QPrinter.
QPrinter &TSetupForm::LabelPrinter()
{
    if (FPrinter)
        return *FPrinter;
    FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    const QSettings settings = StationSettings();
    // With nothing saved, the name is empty, meaning the default printer, and the page is the
    // label's own size. The empty last value means that no file takes the printer's place.
    SetUpLabelPrinter(*FPrinter, {settings.value(QLatin1String(kPrinterKey)).toString(),
                                  settings.value(QLatin1String(kPageKey), LabelSizeMm()).toSizeF(),
                                  {}});
    return *FPrinter;
}

void TSetupForm::ChoosePrinterClick()
{
    // The dialog works on the form's own printer and changes it in place, so the choice is read
    // back from FPrinter, which LabelPrinter has made sure exists.
    QPrintDialog dialog(&LabelPrinter(), this);
    dialog.setWindowTitle(QStringLiteral("Label printer"));
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    // Nothing is printed now: the printer and its label size are chosen for the labels to come.
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>())
        if (QPushButton *accept = buttons->button(QDialogButtonBox::Ok))
            accept->setText(QStringLiteral("&Use this printer"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QSettings settings = StationSettings();
    // The name and the page size are what LabelPrinter needs to set up the same printer in a later
    // run.
    settings.setValue(QLatin1String(kPrinterKey), FPrinter->printerName());
    settings.setValue(QLatin1String(kPageKey),
                      FPrinter->pageLayout().pageSize().size(QPageSize::Millimeter));
    // Choosing a printer also turns printing on. If the box was off, its signal runs SetPrinting,
    // which refreshes the label; if it was on already no signal comes, so ShowPrinter is called as
    // well.
    chkPrint->setChecked(true);
    ShowPrinter();
}

void TSetupForm::SetPrinting(bool printing)
{
    // When the box's own signal brought us here it already has this state, so nothing is emitted.
    // On a call from elsewhere that changes the state, the signal runs this method once more with
    // the same value, and it ends there.
    chkPrint->setChecked(printing);
    StationSettings().setValue(QLatin1String(kPrintKey), printing);
    ShowPrinter();
}

void TSetupForm::ShowPrinter()
{
    const QSettings settings = StationSettings();
    // Once the printer object exists it holds the current choice; before that the saved values
    // stand in, with the same defaults as in LabelPrinter.
    const QString name =
        FPrinter ? FPrinter->printerName() : settings.value(QLatin1String(kPrinterKey)).toString();
    const QSizeF page = FPrinter ? FPrinter->pageLayout().pageSize().size(QPageSize::Millimeter)
                                 : settings.value(QLatin1String(kPageKey), LabelSizeMm()).toSizeF();
    // Sizes have at most four significant digits and no trailing zeros: 62.0 is shown as "62",
    // 101.6 as "101.6".
    lblPrinter->setText(QStringLiteral("%1, %2 × %3 mm labels")
                            .arg(name.isEmpty() ? QStringLiteral("the default printer") : name)
                            .arg(page.width(), 0, 'g', 4)
                            .arg(page.height(), 0, 'g', 4));
    chkPrint->setAccessibleDescription(lblPrinter->text());
}

// The new password is stored only at the end: after the present one, if there is one, was entered
// correctly and both entries of the new one agree. A prompt cancelled on the way leaves the
// settings as they were.
void TSetupForm::ChooseLockPasswordClick()
{
    QSettings settings = StationSettings();
    // given tells a cancelled prompt from an empty entry, since getText returns an empty string
    // for both.
    const auto ask = [this](const QString &label, bool &given) {
        return QInputDialog::getText(this, QStringLiteral("Engineer's password"), label,
                                     QLineEdit::Password, {}, &given);
    };
    bool given = false;
    if (HasLockPassword(settings)) {
        const QString current = ask(QStringLiteral("The password now:"), given);
        if (!given)
            return;
        if (!IsLockPassword(settings, current))
            return ShowSetupProblem(chkLock, QStringLiteral("Wrong password: it stays as it was."));
    }
    const QString first = ask(QStringLiteral("The new password:"), given);
    if (!given)
        return;
    const QString second = ask(QStringLiteral("The new password again:"), given);
    if (!given)
        return;
    if (first.isEmpty() || first != second)
        return ShowSetupProblem(chkLock, first.isEmpty()
                                             ? QStringLiteral("An empty password is no lock.")
                                             : QStringLiteral("The two differ: the password "
                                                              "stays as it was."));
    SetLockPassword(settings, first);
    ShowSetupProblem(nullptr, {});
    chkLock->setFocus(Qt::OtherFocusReason);
    emit Said(QStringLiteral("The engineer's password is set."));
}

// Said once, where it is mended: the field takes the focus and a screen reader reads the
// problem as its description (or, the focus there already, the new description). Nothing
// else says it. Cleared from the field once mended.
void TSetupForm::ShowSetupProblem(QWidget *field, const QString &problem)
{
    if (FMovingToProblem)
        return; // a field left on the way to the problem: the problem stays as it is
    // The previous field gets its own description back before anything else, so at most one field
    // carries a problem, even when the same field is reported twice in a row.
    if (FProblemField) {
        FProblemField->setAccessibleDescription(
            FProblemField->property(kOwnDescription).toString());
        FProblemField.clear();
    }
    lblSetupProblem->setText(problem);
    // Without a field or a problem the focus stays where it is. This is how success clears the
    // form: ShowSetupProblem(nullptr, {}) has emptied the label and restored the field by now.
    if (!field || problem.isEmpty())
        return;
    // Kept once, before the field's first problem, so a problem's text is not saved as the field's
    // own. An empty description is still a valid value and counts as kept.
    if (!field->property(kOwnDescription).isValid())
        field->setProperty(kOwnDescription, field->accessibleDescription());
    FProblemField = field;
    // Before the focus: a description that changes after it would be said a second time.
    field->setAccessibleDescription(problem);
    // Raised just for the length of setFocus: leaving edtProfile runs LoadProfile inside that
    // call, and its own ShowSetupProblem would replace the problem just shown.
    FMovingToProblem = true;
    field->setFocus(Qt::OtherFocusReason); // leaving the profile's field reloads it
    FMovingToProblem = false;
}

// Refilled only when a port came or went: each refill is a burst of events for a screen
// reader, and a watcher's look-up finds nothing new far more often than something.
void TSetupForm::ListPortsToReadFrom(const QStringList &ports)
{
    QStringList listed;
    for (int item = 0; item < cbReadPort->count(); ++item)
        listed << cbReadPort->itemText(item);
    if (listed != ports) {
        const QString chosen = cbReadPort->currentText();
        cbReadPort->clear();
        cbReadPort->addItems(ports);
        // The chosen port stays chosen if it is still listed. Otherwise findText gives -1 and max
        // makes it 0: with COM3 gone from a list that is now COM5 and COM7, COM5 is selected.
        cbReadPort->setCurrentIndex(std::max(0, cbReadPort->findText(chosen)));
    }
    // Done at each call, changed list or not; a port that appears during a read must not enable
    // the button before the read has ended.
    btnReadProfile->setEnabled(!FReading && cbReadPort->count() > 0);
}

TSetupForm::~TSetupForm()
{
    // Closing the window takes the focus from the profile's field: its reload must not reach
    // a form that is no longer whole.
    disconnect(edtProfile, nullptr, this, nullptr);
    // The worker holds this and its QThread must not be destroyed while running, so closing waits
    // for the read to end. A result still queued is dropped by Qt when the form goes.
    if (FReading)
        FReading->wait();
}

// The label is where the problem's text is kept; it is empty when there is none.
QString TSetupForm::SetupProblem() const
{
    return lblSetupProblem->text();
}

QJsonObject TSetupForm::InUse() const
{
    // The profile goes in as a digest of its contents, empty when there is none, beside the path
    // of its file. Restore goes by the path and does not read the digest.
    return {{"profile", FProfile ? QString::fromLatin1(line::ProfileDigest(*FProfile)) : QString()},
            {"profileFile", edtProfile->text().trimmed()},
            {"journal", edtJournal->text().trimmed()},
            {"station", edtStation->text().trimmed()},
            {"labels", edtLabels->text().trimmed()},
            {"print", chkPrint->isChecked()},
            {"rewriteElsewhere", chkRewrite->isChecked()}};
}

void TSetupForm::Restore(const QJsonObject &setup)
{
    edtProfile->setText(setup.value(QLatin1String("profileFile")).toString());
    // Dropped first, because LoadProfile returns early on an empty path and would leave the
    // earlier profile in use.
    FProfile.reset();
    // Called here since setText does not start a load; false keeps the restored profile from being
    // announced as a new one.
    LoadProfile(edtProfile->text(), false);
    edtJournal->setText(setup.value(QLatin1String("journal")).toString());
    edtStation->setText(setup.value(QLatin1String("station")).toString());
    edtLabels->setText(setup.value(QLatin1String("labels")).toString());
    // A state other than the box's present one emits toggled, so SetPrinting also writes the
    // restored choice to the station's settings. A missing entry reads as false.
    chkPrint->setChecked(setup.value(QLatin1String("print")).toBool());
    chkRewrite->setChecked(setup.value(QLatin1String("rewriteElsewhere")).toBool());
    // Switched on whatever the object holds, as InUse records no state for the lock.
    chkLock->setChecked(true);
}

} // namespace quorvane::station
