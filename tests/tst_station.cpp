// The station window on the line's engine: real widgets, simulated modules on pseudo-
// terminals, a real SQLite journal, and the labels' PDFs read back by a QR decoder.

#include "Announcer.h"
#include "Commands.h"
#include "Journal.h"
#include "Label.h"
#include "NewsLine.h"
#include "ParamBlock.h"
#include "ProductionLock.h"
#include "Profile.h"
#include "Provisioner.h"
#include "ShiftRate.h"
#include "SimFixture.h"
#include "StationFixture.h"
#include "TKVComm.h"
#include "TTile.h"
#include "TfrmStation.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <set>

#include <sys/stat.h>

using namespace quorvane;
using namespace quorvane::station;
using quorvane::sim::TFault;

namespace {

// What the journal holds, a module a line, as `quorvane-cli journal --json` prints it.
QList<QJsonObject> JournalModules(const QString &path)
{
    QString error;
    line::TJournalFault fault = line::TJournalFault::None;
    const auto journal = line::TJournal::OpenToRead(path, error, fault);
    if (!journal)
        return {};
    QList<QJsonObject> modules;
    for (const QString &line : journal->Report(line::TJournal::TFormat::Json, error, fault)
                                   .split(u'\n', Qt::SkipEmptyParts))
        modules << QJsonDocument::fromJson(line.toUtf8()).object();
    return modules;
}

// A PDF's first page, in millimetres.
QSizeF PageSizeMm(const QString &pdf)
{
    static const QRegularExpression size(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const QRegularExpressionMatch match = size.match(OutputOf("pdfinfo", {pdf}));
    constexpr double kMmPerPoint = 25.4 / 72;
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble() * kMmPerPoint,
                                     match.captured(2).toDouble() * kMmPerPoint)
                            : QSizeF();
}

// Stop pressed, and the run over: every port has finished its module in hand.
bool StoppedAfterStop(TfrmStation &window)
{
    window.StopClick();
    return QTest::qWaitFor([&] { return window.JournalState().startsWith("Stopped"); }, 15000);
}

// The real program, its window offscreen.
void StartStation(QProcess &station, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(QUORVANE_STATION), arguments);
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fourAdaptersAtOnce();
    void closingDuringARunStopsItFirst();
    void labelFillsThePrintersPage_data();
    void labelFillsThePrintersPage();
    void aModulesProfileIsTheLinesPattern();
    void anotherStationsClaimsAreCounted();
    void aRefusalTakesTheFocusToItsField();
    void aSignalFinishesTheModuleInHand_data();
    void aSignalFinishesTheModuleInHand();
    void aPortThatNamesNoTileIsRefused_data();
    void aPortThatNamesNoTileIsRefused();
    void aSocketSwitchedOffIsNotWritten();
    void startStopStartContinuesTheBatch();
    void aFirstNodeIdIsTakenWholeOrRefused_data();
    void aFirstNodeIdIsTakenWholeOrRefused();
    void theLabelsFolderIsMadeOrRefused();
    void aLabelNotMadeIsShownAndMadeAgain();
    void aSocketThatFailedServesAgain();
    void aPortBusyAtStartServesOnceFreed();
    void aModuleFromAnotherJournalIsWrittenOnlyWhenAsked();
    void fourAdaptersPluggedInAgainAtOnceAreRecognised();
    void noTextWidensTheWindow();
    void tilesReadInGreyscale();
    void aProfileChosenIsConfirmedByEar();
    void aProfileThatIsNoFileIsRefusedAtOnce();
    void aSocketWhoseFailuresStandOutIsMarked();
    void theFocusFollowsTheRun();
    void theRateIsARate_data();
    void theRateIsARate();
    void newsThatCameTogetherIsToldInCOMOrder_data();
    void newsThatCameTogetherIsToldInCOMOrder();
    void theNodeIdReadsFromADistance_data();
    void theNodeIdReadsFromADistance();
    void aSocketKeepsTheNameTheBenchGivesIt_data();
    void aSocketKeepsTheNameTheBenchGivesIt();
    void aLockedSetupTakesNoChange();
    void aTilesModuleHasItsRecordAndItsLabelAgain();
};

void TestStation::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true); // the printer chosen is kept apart from the user's
}

// Each test starts with nothing chosen: no label goes to a printer it did not set up.
void TestStation::init()
{
    QSettings("Quorvane", "quorvane-station").clear();
}

// Two modules, one that refuses writes and a device that is not a module, on four adapters
// at once: each tile says what to do, the journal holds one claim per module written, and
// each verified module's label decodes to its NODE ID and never shows the profile's key.
void TestStation::fourAdaptersAtOnce()
{
    if (const QString missing = MissingLabelTool(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    TSimFixture sim;
    sim.Start(1);
    sim.Start(2);
    sim.Start(3).SetFault(TFault::RefuseWrites);
    sim.Start(4).SetFault(TFault::Garbage);
    QTemporaryDir work;
    const QString profile = WriteKeyedProfile(work.path());
    QVERIFY(!profile.isEmpty());
    const QString journal = work.filePath("journal.db");
    const QString labels = work.filePath("labels");
    QVERIFY(QDir(work.path()).mkpath("labels"));

    TfrmStation window({profile, journal, "bench-1", "0100", {}, labels});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM4") != nullptr, 10000);
    QCOMPARE(window.Tile("COM5"), nullptr);
    window.StartClick();
    const auto state = [&](const char *port) { return window.Tile(port)->StateText(); };
    QTRY_VERIFY2_WITH_TIMEOUT(state("COM1").startsWith("Verified") &&
                                  state("COM2").startsWith("Verified"),
                              qPrintable(state("COM1") + " / " + state("COM2") + " / " +
                                         window.JournalState() + " / " + window.SetupProblem()),
                              30000);
    QTRY_VERIFY2_WITH_TIMEOUT(state("COM3").startsWith("Failed"), qPrintable(state("COM3")), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(state("COM4").startsWith("Trying again: not a module"),
                              qPrintable(state("COM4")), 30000);
    // Read from a distance in a few words; what it answered is the tooltip's.
    QCOMPARE(state("COM4"), QString("Trying again: not a module"));
    QVERIFY2(window.Tile("COM4")->toolTip().contains("it answered: "),
             qPrintable(window.Tile("COM4")->toolTip()));
    QVERIFY2(state("COM1").endsWith("take it out"), qPrintable(state("COM1")));
    QVERIFY2(window.Totals().startsWith("This shift: 2 verified, 1 failed (first-pass yield 67 %)"),
             qPrintable(window.Totals()));

    QVERIFY(StoppedAfterStop(window));

    // One claim per module written, each with its result; none for the device that is none.
    std::set<QString> verified;
    int refused = 0;
    const QList<QJsonObject> modules = JournalModules(journal);
    QCOMPARE(modules.size(), 3);
    for (const QJsonObject &module : modules) {
        if (module.value("result") == "verified")
            verified.insert(module.value("nodeId").toString());
        refused += module.value("result") == "refused";
    }
    QCOMPARE(verified.size(), std::size_t(2));
    QCOMPARE(refused, 1);

    // A label per verified module, its QR code the NODE ID the journal holds.
    const QStringList pdfs = QDir(labels).entryList({"*.pdf"});
    QCOMPARE(pdfs.size(), 2);
    std::set<QString> decoded;
    for (const QString &pdf : pdfs) {
        const QString code = DecodedLabel(QDir(labels).filePath(pdf), work.path());
        QVERIFY2(code.startsWith("NODE ID "), qPrintable(pdf + ": " + code));
        decoded.insert(code.mid(8, 4));
        const QString text = OutputOf("pdftotext", {QDir(labels).filePath(pdf), "-"});
        QVERIFY2(text.contains("QRF") && text.contains("Batch"), qPrintable(text));
        QFile raw(QDir(labels).filePath(pdf));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        for (const QString &seen : {code, text, QString::fromLatin1(bytes)})
            QVERIFY2(!seen.contains(kKeyHex, Qt::CaseInsensitive), qPrintable(pdf));
    }
    QCOMPARE(decoded, verified);
}

// Closing the window while modules are written stops the run first: the window stays until
// each port has finished, and the module written meanwhile is in the journal, verified.
void TestStation::closingDuringARunStopsItFirst()
{
    TSimFixture sim;
    sim.Start(1).SetFault(TFault::Delay, 250); // a module still in hand when the close comes
    QTemporaryDir work;
    const QString profile = WriteKeyedProfile(work.path());
    const QString journal = work.filePath("journal.db");
    TfrmStation window({profile, journal, "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Writing"), 20000);
    QVERIFY(!window.close()); // refused for now: Stop first
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    const QList<QJsonObject> modules = JournalModules(journal);
    QCOMPARE(modules.size(), 1);
    QCOMPARE(modules.front().value("result").toString(), QString("verified"));
}

void TestStation::labelFillsThePrintersPage_data()
{
    QTest::addColumn<QSizeF>("pageMm");
    QTest::newRow("the label's own roll, 62 × 29 mm") << QSizeF(62, 29);
    QTest::newRow("a larger roll, 100 × 50 mm") << QSizeF(100, 50);
    QTest::newRow("a narrow roll, 40 × 30 mm") << QSizeF(40, 30);
    QTest::newRow("an A6 sheet, upright") << QSizeF(105, 148);
}

// A printer set to another label size still gets the whole label: the page is the one
// chosen, and its QR code scans.
void TestStation::labelFillsThePrintersPage()
{
    QFETCH(QSizeF, pageMm);
    if (const QString missing = MissingLabelTool(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QTemporaryDir work;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFileName(work.filePath("printed.pdf"));
    printer.setPageSize(QPageSize(pageMm, QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setFullPage(true);
    QString error;
    QVERIFY2(PrintLabel({"0104", "QRF433", "V1.0", 3, "2026-12-17"}, printer, error),
             qPrintable(error));
    const QSizeF printed = PageSizeMm(printer.outputFileName());
    QVERIFY2(qAbs(printed.width() - pageMm.width()) < 1 &&
                 qAbs(printed.height() - pageMm.height()) < 1,
             qPrintable(QStringLiteral("%1 × %2 mm").arg(printed.width()).arg(printed.height())));
    QCOMPARE(DecodedLabel(printer.outputFileName(), work.path()),
             QString("NODE ID 0104\nQRF433 V1.0\nBatch 3\n2026-12-17"));
}

// A module set up by hand is read on one adapter and becomes the profile the line writes on
// another; each verified module's label goes to the printer chosen, which a new window
// keeps.
void TestStation::aModulesProfileIsTheLinesPattern()
{
    if (const QString missing = MissingLabelTool(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    TSimFixture sim;
    TParamBlock pattern = GetDefaultParams();
    pattern.Channel = 0x17;
    pattern.NetID = {0x12, 0x34, 0x56, 0x78};
    const QByteArray key = QByteArray::fromHex(kKeyHex);
    std::copy(key.begin(), key.end(), pattern.Key.begin());
    auto &patternModule = sim.Start(1);
    patternModule.SetBlock(pattern);
    auto &blank = sim.Start(2);
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    {
        TfrmStation window({{}, journal, "bench-1", "0100", {}, {}});
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM2") != nullptr, 10000);
        window.LabelPrinter().setOutputFileName(work.filePath("printed.pdf"));
        window.SetPrinting(true);
        window.findChild<QComboBox *>("cbReadPort")->setCurrentText("COM1");
        auto *readButton = window.findChild<QPushButton *>("btnReadProfile");
        readButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(readButton->isEnabled(), 20000);
        QVERIFY2(window.SetupProblem().isEmpty(), qPrintable(window.SetupProblem()));
        // The pattern's module is left out: it is the pattern, not a product.
        window.Tile("COM1")->findChild<QCheckBox *>()->setChecked(false);
        window.StartClick();
        QTRY_VERIFY2_WITH_TIMEOUT(window.Tile("COM2")->StateText().startsWith("Verified"),
                                  qPrintable(window.Tile("COM2")->StateText()), 30000);
        QVERIFY(StoppedAfterStop(window));
    }
    TParamBlock written = blank.Block();
    QCOMPARE(written.NodeID, (std::array<std::uint8_t, 2>{0x01, 0x00}));
    written.NodeID = pattern.NodeID;
    QVERIFY(written == pattern);
    QCOMPARE(CountRequests(patternModule, cmdWriteParams), 0);
    QCOMPARE(DecodedLabel(work.filePath("printed.pdf"), work.path()).left(12),
             QString("NODE ID 0100"));
    TfrmStation again({{}, journal, "bench-1", {}, {}, {}});
    QVERIFY(again.findChild<QCheckBox *>("chkPrint")->isChecked());
}

// Stations share a journal: one that claims elsewhere raises the highest NODE ID this
// station shows, though this station has claimed none.
void TestStation::anotherStationsClaimsAreCounted()
{
    QTemporaryDir work;
    const QString profilePath = WriteKeyedProfile(work.path());
    const QString journal = work.filePath("journal.db");
    TfrmStation window({profilePath, journal, "bench-1", "0200", {"COM9"}, {}});
    window.show();
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.JournalState().startsWith("Journal: connected"), 15000);
    const std::optional<line::TProfile> profile = line::LoadProfile(profilePath).Profile;
    QVERIFY(profile);
    QString error;
    line::TJournalFault fault = line::TJournalFault::None;
    const auto other = line::TJournal::Open(journal, "bench-2", line::ProfileDigest(*profile),
                                            std::nullopt, false, error, fault);
    QVERIFY2(other, qPrintable(error));
    QCOMPARE(other->Claim("COM1").NodeId, std::uint16_t(0x200));
    QCOMPARE(other->Claim("COM1").NodeId, std::uint16_t(0x201));
    QTRY_VERIFY2_WITH_TIMEOUT(window.Totals().endsWith("on any station 0201"),
                              qPrintable(window.Totals()), 15000);
    QVERIFY(StoppedAfterStop(window));
}

// Start with the journal left empty: nothing opens, and the focus goes to the journal's field,
// which carries the refusal for a screen reader to say there.
void TestStation::aRefusalTakesTheFocusToItsField()
{
    QTemporaryDir work;
    TfrmStation window({WriteKeyedProfile(work.path()), {}, "bench-1", "0100", {"COM9"}, {}});
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.StartClick();
    auto *journal = window.findChild<QLineEdit *>("edtJournal");
    QTRY_COMPARE(QApplication::focusWidget(), journal);
    QVERIFY2(journal->accessibleDescription().startsWith("Choose the journal first"),
             qPrintable(journal->accessibleDescription()));
    QCOMPARE(window.SetupProblem(), journal->accessibleDescription());
    QCOMPARE(window.JournalState(), QString("Journal: not opened yet"));
}

void TestStation::aSignalFinishesTheModuleInHand_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The real program sent a signal while a tile says "Writing": the module gets its LBT write
// and its read-back, the journal holds it verified, its label is made, and then it ends.
void TestStation::aSignalFinishesTheModuleInHand()
{
    QFETCH(int, signal);
    TSimFixture sim;
    auto &module = sim.Start(1);
    module.SetFault(TFault::Delay, 250);
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    const QString labels = work.filePath("labels");
    QProcess station;
    StartStation(station, {WriteKeyedProfile(work.path()), "--journal", journal, "--node-id",
                           "0100", "--labels", labels, "--port", "COM1", "--start"});
    QVERIFY(station.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdWriteParams) == 1, 30000);
    ::kill(pid_t(station.processId()), signal);
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitCode(), 128 + signal);
    QCOMPARE(CountRequests(module, cmdWriteLbt), 1);
    QCOMPARE(CountRequests(module, cmdReadParams), 2); // read before the write, and read back
    const QList<QJsonObject> modules = JournalModules(journal);
    QCOMPARE(modules.size(), 1);
    QCOMPARE(modules.front().value("result").toString(), QString("verified"));
    QVERIFY(IsWholePdf(QDir(labels).filePath("NODE-0100.pdf")));
}

void TestStation::aPortThatNamesNoTileIsRefused_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("below COM1") << "COM0";
    QTest::newRow("past the window's list") << "COM31";
    QTest::newRow("a device path") << "/dev/ttyUSB0";
    QTest::newRow("not a port") << "B-2";
}

// Such a --port once left every socket out, and the window said only that no adapter was
// plugged in.
void TestStation::aPortThatNamesNoTileIsRefused()
{
    QFETCH(QString, port);
    QProcess station;
    StartStation(station, {"--port", "COM1", "--port", port});
    if (!station.waitForFinished(10000)) {
        station.kill();
        station.waitForFinished();
        QFAIL("the window started");
    }
    QCOMPARE(station.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(station.readAllStandardError()),
             QStringLiteral("quorvane-station: --port \"%1\": give COM1 to COM30\n").arg(port));
}

// "Use COMn" switched off during the run, and before Start with its adapter plugged in
// again: no write reaches either module, and the choice is kept for the next window.
void TestStation::aSocketSwitchedOffIsNotWritten()
{
    TSimFixture sim;
    auto *first = &sim.Start(1);
    sim.Start(2);
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    {
        TfrmStation window({WriteKeyedProfile(work.path()), journal, "bench-1", "0100", {}, {}});
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM2") != nullptr, 10000);
        window.Tile("COM2")->SetUsed(false);
        sim.Stop(2); // re-plugged
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM2")->Unplugged(), 10000);
        auto &second = sim.Start(2);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Tile("COM2")->Unplugged(), 10000);
        window.StartClick();
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified"), 30000);
        window.Tile("COM1")->SetUsed(false);
        first = &sim.Start(1); // the next module, behind a socket switched off
        QTest::qWait(3000);
        QCOMPARE(CountRequests(*first, cmdWriteParams), 0);
        QVERIFY(second.Requests().empty());
        QVERIFY(StoppedAfterStop(window));
    }
    TfrmStation again({WriteKeyedProfile(work.path()), journal, "bench-1", {}, {}, {}});
    again.show();
    QTRY_VERIFY_WITH_TIMEOUT(again.Tile("COM2") != nullptr, 10000);
    QVERIFY(!again.Tile("COM1")->Used());
    QVERIFY(!again.Tile("COM2")->Used());
}

// Start, Stop, Start in one window continues the batch the launcher's NODE ID began.
void TestStation::startStopStartContinuesTheBatch()
{
    TSimFixture sim;
    sim.Start(1);
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    TfrmStation window({WriteKeyedProfile(work.path()), journal, "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified 0100"), 30000);
    QVERIFY(StoppedAfterStop(window));
    QVERIFY(window.findChild<QLineEdit *>("edtNodeId")->text().isEmpty());
    QVERIFY2(window.Tile("COM1")->StateText().contains("(stopped)"),
             qPrintable(window.Tile("COM1")->StateText())); // its verdict stays
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Already 0100"), 30000);
    QVERIFY2(window.SetupProblem().isEmpty(), qPrintable(window.SetupProblem()));
    sim.Start(1);
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified 0101"), 30000);
    QVERIFY2(
        window.Totals().startsWith("This shift: 2 verified, 0 failed (first-pass yield 100 %), "
                                   "1 found provisioned"),
        qPrintable(window.Totals()));
    QVERIFY(StoppedAfterStop(window));
}

void TestStation::aFirstNodeIdIsTakenWholeOrRefused_data()
{
    QTest::addColumn<QString>("nodeId");
    QTest::newRow("65535, a fifth digit") << "65535";
    QTest::newRow("FFFFF") << "FFFFF";
    QTest::newRow("not hex") << "01G0";
}

void TestStation::aFirstNodeIdIsTakenWholeOrRefused()
{
    QFETCH(QString, nodeId);
    TSimFixture sim;
    auto &module = sim.Start(1);
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    TfrmStation window({WriteKeyedProfile(work.path()), journal, "bench-1", nodeId, {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
    QCOMPARE(window.findChild<QLineEdit *>("edtNodeId")->text(), nodeId);
    window.StartClick();
    QVERIFY2(window.SetupProblem().contains("1 to 4 hex digits"),
             qPrintable(window.SetupProblem()));
    QTest::qWait(500);
    QVERIFY(!QFile::exists(journal));
    QVERIFY(module.Requests().empty());
}

void TestStation::theLabelsFolderIsMadeOrRefused()
{
    TSimFixture sim;
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    const QString file = work.filePath("labels-file");
    QFile made(file);
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    {
        TfrmStation window({WriteKeyedProfile(work.path()), journal, "bench-1", "0100", {}, file});
        window.StartClick();
        QVERIFY2(window.SetupProblem().contains("is a file, not a folder"),
                 qPrintable(window.SetupProblem()));
        QVERIFY(!QFile::exists(journal));
    }
    const QString missing = work.filePath("labels");
    TfrmStation window({WriteKeyedProfile(work.path()), journal, "bench-1", "0100", {}, missing});
    window.StartClick();
    QVERIFY2(window.SetupProblem().isEmpty(), qPrintable(window.SetupProblem()));
    QVERIFY(QFileInfo(missing).isDir());
    window.StopClick();
    QTRY_VERIFY_WITH_TIMEOUT(!window.JournalState().contains("opening"), 15000);
}

// The labels' folder taken away mid-shift: the module's tile and the totals say the label
// was not made, no PDF is called made, and once the folder is back the label is made again.
void TestStation::aLabelNotMadeIsShownAndMadeAgain()
{
    TSimFixture sim;
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    const QString labels = work.filePath("labels");
    TfrmStation window({WriteKeyedProfile(work.path()), journal, "bench-1", "0100", {}, labels});
    window.show();
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.JournalState().startsWith("Journal: connected"), 15000);
    QVERIFY(QDir(labels).removeRecursively());
    sim.Start(1);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.Tile("COM1") && window.Tile("COM1")->StateText().contains("Label not made"), 30000);
    QVERIFY2(window.Totals().contains("1 labels not made"), qPrintable(window.Totals()));
    QVERIFY(!QFile::exists(QDir(labels).filePath("NODE-0100.pdf")));
    QVERIFY(QDir().mkpath(labels));
    auto *again = window.findChild<QPushButton *>("btnLabelsAgain");
    QVERIFY(again && again->isVisible());
    again->click();
    QTRY_VERIFY_WITH_TIMEOUT(IsWholePdf(QDir(labels).filePath("NODE-0100.pdf")), 15000);
    QVERIFY2(!window.Totals().contains("not made"), qPrintable(window.Totals()));
    QVERIFY(!window.Tile("COM1")->StateText().contains("Label not made"));
    QVERIFY(StoppedAfterStop(window));
}

// A device that answered as no module, then a good module behind the same port: written
// without a restart or a re-plug.
void TestStation::aSocketThatFailedServesAgain()
{
    TSimFixture sim;
    auto &module = sim.Start(1);
    module.SetFault(TFault::Garbage);
    QTemporaryDir work;
    TfrmStation window(
        {WriteKeyedProfile(work.path()), work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Trying again: not a "
                                                                         "module"),
                             30000);
    module.SetFault(TFault::None);
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified 0100"), 30000);
    QCOMPARE(CountRequests(module, cmdWriteParams), 1);
    QVERIFY(StoppedAfterStop(window));
}

// Another program holds the port when Start is pressed: the tile says so and tries again;
// once the port is free, its module is provisioned.
void TestStation::aPortBusyAtStartServesOnceFreed()
{
    TSimFixture sim;
    auto &module = sim.Start(1);
    auto holder = std::make_unique<TKVComm>();
    QVERIFY(holder->OpenPort(1));
    QTemporaryDir work;
    TfrmStation window(
        {WriteKeyedProfile(work.path()), work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
    window.StartClick();
    QTRY_VERIFY2_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Trying again:"),
                              qPrintable(window.Tile("COM1")->StateText()), 30000);
    QVERIFY(module.Requests().empty());
    holder.reset(); // the other program ends
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified 0100"), 30000);
    QVERIFY(StoppedAfterStop(window));
}

// A module that holds the profile with a NODE ID another journal gave is left as it is, and
// written only when the set-up asks for it.
void TestStation::aModuleFromAnotherJournalIsWrittenOnlyWhenAsked()
{
    TSimFixture sim;
    auto &module = sim.Start(1);
    QTemporaryDir work;
    const QString profile = WriteKeyedProfile(work.path());
    TParamBlock elsewhere = line::LoadProfile(profile).Profile->Block;
    elsewhere.NodeID = {0x03, 0x00};
    module.SetBlock(elsewhere);
    const QString journal = work.filePath("journal.db");
    for (const bool rewrite : {false, true}) {
        TStationArguments arguments{profile, journal, "bench-1", rewrite ? "" : "0100", {}, {}};
        arguments.RewriteElsewhere = rewrite;
        TfrmStation window(arguments);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
        window.StartClick();
        const QString expected =
            rewrite ? "Verified 0100" : "Holds 0300, not given by this journal";
        QTRY_VERIFY2_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith(expected),
                                  qPrintable(window.Tile("COM1")->StateText()), 30000);
        QCOMPARE(CountRequests(module, cmdWriteParams), rewrite ? 1 : 0);
        QVERIFY(StoppedAfterStop(window));
    }
}

// Four verified modules' adapters pulled out within 300 ms and plugged in again within
// 300 ms, each with its module: every tile hears of its module again and says it is
// provisioned already; nothing is written a second time.
void TestStation::fourAdaptersPluggedInAgainAtOnceAreRecognised()
{
    TSimFixture sim;
    std::vector<sim::TSimulatedModule *> modules;
    for (int port = 1; port <= 4; ++port)
        modules.push_back(&sim.Start(port));
    QTemporaryDir work;
    TfrmStation window(
        {WriteKeyedProfile(work.path()), work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM4") != nullptr, 10000);
    window.StartClick();
    const auto allSay = [&](const QString &start) {
        for (const char *port : {"COM1", "COM2", "COM3", "COM4"}) {
            if (!window.Tile(port)->StateText().startsWith(start))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allSay("Verified"), 60000);
    QStringList devices;
    for (int port = 1; port <= 4; ++port) {
        devices << QFileInfo(sim.PortPath(port)).canonicalFilePath();
        QVERIFY(QFile::remove(sim.PortPath(port)));
        QTest::qWait(60);
    }
    QTest::qWait(200);
    for (int port = 1; port <= 4; ++port) {
        QVERIFY(QFile::link(devices[port - 1], sim.PortPath(port)));
        QTest::qWait(60);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(
        allSay("Already"),
        qPrintable(window.Tile("COM1")->StateText() + " | " + window.Tile("COM4")->StateText()),
        30000);
    for (const sim::TSimulatedModule *module : modules)
        QCOMPARE(CountRequests(*module, cmdWriteParams), 1);
    QVERIFY(StoppedAfterStop(window));
}

void TestStation::theRateIsARate_data()
{
    QTest::addColumn<int>("shiftSeconds");
    QTest::addColumn<QList<int>>("verifiedSecondsAgo"); // how many, that long ago: pairs
    QTest::addColumn<double>("rate");                   // -1: none shown yet
    QTest::newRow("45 s in, 176 verified: no rate yet") << 45 << QList<int>{176, 20} << -1.0;
    QTest::newRow("a minute in, 235 verified") << 60 << QList<int>{235, 30} << 235.0;
    QTest::newRow("twenty minutes in: the last ten only")
        << 1200 << QList<int>{200, 900, 300, 300} << 30.0;
    QTest::newRow("nothing for the last ten minutes") << 1800 << QList<int>{500, 1200} << 0.0;
}

// Modules a minute over the last ten minutes, shown once the shift has run a minute.
void TestStation::theRateIsARate()
{
    QFETCH(int, shiftSeconds);
    QFETCH(QList<int>, verifiedSecondsAgo);
    QFETCH(double, rate);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<QDateTime> verified;
    for (qsizetype i = 0; i + 1 < verifiedSecondsAgo.size(); i += 2)
        verified.insert(verified.end(), std::size_t(verifiedSecondsAgo[i]),
                        now.addSecs(-verifiedSecondsAgo[i + 1]));
    const std::optional<double> shown = ModulesPerMinute(verified, now.addSecs(-shiftSeconds), now);
    QCOMPARE(shown.has_value(), rate >= 0);
    if (shown)
        QCOMPARE(*shown, rate);
}

// A database's long message, a path with no break in it, label failures piling up: each line
// wraps or is cut at the window's edge, never widening the window; the whole text is in the
// line's tooltip and accessible name.
void TestStation::noTextWidensTheWindow()
{
    QTemporaryDir work;
    TfrmStation window(
        {WriteKeyedProfile(work.path()), work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY(window.isVisible());
    const int width = window.width();
    const QString unbroken = "/srv/line/" + QString(400, u'x') + "/journal.db";
    QString piled = "could not connect to server: Connection refused. Is the server running on "
                    "host \"db.line.example\" and accepting TCP/IP connections on port 5432?";
    for (int label = 0; label < 20; ++label)
        piled += QStringLiteral(" Label NODE-%1.pdf not made: the printer is out of paper.")
                     .arg(0x100 + label, 4, 16, QChar(u'0'));
    for (const char *name : {"lblJournal", "lblTotals", "lblMessage"}) {
        auto *line = window.findChild<QLabel *>(name);
        QVERIFY(line);
        for (const QString &text : {piled, unbroken}) {
            ShowNewsLine(line, text);
            QTest::qWait(20);
            QCOMPARE(window.width(), width);
            QVERIFY(line->toolTip().contains(text.left(60).toHtmlEscaped()));
            QCOMPARE(line->accessibleName(), text);
        }
    }
}

// Start takes the focus to the first socket, the run's end back to Start; the totals are a
// line Tab reaches; a look-up that finds no port come or gone leaves the port list alone.
void TestStation::theFocusFollowsTheRun()
{
    TSimFixture sim;
    sim.Start(2);
    sim.Start(1);
    QTemporaryDir work;
    TfrmStation window(
        {WriteKeyedProfile(work.path()), work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM2") != nullptr, 10000);
    auto *ports = window.findChild<QComboBox *>("cbReadPort");
    QSignalSpy refilled(ports->model(), &QAbstractItemModel::rowsRemoved);
    QFile::link(QFileInfo(sim.PortPath(2)).canonicalFilePath(), sim.Folder() + "/unrelated");
    QTest::qWait(1000);
    QCOMPARE(refilled.size(), 0);
    window.StartClick();
    QTRY_COMPARE(window.focusWidget(), window.Tile("COM1"));
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified"), 30000);
    QVERIFY(StoppedAfterStop(window));
    QCOMPARE(window.focusWidget(), window.findChild<QPushButton *>("btnStart"));
    auto *totals = window.findChild<QLabel *>("lblTotals");
    QWidget *at = window.focusWidget();
    for (int step = 0; step < 100 && at != totals; ++step) {
        at = at->nextInFocusChain();
        while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled() || !at->isVisible())
            at = at->nextInFocusChain();
    }
    QCOMPARE(at, totals);
    QVERIFY(totals->accessibleName().startsWith("This shift: 2 verified"));
}

namespace {

// WCAG's relative luminance of a pixel.
double Luminance(QRgb pixel)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

double Contrast(QRgb a, QRgb b)
{
    const double first = Luminance(a) + 0.05;
    const double second = Luminance(b) + 0.05;
    return std::max(first, second) / std::min(first, second);
}

} // namespace

// A tile of each group of states, drawn as it is on screen: the fills differ from each other
// by 1.5:1 or more, so that they read in greyscale; the frame stands apart from the window at
// 3:1 or more; the focus draws over what was fill at 3:1 or more.
void TestStation::tilesReadInGreyscale()
{
    using line::TPortState;
    const QList<std::pair<const char *, TPortState>> groups{{"waiting", TPortState::Waiting},
                                                            {"working", TPortState::Writing},
                                                            {"done", TPortState::Verified},
                                                            {"failed", TPortState::Failed},
                                                            {"operator", TPortState::PortProblem}};
    QWidget window;
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QRgb windowColour = window.palette().color(QPalette::Window).rgb();
    std::map<QString, QRgb> fills;
    for (const auto &[group, state] : groups) {
        TTile tile("COM1", {}, &window);
        tile.show();
        line::TPortNews news;
        news.Port = "COM1";
        news.State = state;
        tile.Show(news);
        tile.resize(300, 170);
        const QImage drawn = tile.grab().toImage();
        fills[group] = drawn.pixel(drawn.width() - 16, 16);
        QVERIFY2(Contrast(drawn.pixel(1, 1), windowColour) >= 3.0, group);
        // Where the focus ring falls: fill before, frame with the focus.
        const QRgb before = drawn.pixel(4, drawn.height() / 2);
        tile.setFocus();
        QTRY_VERIFY(tile.hasFocus());
        const QImage focused = tile.grab().toImage();
        QVERIFY2(Contrast(focused.pixel(4, focused.height() / 2), before) >= 3.0, group);
    }
    for (auto a = fills.begin(); a != fills.end(); ++a) {
        for (auto b = std::next(a); b != fills.end(); ++b)
            QVERIFY2(Contrast(a->second, b->second) >= 1.5,
                     qPrintable(a->first + " / " + b->first + ": " +
                                QString::number(Contrast(a->second, b->second))));
    }
}

// A profile the operator chooses is said with what to check (its channel, NET ID and
// encryption), once; leaving the field unchanged says nothing again; its fields are the
// profile line's accessible description.
// A FIFO typed as the profile is refused in words: read on the window's thread, it would
// have held the window until something wrote to it.
void TestStation::aProfileThatIsNoFileIsRefusedAtOnce()
{
    QTemporaryDir work;
    TfrmStation window(
        {WriteKeyedProfile(work.path()), work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    const QString fifo = work.filePath("profile.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto *field = window.findChild<QLineEdit *>("edtProfile");
    field->setText(fifo);
    emit field->editingFinished();
    QVERIFY2(window.SetupProblem().contains("not a regular file"),
             qPrintable(window.SetupProblem()));
}

void TestStation::aProfileChosenIsConfirmedByEar()
{
    QTemporaryDir work;
    const QString first = WriteKeyedProfile(work.path());
    QVERIFY(QDir(work.path()).mkpath("other"));
    const QString chosen = WriteKeyedProfile(work.filePath("other"));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    json["NetID"] = "C0FFEE01";
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(json).toJson());
    file.close();
    TfrmStation window({first, work.filePath("journal.db"), "bench-1", "0100", {}, {}});
    window.show();
    const auto heard = [&] {
        QStringList said;
        for (const QLabel *news : window.findChildren<QLabel *>("lblNews"))
            said << news->accessibleName();
        return said;
    };
    auto *field = window.findChild<QLineEdit *>("edtProfile");
    field->setText(chosen);
    emit field->editingFinished();
    const QString expected =
        QStringLiteral("Profile profile.json: channel %1, NET ID C0FFEE01, encryption %2.")
            .arg(json["Channel"].toString(), json["Encrypt"].toBool() ? "on" : "off");
    QTRY_COMPARE(heard(), QStringList{expected});
    emit field->editingFinished();
    QTest::qWait(1500); // past the pause between two things said
    QCOMPARE(heard(), QStringList{expected});
    QVERIFY(window.findChild<QLabel *>("lblProfile")->accessibleDescription().contains("C0FFEE01"));
}

// Each tile counts its socket's shift; three failed modules in a row mark it for the
// operator, said once, and a verified module clears the mark.
void TestStation::aSocketWhoseFailuresStandOutIsMarked()
{
    TTile tile("COM3", "FT232R");
    QStringList said;
    connect(&tile, &TTile::Finished, this, [&](const QString &spoken) { said << spoken; });
    line::TPortNews news;
    news.Port = "COM3";
    const auto finish = [&](line::TPortState state, int nodeId) {
        news.State = line::TPortState::Writing;
        news.NodeId = std::uint16_t(nodeId);
        tile.Show(news);
        news.State = state;
        news.Detail = state == line::TPortState::Failed ? "the module refused the write" : "";
        tile.Show(news);
    };
    finish(line::TPortState::Verified, 0x100);
    finish(line::TPortState::Failed, 0x101);
    finish(line::TPortState::Already, 0x102); // no write tried: neither counts nor breaks a row
    finish(line::TPortState::Failed, 0x103);
    QVERIFY(!tile.FailingRepeatedly());
    finish(line::TPortState::Failed, 0x104);
    QVERIFY(tile.FailingRepeatedly());
    QCOMPARE(tile.CountsText(), QString("1 verified \u00b7 3 failed"));
    QVERIFY2(tile.StateText().endsWith("Check this socket: 3 failures in a row"),
             qPrintable(tile.StateText()));
    QVERIFY2(said.last().endsWith("Check this socket: 3 failures in a row"),
             qPrintable(said.last()));
    QCOMPARE(said.filter("Check this socket").size(), 1);
    finish(line::TPortState::Verified, 0x105);
    QVERIFY(!tile.FailingRepeatedly());
    QVERIFY(!tile.StateText().contains("Check this socket"));
    QCOMPARE(tile.CountsText(), QString("2 verified \u00b7 3 failed"));
}

void TestStation::newsThatCameTogetherIsToldInCOMOrder_data()
{
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("sockets") << QStringList{"COM10: Verified 0102.", "COM2: Failed 0101.",
                                            "COM9: Verified 0100."}
                             << QStringList{"COM2: Failed 0101.", "COM9: Verified 0100.",
                                            "COM10: Verified 0102."};
    QTest::newRow("the run's own news keeps its place")
        << QStringList{"Started.",
                       "COM3: Verified 0100.",
                       "COM1: Verified 0101.",
                       "Stopping: each module in hand is finished first.",
                       "COM4: Verified 0102.",
                       "COM2: adapter unplugged.",
                       "Stopped. Journal closed."}
        << QStringList{"Started.",
                       "COM1: Verified 0101.",
                       "COM3: Verified 0100.",
                       "Stopping: each module in hand is finished first.",
                       "COM2: adapter unplugged.",
                       "COM4: Verified 0102.",
                       "Stopped. Journal closed."};
    QTest::newRow("one socket twice, in the order it happened")
        << QStringList{"COM5: adapter unplugged.", "COM1: Verified 0100.",
                       "COM5: adapter plugged in again."}
        << QStringList{"COM1: Verified 0100.", "COM5: adapter unplugged.",
                       "COM5: adapter plugged in again."};
}

void TestStation::newsThatCameTogetherIsToldInCOMOrder()
{
    QFETCH(QStringList, said);
    QFETCH(QStringList, told);
    QCOMPARE(InTellingOrder(said), told);
}

void TestStation::theNodeIdReadsFromADistance_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("atLeast"); // the NODE ID's size against body text
    QTest::addColumn<QString>("detail");
    QTest::newRow("room") << QSize(300, 180) << 3.0 << QString();
    QTest::newRow("room, a long failure")
        << QSize(300, 180) << 3.0 << "the module refused: it answered \"ER\"";
    QTest::newRow("the smallest tile") << TTile::kMinimumSize << 2.0 << QString();
    QTest::newRow("the smallest tile, a long failure")
        << TTile::kMinimumSize << 2.0
        << "read-back differs: Channel 21 written, 20 read; NET ID 0102ABCD written, 00000000 "
           "read";
}

// The NODE ID three times body text where the tile has room, never under twice, and never
// cut; the other words shrink first, and all of them stay inside the tile.
void TestStation::theNodeIdReadsFromADistance()
{
    QFETCH(QSize, size);
    QFETCH(double, atLeast);
    QFETCH(QString, detail);
    QWidget window;
    TTile tile("COM12", "FT232R USB UART (A10K3XYZ) on a hub with a long name", &window);
    line::TPortNews news;
    news.Port = "COM12";
    news.State = detail.isEmpty() ? line::TPortState::Verified : line::TPortState::Failed;
    news.NodeId = 0xB0DE;
    news.Detail = detail;
    tile.Show(news);
    tile.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto *nodeId = tile.findChild<QLabel *>("lblNodeId");
    QVERIFY(nodeId);
    QCOMPARE(nodeId->text(), QString("B0DE"));
    QVERIFY2(nodeId->font().pointSizeF() >= atLeast * tile.font().pointSizeF() - 0.01,
             qPrintable(QString::number(nodeId->font().pointSizeF() / tile.font().pointSizeF())));
    QVERIFY(QFontMetrics(nodeId->font()).horizontalAdvance(nodeId->text()) <= nodeId->width());
    QVERIFY(tile.StateText().contains("B0DE")); // heard whole
    const QRect inside = tile.rect().adjusted(2, 2, -2, -2);
    for (const QWidget *part : tile.findChildren<QWidget *>()) {
        if (part->isVisible())
            QVERIFY2(inside.contains(part->geometry()),
                     qPrintable(part->objectName() + " " + part->metaObject()->className()));
    }
    const auto *state = tile.findChild<QLabel *>("lblState");
    QVERIFY(state->heightForWidth(state->width()) <= state->height());
}

void TestStation::aSocketKeepsTheNameTheBenchGivesIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept"); // the name the socket has after
    QTest::newRow("a fixture's mark") << "  B-2 "
                                      << "B-2";
    QTest::newRow("UTF-8") << "Bänk 2 · links"
                           << "Bänk 2 · links";
    QTest::newRow("too long: refused, nothing changes") << QString(17, u'x') << QString();
    QTest::newRow("a control character: refused") << QString("B-2\x07") << QString();
}

// F2 on a tile names its socket: the name is on the tile, in its accessible name and in what
// is said of its modules, and a window opened later finds it with the COM number.
void TestStation::aSocketKeepsTheNameTheBenchGivesIt()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    TSimFixture sim;
    sim.Start(2);
    QTemporaryDir work;
    const TStationArguments arguments{WriteKeyedProfile(work.path()),
                                      work.filePath("journal.db"),
                                      "bench-1",
                                      "0100",
                                      {"COM2"},
                                      {}};
    {
        TfrmStation window(arguments);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM2") != nullptr, 10000);
        window.Tile("COM2")->setFocus();
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QInputDialog *>(QApplication::activeModalWidget()));
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            dialog->setTextValue(typed);
            dialog->accept();
        });
        QTest::keyClick(window.Tile("COM2"), Qt::Key_F2);
        QCOMPARE(window.Tile("COM2")->SocketName(), kept);
        if (!kept.isEmpty()) {
            QVERIFY(window.Tile("COM2")->accessibleName().startsWith("COM2 \u00b7 " + kept +
                                                                     " \u00b7"));
            window.StartClick();
            QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM2")->StateText().startsWith("Verified"),
                                     30000);
            const auto heard = [&] {
                QStringList said;
                for (const QLabel *news : window.findChildren<QLabel *>("lblNews"))
                    said << news->accessibleName();
                return said.join(' ');
            };
            QTRY_VERIFY2(heard().contains("COM2, " + kept + ": Verified 0100"),
                         qPrintable(heard()));
            QVERIFY(StoppedAfterStop(window));
            // The module's passport names the socket, and who ran the shift.
            QString error;
            line::TJournalFault fault = line::TJournalFault::None;
            const auto journal = line::TJournal::OpenToRead(arguments.Journal, error, fault);
            QVERIFY2(journal, qPrintable(error));
            const QJsonObject passport =
                QJsonDocument::fromJson(journal->Passport(0x100, true, error, fault).toUtf8())
                    .object()
                    .value("passport")
                    .toObject();
            QCOMPARE(passport.value("socket").toString(), kept);
            QCOMPARE(passport.value("operator").toString(), line::LoginName());
            QVERIFY(!QJsonDocument(passport).toJson().contains(QByteArray(kKeyHex).toLower()));
        }
    }
    TfrmStation again(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(again.Tile("COM2") != nullptr, 10000);
    QCOMPARE(again.Tile("COM2")->SocketName(), kept);
}

namespace {

// What the station kept in the journal of its set-up: "event profile_before profile_after".
QStringList StationEvents(const QString &journal)
{
    QStringList events;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "events");
        database.setDatabaseName(journal);
        database.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (database.open()) {
            QSqlQuery query(database);
            query.exec(
                "SELECT event, profile_before, profile_after FROM station_events ORDER BY id");
            while (query.next())
                events << QStringLiteral("%1 %2 %3")
                              .arg(query.value(0).toString(), query.value(1).toString().left(8),
                                   query.value(2).toString().left(8));
        }
    }
    QSqlDatabase::removeDatabase("events");
    return events;
}

// Answers the password dialog that is about to open with `password`.
void AnswerPasswordDialog(QObject *context, const QString &password)
{
    QTimer::singleShot(0, context, [password] {
        QTRY_VERIFY(qobject_cast<QInputDialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        dialog->setTextValue(password);
        dialog->accept();
    });
}

} // namespace

// Locked at Start: after Stop no control that changes what is written or where it is kept
// can be reached (the widget tree walked), the sockets used stay as they are, a restart keeps
// the lock; a wrong password is refused and kept in the journal, the right one unlocks, kept
// with the profile's digest.
void TestStation::aLockedSetupTakesNoChange()
{
    TSimFixture sim;
    sim.Start(1);
    QTemporaryDir work;
    const QString journal = work.filePath("journal.db");
    const TStationArguments arguments{
        WriteKeyedProfile(work.path()), journal, "bench-1", "0100", {"COM1"}, {}};
    {
        QSettings settings("Quorvane", "quorvane-station");
        SetLockPassword(settings, "engineer at the bench");
        QVERIFY(!settings.allKeys().join(' ').contains("engineer"));
        for (const QString &key : settings.allKeys())
            QVERIFY(!settings.value(key).toString().contains("engineer"));
    }
    const QString digest = QString::fromLatin1(
        line::ProfileDigest(*line::LoadProfile(arguments.Profile).Profile).left(8));
    {
        TfrmStation window(arguments);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
        window.findChild<QCheckBox *>("chkLock")->setChecked(true);
        window.StartClick();
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified"), 30000);
        QVERIFY(StoppedAfterStop(window));

        const QSet<QString> stillThere{"btnStart", "btnStop", "btnUnlock", "btnLabelsAgain"};
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            const bool input = qobject_cast<QAbstractButton *>(widget) ||
                               qobject_cast<QLineEdit *>(widget) ||
                               qobject_cast<QComboBox *>(widget);
            if (input && widget->isVisibleTo(&window) && widget->isEnabled())
                QVERIFY2(
                    stillThere.contains(widget->objectName()),
                    qPrintable(widget->objectName() + " " + widget->metaObject()->className()));
        }
        QTest::keyClick(window.Tile("COM1"), Qt::Key_Space);
        QVERIFY(window.Tile("COM1")->Used());
        QTest::keyClick(window.Tile("COM1"), Qt::Key_F2);
        QVERIFY(!QApplication::activeModalWidget()); // no name asked
        QVERIFY(window.findChild<QLabel *>("lblShift")->text().contains("set-up locked"));
    }
    {
        // Started again with another journal: the lock and the journal it locked stand.
        TStationArguments other = arguments;
        other.Journal = work.filePath("other.db");
        TfrmStation window(other);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!window.findChild<QWidget *>("scrSetup")->isVisible());
        QCOMPARE(window.findChild<QLineEdit *>("edtJournal")->text(), journal);

        AnswerPasswordDialog(this, "a guess");
        window.findChild<QPushButton *>("btnUnlock")->click();
        QVERIFY(!window.findChild<QWidget *>("scrSetup")->isVisible());
        AnswerPasswordDialog(this, "engineer at the bench");
        window.findChild<QPushButton *>("btnUnlock")->click();
        QTRY_VERIFY(window.findChild<QWidget *>("scrSetup")->isVisible());
        QVERIFY(!window.findChild<QPushButton *>("btnUnlock")->isVisible());
    }
    QTRY_COMPARE(StationEvents(journal), (QStringList{"locked " + digest + " " + digest,
                                                      "unlock refused " + digest + " " + digest,
                                                      "unlocked " + digest + " " + digest}));
}

// F3 on a tile shows its last module's record from the journal (its passport, no key);
// Ctrl+P makes its label again, the same text and the same QR code as the first.
void TestStation::aTilesModuleHasItsRecordAndItsLabelAgain()
{
    if (const QString missing = MissingLabelTool(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    TSimFixture sim;
    sim.Start(1);
    QTemporaryDir work;
    const QString labels = work.filePath("labels");
    TfrmStation window({WriteKeyedProfile(work.path()),
                        work.filePath("journal.db"),
                        "bench-1",
                        "0100",
                        {"COM1"},
                        labels});
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1") != nullptr, 10000);
    window.StartClick();
    QTRY_VERIFY_WITH_TIMEOUT(window.Tile("COM1")->StateText().startsWith("Verified 0100"), 30000);
    const QString pdf = QDir(labels).filePath("NODE-0100.pdf");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pdf), 10000);
    const QString firstCode = DecodedLabel(pdf, work.path());
    const QString firstText = OutputOf("pdftotext", {pdf, "-"});
    QVERIFY(!firstCode.isEmpty());
    QVERIFY(StoppedAfterStop(window));
    QVERIFY(QFile::remove(pdf));
    QTest::keyClick(window.Tile("COM1"), Qt::Key_P, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pdf), 10000);
    QCOMPARE(DecodedLabel(pdf, work.path()), firstCode);
    QCOMPARE(OutputOf("pdftotext", {pdf, "-"}), firstText);

    // The dialog opens once the journal is read, in its own loop: read and closed from a
    // timer that looks for it.
    QString record;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->findChild<QPlainTextEdit *>("edtRecord"))
            return;
        record = dialog->findChild<QPlainTextEdit *>("edtRecord")->toPlainText();
        dialog->close();
    });
    look.start(50);
    QTest::keyClick(window.Tile("COM1"), Qt::Key_F3);
    QTRY_VERIFY_WITH_TIMEOUT(!record.isEmpty(), 10000);
    for (const char *part : {"NODE ID 0100", "verified", "socket COM1", "written ", "read back "})
        QVERIFY2(record.contains(part), qPrintable(record));
    QVERIFY(!record.contains(kKeyHex, Qt::CaseInsensitive));
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
