/*
 * Shows the fields here against one other side and says whether the two would talk. CompareClick
 * takes the choice from the list: the defaults go straight to ShowComparison, while a file or port
 * is read on a pool thread and comes back as a TRead, which leads to ShowComparison or
 * ShowFailure. Both of these set FOther first and then refill the table from it, so FOther decides
 * what the table shows and whether the other side can be taken over.
 */
#include "CompareDialog.h"

#include "Accessibility.h"
#include "Beside.h"
#include "FileDialogs.h"
#include "ModuleClient.h"
#include "PortArgument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Values kept as item data in cbxOther. Ports count from 1 and are stored as port + kProfileFile,
// so port 1 is 2 and port 4 is 5, clear of the two values here; CompareClick subtracts the same
// constant to get the port back.
constexpr int kDefaults = 0;
constexpr int kProfileFile = 1;

// Outcome of a read, handed from the pool thread to the dialog: Side is set on success, and Error
// has meaning only where Side is empty.
struct TRead {
    std::optional<line::TCompared> Side;
    QString Error;
};

// Runs on a pool thread, so it must touch no widget. The failure text gets the port's name in
// front, since the verdict shows it with nothing else to tell which port was tried.
TRead ReadPort(int number)
{
    const line::TPortArgument port{number, {}, line::PortName(number)};
    line::TProfile profile;
    QString what;
    if (line::ReadModuleProfile(port, profile, what) != line::TExit::Success)
        return {std::nullopt, QStringLiteral("%1: %2").arg(port.Text, what)};
    return {line::TCompared{port.Text, profile}, {}};
}

TRead ReadFile(const QString &path)
{
    const line::TProfileResult read =
        line::LoadProfile(path, line::TMaskedKey::Allowed, line::TProfileSource::RegularFile);
    if (!read.Profile)
        return {std::nullopt, read.Error};
    // The bare file name becomes the column heading: "/tmp/base.json" shows as "base.json".
    return {line::TCompared{QFileInfo(path).fileName(), *read.Profile, !read.KeyMasked}, {}};
}

} // namespace

TCompareDialog::TCompareDialog(const line::TProfile &here, int ownPort, int portCount,
                               QWidget *parent)
    : QDialog(parent), FHere{QStringLiteral("here"), here, true, true}
{
    setObjectName(QStringLiteral("dlgCompare"));
    setWindowTitle(QStringLiteral("Compare with…"));
    auto *layout = new QVBoxLayout(this);

    auto *choice = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("Compare the fields &here with"), this);
    cbxOther = new QComboBox(this);
    cbxOther->setObjectName(QStringLiteral("cbxOther"));
    cbxOther->addItem(QStringLiteral("the factory defaults"), kDefaults);
    cbxOther->addItem(QStringLiteral("a profile file…"), kProfileFile);
    for (int port = 1; port <= portCount; ++port) {
        // With ownPort 2 and portCount 3, the list offers ports 1 and 3, stored as 2 and 4. An
        // ownPort of 0 matches no port, so all are offered.
        if (port != ownPort)
            cbxOther->addItem(QStringLiteral("the module on %1").arg(line::PortName(port)),
                              port + kProfileFile);
    }
    caption->setBuddy(cbxOther);
    btnCompare = new QPushButton(QStringLiteral("&Compare"), this);
    btnCompare->setObjectName(QStringLiteral("btnCompare"));
    btnCompare->setDefault(true);
    choice->addWidget(caption);
    choice->addWidget(cbxOther, 1);
    choice->addWidget(btnCompare);
    layout->addLayout(choice);

    lblVerdict = new QLabel(QStringLiteral("Choose what to compare with, then Compare."), this);
    lblVerdict->setObjectName(QStringLiteral("lblVerdict"));
    lblVerdict->setWordWrap(true);
    // The verdict takes in file paths and error texts; as plain text, characters such as "<" in
    // them are shown and not read as markup.
    lblVerdict->setTextFormat(Qt::PlainText);
    QFont bold = lblVerdict->font();
    bold.setBold(true);
    lblVerdict->setFont(bold);
    lblVerdict->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Must follow setTextInteractionFlags, which sets a focus policy of its own and would replace
    // this one.
    lblVerdict->setFocusPolicy(Qt::TabFocus); // read again with Tab
    SetAccessibleRole(lblVerdict, QAccessible::Notification);
    layout->addWidget(lblVerdict);

    tblFields = new QTableWidget(0, 4, this);
    tblFields->setObjectName(QStringLiteral("tblFields"));
    tblFields->setAccessibleName(QStringLiteral("Fields"));
    tblFields->setHorizontalHeaderLabels(
        {QStringLiteral("Field"), QStringLiteral("Here"), QStringLiteral("There"), QString()});
    tblFields->verticalHeader()->hide();
    // Every field in sight at once, on a row of text's own height.
    tblFields->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tblFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblFields->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tblFields->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tblFields, 1);

    cbShowKey = new QCheckBox(QStringLiteral("Show the &key"), this);
    cbShowKey->setObjectName(QStringLiteral("cbShowKey"));
    layout->addWidget(cbShowKey);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // AcceptRole makes a click emit accepted(), which closes the dialog as accepted. The button is
    // disabled until ShowComparison has set FOther, so an accepted click finds another side there.
    btnMakeLike =
        buttons->addButton(QStringLiteral("&Make these fields like the other, keeping my NODE ID"),
                           QDialogButtonBox::AcceptRole);
    btnMakeLike->setObjectName(QStringLiteral("btnMakeLike"));
    btnMakeLike->setEnabled(false);
    layout->addWidget(buttons);

    connect(btnCompare, &QPushButton::clicked, this, &TCompareDialog::CompareClick);
    connect(cbShowKey, &QCheckBox::toggled, this, &TCompareDialog::FillTable);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Needs the table, its header items and cbShowKey to exist, so it comes after they are made.
    // It lists the fields here before anything is compared.
    FillTable();
    resize(640, 560);
}

void TCompareDialog::CompareClick()
{
    const int chosen = cbxOther->currentData().toInt();
    if (chosen == kDefaults) {
        ShowComparison({QStringLiteral("the defaults"), {GetDefaultParams(), 0}});
        return;
    }
    // An empty path stands for "read a port" from here on, which is why a cancelled file choice
    // has to return before the read starts. For a file, the port worked out below is 0 and goes
    // unused.
    QString path;
    if (chosen == kProfileFile) {
        path =
            ChooseFile(this, QStringLiteral("Compare with a profile"), {},
                       QStringLiteral("Profiles (*.json);;All files (*)"), QFileDialog::AcceptOpen);
        if (path.isEmpty())
            return;
    }
    const int port = chosen - kProfileFile;
    // Held disabled until the result is back, so a second read cannot start and overtake this one.
    btnCompare->setEnabled(false);
    lblVerdict->setText(path.isEmpty()
                            ? QStringLiteral("Reading the module on %1…").arg(line::PortName(port))
                            : QStringLiteral("Reading %1…").arg(path));
    Announce(lblVerdict);
    // The work captures copies of path and port and not the dialog, which may be closed while the
    // read still runs. The second function uses the dialog's widgets, and may, as it runs on the
    // dialog's thread and only while the dialog exists.
    RunBeside(
        this, [path, port] { return path.isEmpty() ? ReadPort(port) : ReadFile(path); },
        [this](const TRead &read) {
            btnCompare->setEnabled(true);
            if (read.Side)
                ShowComparison(*read.Side);
            else
                ShowFailure(read.Error);
        });
}

void TCompareDialog::ShowFailure(const QString &why)
{
    // Forgets an earlier comparison, so that neither the table nor Other() offers a side that no
    // longer matches the verdict.
    FOther.reset();
    btnMakeLike->setEnabled(false);
    lblVerdict->setText(QStringLiteral("Not compared: %1").arg(why));
    FillTable();
    Announce(lblVerdict);
}

void TCompareDialog::ShowComparison(const line::TCompared &other)
{
    FOther = other;
    const line::TTalk talk = line::WillTheyTalk(FHere, other);
    // Reasons are joined and notes follow as sentences: reasons "A" and "B" with note "C" give
    // "They would not talk to each other: A; B. Note: C."
    QString verdict = talk.Talk ? QStringLiteral("They would talk to each other.")
                                : QStringLiteral("They would not talk to each other: %1.")
                                      .arg(talk.Reasons.join(QStringLiteral("; ")));
    for (const QString &note : talk.Notes)
        verdict += QStringLiteral(" Note: %1.").arg(note);
    lblVerdict->setText(verdict);
    btnMakeLike->setEnabled(true);
    // FillTable reads FOther, so it has to come after the assignment above.
    FillTable();
    Announce(lblVerdict);
}

void TCompareDialog::FillTable()
{
    tblFields->horizontalHeaderItem(2)->setText(FOther ? FOther->Name : QStringLiteral("There"));
    // With no other side, the fields here are compared with themselves, which still yields the
    // rows with their names and values. The "There" cells are then left blank and no row is
    // marked.
    const std::vector<line::TFieldComparison> rows =
        line::CompareFields(FHere, FOther.value_or(FHere), cbShowKey->isChecked());
    tblFields->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        const line::TFieldComparison &field = rows[std::size_t(row)];
        // Marked by a word as well as by bold type, so the difference can also be read from the
        // cell's text.
        const bool differs = FOther && field.Differs;
        const QStringList cells{field.Field, field.A, FOther ? field.B : QString(),
                                differs ? QStringLiteral("differs") : QString()};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            QFont font = item->font();
            font.setBold(differs);
            item->setFont(font);
            // The table owns the item and deletes the one it replaces, so refilling on each toggle
            // of cbShowKey leaks nothing.
            tblFields->setItem(row, column, item);
        }
    }
}

} // namespace quorvane
