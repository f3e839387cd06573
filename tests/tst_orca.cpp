// The real program as a blind user meets it: Orca speaking the window, driven by keys
// alone, with a simulated module as COM1. Judged by what Orca says.

#include "Commands.h"
#include "OrcaSession.h"
#include "SimFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace quorvane;

namespace {

constexpr int kSpeechMs = 15'000; // Orca on a loaded 2-core machine
constexpr int kStopMs = 4000;     // one Tab stop, while searching for a control
constexpr int kSentMs = 3000;     // a pressed operation's request reaching the module
constexpr int kPollClosesMs = 5000; // the next poll (2 s), its unanswered wait, the port closed
constexpr int kPollAnsweredMs = 400; // a poll's request answered by a module 300 ms slow

} // namespace

class TestOrca : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void windowIsSpokenStopByStop_data();
    void windowIsSpokenStopByStop();
    void lostModuleIsHeard();
    void refusedWriteIsHeard();
    void messageClosedOnALostModuleLeavesTheFocusOnOpen();
    void portEntryIsReadAfreshAfterALoss();
    void slowModuleTypedAhead();
    void keyTypedAtOnceAfterEachToggleIsWritten();
    void whatSetWillChangeAndTheComparisonAreHeard();

private:
    bool Hear(const QStringList &keys, const QStringList &fragments);
    bool TabTo(const QString &fragment);
    bool PressOperation(std::uint8_t command, const QStringList &fragments);
    // Waits for the 2-second poll to have asked and been answered: a press now is not
    // ignored for the poll's exchange, as designed, for over a second.
    bool AfterAPoll();
    QString HeardSince(qsizetype from) const { return FOrca->Spoken().mid(from).join(" | "); }

    std::optional<TOrcaSession> FOrca;
    TSimFixture FPorts;
    sim::TSimulatedModule *FModule = nullptr;
    QProcess FQuorvane;
};

void TestOrca::initTestCase()
{
    FOrca.emplace();
    if (const QString reason = FOrca->Start(); !reason.isEmpty())
        QSKIP(qPrintable("Orca cannot run here: " + reason));
    FModule = &FPorts.Start(1);
    FModule->SetIdentity("QRF433", "V1.0");
    // Mesh and encrypted: the role group and the key are enabled by the read itself, not
    // only by a poll some time later.
    TParamBlock block = GetDefaultParams();
    block.MeshMode = 1;
    block.Encrypt = 1;
    block.Key.fill(0x5A);
    FModule->SetBlock(block);
    QProcessEnvironment environment = FOrca->Environment();
    environment.insert("QUORVANE_PORT_DIR", FPorts.Folder());
    FQuorvane.setProcessEnvironment(environment);
    FQuorvane.start(QStringLiteral(QUORVANE_BINARY), {});
    QVERIFY(FQuorvane.waitForStarted(5000));
}

void TestOrca::cleanupTestCase()
{
    if (FOrca)
        FOrca->KeepTranscript();
    FQuorvane.terminate();
    FQuorvane.waitForFinished(5000);
    FOrca.reset();
}

bool TestOrca::Hear(const QStringList &keys, const QStringList &fragments)
{
    const qsizetype from = FOrca->Spoken().size();
    for (const QString &key : keys)
        FOrca->PressKey(key);
    if (FOrca->WaitForFragments(from, fragments, kSpeechMs))
        return true;
    qWarning("Orca said: %s", qPrintable(HeardSince(from)));
    return false;
}

// Where the focus lands after a change it did not choose is not the user's: Tab until the
// control is spoken, as a user would. Each stop is done when Orca names a role.
bool TestOrca::TabTo(const QString &fragment)
{
    static const QRegularExpression role(
        QStringLiteral("push button|combo box|text|check box|radio button"));
    for (int stop = 0; stop < 30; ++stop) {
        const qsizetype from = FOrca->Spoken().size();
        FOrca->PressKey("Tab");
        (void)QTest::qWaitFor([&] { return HeardSince(from).contains(role); }, kStopMs);
        if (HeardSince(from).contains(fragment))
            return true;
    }
    return false;
}

// Space on an operation's button. A press while the poll's exchange runs is ignored, as
// designed: press again until the module receives the operation's request, then listen.
bool TestOrca::PressOperation(std::uint8_t command, const QStringList &fragments)
{
    const qsizetype from = FOrca->Spoken().size();
    const int before = CountRequests(*FModule, command);
    for (int press = 0; press < 5; ++press) {
        FOrca->PressKey("space");
        if (QTest::qWaitFor([&] { return CountRequests(*FModule, command) > before; }, kSentMs))
            break;
    }
    if (FOrca->WaitForFragments(from, fragments, kSpeechMs))
        return true;
    qWarning("Orca said: %s", qPrintable(HeardSince(from)));
    return false;
}

bool TestOrca::AfterAPoll()
{
    const int polls = CountRequests(*FModule, cmdIdentify);
    if (!QTest::qWaitFor([&] { return CountRequests(*FModule, cmdIdentify) > polls; }, kSentMs))
        return false;
    QTest::qWait(kPollAnsweredMs);
    return true;
}

// One session, row after row: the keys pressed, what Orca must say after them and what it
// must never say (a typed digit of the masked key, say).
void TestOrca::windowIsSpokenStopByStop_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QStringList>("unheard");
    QTest::addColumn<int>("command"); // the operation's command, when the key starts one
    const auto row = [](const char *name, QStringList keys, QStringList heard,
                        QStringList unheard = {}, int command = -1) {
        QTest::newRow(name) << keys << heard << unheard << command;
    };
    row("window appears on the port list", {}, {"Quorvane", "Port combo box", "COM1"});
    row("the port list says what an entry reaches", {"Down"}, {"COM2, nothing connected"});
    row("and what COM1 reaches", {"Up"}, {"COM1, connected"});
    row("OPEN", {"Tab"}, {"OPEN push button"});
    row("module found", {"space"}, {"Device Found!", "Port open"});
    row("NET ID", {"Tab"}, {"NET ID text", "8 0 characters"});
    row("NET ID, typed over", {"5"}, {"5"});
    row("NET ID, BackSpace: the character blanked", {"BackSpace"}, {"5"}, {"50000000"});
    row("NODE ID", {"Tab"}, {"NODE ID text", "4 0 characters"});
    row("Working Mode", {"Tab"}, {"Working Mode combo box", "Mesh"});
    row("role", {"Tab"}, {"Mode panel", "Node", "radio button"});
    row("Baud Rate", {"Tab"}, {"Baud Rate combo box", "9600"});
    row("Parity", {"Tab"}, {"Parity combo box", "None"});
    row("Data bit", {"Tab"}, {"Data bit combo box", "8"});
    row("Stop", {"Tab"}, {"Stop combo box", "1"});
    row("Band", {"Tab"}, {"Band combo box", "433"});
    row("Channel", {"Tab"}, {"Channel combo box", "20"});
    row("Channel, Down: the frequency it gives", {"Down"}, {"21, 434.92 MHz"});
    row("Channel, Up", {"Up"}, {"20, 433.92 MHz"});
    row("Channel's list opened", {"alt+Down"}, {"list opened, 20, 20 of 40"});
    row("Channel's list, Down", {"Down"}, {"21"});
    row("Channel's list closed, nothing chosen", {"Escape"}, {"Channel combo box", "20, 433.92 MHz"});
    row("Frequency", {"Tab"}, {"Frequency read only text", "433.92 MHz"});
    row("Data Rate", {"Tab"}, {"Data Rate combo box"});
    row("Power", {"Tab"}, {"Power combo box", "7"});
    row("SET", {"Tab"}, {"SET push button"});
    row("SET acknowledged", {"space"}, {"QRF433 dialog", "Successfully set!", "OK push button"}, {},
        cmdWriteParams);
    row("message closed", {"Return"}, {"SET push button"});
    row("READ", {"Tab"}, {"READ push button"});
    row("READ heard", {"space"}, {"Parameters read."}, {}, cmdReadParams);
    row("DEFAULT", {"Tab"}, {"DEFAULT push button"});
    row("KEY", {"Tab"}, {"KEY password text", "32 bullet characters"});
    // Ended by a move of the focus, which Orca always presents, even under load; every echo
    // of the typing comes before it.
    row("typing into the masked KEY, then Tab", {"5", "a", "3", "c", "Tab"},
        {"Enable Encryption check box checked"}, {"5", "a", "3", "c", "five", "three"});
    row("back on the KEY", {"shift+Tab"}, {"KEY password text"});
    row("Show key", {"Menu", "s"}, {"KEY text"});
    row("typing into the shown KEY", {"7"}, {"7"});
    row("Hide key", {"Menu", "h"}, {"KEY password text"});
    row("typing at once into the masked KEY, then Tab", {"9", "Tab"},
        {"Enable Encryption check box checked"}, {"9", "nine"});
    row("LBT Enable", {"Tab"}, {"LBT Enable check box"});
    row("LBT SET", {"Tab"}, {"LBT SET push button"});
    row("LBT READ", {"Tab"}, {"LBT READ push button"});
    row("Model", {"Tab"}, {"Model read only text", "QRF433"});
    row("Version", {"Tab"}, {"Version read only text", "V1.0"});
    row("CLOSE", {"Tab"}, {"CLOSE push button"});
    row("back to DEFAULT", QStringList(8, "shift+Tab"), {"DEFAULT push button"});
    row("DEFAULT acknowledged, once", {"space"},
        {"QRF433 dialog", "Default parameters successfully!", "OK push button"},
        {"Default parameters successfully!"}, cmdDefaultParams);
    row("second message closed", {"Return"}, {"DEFAULT push button"});
}

void TestOrca::windowIsSpokenStopByStop()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, heard);
    QFETCH(QStringList, unheard);
    QFETCH(int, command);
    const qsizetype from = FOrca->Spoken().size();
    if (command >= 0)
        QVERIFY(PressOperation(std::uint8_t(command), heard));
    else
        QVERIFY(Hear(keys, heard));
    for (const QString &utterance : FOrca->Spoken().mid(from))
        QVERIFY2(!unheard.contains(utterance, Qt::CaseInsensitive), qPrintable(HeardSince(from)));
}

// The module lost with the focus in a field: the focus goes where the user goes next, and
// the news is heard after it.
void TestOrca::lostModuleIsHeard()
{
    QVERIFY(TabTo("NET ID text"));
    FModule->HangUp();
    QVERIFY(Hear({}, {"OPEN push button", "Device Not Found!", "Port closed"}));
}

// Failure never sounds like success, and the module did refuse what reached it.
void TestOrca::refusedWriteIsHeard()
{
    FModule = &FPorts.Start(1);
    FModule->SetIdentity("QRF433", "V1.0");
    FModule->SetFault(sim::TFault::RefuseWrites);
    QVERIFY(TabTo("OPEN push button"));
    QVERIFY(Hear({"space"}, {"Device Found!"}));
    QVERIFY(TabTo("SET push button"));
    const qsizetype from = FOrca->Spoken().size();
    QVERIFY(PressOperation(cmdWriteParams, {"QRF433 dialog", "Operation failed!"}));
    QVERIFY2(!HeardSince(from).contains("Successfully"), qPrintable(HeardSince(from)));
    QCOMPARE(CountRequests(*FModule, cmdWriteParams), 1);
    QVERIFY(Hear({"Return"}, {"SET push button"}));
}

// A message window closes onto SET, which the poll disabled meanwhile: the focus lands on
// OPEN, not on nothing.
void TestOrca::messageClosedOnALostModuleLeavesTheFocusOnOpen()
{
    FModule->SetFault(sim::TFault::None);
    QVERIFY(PressOperation(cmdWriteParams, {"QRF433 dialog", "Successfully set!"}));
    FModule->HangUp();
    // The next poll, unanswered, closes the port behind the message window.
    QTest::qWait(kPollClosesMs);
    QVERIFY(Hear({"Return"}, {"OPEN push button"}));
}

// The module unplugged meanwhile: back on the port list, the entry says so at once, and
// Escape on its opened list says the entry again.
void TestOrca::portEntryIsReadAfreshAfterALoss()
{
    FPorts.StopAll();
    const qsizetype from = FOrca->Spoken().size();
    QVERIFY(Hear({"shift+Tab"}, {"Port combo box", "COM1, nothing connected"}));
    QVERIFY2(!HeardSince(from).contains("COM1, connected"), qPrintable(HeardSince(from)));
    QVERIFY(Hear({"alt+Down"}, {"list opened, COM1, 1 of 30"}));
    QVERIFY(Hear({"Escape"}, {"COM1, nothing connected"}));
}

// A module answering in 300 ms and a user typing ahead of it: keys pressed while an
// operation waits start nothing (the module receives each operation once and nothing
// else), the message window is heard and stays until closed, and every outcome is spoken.
void TestOrca::slowModuleTypedAhead()
{
    FModule = &FPorts.Start(1);
    FModule->SetIdentity("QRF433", "V1.0");
    FModule->SetFault(sim::TFault::Delay, 300);
    QVERIFY(TabTo("OPEN push button"));
    QVERIFY(Hear({"space"}, {"Looking for a module.", "Device Found!", "Port open"}));
    QVERIFY(TabTo("READ push button"));
    FModule->ClearRequests();

    QVERIFY(AfterAPoll());
    QVERIFY(Hear({"space", "Tab", "shift+Tab", "space", "Return"}, {"Parameters read."}));
    QTest::qWait(kSentMs); // a key that started anything would be on the line by now
    QCOMPARE(CountRequests(*FModule, cmdReadParams), 1);
    QCOMPARE(CountRequests(*FModule, cmdWriteParams), 0);
    QCOMPARE(CountRequests(*FModule, cmdDefaultParams), 0);
    QCOMPARE(CountRequests(*FModule, cmdWriteLbt), 0);

    QVERIFY(Hear({"shift+Tab"}, {"SET push button"}));
    QVERIFY(AfterAPoll());
    QVERIFY(Hear({"space", "Return", "space"},
                 {"QRF433 dialog", "Successfully set!", "OK push button"}));
    QTest::qWait(kSentMs);
    QCOMPARE(CountRequests(*FModule, cmdWriteParams), 1);
    QVERIFY(Hear({"Return"}, {"SET push button"}));

    QVERIFY(TabTo("LBT READ push button"));
    QVERIFY(AfterAPoll());
    QVERIFY(Hear({"space"}, {"LBT read: off."}));
}

// The whole key selected by Tab, shown, a digit typed at once; hidden, another typed at
// once: both reach the module with SET.
void TestOrca::keyTypedAtOnceAfterEachToggleIsWritten()
{
    FModule->SetFault(sim::TFault::None);
    QVERIFY(TabTo("DEFAULT push button"));
    QVERIFY(Hear({"Tab"}, {"KEY", "32"}));
    QVERIFY(Hear({"Menu", "s"}, {"KEY text"}));
    QVERIFY(Hear({"7"}, {"7"}));
    QVERIFY(Hear({"Menu", "h"}, {"KEY password text"}));
    FOrca->PressKey("9");
    QVERIFY(Hear(QStringList(3, "shift+Tab"), {"SET push button"}));
    QVERIFY(PressOperation(cmdWriteParams, {"Successfully set!"}));
    QCOMPARE(FModule->Block().Key[0], 0x79);
    QVERIFY(Hear({"Return"}, {"SET push button"}));
}

// A field changed from what the module holds says so when the focus reaches it, SET names
// the change before it is pressed, the comparison's verdict is heard in its dialog, and the
// write is undone by its key.
void TestOrca::whatSetWillChangeAndTheComparisonAreHeard()
{
    const int writes = CountRequests(*FModule, cmdWriteParams);
    QVERIFY(TabTo("Channel combo box"));
    QVERIFY(Hear({"Down"}, {"21"}));
    QVERIFY(Hear({"shift+Tab"}, {"Band combo box"}));
    QVERIFY(Hear({"Tab"}, {"Channel combo box", "changed from 20"}));
    const qsizetype from = FOrca->Spoken().size();
    QVERIFY(TabTo("SET push button"));
    QVERIFY2(FOrca->WaitForFragments(from, {"SET writes 1 change: Channel 20", "21"}, kSpeechMs),
             qPrintable(HeardSince(from)));
    QCOMPARE(CountRequests(*FModule, cmdWriteParams), writes); // heard, not written
    QVERIFY(Hear({"ctrl+shift+c"}, {"Compare with", "the factory defaults"}));
    QVERIFY(Hear({"Return"}, {"They would not talk to each other", "Channel 21 here, 20 on the "
                                                                   "defaults"}));
    QVERIFY(Hear({"Escape"}, {"SET push button"}));
    // Written, then undone by its key: the module holds its channel again, by its own bytes.
    const std::uint8_t channel = FModule->Block().Channel;
    QVERIFY(PressOperation(cmdWriteParams, {"Successfully set!"}));
    QCOMPARE(FModule->Block().Channel, std::uint8_t(channel + 1));
    QVERIFY(Hear({"Return"}, {"SET push button"}));
    QVERIFY(Hear({"ctrl+alt+z"}, {"Undone: the module holds again what it held before the write"}));
    QCOMPARE(FModule->Block().Channel, channel);
    QVERIFY(Hear({"Return"}, {"SET push button"}));
}

QTEST_GUILESS_MAIN(TestOrca)
#include "tst_orca.moc"
