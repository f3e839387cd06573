// The station as its operator meets it: the real quorvane-station on a desktop of its own
// with Orca running, driven by keys, simulated modules plugged and pulled on four adapters.
// Judged as assistive technology reads it (its objects through AT-SPI), as Orca speaks it,
// and by what reached the journal and the labels.

#include "Commands.h"
#include "OrcaSession.h"
#include "PostgresServer.h"
#include "Profile.h"
#include "SimFixture.h"
#include "StationFixture.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

constexpr int kSpeechMs = 15'000; // Orca on a loaded 2-core machine
constexpr int kModuleMs = 30'000; // a module found, claimed, written and verified

// An object as a screen reader reaches it.
struct TAccessible {
    int Depth = 0;
    QString Role;
    QString Name;
    QString Description;
    QRect Extents; // on the screen, when asked for
};

// The station's objects on screen, as AT-SPI gives them in the session `environment` names.
QList<TAccessible> ReadTree(const QProcessEnvironment &environment, bool extents = false)
{
    QProcess reader;
    reader.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral(QUORVANE_ATSPI_TREE)};
    if (extents)
        arguments << "--extents";
    reader.start("/usr/bin/python3", arguments << "quorvane-station"
                                               << "Quorvane Station");
    reader.waitForFinished(30000);
    QList<TAccessible> tree;
    for (const QString &line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
        const QStringList parts = line.split('\t');
        if (parts.size() < 4)
            continue;
        tree.append({parts[0].toInt(), parts[1], parts[2], parts[3], {}});
        if (parts.size() == 8)
            tree.last().Extents =
                QRect(parts[4].toInt(), parts[5].toInt(), parts[6].toInt(), parts[7].toInt());
    }
    return tree;
}

// For a failure's message: where each object stood.
QString TreeText(const QList<TAccessible> &tree)
{
    QStringList lines;
    for (const TAccessible &object : tree)
        lines << QStringLiteral("%1 %2 \"%3\" %4,%5 %6x%7")
                     .arg(QString(object.Depth, u' '), object.Role, object.Name.left(40))
                     .arg(object.Extents.x())
                     .arg(object.Extents.y())
                     .arg(object.Extents.width())
                     .arg(object.Extents.height());
    return lines.join('\n');
}

} // namespace

class TestStationEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void fourAdaptersReadAndHeard();
    void journalServerStoppedForAWhile();
    void eightModulesFinishingTogetherAreAllHeard();
    void aRefusalIsSaidOnceAndGoesWhenMended();
    void theOpenProfileDialogGivesTheKeyboardBack();
    void theShiftFitsTheScreen_data();
    void theShiftFitsTheScreen();

private:
    void StartStation(const QStringList &arguments);
    void StopStation();
    QList<TAccessible> Tree() const;
    // A tile's state as AT-SPI gives it: the description of the group named "COMn · …".
    std::optional<QString> TileState(const QString &port) const;
    // A pulled adapter's tile stays, saying so.
    bool Unplugged(const QString &port) const
    {
        return TileState(port).value_or(QString()).contains("Adapter unplugged");
    }
    QString JournalState() const;
    bool WaitForTile(const QString &port, const QString &start, int timeoutMs) const;
    bool Heard(qsizetype from, const QStringList &fragments) const;
    int TimesHeard(const QString &fragment) const;
    QString HeardSince(qsizetype from) const { return FOrca->Spoken().mid(from).join(" | "); }
    // Tab until Orca names the tile, then what it said on the way.
    QString TabToTile(const QString &port);

    std::optional<TOrcaSession> FOrca;
    QTemporaryDir FWork;
    TSimFixture FPorts;
    QProcess FStation;
};

void TestStationEndToEnd::initTestCase()
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import pyatspi"}) != 0)
        QSKIP("python3-pyatspi is not installed");
    FOrca.emplace();
    if (const QString reason = FOrca->Start(); !reason.isEmpty())
        QSKIP(qPrintable("Orca cannot run here: " + reason));
}

void TestStationEndToEnd::cleanupTestCase()
{
    if (FOrca)
        FOrca->KeepTranscript();
    StopStation();
    FOrca.reset();
}

void TestStationEndToEnd::cleanup()
{
    StopStation();
    FPorts.StopAll();
}

void TestStationEndToEnd::StartStation(const QStringList &arguments)
{
    QProcessEnvironment environment = FOrca->Environment();
    environment.insert("QUORVANE_PORT_DIR", FPorts.Folder());
    FStation.setProcessEnvironment(environment);
    FStation.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FStation.start(QStringLiteral(QUORVANE_STATION), arguments);
    QVERIFY(FStation.waitForStarted(5000));
    QVERIFY(FOrca->WaitForActiveWindow("Quorvane Station", 30'000));
}

void TestStationEndToEnd::StopStation()
{
    if (FStation.state() == QProcess::NotRunning)
        return;
    FStation.terminate();
    if (!FStation.waitForFinished(15000))
        FStation.kill();
    FStation.waitForFinished(5000);
}

QList<TAccessible> TestStationEndToEnd::Tree() const
{
    return ReadTree(FOrca->Environment());
}

std::optional<QString> TestStationEndToEnd::TileState(const QString &port) const
{
    for (const TAccessible &object : Tree()) {
        if (object.Name.startsWith(port + QStringLiteral(" \u00b7")) || object.Name == port)
            return object.Description;
    }
    return std::nullopt;
}

QString TestStationEndToEnd::JournalState() const
{
    for (const TAccessible &object : Tree()) {
        if (object.Role == "label" &&
            (object.Name.startsWith("Journal: ") || object.Name.startsWith("Stopped")))
            return object.Name;
    }
    return {};
}

bool TestStationEndToEnd::WaitForTile(const QString &port, const QString &start,
                                      int timeoutMs) const
{
    std::optional<QString> state;
    if (QTest::qWaitFor(
            [&] {
                state = TileState(port);
                return state && state->startsWith(start);
            },
            timeoutMs))
        return true;
    qWarning("%s: %s", qPrintable(port), state ? qPrintable(*state) : "no tile");
    return false;
}

bool TestStationEndToEnd::Heard(qsizetype from, const QStringList &fragments) const
{
    if (FOrca->WaitForFragments(from, fragments, kSpeechMs))
        return true;
    qWarning("Orca said: %s", qPrintable(HeardSince(from)));
    return false;
}

int TestStationEndToEnd::TimesHeard(const QString &fragment) const
{
    int times = 0;
    for (const QString &utterance : FOrca->Spoken())
        times += utterance.contains(fragment);
    return times;
}

QString TestStationEndToEnd::TabToTile(const QString &port)
{
    const qsizetype from = FOrca->Spoken().size();
    for (int stop = 0; stop < 40; ++stop) {
        const qsizetype before = FOrca->Spoken().size();
        FOrca->PressKey("Tab");
        (void)QTest::qWaitFor([&] { return FOrca->Spoken().size() > before + 1; }, 4000);
        QTest::qWait(300); // the rest of the stop's speech
        if (HeardSince(before).contains(port + QStringLiteral(" \u00b7")))
            return HeardSince(before);
    }
    qWarning("Orca said: %s", qPrintable(HeardSince(from)));
    return {};
}

// Two modules, one that refuses writes and a device that is not a module, the station
// started from a line's launcher and Alt+S: each tile's state, read through AT-SPI, says
// what to do; each finished module is heard once; a pulled adapter's tile says so and keeps
// its place until the adapter is back; the journal holds a claim per module written, and each label's QR code is a
// NODE ID the journal holds as verified.
void TestStationEndToEnd::fourAdaptersReadAndHeard()
{
    if (const QString missing = MissingLabelTool(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    FPorts.Start(1);
    FPorts.Start(2);
    FPorts.Start(3).SetFault(TFault::RefuseWrites);
    FPorts.Start(4).SetFault(TFault::Garbage);
    const QString profile = WriteKeyedProfile(FWork.path());
    const QString journal = FWork.filePath("journal.db");
    const QString labels = FWork.filePath("labels");
    QVERIFY(QDir(FWork.path()).mkpath("labels"));
    StartStation({profile, "--journal", journal, "--node-id", "0100", "--labels", labels});
    QVERIFY(WaitForTile("COM4", "Ready", 30000));

    qsizetype from = FOrca->Spoken().size();
    FOrca->PressKey("alt+s");
    QVERIFY(Heard(from, {"Started. Journal: connected, batch 1, from NODE ID 0100"}));
    QVERIFY(WaitForTile("COM1", "Verified 01", kModuleMs));
    QVERIFY(WaitForTile("COM2", "Verified 01", kModuleMs));
    QVERIFY(WaitForTile("COM3", "Failed 01", kModuleMs));
    QVERIFY(WaitForTile("COM4", "Trying again: not a module", kModuleMs));
    QVERIFY(TileState("COM1")->endsWith("take it out"));
    QVERIFY(Heard(from, {"COM1: Verified 01", "COM2: Verified 01", "COM3: Failed 01"}));

    // The operator takes the modules out: COM4's adapter is pulled, COM1 gets the next
    // module.
    FPorts.Stop(4);
    QVERIFY(QTest::qWaitFor([&] { return Unplugged("COM4"); }, 15000));
    FPorts.Stop(1);
    QVERIFY(QTest::qWaitFor([&] { return Unplugged("COM1"); }, 15000));
    FPorts.Start(1);
    QVERIFY(WaitForTile("COM1", "Verified 0103", kModuleMs));
    // Said within a second of the last news, then spoken when Orca gets to it.
    QVERIFY(QTest::qWaitFor([&] { return TimesHeard("COM1: Verified") >= 2; }, kSpeechMs));
    QCOMPARE(TimesHeard("COM1: Verified"), 2);
    QCOMPARE(TimesHeard("COM2: Verified"), 1); // once, though its module stays in

    // Reached by keys, a tile says where its module stands.
    const QString tile = TabToTile("COM2");
    QVERIFY2(tile.contains("Verified 01") && tile.contains("take it out"), qPrintable(tile));

    from = FOrca->Spoken().size();
    FOrca->PressKey("alt+t");
    QVERIFY(Heard(from, {"Stopped. Journal closed."}));
    StopStation();

    // The journal: a claim per module written, each with its result.
    const QString report = OutputOf(QStringLiteral(QUORVANE_CLI), {"journal", journal, "--json"});
    std::set<QString> verified;
    int refused = 0;
    for (const QString &line : report.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject module = QJsonDocument::fromJson(line.toUtf8()).object();
        if (module.value("result") == "verified")
            verified.insert(module.value("nodeId").toString());
        refused += module.value("result") == "refused";
    }
    QCOMPARE(verified.size(), std::size_t(3));
    QCOMPARE(refused, 1);

    std::set<QString> decoded;
    for (const QString &pdf : QDir(labels).entryList({"*.pdf"})) {
        const QString code = DecodedLabel(QDir(labels).filePath(pdf), FWork.path());
        QVERIFY2(!code.contains(kKeyHex, Qt::CaseInsensitive), qPrintable(pdf));
        decoded.insert(code.mid(8, 4));
    }
    QCOMPARE(decoded, verified);
}

// A station on the shared PostgreSQL journal whose server stops for a while: the journal's
// state says it waits, and since when, the module in hand is not written meanwhile, and once
// the server is back the same module is provisioned and recorded.
void TestStationEndToEnd::journalServerStoppedForAWhile()
{
    TPostgresServer server;
    if (const QString reason = server.Start(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString journal = server.CreateDatabase();
    QVERIFY(!journal.isEmpty());
    auto *module = &FPorts.Start(1);
    StartStation({WriteKeyedProfile(FWork.path()), "--journal", journal, "--node-id", "0100",
                  "--port", "COM1"});
    QVERIFY(WaitForTile("COM1", "Ready", 30000));
    qsizetype from = FOrca->Spoken().size();
    FOrca->PressKey("alt+s");
    QVERIFY(Heard(from, {"Started. Journal: connected"}));
    QVERIFY(WaitForTile("COM1", "Verified 0100", kModuleMs));

    server.Stop();
    FPorts.Stop(1);
    QVERIFY(QTest::qWaitFor([&] { return Unplugged("COM1"); }, 15000));
    from = FOrca->Spoken().size();
    module = &FPorts.Start(1);
    QString state;
    QVERIFY2(QTest::qWaitFor(
                 [&] { return (state = JournalState()).startsWith("Journal: waiting since"); },
                 kModuleMs),
             qPrintable(state));
    QVERIFY(Heard(from, {"Journal: waiting since"}));
    QVERIFY2(!state.contains("Ctrl+C"), qPrintable(state));
    QCOMPARE(CountRequests(*module, cmdWriteParams), 0); // nothing written without a claim

    QVERIFY(server.Run());
    QVERIFY(WaitForTile("COM1", "Verified 0101", 60000));
    QVERIFY(Heard(from, {"Journal: connected again", "COM1: Verified 0101"}));
    FOrca->PressKey("alt+t");
    QVERIFY(Heard(from, {"Stopped. Journal closed."}));
    StopStation();
    QString results;
    QVERIFY(server.Sql(journal.section('/', -1),
                       "SELECT string_agg(to_hex(node_id) || ' ' || result, ',' ORDER BY node_id) "
                       "FROM results",
                       &results));
    QCOMPARE(results, QString("100 verified,101 verified"));
}

namespace {

// An accessibility event as a screen reader receives it.
struct TEvent {
    QString Type;
    QString Role;
    QString Name;
    QString Description;
};

} // namespace

// Eight modules finishing in the same second: the window sends one accessibility event a
// tile state (as an AT-SPI listener counts them), none from the tiles' hidden parts, so that Orca
// hears all eight outcomes, once each and in COM order; an adapter pulled and plugged in again is
// heard once each way.
void TestStationEndToEnd::eightModulesFinishingTogetherAreAllHeard()
{
    for (int port = 1; port <= 8; ++port)
        FPorts.Start(port);
    StartStation({WriteKeyedProfile(FWork.path()), "--journal", FWork.filePath("eight.db"),
                  "--node-id", "0100"});
    QVERIFY(WaitForTile("COM8", "Ready", 30000));

    QProcess listener;
    listener.setProcessEnvironment(FOrca->Environment());
    listener.start("/usr/bin/python3", {QStringLiteral(QUORVANE_ATSPI_EVENTS), "120",
                                        "quorvane-station", "Quorvane Station"});
    QVERIFY(listener.waitForStarted(5000));
    QCOMPARE(FirstLine(listener, 20'000), QString("listening"));
    qsizetype from = FOrca->Spoken().size();
    FOrca->PressKey("alt+s");
    for (int port = 1; port <= 8; ++port)
        QVERIFY(WaitForTile(QStringLiteral("COM%1").arg(port), "Verified 01", kModuleMs));
    QVERIFY(Heard(from, {"COM1: Verified", "COM8: Verified"}));
    QTest::qWait(3000); // the rest of what was said
    listener.terminate();
    QVERIFY(listener.waitForFinished(10'000));

    QList<TEvent> events;
    for (const QString &line : QString::fromUtf8(listener.readAllStandardOutput()).split('\n')) {
        const QStringList parts = line.split('\t');
        if (parts.size() == 4)
            events.append({parts[0], parts[1], parts[2], parts[3]});
    }
    std::map<QString, QStringList> descriptionsOf; // each tile's, as they came
    for (const TEvent &event : events) {
        // A tile's parts are read as the tile: their texts are not news of their own.
        QVERIFY2(!(event.Role == "label" && (event.Name.isEmpty() || event.Name == "-")),
                 qPrintable(event.Type + " from a label hidden from screen readers"));
        if (event.Name.startsWith("COM") && event.Type.contains("accessible-description"))
            descriptionsOf[event.Name.section(' ', 0, 0)] << event.Description;
    }
    for (int port = 1; port <= 8; ++port) {
        const QString name = QStringLiteral("COM%1").arg(port);
        const QStringList &told = descriptionsOf[name];
        QVERIFY2(!told.isEmpty(), qPrintable(name));
        // Waiting, identified, claimed, writing, verified at most: one event each (a state
        // told twice would make eight or more).
        QVERIFY2(told.size() <= 5, qPrintable(name + ": " + told.join(" | ")));
        QCOMPARE(HeardSince(from).count(name + ": Verified"), 1);
    }
    const QString heard = HeardSince(from);
    qsizetype at = -1;
    for (int port = 1; port <= 8; ++port) {
        const qsizetype next = heard.indexOf(QStringLiteral("COM%1: Verified").arg(port));
        QVERIFY2(next > at, qPrintable(heard));
        at = next;
    }

    from = FOrca->Spoken().size();
    FPorts.Stop(8);
    QVERIFY(Heard(from, {"COM8: adapter unplugged"}));
    FPorts.Start(8);
    QVERIFY(Heard(from, {"COM8: adapter plugged in again"}));
    QVERIFY(WaitForTile("COM8", "Verified 01", kModuleMs));
    QCOMPARE(TimesHeard("COM8: adapter unplugged"), 1);
}

// A first NODE ID of five digits, Alt+S: the refusal is heard once, on the field that takes
// the focus; typed again, Start starts, and the field no longer carries it.
void TestStationEndToEnd::aRefusalIsSaidOnceAndGoesWhenMended()
{
    FPorts.Start(1);
    StartStation({WriteKeyedProfile(FWork.path()), "--journal", FWork.filePath("mended.db"),
                  "--node-id", "12345"});
    QVERIFY(WaitForTile("COM1", "Ready", 30000));
    const QString refusal = "The first NODE ID is 1 to 4 hex digits";
    qsizetype from = FOrca->Spoken().size();
    FOrca->PressKey("alt+s");
    QVERIFY(Heard(from, {"First NODE ID", refusal}));
    QTest::qWait(3000); // anything said again would be said by now
    QVERIFY2(HeardSince(from).count(refusal) == 1, qPrintable(HeardSince(from)));

    FOrca->PressKey("ctrl+a");
    for (const char *key : {"0", "1", "0", "0"})
        FOrca->PressKey(key);
    from = FOrca->Spoken().size();
    FOrca->PressKey("alt+s");
    QVERIFY(Heard(from, {"Started. Journal: connected, batch 1, from NODE ID 0100"}));
    FOrca->PressKey("alt+t");
    QVERIFY(Heard(from, {"Stopped. Journal closed."}));
    bool seen = false;
    for (const TAccessible &object : Tree()) {
        if (object.Name == "First NODE ID") {
            seen = true;
            QVERIFY2(!object.Description.contains(refusal), qPrintable(object.Description));
        }
    }
    QVERIFY(seen);
    QVERIFY2(!HeardSince(from).contains(refusal), qPrintable(HeardSince(from)));
}

// The Open-profile dialog, closed by Return twenty times: each time the station is the
// active window again and Orca says the button that opened it, which has the focus.
void TestStationEndToEnd::theOpenProfileDialogGivesTheKeyboardBack()
{
    const QString profile = WriteKeyedProfile(FWork.path());
    StartStation({profile, "--journal", FWork.filePath("dialog.db")});
    qsizetype from = FOrca->Spoken().size();
    FOrca->PressKey("Tab");
    QVERIFY(Heard(from, {"Open profile"}));
    for (int time = 1; time <= 20; ++time) {
        const QString which = QStringLiteral("time %1").arg(time);
        from = FOrca->Spoken().size();
        FOrca->PressKey("space");
        QVERIFY2(Heard(from, {"File name"}), qPrintable(which));
        from = FOrca->Spoken().size();
        FOrca->TypeText(QFileInfo(profile).fileName()); // it opens where the profile is
        FOrca->PressKey("Return");
        QVERIFY2(FOrca->WaitForActiveWindow("Quorvane Station", 15'000), qPrintable(which));
        QVERIFY2(Heard(from, {"Open profile"}), qPrintable(which));
    }
}

void TestStationEndToEnd::theShiftFitsTheScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<int>("adapters");
    QTest::newRow("bench PC 1280x800, 16 adapters") << "1280x800x24"
                                                    << "1" << 16;
    QTest::newRow("1366x768 at 1.5, 8 adapters") << "1366x768x24"
                                                 << "1.5" << 8;
    QTest::newRow("1366x768 at 2, 4 adapters") << "1366x768x24"
                                               << "2" << 4;
}

// The shift on the screens operators have: every tile whole on the screen with its state,
// without scrolling; the window no wider than the screen, a device that is no module and a
// module that refuses writes in it. Read where AT-SPI places each object.
void TestStationEndToEnd::theShiftFitsTheScreen()
{
    QFETCH(QString, screen);
    QFETCH(QString, scale);
    QFETCH(int, adapters);
    TOrcaSession session;
    if (const QString reason = session.Start(screen); !reason.isEmpty())
        QSKIP(qPrintable("Orca cannot run here: " + reason));
    TSimFixture ports;
    for (int port = 1; port <= adapters; ++port)
        ports.Start(port).SetFault(port == 3   ? TFault::RefuseWrites
                                   : port == 4 ? TFault::Garbage
                                               : TFault::None);
    QProcessEnvironment environment = session.Environment();
    environment.insert("QUORVANE_PORT_DIR", ports.Folder());
    environment.insert("QT_SCALE_FACTOR", scale);
    QProcess station;
    station.setProcessEnvironment(environment);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(QStringLiteral(QUORVANE_STATION),
                  {WriteKeyedProfile(FWork.path()), "--journal",
                   FWork.filePath(QStringLiteral("fit-%1.db").arg(QTest::currentDataTag())),
                   "--node-id", "0100", "--start"});
    QVERIFY(station.waitForStarted(5000));
    const auto finishStation = qScopeGuard([&] {
        station.terminate();
        if (!station.waitForFinished(15000))
            station.kill();
    });

    // AT-SPI places objects in the program's own pixels: the screen's, over the scale.
    const QRect onScreen(0, 0, int(std::ceil(screen.section('x', 0, 0).toInt() / scale.toDouble())),
                         int(std::ceil(screen.section('x', 1, 1).toInt() / scale.toDouble())));
    QList<TAccessible> tree;
    const auto tiles = [&] {
        QList<TAccessible> found;
        for (const TAccessible &object : tree) {
            if (object.Role == "panel" && object.Name.startsWith("COM"))
                found << object;
        }
        return found;
    };
    const auto settled = [&] {
        tree = ReadTree(environment, true);
        const QList<TAccessible> shown = tiles();
        return shown.size() == adapters &&
               std::all_of(shown.begin(), shown.end(), [](const TAccessible &tile) {
                   return tile.Description.startsWith("Verified") ||
                          tile.Description.startsWith("Failed") ||
                          tile.Description.startsWith("Trying again");
               });
    };
    QVERIFY2(QTest::qWaitFor(settled, kModuleMs), qPrintable(TreeText(tree)));
    QRect window;
    QRect viewport; // what holds the tiles' panel: where they can be seen without scrolling
    for (qsizetype at = 0; at < tree.size(); ++at) {
        if (tree[at].Depth == 1)
            window = tree[at].Extents;
        if (tree[at].Name != "Adapters")
            continue;
        for (qsizetype up = at - 1; up >= 0 && viewport.isNull(); --up) {
            if (tree[up].Depth == tree[at].Depth - 1)
                viewport = tree[up].Extents;
        }
    }
    QVERIFY2(window.width() <= onScreen.width() && !viewport.isNull(), qPrintable(TreeText(tree)));
    for (const TAccessible &tile : tiles()) {
        QVERIFY2(onScreen.contains(tile.Extents) && viewport.contains(tile.Extents),
                 qPrintable(tile.Name + " is not all on the screen:\n" + TreeText(tree)));
    }
}

QTEST_MAIN(TestStationEndToEnd)
#include "tst_station_e2e.moc"
