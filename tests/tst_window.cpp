// The main window with real widgets (offscreen) and a simulated module on a pseudo-terminal:
// its start state, the five parameter operations, the hex fields and the control rules.

#include "SimFixture.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TRadioGroup.h"
#include "TShape.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;
using quorvane::sim::TFault;

// Column type TParamBlock is stored in a QVariant by QTest::addColumn and QFETCH, which needs this
// declaration. It specialises a template of Qt, so it stands at global scope, before the data
// functions that use the type.
Q_DECLARE_METATYPE(TParamBlock)

namespace {

// Expected texts are written with a point and turned into the system's form: where the decimal
// sign is a comma, "433.92 MHz" becomes "433,92 MHz". Without this the frequency checks would
// depend on the machine's locale.
QString Frequency(const char *pointText)
{
    return QString::fromLatin1(pointText).replace(u'.', QLocale::system().decimalPoint());
}

// Gives lower-case pairs with spaces, such as "aa fa 01", so that a failed QCOMPARE prints both
// requests in readable form. The class has a member of the same name, which hides this one; the
// tests therefore call it as ::Hex.
QByteArray Hex(const std::string &bytes)
{
    return ToQByteArray(bytes).toHex(' ');
}

// Builds the expected parameter write with the protocol helpers and puts it in the same text form
// as ::Hex, so it compares directly with a recorded request.
QByteArray WriteParamsRequest(const TParamBlock &block)
{
    return Hex(RequestWithBlock(CommandFrame(cmdWriteParams), block));
}

// Replies for the module to give in turn; "-" stands for no answer.
std::vector<std::optional<std::string>> Scripted(const QList<QByteArray> &replies)
{
    // An empty reply differs from none: "" is queued as an empty payload, to which the module
    // still adds its trailer, while "-" becomes nullopt and leaves the request unanswered.
    std::vector<std::optional<std::string>> queued;
    for (const QByteArray &reply : replies)
        queued.push_back(reply == "-" ? std::nullopt : std::optional(reply.toStdString()));
    return queued;
}

// Starts from the defaults and overwrites single bytes by their offset in the 33-byte wire form,
// so a row can hold values that no list offers. {14, 1}, {15, 7} gives mesh mode 1 with role 7.
// Offsets run from 0 to 32; the index is not checked.
TParamBlock Block(std::initializer_list<std::pair<int, std::uint8_t>> changes)
{
    TParamBytes bytes = ToBytes(quorvane::GetDefaultParams());
    for (const auto &[offset, value] : changes)
        bytes[std::size_t(offset)] = value;
    return FromBytes(bytes);
}

} // namespace

// Most tests call the window's click handlers directly and then compare two records: the messages
// the window showed and the requests the module received. Qt Test runs the private slots in the
// order declared and repeats a test for each row of the slot with the same name plus _data.
class TestWindow : public TWindowTest
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startState();
    void portListItems();
    void portListTellsWhatEachEntryReaches();
    void portListSaysWhenNumbersCannotBeKept();
    void readThenSetWritesWhatIsShown_data();
    void readThenSetWritesWhatIsShown();
    void setShowsSuccessOnlyWhenBothWritesAreAcknowledged_data();
    void setShowsSuccessOnlyWhenBothWritesAreAcknowledged();
    void readFailures_data();
    void readFailures();
    void defaultLoadsDefaultsOnlyAfterOk();
    void lbtSetWritesTheBox_data();
    void lbtSetWritesTheBox();
    void lbtReadShowsTheSecondAnswer_data();
    void lbtReadShowsTheSecondAnswer();
    void clickDuringAnotherExchangeDoesNothing();
    void messageTitleIsTheModelField();

    void hexTyping_data();
    void hexTyping();
    void pasteBlanksWhatIsNotHex_data();
    void pasteBlanksWhatIsNotHex();
    void keyIsHiddenUntilRevealed();
    void modeRule();
    void encryptionRule();
    void frequencyFollowsBandAndChannel();
    void hiddenLbtButtonsAreReachedByTab();

private:
    // Sends nothing to the module, so the request record starts with the operation under test.
    // Tests that count requests rely on this.
    void OpenLinkAndEnable();
    QComboBox *List(const char *name) const { return Find<QComboBox>(*FWindow, name); }
    THexEdit *Hex(const char *name) const { return Find<THexEdit>(*FWindow, name); }
    QPushButton *Button(const char *name) const { return Find<QPushButton>(*FWindow, name); }
    QCheckBox *Box(const char *name) const { return Find<QCheckBox>(*FWindow, name); }

    // Refers to a module started through FSim, so it must not be deleted here. init sets it anew
    // before each test and each data row.
    sim::TSimulatedModule *FModule = nullptr;
};

// Runs before each test and each data row, so controls, module state and records do not carry over
// from one row to the next.
void TestWindow::init()
{
    // A failed check returns from init at once, so FSim is not used after a setup that did not
    // succeed.
    QVERIFY(SetUpWindow());
    // Port 1 matches the first entry of the port list and the number OpenLinkAndEnable opens.
    FModule = &FSim->Start(1);
}

void TestWindow::cleanup()
{
    TearDownWindow();
}

void TestWindow::OpenLinkAndEnable()
{
    QVERIFY(FWindow->KVComm().OpenPort(1));
    FWindow->EnableParamPanels(true);
}

// Checks the window before any port is opened. The controls must agree with one another as well:
// channel 20 with band 433 gives 433.92 MHz, "Non Mesh" goes with a disabled role group at 0, and
// encryption off goes with a disabled key field.
void TestWindow::startState()
{
    QCOMPARE(List("cbxChannel")->currentText(), "20");
    QCOMPARE(List("cbxBand")->currentText(), "433");
    QCOMPARE(List("cbxDataRate")->currentText(), "656");
    QCOMPARE(List("cbxPower")->currentText(), "7");
    QCOMPARE(List("cbxBaudRate")->currentText(), "9600");
    QCOMPARE(List("cbxDataBit")->currentText(), "8");
    QCOMPARE(List("cbxStop")->currentText(), "1");
    QCOMPARE(List("cbxParity")->currentText(), "None");
    QCOMPARE(List("cbxMode")->currentText(), "Non Mesh");
    QCOMPARE(Hex("edtNetID")->displayText(), "00000000");
    QCOMPARE(Hex("edtNodeID")->displayText(), "0000");
    // Compared through EditText, because the key field masks what displayText returns; the two ID
    // fields above are shown openly.
    QCOMPARE(Hex("edtKey")->EditText(), QString(32, u'0'));
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtFrequency")->text(), Frequency("433.92 MHz"));
    auto *rgMode = Find<TRadioGroup>(*FWindow, "rgMode");
    QCOMPARE(rgMode->ItemIndex(), 0);
    QVERIFY(!rgMode->isEnabled());
    QVERIFY(!Box("cbEnptMode")->isChecked());
    QVERIFY(!Hex("edtKey")->isEnabled());
    QVERIFY(!Box("cbIdleMode")->isChecked());
    QCOMPARE(Find<QLabel>(*FWindow, "lblStatus")->text(), "Device Not Found !");
    QVERIFY(Find<QLineEdit>(*FWindow, "edtModel")->text().isEmpty());
    QVERIFY(Find<QLineEdit>(*FWindow, "edtVer")->text().isEmpty());

    // isEnabled is also false when a parent is disabled, so this proves that the user cannot reach
    // the controls, not which widget was switched off. The panel name is passed along so that a
    // failure tells which one it was.
    for (const char *panel : {"p1", "p2", "p3", "p4", "p5", "p6"})
        QVERIFY2(!Find<QWidget>(*FWindow, panel)->isEnabled(), panel);
    for (const char *button : {"btnSet", "btnRead", "btnDefault", "btnSetIdle", "btnReadIdle"})
        QVERIFY2(!Button(button)->isEnabled(), button);
    QVERIFY(List("cbxComm")->isEnabled());
    QVERIFY(Button("btnOpen")->isEnabled());
    QCOMPARE(Button("btnOpen")->text(), "OPEN");
    QCOMPARE(Find<TShape>(*FWindow, "shpLight")->BrushColor(), QColor(128, 128, 128));
    QVERIFY(!Find<QTimer>(*FWindow, "Timer1")->isActive());
    QCOMPARE(FWindow->size(), QSize(654, 633));
    QVERIFY(FWindow->windowTitle().isEmpty());
}

// Entry i stands for port i + 1. The spelling changes at 20, from "COM19" at index 18 to "Com20"
// at index 19, and both forms are pinned here.
void TestWindow::portListItems()
{
    auto *ports = List("cbxComm");
    QCOMPARE(ports->count(), 30);
    QCOMPARE(ports->itemText(0), "COM1");
    QCOMPARE(ports->itemText(18), "COM19");
    QCOMPARE(ports->itemText(19), "Com20");
    QCOMPARE(ports->itemText(29), "Com30");
    QCOMPARE(ports->currentIndex(), 0);
}

// The port list says what the selected entry reaches, in its tooltip and to screen readers,
// and looks again when hovered: a device plugged in meanwhile is told without a restart.
// Without a home folder no record is kept: the user of the window is told so where the
// ports are chosen, not only on standard error.
void TestWindow::portListSaysWhenNumbersCannotBeKept()
{
    const QByteArray home = qgetenv("HOME");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const QByteArray folder = qgetenv("QUORVANE_PORT_DIR");
    // Restores the variables however the function is left, including the early return of a failed
    // check. Later tests share this process and need their port folder back.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", home);
        qputenv("XDG_STATE_HOME", state);
        qputenv("QUORVANE_PORT_DIR", folder);
    });
    qunsetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("QUORVANE_PORT_DIR");
    // Must be registered before the window is built. It also works as a check: Qt Test fails the
    // test if the expected warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no home folder"));
    // A second window is needed because the fixture's one was built while the variables were still
    // set.
    TfrmMain window;
    auto *ports = window.findChild<QComboBox *>(QStringLiteral("cbxComm"));
    // QTRY_VERIFY2 keeps the event loop running and looks again until the text appears or its time
    // limit passes, so the tooltip may be filled in after construction.
    QTRY_VERIFY2(ports->toolTip().contains("no home folder to keep COM numbers in"),
                 qPrintable(ports->toolTip()));
}

void TestWindow::portListTellsWhatEachEntryReaches()
{
    auto *ports = List("cbxComm");
    // Resolves links in the device path, so that the expected text is the final name of the
    // device.
    const auto reaches = [](const sim::TSimulatedModule &module) {
        return QFileInfo(QString::fromStdString(module.DevicePath())).canonicalFilePath();
    };
    // Sends the help event straight to the widget, so no real pointer or hover delay is involved.
    // sendEvent returns after delivery, which is why the event can live on the stack.
    const auto hover = [ports] {
        QHelpEvent event(QEvent::ToolTip, {5, 5}, ports->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(ports, &event);
    };
    // The tooltip in full; a screen reader hears the entry with a few words, never a path.
    const auto spoken = [ports] {
        return QAccessible::queryAccessibleInterface(ports)->text(QAccessible::Value);
    };
    // Looked up off the window's thread: the answer arrives a moment later.
    hover(); // COM1's module started after the window
    QTRY_VERIFY2(ports->toolTip().contains("COM1: " + reaches(*FModule)),
                 qPrintable(ports->toolTip()));
    QCOMPARE(spoken(), QString("COM1, connected"));
    ports->setCurrentIndex(2);
    // Checked without a retry: the tooltip must follow the selection at once, not after the next
    // lookup.
    QVERIFY2(ports->toolTip().contains("COM3: nothing connected"), qPrintable(ports->toolTip()));
    QCOMPARE(spoken(), QString("COM3, nothing connected"));
    // Plugged in while the window is open: told without a hover, as the folder changes.
    const auto &plugged = FSim->Start(3);
    QTRY_VERIFY2(ports->toolTip().contains("COM3: " + reaches(plugged)),
                 qPrintable(ports->toolTip()));
    QCOMPARE(spoken(), QString("COM3, connected"));

    // A name is shown as it is, never as markup.
    QTemporaryDir odd;
    // A real file stands in for the device, as a file name can hold markup characters and a
    // pseudo-terminal's name cannot be chosen.
    QFile named(odd.filePath("<b>bold"));
    QVERIFY(named.open(QIODevice::WriteOnly));
    // Puts the link where port 5 would have one, which is index 4 in the list.
    QVERIFY(QFile::link(named.fileName(), FSim->PortPath(5)));
    ports->setCurrentIndex(4);
    QTRY_VERIFY2(ports->toolTip().contains("&lt;b&gt;bold"), qPrintable(ports->toolTip()));
}

// Each row gives the block the module holds, the block the window must write back after showing
// it, and the module's LBT byte. Rows where the two blocks differ show what becomes of values the
// controls cannot represent.
void TestWindow::readThenSetWritesWhatIsShown_data()
{
    QTest::addColumn<TParamBlock>("read");
    QTest::addColumn<TParamBlock>("written");
    QTest::addColumn<int>("lbt");

    TParamBlock everything{};
    everything.Channel = 40;
    everything.Band = 4;
    everything.DataRate = 9;
    everything.Power = 0;
    everything.BaudRate = 9;
    everything.DataBits = 3;
    everything.StopBits = 2;
    everything.Parity = 3;
    everything.NetID = {0x01, 0x02, 0xAB, 0xCD};
    everything.NodeID = {0x0F, 0xF0};
    everything.MeshMode = 1;
    everything.NodeRole = 2;
    everything.Encrypt = 1;
    // Gives 16 different bytes, from 0x00 to 0x11 * 15 = 0xFF, so a swapped or shifted key byte
    // would show up.
    for (std::size_t i = 0; i < everything.Key.size(); ++i)
        everything.Key[i] = std::uint8_t(0x11 * i);
    QTest::newRow("every field in range") << everything << everything << 1;
    QTest::newRow("defaults") << quorvane::GetDefaultParams() << quorvane::GetDefaultParams() << 0;
    // With mesh on, a role above the last choice is brought down to the last, 2. With mesh off, as
    // in the next row, the role is forced to 0 even if it was in range.
    QTest::newRow("mesh, role 7 -> 2")
        << Block({{14, 1}, {15, 7}}) << Block({{14, 1}, {15, 2}}) << 0;
    QTest::newRow("non mesh, role 2 -> 0")
        << Block({{14, 0}, {15, 2}}) << Block({{14, 0}, {15, 0}}) << 0;
    // The data rate list has no entry for 12, so nothing is selected. 255 is what index -1 becomes
    // in one byte.
    QTest::newRow("data rate 12 -> 255") << Block({{2, 12}}) << Block({{2, 255}}) << 0;
    QTest::newRow("parity 0 -> 0") << Block({{7, 0}}) << Block({{7, 0}}) << 0;
    // For a field that counts from 1, nothing selected comes out as -1 + 1 = 0, not 255.
    QTest::newRow("channel 41 -> 0") << Block({{0, 41}}) << Block({{0, 0}}) << 0;
    QTest::newRow("band 0 -> 0") << Block({{1, 0}}) << Block({{1, 0}}) << 0;
    // The role stays 1 here: an unknown mode does not reset it as mode 0 does.
    QTest::newRow("mesh mode 5 -> 255")
        << Block({{14, 5}, {15, 1}}) << Block({{14, 255}, {15, 1}}) << 0;
    // Offsets 17 and 32 are the first and last of the 16 key bytes. An encryption byte other than
    // 1 reads as off, yet the key goes back unchanged.
    QTest::newRow("encrypt 2 -> 0, key kept") << Block({{16, 2}, {17, 0xAB}, {32, 0xCD}})
                                              << Block({{16, 0}, {17, 0xAB}, {32, 0xCD}}) << 0;
    QTest::newRow("LBT 2 reads as off")
        << quorvane::GetDefaultParams() << quorvane::GetDefaultParams() << 2;
}

// A full round trip: the module's values pass through the controls and return in the next write,
// so a fault in either direction changes the bytes.
void TestWindow::readThenSetWritesWhatIsShown()
{
    QFETCH(TParamBlock, read);
    QFETCH(TParamBlock, written);
    QFETCH(int, lbt);
    FModule->SetBlock(read);
    FModule->SetLbt(std::uint8_t(lbt));
    OpenLinkAndEnable();

    FWindow->btnReadClick(Button("btnRead"));
    QCOMPARE(Box("cbIdleMode")->isChecked(), lbt == 1);
    // The read has already left its own requests in the record. Clearing them makes index 0 the
    // parameter write and index 1 the LBT write.
    FModule->ClearRequests();
    FWindow->btnSetClick(Button("btnSet"));

    // The list holds a single text, so this also proves that the successful read showed no
    // message.
    QCOMPARE(FMessages->Texts(), QStringList{"Successfully set!"});
    const auto requests = FModule->Requests();
    // Stops the test on a wrong count before the indexing below could go past the end.
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(::Hex(requests[0].Bytes), WriteParamsRequest(written));
    QCOMPARE(::Hex(requests[1].Bytes),
             ::Hex(RequestWithByte(CommandFrame(cmdWriteLbt), lbt == 1 ? 1 : 0)));
    QVERIFY(Button("btnSet")->isEnabled());
    QVERIFY(Button("btnRead")->isEnabled());
}

// A request count of 1 means that the window gave up after the parameter write. The answer must be
// OK as a whole, in upper or lower case: "OK!" fails, and so does an empty payload.
void TestWindow::setShowsSuccessOnlyWhenBothWritesAreAcknowledged_data()
{
    QTest::addColumn<QList<QByteArray>>("replies"); // "-" stands for no answer
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("message");
    QTest::newRow("both OK") << QList<QByteArray>{"OK", "OK"} << 2 << "Successfully set!";
    QTest::newRow("mixed case") << QList<QByteArray>{"oK", "ok"} << 2 << "Successfully set!";
    QTest::newRow("params refused: no LBT write")
        << QList<QByteArray>{"ER"} << 1 << "Operation failed!";
    QTest::newRow("params silent: no LBT write")
        << QList<QByteArray>{"-"} << 1 << "Operation failed!";
    QTest::newRow("LBT refused") << QList<QByteArray>{"OK", "NO"} << 2 << "Operation failed!";
    QTest::newRow("OK plus a byte") << QList<QByteArray>{"OK!"} << 1 << "Operation failed!";
    QTest::newRow("empty payload") << QList<QByteArray>{""} << 1 << "Operation failed!";
}

void TestWindow::setShowsSuccessOnlyWhenBothWritesAreAcknowledged()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, requests);
    QFETCH(QString, message);
    // Queued replies replace the module's own answers, one per request, and leave its stored block
    // and LBT byte untouched.
    FModule->QueueReplies(Scripted(replies));
    OpenLinkAndEnable();
    // Makes the last byte of the LBT request 01, so the expected bytes below differ from those of
    // an unticked box.
    Box("cbIdleMode")->setChecked(true);

    FWindow->btnSetClick(Button("btnSet"));
    QCOMPARE(FMessages->Texts(), QStringList{message});
    const auto sent = FModule->Requests();
    QCOMPARE(int(sent.size()), requests);
    QCOMPARE(::Hex(sent[0].Bytes), WriteParamsRequest(FWindow->CollectParams()));
    if (requests == 2)
        QCOMPARE(::Hex(sent[1].Bytes), QByteArray("aa fa 06 01"));
    QVERIFY(Button("btnSet")->isEnabled());
}

void TestWindow::readFailures_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("blockShown");
    QTest::newRow("no block") << QList<QByteArray>{"-"} << 1 << false;
    // 33 bytes is the length of a whole block. It is shown although the LBT read after it fails,
    // so the controls are not rolled back.
    QTest::newRow("block, no LBT") << QList<QByteArray>{QByteArray(33, '\x05'), "-"} << 2 << true;
}

void TestWindow::readFailures()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, requests);
    QFETCH(bool, blockShown);
    FModule->QueueReplies(Scripted(replies));
    OpenLinkAndEnable();

    FWindow->btnReadClick(Button("btnRead"));
    QCOMPARE(FMessages->Texts(), QStringList{"Operation failed!"});
    QCOMPARE(int(FModule->Requests().size()), requests);
    // The four NetID bytes of 0x05 read "05050505". Without a block the field keeps its starting
    // zeros.
    QCOMPARE(Hex("edtNetID")->EditText(), blockShown ? "05050505" : "00000000");
    QVERIFY(Button("btnRead")->isEnabled());
}

// Runs the same operation twice, first refused and then accepted. The controls must keep the
// user's choices after the refusal and take the defaults after OK, all but the LBT box.
void TestWindow::defaultLoadsDefaultsOnlyAfterOk()
{
    OpenLinkAndEnable();
    List("cbxPower")->setCurrentIndex(2);
    Box("cbIdleMode")->setChecked(true);
    FModule->SetFault(TFault::RefuseWrites);

    FWindow->btnDefaultClick(Button("btnDefault"));
    QCOMPARE(FMessages->Texts(), QStringList{"Operation failed!"});
    QCOMPARE(List("cbxPower")->currentIndex(), 2);

    FModule->SetFault(TFault::None);
    FWindow->btnDefaultClick(Button("btnDefault"));
    QCOMPARE(FMessages->Texts().last(), "Default parameters successfully!");
    QCOMPARE(FWindow->CollectParams(), quorvane::GetDefaultParams());
    QVERIFY(Box("cbIdleMode")->isChecked());
    // One refused and one accepted request. The window fills its controls from its own defaults
    // instead of reading the module.
    QCOMPARE(FModule->Requests().size(), std::size_t(2)); // nothing read back
}

void TestWindow::lbtSetWritesTheBox_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("on, OK") << true << QByteArray("OK") << "Successfully set!";
    QTest::newRow("off, OK") << false << QByteArray("OK") << "Successfully set!";
    QTest::newRow("on, refused") << true << QByteArray("ER") << "Operation failed!";
}

void TestWindow::lbtSetWritesTheBox()
{
    QFETCH(bool, checked);
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    FModule->QueueReplies({reply.toStdString()});
    OpenLinkAndEnable();
    Box("cbIdleMode")->setChecked(checked);

    FWindow->btnSetIdleClick(Button("btnSetIdle"));
    QCOMPARE(FMessages->Texts(), QStringList{message});
    const auto requests = FModule->Requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(::Hex(requests[0].Bytes),
             checked ? QByteArray("aa fa 06 01") : QByteArray("aa fa 06 00"));
    // The box keeps the user's choice even when the module refuses it; the message is the sign of
    // failure.
    QCOMPARE(Box("cbIdleMode")->isChecked(), checked);
}

// One click reads the flag twice and the later answer wins. If the second read stays silent, the
// first answer stands and no message appears; if the first stays silent, the second is not sent.
void TestWindow::lbtReadShowsTheSecondAnswer_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("requests");
    // The zero byte is built with an explicit length, because a string literal holding just "\0"
    // would give an empty array.
    QTest::newRow("on then off") << QList<QByteArray>{"\x01", QByteArray(1, '\0')} << false
                                 << QStringList{} << 2;
    QTest::newRow("off then on") << QList<QByteArray>{QByteArray(1, '\0'), "\x01"} << true
                                 << QStringList{} << 2;
    QTest::newRow("second silent keeps the first")
        << QList<QByteArray>{"\x01", "-"} << true << QStringList{} << 2;
    QTest::newRow("first silent") << QList<QByteArray>{"-"} << false
                                  << QStringList{"Operation failed!"} << 1;
}

void TestWindow::lbtReadShowsTheSecondAnswer()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(bool, checked);
    QFETCH(QStringList, messages);
    QFETCH(int, requests);
    FModule->QueueReplies(Scripted(replies));
    OpenLinkAndEnable();

    FWindow->btnReadIdleClick(Button("btnReadIdle"));
    QCOMPARE(Box("cbIdleMode")->isChecked(), checked);
    QCOMPARE(FMessages->Texts(), messages);
    QCOMPARE(int(FModule->Requests().size()), requests);
    QVERIFY(Button("btnReadIdle")->isEnabled());
}

void TestWindow::clickDuringAnotherExchangeDoesNothing()
{
    // Holds back each answer for 150 ms, so that the click at 60 ms falls inside the first
    // exchange of the read.
    FModule->SetFault(TFault::Delay, 150);
    OpenLinkAndEnable();
    bool defaultEnabledInside = false;
    // The timer can fire because the read handler lets events through while it waits. The lambda
    // refers to a local variable, so it must run before this function returns.
    QTimer::singleShot(60, this, [&] {
        QTest::mouseClick(Button("btnDefault"), Qt::LeftButton);
        defaultEnabledInside = Button("btnDefault")->isEnabled();
    });
    FWindow->btnReadClick(Button("btnRead"));

    // The button stays enabled during the exchange, so it is the window's own handling that
    // ignores the click, not a disabled widget.
    QVERIFY(defaultEnabledInside);
    QVERIFY(FMessages->Messages.isEmpty());
    const auto requests = FModule->Requests();
    QCOMPARE(requests.size(), std::size_t(2));
    // Just the two reads, block and then LBT. A click that got through would have added a request
    // for the defaults.
    QCOMPARE(::Hex(requests[0].Bytes), QByteArray("aa fa 01"));
    QCOMPARE(::Hex(requests[1].Bytes), QByteArray("aa fa 05"));
    QVERIFY(Button("btnDefault")->isEnabled());
}

void TestWindow::messageTitleIsTheModelField()
{
    // Silence makes the operation fail, which is a simple way to get a message box to inspect.
    FModule->SetFault(TFault::Silent);
    OpenLinkAndEnable();
    FWindow->btnSetIdleClick(Button("btnSetIdle"));
    QCOMPARE(FMessages->Messages.size(), 1);
    QCOMPARE(FMessages->Messages[0].Title, QString());

    // The title is taken when the message is shown: the same operation gives an empty title before
    // the field is filled and the model name after it.
    Find<QLineEdit>(*FWindow, "edtModel")->setText("QRF868");
    FWindow->btnSetIdleClick(Button("btnSetIdle"));
    QCOMPARE(FMessages->Messages[1].Title, "QRF868");
}

void TestWindow::hexTyping_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("cursor"); // -1: focus from the keyboard
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("shown");

    const auto typed = [](const char *text) {
        QTestEventList keys;
        keys.addKeyClicks(QString::fromLatin1(text));
        return keys;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTestEventList keys;
        keys.addKeyClick(k, modifiers);
        return keys;
    };
    // Focus from the keyboard selects the whole field. Typing starts at the first digit, turns
    // letters to upper case and replaces four digits, leaving the length at 8.
    QTest::newRow("1a2B over a selected field") << "edtNetID"
                                                << "00000000" << -1 << typed("1a2B") << "1A2B0000";
    // Characters that are not hex leave even a selected field unchanged; the selection is not
    // deleted first.
    QTest::newRow("g G space minus dropped") << "edtNetID"
                                             << "12345678" << -1 << typed("gG -") << "12345678";
    QTest::newRow("Enter dropped") << "edtNetID"
                                   << "12345678" << -1 << key(Qt::Key_Return) << "12345678";
    QTest::newRow("Escape undoes nothing") << "edtNodeID"
                                           << "0000" << 0 <<
        [&] {
            QTestEventList keys = typed("AB");
            keys.addKeyClick(Qt::Key_Escape);
            return keys;
        }() << "AB00";
    // hexTyping puts "FFFF" on the clipboard, so a paste that worked would change "1234" visibly.
    QTest::newRow("Ctrl+V does nothing")
        << "edtNodeID"
        << "1234" << 0 << key(Qt::Key_V, Qt::ControlModifier) << "1234";
    QTest::newRow("Ctrl+X does nothing")
        << "edtNodeID"
        << "1234" << -1 << key(Qt::Key_X, Qt::ControlModifier) << "1234";
    QTest::newRow("Backspace at the start")
        << "edtNetID"
        << "1A2B0000" << 0 << key(Qt::Key_Backspace) << "1A2B0000";
    // With the cursor at 2, the digit before it, the A, turns into 0. Nothing moves left:
    // "1A2B0000" becomes "102B0000".
    QTest::newRow("Backspace blanks before the cursor")
        << "edtNetID"
        << "1A2B0000" << 2 << key(Qt::Key_Backspace) << "102B0000";
    QTest::newRow("Delete on the A") << "edtNetID"
                                     << "1A2B0000" << 1 << key(Qt::Key_Delete) << "102B0000";
    QTest::newRow("Delete over a selection") << "edtNodeID"
                                             << "ABCD" << -1 << key(Qt::Key_Delete) << "0000";
    QTest::newRow("overwrite in the middle") << "edtNodeID"
                                             << "1234" << 1 << typed("ff") << "1FF4";
    // Four digits fill the field; 5 and 6 find no position left and are dropped.
    QTest::newRow("past the last position") << "edtNodeID"
                                            << "0000" << 0 << typed("123456") << "1234";
    QTest::newRow("key field, hidden")
        << "edtKey" << QString(32, u'0') << 30 << typed("e7") << QString(30, u'0') + "E7";
}

void TestWindow::hexTyping()
{
    QFETCH(QString, field);
    QFETCH(QString, start);
    QFETCH(int, cursor);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, shown);

    QGuiApplication::clipboard()->setText("FFFF");
    FWindow->EnableParamPanels(true);
    THexEdit *edit = Hex(field.toLatin1().constData());
    edit->SetText(start);
    FWindow->activateWindow();
    // The reason given for the focus decides the starting state: Tab selects all digits, while the
    // mouse reason lets the row place the cursor itself.
    if (cursor < 0) {
        edit->setFocus(Qt::TabFocusReason);
        QCOMPARE(edit->selectedText().size(), edit->Positions());
    } else {
        edit->setFocus(Qt::MouseFocusReason);
        edit->setCursorPosition(cursor);
    }
    keys.simulate(edit);
    QCOMPARE(edit->EditText(), shown);
    // Erasing writes zeros instead of removing characters, so the length must still equal
    // Positions after any of these keys.
    QCOMPARE(edit->text().size(), edit->Positions());
}

void TestWindow::pasteBlanksWhatIsNotHex_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("nodeId");
    // A character that is not hex takes up its position as 0: "12G4" gives "1204", which is
    // collected as the bytes 0x12 and 0x04.
    QTest::newRow("12G4") << "12G4" << 0 << "1204" << QByteArray("\x12\x04", 2);
    QTest::newRow("lower case") << "abcd" << 0 << "ABCD" << QByteArray("\xAB\xCD", 2);
    QTest::newRow("g") << "g" << 2 << "1204" << QByteArray("\x12\x04", 2);
    // From position 1 three places are left, so "9876543" is cut to "987" and the leading 1 stays.
    QTest::newRow("longer than the field") << "9876543" << 1 << "1987" << QByteArray("\x19\x87", 2);
    QTest::newRow("12:4") << "12:4" << 0 << "1204" << QByteArray("\x12\x04", 2);
}

void TestWindow::pasteBlanksWhatIsNotHex()
{
    QFETCH(QString, clipboard);
    QFETCH(int, cursor);
    QFETCH(QString, shown);
    QFETCH(QByteArray, nodeId);
    THexEdit *edit = Hex("edtNodeID");
    edit->SetText("1234");
    edit->setCursorPosition(cursor);
    QGuiApplication::clipboard()->setText(clipboard);
    // Called directly because this field ignores Ctrl+V, as hexTyping checks.
    edit->PasteText(QGuiApplication::clipboard()->text());
    QCOMPARE(edit->EditText(), shown);
    const TParamBlock collected = FWindow->CollectParams();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(collected.NodeID.data()), 2), nodeId);
}

// The key must not leak through the stored text, the displayed text or the tooltip, yet must be
// collected in full. 0x5A in all 16 bytes makes "5A" easy to search for.
void TestWindow::keyIsHiddenUntilRevealed()
{
    THexEdit *key = Hex("edtKey");
    TParamBlock block = quorvane::GetDefaultParams();
    block.Encrypt = 1;
    block.Key.fill(0x5A);
    FWindow->ShowParams(block);
    QVERIFY(!key->Revealed());
    QVERIFY(!key->text().contains("5A")); // not even held where accessibility reads
    QVERIFY(!key->displayText().contains("5A"));
    // The mask keeps one character for each of the 32 digits, so cursor positions still match
    // digits.
    QCOMPARE(key->displayText().size(), 32);
    QVERIFY(!key->toolTip().contains("5A"));

    key->SetRevealed(true);
    QCOMPARE(key->displayText(), QString("5A").repeated(16));
    FWindow->ShowParams(block); // showing a block by code hides it again
    QVERIFY(!key->Revealed());
    QCOMPARE(FWindow->CollectParams().Key, block.Key);
}

void TestWindow::modeRule()
{
    OpenLinkAndEnable();
    auto *mode = List("cbxMode");
    auto *roles = Find<TRadioGroup>(*FWindow, "rgMode");
    TParamBlock mesh = quorvane::GetDefaultParams();
    mesh.MeshMode = 1;
    mesh.NodeRole = 1;
    FWindow->ShowParams(mesh);
    QVERIFY(roles->isEnabled());
    QCOMPARE(roles->ItemIndex(), 1);

    mode->setFocus();
    // A key press counts as the user's choice and makes QComboBox emit activated, which
    // setCurrentIndex does not do.
    QTest::keyClick(mode, Qt::Key_Up); // the user chooses "Non Mesh"
    QCOMPARE(mode->currentIndex(), 0);
    QVERIFY(!roles->isEnabled());
    QCOMPARE(roles->ItemIndex(), 0);

    QTest::keyClick(mode, Qt::Key_Down); // and "Mesh" again
    QVERIFY(roles->isEnabled());
    // Role 1 does not come back: leaving mesh set it to 0, and returning just enables the group.
    QCOMPARE(roles->ItemIndex(), 0);
    roles->Button(2)->click();
    // The doubled ampersand is how Qt shows a plain "&" instead of marking a shortcut key.
    QCOMPARE(roles->Button(2)->text(), "Node&&Router");
    QCOMPARE(FWindow->CollectParams().NodeRole, std::uint8_t(2));
}

// The box decides whether the key can be edited, not what it holds: the digits survive switching
// encryption on and off.
void TestWindow::encryptionRule()
{
    OpenLinkAndEnable();
    THexEdit *key = Hex("edtKey");
    QCheckBox *box = Box("cbEnptMode");
    key->SetText("00112233445566778899AABBCCDDEEFF");
    box->click();
    QVERIFY(box->isChecked());
    QVERIFY(key->isEnabled());
    box->click();
    QVERIFY(!key->isEnabled());
    QCOMPARE(key->EditText(), "00112233445566778899AABBCCDDEEFF");
    QCOMPARE(FWindow->CollectParams().Encrypt, std::uint8_t(0));
    QCOMPARE(FWindow->CollectParams().Key[15], std::uint8_t(0xFF)); // sent even when off
}

void TestWindow::frequencyFollowsBandAndChannel()
{
    OpenLinkAndEnable();
    auto *band = List("cbxBand");
    auto *channel = List("cbxChannel");
    auto *frequency = Find<QLineEdit>(*FWindow, "edtFrequency");
    band->setFocus();
    QTest::keyClick(band, Qt::Key_Down);
    QCOMPARE(band->currentText(), "470");
    // Channel 20 is unchanged, so the new band alone moves the value to 489.92. One channel down
    // then lowers it by 1 MHz, to 488.92.
    QCOMPARE(frequency->text(), Frequency("489.92 MHz"));
    channel->setFocus();
    QTest::keyClick(channel, Qt::Key_Up);
    QCOMPARE(frequency->text(), Frequency("488.92 MHz"));

    TParamBlock noBand = quorvane::GetDefaultParams();
    // Band 9 is not in the list: nothing is selected and the frequency is cleared, so the old
    // value does not remain beside an empty band.
    noBand.Band = 9;
    FWindow->ShowParams(noBand);
    QCOMPARE(band->currentIndex(), -1);
    QCOMPARE(frequency->text(), QString());
    noBand.Band = 4;
    FWindow->ShowParams(noBand);
    QCOMPARE(frequency->text(), Frequency("914.92 MHz"));
}

void TestWindow::hiddenLbtButtonsAreReachedByTab()
{
    // One click on the read button sends two requests, so it needs two answers; both say on.
    FModule->QueueReplies({std::string("\x01"), std::string("\x01")});
    OpenLinkAndEnable();
    FWindow->activateWindow();
    QCheckBox *lbt = Box("cbIdleMode");
    lbt->setFocus(Qt::TabFocusReason);
    QTest::keyClick(lbt, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("btnSetIdle"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Button("btnReadIdle"));
    // Space presses the focused button, which takes the real click path instead of calling the
    // handler. The two requests counted below show that passing over the set button sent nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_VERIFY(lbt->isChecked());
    QCOMPARE(FModule->Requests().size(), std::size_t(2));
}

// Supplies main with a QApplication, which widgets need. The .moc include follows because a class
// with Q_OBJECT defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
