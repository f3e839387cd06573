// The window's safety net, through the real window (offscreen) and simulated modules on
// pseudo-terminals: a profile opened marks what SET will change and SET writes exactly it;
// DEFAULT undone from the history; an undo refused when the module changed meanwhile; a file
// that is not a profile changes nothing; compare with another port; the commands' keys.

#include "ChangeMarks.h"
#include "CliRun.h"
#include "Commands.h"
#include "CompareDialog.h"
#include "History.h"
#include "HistoryDialog.h"
#include "Profile.h"
#include "SimFixture.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TRadioGroup.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

// Answers the window's modal dialogs as a user would: each shown dialog of the type is handed
// to `answer` once, which clicks or accepts it. Polled: a dialog's exec starts later than any
// single-shot could wait for it.
class TDialogAnswerer : public QObject
{
public:
    // `answer` returns true once it has dealt with the dialog, which is then not offered again. On
    // false the same dialog comes back at the next 10 ms tick, so an answer can pass over a dialog
    // it doesn't know or retry one that isn't ready. The polling lasts as long as this object
    // does, so it has to be created before the dialog can open and stay in scope until the dialog
    // is gone.
    explicit TDialogAnswerer(std::function<bool(QWidget *)> answer) : FAnswer(std::move(answer))
    {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != FLast) {
                if (FAnswer(modal))
                    FLast = modal;
            }
        });
        FTimer.start(10);
    }

private:
    std::function<bool(QWidget *)> FAnswer;
    // The dialog last answered. As a QPointer it turns null when that dialog is destroyed, so a
    // later dialog that happens to get the same address is still seen as a new one.
    QPointer<QWidget> FLast;
    QTimer FTimer;
};

// Clicks the message box's button whose text starts so.
std::function<bool(QWidget *)> ClickButton(const QString &start)
{
    // `start` is captured by value because the returned function outlives this call. A modal
    // widget that is no message box, or a box without a matching button, gives false and is left
    // for a later tick.
    return [start](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text().startsWith(start)) {
                button->click();
                return true;
            }
        }
        return false;
    };
}

// Types the path into the file dialog and accepts it. The function returns false even after an
// accept, so TDialogAnswerer never counts the dialog as answered and repeats both steps every 10
// ms while it stays open.
std::function<bool(QWidget *)> ChooseFileNamed(const QString &path)
{
    return [path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        // Typed as a user types it (selectFile leaves a name field that has the focus
        // alone), again at each poll until the dialog goes: it may still be filling its view
        // of the folder, and an accept then finds no name and keeps it open.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        return false;
    };
}

// The block the simulated module holds at the start of each test. Its values come back as text in
// the expectations: channel 25, NET ID CAFE0001, NODE ID 0042 and a key of 5A repeated 16 times. A
// change here has to be carried into those strings.
TParamBlock Custom()
{
    TParamBlock block = GetDefaultParams();
    block.Channel = 25;
    block.Power = 3;
    block.NetID = {0xCA, 0xFE, 0x00, 0x01};
    block.NodeID = {0x00, 0x42};
    block.Encrypt = 1;
    block.Key.fill(0x5A);
    return block;
}

QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

} // namespace

// Each test runs against its own window, its own simulated module on port 1 holding Custom(), and
// its own temporary folder. Most checks pair what the window shows (fields, marks, messages) with
// what the module received, so that a command that only looks right, or writes more than it says,
// fails.
class TestSafety : public TWindowTest
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void anOpenedProfileIsMarkedThenWrittenExactly();
    void theNodeIdIsTakenOrKept_data();
    void theNodeIdIsTakenOrKept();
    void defaultIsUndoneFromTheHistory();
    void undoIsRefusedWhenTheModuleChangedMeanwhile();
    void anUndoGivenDuringThePollIsCarriedOutOnce();
    void aWriteFromTheHistoryIsLoadedIntoTheFields();
    void aDroppedFileThatIsNotAProfileChangesNothing_data();
    void aDroppedFileThatIsNotAProfileChangesNothing();
    void savedProfilesAreReadJsonAndKeepTheKeyOnlyWhenAsked();
    void compareWithAnotherPortWritesNothingAndFillsOnRequest();
    void everyCommandHasAKeyAndTheMenuOpensFromTheKeyboard_data();
    void everyCommandHasAKeyAndTheMenuOpensFromTheKeyboard();

private:
    void OpenModule();
    // Drops a file on the window, as a file manager does.
    void Drop(const QString &path);
    QString WriteFile(const QString &name, const QByteArray &content) const;
    QComboBox *List(const char *name) const { return Find<QComboBox>(*FWindow, name); }
    THexEdit *Hex(const char *name) const { return Find<THexEdit>(*FWindow, name); }
    QPushButton *Button(const char *name) const { return Find<QPushButton>(*FWindow, name); }
    bool Marked(const char *name) const
    {
        return FWindow->ChangeMarks().IsMarked(Find<QWidget>(*FWindow, name));
    }
    // Object names of the marked fields, in the fixed order of the list in the definition and not
    // in the order of marking. Expected lists have to follow that order, and a field absent from
    // that list goes unnoticed.
    QStringList MarkedFields() const;
    std::vector<line::THistoryEntry> History() const;

    // The module on port 1, set anew by each init(). It is a plain pointer to what FSim->Start()
    // returned, and this class never deletes it.
    sim::TSimulatedModule *FModule = nullptr;
    // Holds the test's profiles as well as the state and config folders that the environment
    // points to, so it has to outlast the window.
    std::unique_ptr<QTemporaryDir> FFiles;
};

void TestSafety::init()
{
    // The folder and both variables come before SetUpWindow(), so the window never runs with the
    // user's own folders or with those of the test before. The tests rely on this when they expect
    // exact history sizes, such as 1 after the first write.
    FFiles = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", FFiles->filePath("state").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", FFiles->filePath("config").toLocal8Bit()); // recent profiles
    QVERIFY(SetUpWindow());
    FModule = &FSim->Start(1);
    // Set before any test opens the port, so the first read already finds Custom().
    FModule->SetBlock(Custom());
}

void TestSafety::cleanup()
{
    // The window goes first, while the folders it was given still exist; only then is the
    // temporary folder removed.
    TearDownWindow();
    FFiles.reset();
}

// Brings a test to its common start: port open, fields equal to Custom(), nothing marked. The
// marks are waited for because they may settle after the click returns. The request log is emptied
// last, so later counts leave out the reads that opening caused.
void TestSafety::OpenModule()
{
    FWindow->btnOpenClick(Button("btnOpen"));
    QVERIFY(FWindow->DeviceFound());
    QCOMPARE(FWindow->CollectParams(), Custom());
    QTRY_VERIFY(MarkedFields().isEmpty());
    FModule->ClearRequests();
}

// Sends the two events in the order of a real drag: the window must accept the enter before it is
// given the drop. sendEvent() delivers at once and takes no ownership, so the events and their
// data can live on the stack. What the window then does with the file may come later, so callers
// wait for the result.
void TestSafety::Drop(const QString &path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = FWindow->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(FWindow.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(FWindow.get(), &drop);
}

QString TestSafety::WriteFile(const QString &name, const QByteArray &content) const
{
    const QString path = FFiles->filePath(name);
    QFile file(path);
    // QVERIFY can't be used here, since it returns without a value; a file that can't be prepared
    // ends the run instead. Comparing the sizes also catches a short write. The file is closed
    // when the function returns, so the caller gets a path whose content is complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList TestSafety::MarkedFields() const
{
    QStringList marked;
    for (const char *name : {"cbxChannel", "cbxBand", "cbxDataRate", "cbxPower", "cbxBaudRate",
                             "cbxDataBit", "cbxStop", "cbxParity", "cbxMode", "edtNetID",
                             "edtNodeID", "cbEnptMode", "edtKey", "cbIdleMode"}) {
        if (Marked(name))
            marked << QString::fromLatin1(name);
    }
    return marked;
}

// Reads the stored history afresh on each call, which lets QTRY_COMPARE poll it until a write has
// been recorded. An error is only logged; the test then fails on the number of entries. Entries
// run from oldest to newest: front() is the first write, back() the latest.
std::vector<line::THistoryEntry> TestSafety::History() const
{
    QString error;
    std::vector<line::THistoryEntry> entries = line::THistory().Entries(error);
    if (!error.isEmpty())
        qWarning("history: %s", qPrintable(error));
    return entries;
}

// The whole path a user takes: the marks and SET's list before, exactly the profile on the
// module after, nothing marked, and the write kept with what it replaced.
void TestSafety::anOpenedProfileIsMarkedThenWrittenExactly()
{
    OpenModule();
    auto *channel = List("cbxChannel");
    const QRect channelPlace = channel->geometry();
    const QImage unmarked = channel->grab().toImage();
    // The second member of a profile is the LBT setting. The module has it off, so with the new
    // channel and NET ID the file differs from the module in exactly three places, and three marks
    // and three listed changes are expected below.
    line::TProfile wanted{Custom(), 1};
    wanted.Block.Channel = 21;
    wanted.Block.NetID = {0x01, 0x02, 0xAB, 0xCD};
    const QString path = FFiles->filePath("board.json");
    QString error;
    QVERIFY2(line::SaveProfile(path, wanted, true, error), qPrintable(error));

    // In place before the file is opened, because the question about filling the fields appears
    // while the test is already waiting.
    TDialogAnswerer answerer(ClickButton("Fill the fields"));
    FWindow->OpenProfileFile(path);
    QTRY_COMPARE(MarkedFields(), (QStringList{"cbxChannel", "edtNetID", "cbIdleMode"}));
    QCOMPARE(channel->accessibleDescription(), "changed from 25");
    QCOMPARE(Hex("edtNetID")->accessibleDescription(), "changed from CAFE0001");
    // The power is the same in the file and on the module, so that field must carry no description
    // of a change.
    QVERIFY(List("cbxPower")->accessibleDescription().isEmpty());
    const QString changes =
        "SET writes 3 changes: Channel 25 \u2192 21, NET ID CAFE0001 \u2192 0102ABCD, "
        "LBT off \u2192 on";
    QCOMPARE(Button("btnSet")->accessibleDescription(), changes);
    QCOMPARE(Button("btnSet")->toolTip(), changes);
    // Drawn inside the field: its place and size as designed, its corner darkened.
    QCOMPARE(channel->geometry(), channelPlace);
    const QImage marked = channel->grab().toImage();
    const QPoint corner(1, 1);
    // The same pixel before and after: light without the mark, dark with it. Checking both keeps a
    // corner that was dark all along from passing as marked.
    QVERIFY(qGray(marked.pixel(corner)) < 100);
    QVERIFY(qGray(unmarked.pixel(corner)) > 150);
    QVERIFY(FModule->Requests().empty()); // nothing written until SET

    FWindow->btnSetClick(Button("btnSet"));
    QCOMPARE(FMessages->Texts().last(), "Successfully set!");
    // The block and the LBT setting are checked apart, as the module keeps them apart; SET needs
    // one write for each, hence the two requests.
    QCOMPARE(FModule->Block(), wanted.Block);
    QCOMPARE(FModule->Lbt(), 1);
    QCOMPARE(FModule->Requests().size(), std::size_t(2)); // SET's own two writes, no more
    QTRY_VERIFY(MarkedFields().isEmpty());
    QCOMPARE(Button("btnSet")->accessibleDescription(),
             "SET writes no changes: the fields hold what the module holds.");
    QTRY_COMPARE(History().size(), std::size_t(1));
    const line::THistoryEntry kept = History().front();
    QCOMPARE(kept.Action, "write");
    QCOMPARE(kept.Port, "COM1");
    // The entry must hold both sides of the write: the module's block with LBT off as it was
    // before, and the whole profile that replaced it. An undo depends on the first and on
    // comparing the module with the second.
    QCOMPARE(kept.Before, (line::TProfile{Custom(), 0}));
    QCOMPARE(kept.Written, wanted);
}

void TestSafety::theNodeIdIsTakenOrKept_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("keyMasked");
    QTest::addColumn<QString>("nodeId");
    // The file has NODE ID 0104 and the field 0042, so the expected value shows which button was
    // taken. In the last row the key is masked in the file as well, to show that the two choices
    // don't affect each other.
    QTest::newRow("taken from the file") << "Take NODE ID" << false << "0104";
    QTest::newRow("kept") << "Keep NODE ID" << false << "0042";
    QTest::newRow("kept, the file without its key") << "Keep NODE ID" << true << "0042";
}

void TestSafety::theNodeIdIsTakenOrKept()
{
    QFETCH(QString, button);
    QFETCH(bool, keyMasked);
    QFETCH(QString, nodeId);
    OpenModule();
    line::TProfile file{Custom(), 0};
    file.Block.NodeID = {0x01, 0x04};
    file.Block.Key.fill(0x11);
    const QString path = FFiles->filePath("node.json");
    QString error;
    // The third argument says whether the key is written out; without it the file has only the
    // mask.
    QVERIFY(line::SaveProfile(path, file, !keyMasked, error));
    QString said;
    TDialogAnswerer answerer([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // The description is read before the click, which may close the box. It is passed on only
        // if the button was found and clicked, so a different dialog can't satisfy the wait below.
        const QString description = box ? box->accessibleDescription() : QString();
        const bool clicked = ClickButton(button)(modal);
        if (clicked)
            said = description;
        return clicked;
    });
    FWindow->OpenProfileFile(path);
    QTRY_VERIFY(!said.isEmpty());
    QCOMPARE(Hex("edtNodeID")->EditText(), nodeId);
    QCOMPARE(said.contains("saved without its key: the KEY field is left as it is"), keyMasked);
    QVERIFY(said.contains("The file has NODE ID 0104; the field holds 0042."));
    // A file without its key leaves the module's 5A bytes in the field; one with its key replaces
    // them with 11. Either way the field shows 16 bytes as 32 hex digits.
    QCOMPARE(Hex("edtKey")->EditText(),
             keyMasked ? QStringLiteral("5A").repeated(16) : QStringLiteral("11").repeated(16));
}

// DEFAULT from the window, undone: the module holds the block before, read back by its own
// read, and the undo is itself kept.
void TestSafety::defaultIsUndoneFromTheHistory()
{
    OpenModule();
    FWindow->btnDefaultClick(Button("btnDefault"));
    QCOMPARE(FModule->Block(), GetDefaultParams());
    QTRY_VERIFY(MarkedFields().isEmpty());
    QTRY_COMPARE(History().size(), std::size_t(1));
    QCOMPARE(History().front().Written.Block, GetDefaultParams());

    FModule->ClearRequests();
    FWindow->UndoLastWriteClick();
    // The undo reports through a message that may come after the click returns. DEFAULT has left
    // its own message already, so the wait is for a second one.
    QTRY_VERIFY(FMessages->Texts().size() >= 2);
    QVERIFY2(FMessages->Texts().last().startsWith("Undone: the module holds again what it held "
                                                  "before the default of"),
             qPrintable(FMessages->Texts().last()));
    QCOMPARE(FModule->Block(), Custom());
    QCOMPARE(FWindow->CollectParams(), Custom());
    QCOMPARE(CountRequests(*FModule, cmdWriteParams), 1);
    QCOMPARE(CountRequests(*FModule, cmdReadParams), 2); // before, and read back
    QTRY_VERIFY(MarkedFields().isEmpty());
    // The undo adds an entry and doesn't remove the one it reverses: first the default, then the
    // undo.
    QTRY_COMPARE(History().size(), std::size_t(2));
    QCOMPARE(History().back().Action, "undo");
}

// Changed behind the window by the command line (an LBT write keeps no history): the module
// no longer holds what the window's write left, and nothing is written.
void TestSafety::undoIsRefusedWhenTheModuleChangedMeanwhile()
{
    OpenModule();
    List("cbxPower")->setCurrentIndex(1);
    FWindow->btnSetClick(Button("btnSet"));
    QTRY_COMPARE(History().size(), std::size_t(1));
    // What the window's own write left on the module. The command line changes only the LBT
    // setting, so this block must still be there at the end.
    const TParamBlock written = FModule->Block();
    FWindow->btnOpenClick(Button("btnOpen")); // closed for the command line
    QVERIFY(!FWindow->PortOpened());
    QProcess cli;
    // The block stays the same and only LBT differs, so the refusal shows that the undo compares
    // the LBT setting too and not just the block.
    cli.start(QStringLiteral(QUORVANE_CLI), {"--port", "COM1", "lbt", "set", "on"});
    QVERIFY(cli.waitForStarted());
    const TRun run = Finish(cli, 30000);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    FWindow->btnOpenClick(Button("btnOpen"));
    QVERIFY(FWindow->DeviceFound());
    // The earlier commands have left messages, so the undo's answer is recognized as exactly one
    // more than this count.
    const int messages = int(FMessages->Texts().size());
    FModule->ClearRequests();

    FWindow->UndoLastWriteClick();
    QTRY_COMPARE(FMessages->Texts().size(), messages + 1);
    QVERIFY2(FMessages->Texts().last().startsWith(
                 "Not undone: the module holds something else now than the write of "),
             qPrintable(FMessages->Texts().last()));
    for (const std::uint8_t writes : {cmdWriteParams, cmdDefaultParams, cmdWriteLbt})
        QCOMPARE(CountRequests(*FModule, writes), 0);
    QCOMPARE(FModule->Block(), written);
    QCOMPARE(FModule->Lbt(), 1);
}

// Ctrl+Alt+Z pressed twice while the poll's exchange waits for a slow module: not lost, and
// not done twice either.
void TestSafety::anUndoGivenDuringThePollIsCarriedOutOnce()
{
    OpenModule();
    FWindow->btnDefaultClick(Button("btnDefault"));
    QTRY_COMPARE(History().size(), std::size_t(1));
    // Slow answers keep the poll's exchange open long enough for the 5 ms timer below to find
    // FBusy() true.
    FModule->SetFault(TFault::Delay, 300);
    FModule->ClearRequests();
    const int messages = int(FMessages->Texts().size());
    // Timers are dispatched inside the exchange's wait: this one presses while it runs.
    QTimer pressInsideThePoll;
    bool pressed = false;
    connect(&pressInsideThePoll, &QTimer::timeout, this, [&] {
        // Presses only while an exchange is running, and only in one tick. `pressed` is set before
        // the two calls, so a tick that came during them would do nothing.
        if (pressed || !FWindow->KVComm().FBusy())
            return;
        pressed = true;
        FWindow->UndoLastWriteClick();
        FWindow->UndoLastWriteClick();
    });
    pressInsideThePoll.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 10000);
    // Neither press may write into the running exchange; the undo has to wait until it is over.
    QVERIFY(CountRequests(*FModule, cmdWriteParams) == 0); // the poll's exchange still ran
    QTRY_COMPARE_WITH_TIMEOUT(FMessages->Texts().size(), messages + 1, 10000);
    QVERIFY2(FMessages->Texts().last().startsWith("Undone: "),
             qPrintable(FMessages->Texts().last()));
    QCOMPARE(FModule->Block(), Custom());
    QTest::qWait(3000); // a second undo would have been given by now, with the next poll
    QCOMPARE(FMessages->Texts().size(), messages + 1);
    QCOMPARE(CountRequests(*FModule, cmdWriteParams), 1);
}

// What an older write replaced, loaded from the history: in the fields, marked, not written.
void TestSafety::aWriteFromTheHistoryIsLoadedIntoTheFields()
{
    OpenModule();
    List("cbxChannel")->setCurrentIndex(List("cbxChannel")->findText("30"));
    FWindow->btnSetClick(Button("btnSet"));
    QTRY_COMPARE(History().size(), std::size_t(1));
    FModule->ClearRequests();
    TDialogAnswerer answerer([](QWidget *modal) {
        auto *dialog = qobject_cast<THistoryDialog *>(modal);
        if (!dialog)
            return false;
        // Loads what the write replaced, which is Custom() with channel 25, while the module now
        // holds channel 30. That is why the fields equal Custom() again and the channel alone is
        // marked.
        dialog->findChild<QPushButton *>(QStringLiteral("btnLoadReplaced"))->click();
        return true;
    });
    FWindow->HistoryClick();
    QTRY_COMPARE(FWindow->CollectParams(), Custom());
    QTRY_COMPARE(MarkedFields(), QStringList{"cbxChannel"});
    QVERIFY(FModule->Requests().empty());
}

void TestSafety::aDroppedFileThatIsNotAProfileChangesNothing_data()
{
    // The rows with bad values start from a valid profile and spoil one field each, so the refusal
    // can only come from that field.
    QJsonObject good = line::ToJson({Custom(), 0}, true);
    QJsonObject badChannel = good;
    badChannel["Channel"] = "99";
    QJsonObject badNetId = good;
    badNetId["NetID"] = "01XY";
    QJsonObject extra = good;
    extra["Colour"] = "blue";
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QString file = QStringLiteral("file");
    QTest::newRow("not JSON") << file << QByteArray("Channel=21\n") << "JSON";
    QTest::newRow("a list") << file << QByteArray("[1, 2]") << "object";
    QTest::newRow("channel out of range")
        << file << Json(badChannel) << "Channel: \"99\" is not one of";
    QTest::newRow("NET ID not hex") << file << Json(badNetId) << "NetID: ";
    QTest::newRow("an unknown field") << file << Json(extra) << "unknown field";
    QTest::newRow("empty") << file << QByteArray() << "";
    QTest::newRow("too long") << file << QByteArray(100 * 1024, ' ') << "too long";
    // Read beside the window: a FIFO nobody writes to would hold that read, and the window's
    // closing, for good.
    QTest::newRow("a FIFO nobody writes to") << "fifo" << QByteArray() << "not a regular file";
    QTest::newRow("a folder") << "folder" << QByteArray() << "not a regular file";
}

void TestSafety::aDroppedFileThatIsNotAProfileChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    OpenModule();
    // Makes the fields differ from the module before the drop. The file must neither overwrite
    // this edit nor clear its mark, and cbxPower stays the only marked field.
    List("cbxPower")->setCurrentIndex(0); // the user's own edit stays too
    const TParamBlock before = FWindow->CollectParams();
    const QString path = FFiles->filePath("dropped.json");
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else
        WriteFile("dropped.json", content);
    Drop(path);
    // The file is read apart from the drop itself, so the message is waited for. It is the first
    // one, as opening the port leaves none.
    QTRY_COMPARE(FMessages->Texts().size(), 1);
    const QString said = FMessages->Texts().last();
    QVERIFY2(said.startsWith("Not opened: ") && said.contains(reason) &&
                 said.endsWith("No field changed."),
             qPrintable(said));
    QCOMPARE(FWindow->CollectParams(), before);
    QTRY_COMPARE(MarkedFields(), QStringList{"cbxPower"});
    QVERIFY(FModule->Requests().empty());
}

void TestSafety::savedProfilesAreReadJsonAndKeepTheKeyOnlyWhenAsked()
{
    OpenModule();
    const QString withKey = FFiles->filePath("with-key.json");
    {
        // The braces end this answerer before the next one starts. ChooseFileNamed never reports a
        // dialog as done, so a leftover answerer would go on typing its own path into the second
        // dialog.
        TDialogAnswerer answerer(ChooseFileNamed(withKey));
        FWindow->SaveProfileClick(true);
        QTRY_VERIFY(QFile::exists(withKey));
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    // The file contains the key in plain text, so neither the group nor others may read or write
    // it.
    QVERIFY(!(QFile::permissions(withKey) & others));
    // The file can exist a moment before its content is complete, so loading is retried until it
    // gives a profile.
    QTRY_VERIFY(line::LoadProfile(withKey).Profile.has_value());
    QCOMPARE(*line::LoadProfile(withKey).Profile, (line::TProfile{Custom(), 0}));

    const QString withoutKey = FFiles->filePath("without-key.json");
    {
        TDialogAnswerer answerer(ChooseFileNamed(withoutKey));
        FWindow->SaveProfileClick(false);
        QTRY_VERIFY(QFile::exists(withoutKey));
    }
    QFile saved(withoutKey);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(saved.readAll()).object();
    // The mask takes the place of the key and the field isn't left out. LoadProfile() gives no
    // profile for such a file, and the last check shows that all its other fields were saved as
    // usual.
    QCOMPARE(json.value("Key").toString(), QString::fromLatin1(line::kMaskedKey));
    QVERIFY(!line::LoadProfile(withoutKey).Profile); // not for writing as it is
    QCOMPARE(json, line::ToJson({Custom(), 0}, false));
}

// Another module read beside the window, nothing written to either; the verdict names why;
// the fields made like the other's keep their NODE ID.
void TestSafety::compareWithAnotherPortWritesNothingAndFillsOnRequest()
{
    OpenModule();
    auto &other = FSim->Start(2);
    TParamBlock there = Custom();
    there.Channel = 21;
    // The other module differs in three values: channel, power and NODE ID. Each is treated
    // differently below: the channel is named in the verdict, the power is only filled in, and the
    // NODE ID is not taken over.
    there.NodeID = {0x00, 0x07};
    there.Power = 1;
    other.SetBlock(there);
    QString verdict;
    TDialogAnswerer answerer([&](QWidget *modal) {
        auto *dialog = qobject_cast<TCompareDialog *>(modal);
        if (!dialog)
            return false;
        dialog->OtherList()->setCurrentIndex(dialog->OtherList()->findText("the module on COM2"));
        dialog->findChild<QPushButton *>("btnCompare")->click();
        // The compare click only starts the read of the other port, so a timer waits until Other()
        // is there, then notes the verdict and presses the fill button. The timer is a child of
        // the dialog and goes with it. Meanwhile the answerer has returned true, so the dialog
        // isn't set up a second time.
        QTimer::singleShot(0, dialog, [dialog, &verdict] {
            auto *poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [dialog, &verdict] {
                if (!dialog->Other())
                    return;
                verdict = dialog->Verdict()->text();
                dialog->MakeLikeButton()->click();
            });
            poll->start(10);
        });
        return true;
    });
    FWindow->CompareClick();
    // Checked without waiting, as CompareClick() returns only after the dialog is done. The power
    // differs too but is not part of the reason.
    QCOMPARE(verdict, "They would not talk to each other: Channel 25 here, 21 on COM2.");
    for (const std::uint8_t writes : {cmdWriteParams, cmdDefaultParams, cmdWriteLbt}) {
        QCOMPARE(CountRequests(other, writes), 0);
        QCOMPARE(CountRequests(*FModule, writes), 0);
    }
    TParamBlock filled = there;
    // The expected fields are the other module's block with this module's own NODE ID, 0042 and
    // not 0007. NODE ID therefore stays unmarked, and only the channel and the power are marked.
    filled.NodeID = Custom().NodeID;
    QCOMPARE(FWindow->CollectParams(), filled);
    QTRY_COMPARE(MarkedFields(), (QStringList{"cbxChannel", "cbxPower"}));
}

void TestSafety::everyCommandHasAKeyAndTheMenuOpensFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier);
}

void TestSafety::everyCommandHasAKeyAndTheMenuOpensFromTheKeyboard()
{
    QSet<QKeySequence> keys;
    for (QAction *action : FWindow->CommandMenu()->actions()) {
        // Separators and entries that open a submenu are not commands themselves, so they need no
        // key.
        if (action->isSeparator() || action->menu())
            continue;
        QVERIFY2(!action->text().isEmpty() && !action->shortcut().isEmpty(),
                 qPrintable(action->objectName()));
        // A key given to two commands would be ambiguous, so each shortcut may occur once.
        QVERIFY2(!keys.contains(action->shortcut()), qPrintable(action->text()));
        keys.insert(action->shortcut());
    }
    QVERIFY(keys.contains(QKeySequence("Ctrl+O")) && keys.contains(QKeySequence("Ctrl+S")));
    FWindow->activateWindow();
    Button("btnOpen")->setFocus();
    QPointer<QMenu> shown;
    QTimer closer;
    // Notes which menu opened and closes it. It has to run before the key is sent: an open menu
    // may hold the test inside the key click, and only a timer gets a turn then.
    connect(&closer, &QTimer::timeout, this, [&shown] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            shown = menu;
            menu->close();
        }
    });
    closer.start(10);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // Sent to the native window and not to a widget, so the key takes the usual way through
    // shortcuts and focus. If no menu opens, `shown` stays null and the comparison fails.
    QTest::keyClick(FWindow->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shown.data(), FWindow->CommandMenu());
}

QTEST_MAIN(TestSafety)
#include "tst_safety.moc"
