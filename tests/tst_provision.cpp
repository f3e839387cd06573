// The production line, with quorvane-cli against simulated modules: which port a module is
// on, audits that write nothing, and provisioning through a journal across several adapters,
// several processes and kill -9 at any moment, never repeating a NODE ID.

#include "CliRun.h"
#include "Commands.h"
#include "PostgresServer.h"
#include "SimFixture.h"
#include "TKVComm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

QString NodeIdOf(const sim::TSimulatedModule &module)
{
    return QString::fromStdString(BufToHex(module.Block().NodeID));
}

QStringList NodeIds(const QList<QJsonObject> &modules, const QString &result = {})
{
    QStringList ids;
    for (const QJsonObject &module : modules) {
        if (result.isEmpty() || module.value("result").toString() == result)
            ids << module.value("nodeId").toString();
    }
    return ids;
}

} // namespace

class TestProvision : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void portsAreListedAndProbedOnce();
    void silentPortsAreProbedTogether_data();
    void silentPortsAreProbedTogether();
    void aDeviceThatLeavesDuringTheProbe();
    void aCountEndsEveryPort_data();
    void aCountEndsEveryPort();
    void aPortBusyWhileWaitingIsTriedAgain_data();
    void aPortBusyWhileWaitingIsTriedAgain();
    void verifyComparesWithoutWriting_data();
    void verifyComparesWithoutWriting();
    void journalContinuesAfterItsHighestClaim_data();
    void journalContinuesAfterItsHighestClaim();
    void adaptersNeverShareANodeId_data();
    void adaptersNeverShareANodeId();
    void killedAndRestartedNeverRepeatsANodeId_data();
    void killedAndRestartedNeverRepeatsANodeId();
    void whatIsNoJournalIsRefused_data();
    void whatIsNoJournalIsRefused();
    void nodeIdOutsideTheRangeIsRefused();
    void replacedJournalStopsTheStation();
    void lockedJournalIsWaitedForAndCtrlCEndsTheWait();
    void claimsKeepTheirBatch();
    void stationsShareOnePostgresJournal();
    void addressOptionsAreOneSettingEach_data();
    void addressOptionsAreOneSettingEach();
    void stationNamesReachNoTerminalRaw();
    void aRefusedStationLeavesAnotherStationsJournal();
    void aVerifiedModuleIsRecordedBeforeItsLineIsPrinted_data();
    void aVerifiedModuleIsRecordedBeforeItsLineIsPrinted();
    void aSignalDuringTheWriteWaitsForItsRecord();
    void aTerminalReadsWordsAndAPipeReadsLines_data();
    void aTerminalReadsWordsAndAPipeReadsLines();
    void aStoppedTerminalHoldsNoSignal();
    void foreignTablesAreRefused_data();
    void foreignTablesAreRefused();
    void aStationRoleWithoutCreateClaims();
    void aLastingFaultMidRunEndsTheRun();
    void aVersion12JournalIsCarriedOver_data();
    void aVersion12JournalIsCarriedOver();
    void journalFaultsHaveTheirExitCodes_data();
    void journalFaultsHaveTheirExitCodes();
    void aHeldClaimLockIsWaitedForAndCtrlCEndsTheWait_data();
    void aHeldClaimLockIsWaitedForAndCtrlCEndsTheWait();
    void aStoppedServerIsSaidAndCtrlCEndsTheWait_data();
    void aStoppedServerIsSaidAndCtrlCEndsTheWait();
    void readingAJournalLeavesItAsItIs();
    void aJournalHeldByAnotherIsNoBadInput();
    void postgresRestartWritesNoModuleWithoutAClaim_data();
    void postgresRestartWritesNoModuleWithoutAClaim();

private:
    QStringList Profile(const QJsonObject &changes = {});
    TRun Cli(const QStringList &arguments);
    // A module on COM1 provisioned as 0100 into `journal`, made there if need be.
    TRun OneModuleInto(const QString &journal);
    void StartCli(QProcess &process, const QStringList &arguments);
    // The journal of this row's backend: a new SQLite file or a new PostgreSQL database.
    QString Journal();
    void AddBackendRows(const char *name);
    // A table of the column "backend" alone, one row for each.
    void OneRowPerBackend();
    // What the journal records, as quorvane-cli journal prints it.
    // While a station may still be making the journal, one not there yet is no failure.
    enum class TJournalRead { Required, MayBeMissing };
    QList<QJsonObject> JournalModules(TJournalRead read = TJournalRead::Required);
    int JournalBatches();

    std::unique_ptr<TSimFixture> FSim;
    TPostgresServer FPostgres;
    QString FPostgresMissing; // why no PostgreSQL rows can run, if so
    QString FJournal;
    QJsonObject FProfile;
};

void TestProvision::initTestCase()
{
    FPostgresMissing = FPostgres.Start();
}

void TestProvision::OneRowPerBackend()
{
    QTest::addColumn<QString>("backend");
    AddBackendRows("");
}

void TestProvision::AddBackendRows(const char *name)
{
    for (const char *backend : {"SQLite", "PostgreSQL"})
        QTest::addRow("%s%s%s", name, *name ? ", " : "", backend) << QString(backend);
}

QString TestProvision::Journal()
{
    if (!FJournal.isEmpty())
        return FJournal;
    const QString backend =
        QTest::currentDataTag() && QString(QTest::currentDataTag()).endsWith("PostgreSQL")
            ? QStringLiteral("PostgreSQL")
            : QStringLiteral("SQLite");
    if (backend == "SQLite")
        return FJournal = FSim->Folder() + "/journal.db";
    if (!FPostgresMissing.isEmpty())
        QTest::qSkip(qPrintable("no PostgreSQL server: " + FPostgresMissing), __FILE__, __LINE__);
    return FJournal = FPostgres.CreateDatabase();
}

QList<QJsonObject> TestProvision::JournalModules(TJournalRead read)
{
    const TRun run = Cli({"journal", Journal(), "--json"});
    // A journal that cannot be read is a failure, not an empty record.
    if (run.Exit != 0 && read == TJournalRead::Required)
        QTest::qFail(("the journal cannot be read: " + run.Err).constData(), __FILE__, __LINE__);
    QList<QJsonObject> modules;
    for (const QByteArray &line : run.Out.split('\n')) {
        if (!line.isEmpty())
            modules << QJsonDocument::fromJson(line).object();
    }
    return modules;
}

int TestProvision::JournalBatches()
{
    const QByteArray summary = Cli({"journal", Journal()}).Out;
    const qsizetype at = summary.indexOf("Batches: ");
    return at < 0 ? 0 : summary.mid(at + 9, summary.indexOf('\n', at) - at - 9).toInt();
}

void TestProvision::init()
{
    FJournal.clear();
    FSim = std::make_unique<TSimFixture>();
    FSim->Start(30);
    const TRun read = Cli({"--port", "COM30", "read", "--json", "--show-key"});
    QCOMPARE(read.Exit, 0);
    FProfile = QJsonDocument::fromJson(read.Out).object();
    FSim->StopAll();
}

void TestProvision::cleanup()
{
    FSim.reset();
}

// The path of a profile file: the defaults with these changes.
QStringList TestProvision::Profile(const QJsonObject &changes)
{
    return {WriteProfileWith(FSim->Folder(), FProfile, changes)};
}

TRun TestProvision::Cli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_CLI), arguments);
    return Finish(process, 60000);
}

TRun TestProvision::OneModuleInto(const QString &journal)
{
    FSim->Start(1);
    return Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
               QStringList{"--journal", journal, "--node-id", "0100", "--count", "1"});
}

void TestProvision::StartCli(QProcess &process, const QStringList &arguments)
{
    process.start(QStringLiteral(QUORVANE_CLI), arguments);
    QVERIFY(process.waitForStarted());
}

void TestProvision::portsAreListedAndProbedOnce()
{
    auto &answering = FSim->Start(1);
    auto &silent = FSim->Start(2);
    silent.SetFault(TFault::Silent);
    auto &held = FSim->Start(3);
    TKVComm holder; // another program has COM3
    QVERIFY(holder.OpenPort(3));
    auto &talker = FSim->Start(4);
    talker.SetRawReply("\r\n");
    QVERIFY(QFile::link(answering.DevicePath().c_str(), FSim->PortPath(5))); // a second name
    QVERIFY(QFile::link(FSim->Folder() + "/gone", FSim->PortPath(6)));
    QFile file(FSim->PortPath(7));
    QVERIFY(file.open(QIODevice::WriteOnly));

    const TRun run = Cli({"ports", "--probe", "--json"});
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &port : QJsonDocument::fromJson(run.Out).array())
        byName.insert(port.toObject().value("name").toString(), port.toObject());
    QCOMPARE(byName.value("COM1").value("probe").toString(), "module");
    QCOMPARE(byName.value("COM1").value("model").toString(), "QRF433");
    QCOMPARE(byName.value("COM2").value("probe").toString(), "no answer");
    QCOMPARE(byName.value("COM3").value("probe").toString(), "busy");
    QCOMPARE(byName.value("COM1").value("device").toString(), FSim->PortPath(1));
    QCOMPARE(byName.value("COM4").value("probe").toString(), "answers, but not as a module");
    QCOMPARE(byName.value("COM5").value("probe").toString(), "module");
    QCOMPARE(byName.value("COM6").value("description").toString(),
             QStringLiteral("link to %1/gone, which does not exist").arg(FSim->Folder()));
    QCOMPARE(byName.value("COM7").value("description").toString(),
             "a file, not a link to a device");

    // One identify each, COM1 and COM5 being one device, and nothing at all for the port
    // another program holds.
    QCOMPARE(answering.Requests().size(), std::size_t(1));
    QCOMPARE(CountRequests(answering, cmdIdentify), 1);
    QCOMPARE(silent.Requests().size(), std::size_t(1));
    QVERIFY(held.Requests().empty());
    QVERIFY(holder.IsOpen());
}

// 30 ports that do not answer cost one wait, not 30 one after another (about 15.5 s); under
// a low open-file limit they are probed in batches that fit.
void TestProvision::silentPortsAreProbedTogether_data()
{
    QTest::addColumn<int>("openFileLimit");
    QTest::newRow("the machine's open-file limit") << 0;
    QTest::newRow("an open-file limit of 96") << 96;
}

void TestProvision::silentPortsAreProbedTogether()
{
    QFETCH(int, openFileLimit);
    for (int port = 1; port <= 30; ++port)
        FSim->Start(port).SetFault(TFault::Silent);
    QElapsedTimer elapsed;
    elapsed.start();
    const QString limit =
        openFileLimit == 0 ? QString() : QStringLiteral("ulimit -n %1 && ").arg(openFileLimit);
    QProcess probe;
    probe.start("sh", {"-c", limit + "exec \"$0\" ports --probe", QStringLiteral(QUORVANE_CLI)});
    const TRun run = Finish(probe, 60000);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    if (openFileLimit == 0)
        QVERIFY2(elapsed.elapsed() < 8000, qPrintable(QString::number(elapsed.elapsed())));
    for (int port = 1; port <= 30; ++port) {
        const QByteArray name = "COM" + QByteArray::number(port) + ' ';
        const qsizetype line = run.Out.indexOf(name);
        QVERIFY(line >= 0);
        QVERIFY(run.Out.mid(line, run.Out.indexOf('\n', line) - line).endsWith("no answer"));
    }
}

// An adapter pulled out while it is probed: its own outcome, the others' unharmed.
void TestProvision::aDeviceThatLeavesDuringTheProbe()
{
    FSim->Start(1);
    auto &leaving = FSim->Start(2);
    leaving.HangUpOnNextRequest(0);
    std::jthread unplug([&leaving](const std::stop_token &stop) {
        while (!stop.stop_requested() && !leaving.HungUp())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        leaving.Stop(); // its link goes with it
    });
    const TRun run = Cli({"ports", "--probe"});
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QVERIFY2(run.Out.contains("COM1 ") && run.Out.contains("QRF433 V1.0"), run.Out.constData());
    QVERIFY2(run.Out.contains("COM2 "), run.Out.constData());
}

// --count ends the run once that many modules are verified, on every port, whether or not
// the others ever found a module.
void TestProvision::aCountEndsEveryPort_data()
{
    QTest::addColumn<QString>("others");
    QTest::newRow("a second port without a module") << "silent";
    QTest::newRow("a second port without an adapter") << "missing";
    QTest::newRow("two more ports without a module") << "two silent";
}

void TestProvision::aCountEndsEveryPort()
{
    QFETCH(QString, others);
    auto &module = FSim->Start(1);
    QStringList ports{"--port", "COM1", "--port", "COM2"};
    if (others != "missing")
        FSim->Start(2).SetFault(TFault::Silent);
    if (others == "two silent") {
        FSim->Start(3).SetFault(TFault::Silent);
        ports << "--port" << "COM3";
    }
    const TRun run = Cli(ports + QStringList{"provision"} + Profile() +
                         QStringList{"--node-id", "0100", "--count", "1"});
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QCOMPARE(run.Out.count(R"("result":"verified")"), 1);
    QCOMPARE(NodeIdOf(module), "0100");
}

// Another program (a probe from a second terminal) that takes the port while the run waits
// for a module is waited out; one that holds it when the run starts is an error.
void TestProvision::aPortBusyWhileWaitingIsTriedAgain_data()
{
    QTest::addColumn<bool>("busyAtStart");
    QTest::newRow("busy while waiting for a module") << false;
    QTest::newRow("busy when the run starts") << true;
}

void TestProvision::aPortBusyWhileWaitingIsTriedAgain()
{
    QFETCH(bool, busyAtStart);
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Silent); // no module answers yet
    TKVComm holder;
    if (busyAtStart)
        QVERIFY(holder.OpenPort(1));
    QProcess provision;
    StartCli(provision, QStringList{"--port", "COM1", "provision"} + Profile() +
                            QStringList{"--node-id", "0100", "--count", "1"});
    if (busyAtStart) {
        const TRun run = Finish(provision, 10000);
        QCOMPARE(run.Exit, 3);
        QVERIFY2(run.Err.contains("held by another program"), run.Err.constData());
        QVERIFY(module.Requests().empty());
        return;
    }
    // Taken between two of the run's attempts, held for a while, given back.
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdIdentify) >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(holder.OpenPort(1), 10000);
    QTest::qWait(1500);
    QCOMPARE(provision.state(), QProcess::Running);
    holder.ClosePort();
    module.SetFault(TFault::None);
    const TRun run = Finish(provision, 20000);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QCOMPARE(NodeIdOf(module), "0100");
}

void TestProvision::verifyComparesWithoutWriting_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<bool>("showKey");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("said");
    const QString key(32, u'1');
    QTest::newRow("equal") << QJsonObject{} << false << 0 << "";
    QTest::newRow("power") << QJsonObject{{"Power", "5"}} << false << 6
                           << R"(Power: module "7", profile "5")";
    QTest::newRow("LBT") << QJsonObject{{"Lbt", true}} << false << 6
                         << "Lbt: module false, profile true";
    QTest::newRow("key, masked") << QJsonObject{{"Key", key}} << false << 6 << "Key: differs\n";
    QTest::newRow("key, shown")
        << QJsonObject{{"Key", key}} << true << 6
        << QStringLiteral(R"(Key: module "%1", profile "%2")").arg(QString(32, u'0'), key);
}

void TestProvision::verifyComparesWithoutWriting()
{
    QFETCH(QJsonObject, changes);
    QFETCH(bool, showKey);
    QFETCH(int, exit);
    QFETCH(QString, said);
    auto &module = FSim->Start(1);
    QStringList arguments = QStringList{"--port", "COM1", "verify"} + Profile(changes);
    if (showKey)
        arguments << "--show-key";
    const TRun run = Cli(arguments);
    QVERIFY2(run.Exit == exit, run.Err.constData());
    // Nothing said means nothing printed: a module equal to its profile prints no line.
    if (said.isEmpty())
        QVERIFY2(run.Out.isEmpty(), run.Out.constData());
    else
        QVERIFY2(QString::fromUtf8(run.Out).contains(said), run.Out.constData());
    QCOMPARE(CountRequests(module, cmdWriteParams) + CountRequests(module, cmdWriteLbt) +
                 CountRequests(module, cmdDefaultParams),
             0);
}

void TestProvision::journalContinuesAfterItsHighestClaim_data()
{
    OneRowPerBackend();
}

void TestProvision::journalContinuesAfterItsHighestClaim()
{
    if (Journal().isEmpty())
        return; // skipped

    const QStringList profile = Profile();
    const auto provisionOne = [&](const QStringList &options) {
        auto &module = FSim->Start(1);
        const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + profile +
                             QStringList{"--journal", Journal(), "--count", "1"} + options);
        return std::pair(run, NodeIdOf(module));
    };
    auto [first, firstId] = provisionOne({"--node-id", "0100"});
    QVERIFY2(first.Exit == 0, first.Err.constData());
    QCOMPARE(firstId, "0100");
    auto [second, secondId] = provisionOne({}); // no --node-id: after the journal's highest
    QVERIFY2(second.Exit == 0, second.Err.constData());
    QCOMPARE(secondId, "0101");

    auto [claimed, claimedId] = provisionOne({"--node-id", "0101"});
    QCOMPARE(claimed.Exit, 2);
    QVERIFY(claimed.Err.contains("claimed"));
    QCOMPARE(claimedId, "0000"); // nothing written

    const QStringList other = Profile({{"Channel", "07"}});
    const TRun refused = Cli(QStringList{"--port", "COM1", "provision"} + other +
                             QStringList{"--journal", Journal(), "--count", "1"});
    QCOMPARE(refused.Exit, 2);
    QVERIFY(refused.Err.contains("--new-batch"));
    auto &module = FSim->Start(1);
    const TRun batch = Cli(QStringList{"--port", "COM1", "provision"} + other +
                           QStringList{"--journal", Journal(), "--count", "1", "--new-batch"});
    QVERIFY2(batch.Exit == 0, batch.Err.constData());
    QCOMPARE(NodeIdOf(module), "0102");
    QCOMPARE(module.Block().Channel, std::uint8_t(7));

    QCOMPARE(NodeIds(JournalModules()), (QStringList{"0100", "0101", "0102"}));
    QCOMPARE(NodeIds(JournalModules(), "verified"), (QStringList{"0100", "0101", "0102"}));
    QCOMPARE(JournalBatches(), 2);
}

void TestProvision::adaptersNeverShareANodeId_data()
{
    QTest::addColumn<bool>("oneProcess");
    QTest::addColumn<QString>("backend");
    for (const char *backend : {"SQLite", "PostgreSQL"}) {
        QTest::addRow("one process, two --port, %s", backend) << true << QString(backend);
        QTest::addRow("two processes, one journal, %s", backend) << false << QString(backend);
    }
}

void TestProvision::adaptersNeverShareANodeId()
{
    QFETCH(bool, oneProcess);
    if (Journal().isEmpty())
        return; // skipped
    std::array<sim::TSimulatedModule *, 2> modules{&FSim->Start(1), &FSim->Start(2)};
    const QStringList profile = Profile();
    const QStringList journal{"--journal", Journal(), "--node-id", "0200"};
    QList<std::shared_ptr<QProcess>> processes;
    const auto start = [&](const QStringList &ports, const QString &count) {
        processes << std::make_shared<QProcess>();
        StartCli(*processes.last(), ports + QStringList{"provision"} + profile + journal +
                                        QStringList{"--count", count});
    };
    if (oneProcess) {
        start({"--port", "COM1", "--port", "COM2"}, "2");
    } else {
        start({"--port", "COM1"}, "1");
        start({"--port", "COM2"}, "1");
    }
    // Two processes given one --node-id: the later may find it claimed and be refused, as
    // the README says; what never happens is one ID on two modules.
    QByteArray out;
    int refused = 0;
    for (const auto &process : processes) {
        QVERIFY(process->waitForFinished(30000));
        const QByteArray said = process->readAllStandardError();
        const bool wasRefused = !oneProcess && process->exitCode() == 2 && said.contains("are claimed");
        QVERIFY2(process->exitCode() == 0 || wasRefused, said.constData());
        refused += wasRefused;
        out += process->readAllStandardOutput();
    }
    QSet<QString> written;
    for (const auto *module : modules) {
        if (CountRequests(*module, cmdWriteParams) > 0)
            written << NodeIdOf(*module);
    }
    QCOMPARE(written.size(), 2 - refused);
    QVERIFY(written.contains("0200") && written.size() <= 2);
    QVERIFY((written - QSet<QString>{"0200", "0201"}).isEmpty());
    QCOMPARE(NodeIds(JournalModules()).size(), 2 - refused);
}

void TestProvision::killedAndRestartedNeverRepeatsANodeId_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QString>("backend");
    for (const char *backend : {"SQLite", "PostgreSQL"}) {
        for (const char *moment : {"idle", "claim", "write", "read-back"})
            QTest::addRow("%s, %s", moment, backend) << QString(moment) << QString(backend);
    }
    // Inside the claim's transaction, waiting for the claims' lock another session holds.
    QTest::addRow("claim transaction open, PostgreSQL") << "transaction" << "PostgreSQL";
}

// kill -9 at the moment, then a new module and a restart on the same journal.
void TestProvision::killedAndRestartedNeverRepeatsANodeId()
{
    QFETCH(QString, moment);
    if (Journal().isEmpty())
        return; // skipped
    const QStringList arguments = QStringList{"--port", "COM1", "provision"} + Profile() +
                                  QStringList{"--journal", Journal(), "--node-id", "0010"};
    QProcess first;
    sim::TSimulatedModule *module = nullptr;
    if (moment != "idle") {
        module = &FSim->Start(1);
        module->SetFault(TFault::Delay, 150); // room to be killed inside each step
    }
    QProcess holder;
    if (moment == "transaction") {
        FSim->Start(2);
        const TRun made = Cli(QStringList{"--port", "COM2", "provision"} + Profile() +
                              QStringList{"--journal", Journal(), "--node-id", "0010", "--count",
                                          "1"}); // the journal made, and one module in it
        QVERIFY2(made.Exit == 0, made.Err.constData());
        FPostgres.StartSession(holder, Journal().section('/', -1));
        holder.write("SELECT pg_advisory_lock(1364610634);\n");
    }
    StartCli(first, moment == "transaction" ? arguments.mid(0, arguments.size() - 2) : arguments);
    if (moment == "transaction") {
        QString waiting;
        QTRY_VERIFY_WITH_TIMEOUT(FPostgres.Sql(Journal().section('/', -1),
                                               "SELECT count(*) FROM pg_stat_activity WHERE "
                                               "wait_event_type = 'Lock' AND xact_start IS NOT NULL",
                                               &waiting) &&
                                     waiting.toInt() > 0,
                                 15000);
    }
    if (moment == "idle")
        QTRY_VERIFY_WITH_TIMEOUT(JournalBatches() > 0, 10000);
    if (moment == "claim")
        QTRY_VERIFY_WITH_TIMEOUT(!JournalModules(TJournalRead::MayBeMissing).isEmpty(), 10000);
    if (moment == "write")
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(*module, cmdWriteParams) == 1, 10000);
    if (moment == "read-back")
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(*module, cmdReadParams) == 1, 10000);
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    holder.closeWriteChannel(); // the lock let go
    holder.waitForFinished(10000);
    const QStringList claimedBefore = NodeIds(JournalModules());
    const QString heldBefore = module ? NodeIdOf(*module) : QString();

    auto &next = FSim->Start(1); // the next module takes the place
    const TRun restart = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                             QStringList{"--journal", Journal(), "--count", "1"});
    QVERIFY2(restart.Exit == 0, restart.Err.constData());
    QVERIFY2(!claimedBefore.contains(NodeIdOf(next)), qPrintable(NodeIdOf(next)));
    QVERIFY(NodeIdOf(next) != heldBefore);

    const QStringList claims = NodeIds(JournalModules());
    QCOMPARE(QSet<QString>(claims.begin(), claims.end()).size(), claims.size());
    const QStringList verified = NodeIds(JournalModules(), "verified");
    QCOMPARE(verified.count(NodeIdOf(next)), 1);
    QCOMPARE(QSet<QString>(verified.begin(), verified.end()).size(), verified.size());
}

void TestProvision::whatIsNoJournalIsRefused_data()
{
    QTest::addColumn<QString>("journal"); // FOLDER stands for the test's folder
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("a device") << "/dev/zero" << QStringList{"--node-id", "1"}
                              << "not a regular file";
    QTest::newRow("a FIFO") << "FOLDER/fifo" << QStringList{"--node-id", "1"}
                            << "not a regular file";
    QTest::newRow("an empty name") << "" << QStringList{"--node-id", "1"} << "--journal \"\"";
    QTest::newRow("a profile") << "PROFILE" << QStringList{"--node-id", "1"} << "not a journal";
    QTest::newRow("a new journal without a first ID")
        << "FOLDER/new.db" << QStringList{} << "needs --node-id";
    QTest::newRow("a password in the address") << "postgresql://line:secret@127.0.0.1/journal"
                                               << QStringList{"--node-id", "1"} << "~/.pgpass";
    QTest::newRow("every ID claimed") << "FOLDER/used.db" << QStringList{} << "every NODE ID";
}

// Refused at once, exit 2, before any module is touched, and nothing left behind.
void TestProvision::whatIsNoJournalIsRefused()
{
    QFETCH(QString, journal);
    QFETCH(QStringList, options);
    QFETCH(QString, complaint);
    const QStringList profile = Profile();
    journal.replace("FOLDER", FSim->Folder()).replace("PROFILE", profile.first());
    if (journal.endsWith("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(journal).constData(), 0600) == 0);
    if (journal.endsWith("used.db")) {
        FSim->Start(1);
        const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + profile +
                             QStringList{"--journal", journal, "--node-id", "FFFF"});
        QVERIFY2(run.Exit == 0, run.Err.constData());
        FSim->StopAll();
    }
    auto &module = FSim->Start(1);
    QElapsedTimer elapsed;
    elapsed.start();
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + profile +
                         QStringList{"--journal", journal} + options);
    QVERIFY2(run.Exit == 2, run.Err.constData());
    QVERIFY2(run.Err.contains(complaint.toUtf8()), run.Err.constData());
    QVERIFY2(!run.Err.contains("secret"), run.Err.constData());
    QVERIFY(elapsed.elapsed() < 10000); // not after reading a device without end
    QVERIFY(module.Requests().empty());
    if (journal.endsWith("new.db"))
        QVERIFY(!QFile::exists(journal));
}

namespace {

// A journal made by hand, or a hold on one, through QtSql as another program would.
QSqlDatabase HandMadeJournal(const QString &path, const QString &connection)
{
    QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", connection);
    database.setDatabaseName(path);
    database.open();
    return database;
}

} // namespace

// Storage is read through one range check: a NODE ID of 7FFFFFFF is refused, never counted
// on from (it once wrapped round to 0000 and handed that out twice).
void TestProvision::nodeIdOutsideTheRangeIsRefused()
{
    const QString path = FSim->Folder() + "/hand.db";
    {
        QSqlDatabase database = HandMadeJournal(path, "hand");
        QSqlQuery query(database);
        // The journal's own tables, its range check slipped past as a damaged file would.
        QVERIFY(query.exec("CREATE TABLE batches (id INTEGER PRIMARY KEY, profile TEXT, first_id "
                           "INTEGER, station TEXT, time TEXT)"));
        QVERIFY(query.exec("CREATE TABLE claims (node_id INTEGER PRIMARY KEY CHECK (node_id "
                           "BETWEEN 0 AND 65535), batch INTEGER, station TEXT, port TEXT, pid "
                           "INTEGER, time TEXT)"));
        QVERIFY(query.exec("CREATE TABLE results (node_id INTEGER, result TEXT, model TEXT, "
                           "version TEXT, time TEXT)"));
        QVERIFY(query.exec("PRAGMA ignore_check_constraints = ON"));
        QVERIFY(query.exec("INSERT INTO claims VALUES (2147483647, 1, 'x', 'COM1', 1, 't')"));
    }
    QSqlDatabase::removeDatabase("hand");
    auto &module = FSim->Start(1);
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                         QStringList{"--journal", path, "--new-batch"});
    QVERIFY2(run.Exit == 2, run.Err.constData());
    QVERIFY2(run.Err.contains("outside 0000 to FFFF"), run.Err.constData());
    QVERIFY(module.Requests().empty());
}

// An editor's save replaces the file under a running station: its next claim would go
// where no other station looks, so it stops, exit 8, and writes no module after it.
void TestProvision::replacedJournalStopsTheStation()
{
    const QString path = FSim->Folder() + "/journal.db";
    const QStringList profile = Profile();
    auto *module = &FSim->Start(1);
    QProcess station;
    StartCli(station, QStringList{"--port", "COM1", "provision"} + profile +
                          QStringList{"--journal", path, "--node-id", "0100"});
    QTRY_COMPARE_WITH_TIMEOUT(NodeIdOf(*module), QString("0100"), 10000);
    QFile::remove(path + ".saved");
    QVERIFY(QFile::copy(path, path + ".saved"));
    QVERIFY(QFile::rename(path + ".saved", path) ||
            (QFile::remove(path), QFile::rename(path + ".saved", path)));
    module = &FSim->Start(1); // the next module
    QVERIFY(station.waitForFinished(15000));
    QCOMPARE(station.exitCode(), 8);
    QVERIFY2(station.readAllStandardError().contains("replaced"), "says why");
    QCOMPARE(NodeIdOf(*module), QString("0000")); // nothing written without a claim others see
}

// Another program holds the journal's write lock: the station says that it waits, and
// Ctrl+C ends the wait with nothing claimed or written.
void TestProvision::lockedJournalIsWaitedForAndCtrlCEndsTheWait()
{
    const QString path = FSim->Folder() + "/journal.db";
    const QStringList profile = Profile();
    FSim->Start(1);
    const TRun made = Cli(QStringList{"--port", "COM1", "provision"} + profile +
                          QStringList{"--journal", path, "--node-id", "0100", "--count", "1"});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    {
        QSqlDatabase holder = HandMadeJournal(path, "holder");
        QSqlQuery hold(holder);
        QVERIFY(hold.exec("BEGIN IMMEDIATE"));
        auto &module = FSim->Start(1);
        QProcess station;
        StartCli(station, QStringList{"--port", "COM1", "provision"} + profile +
                              QStringList{"--journal", path});
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (said += station.readAllStandardError()).contains("waiting for the journal"),
            said.constData(), 10000);
        ::kill(pid_t(station.processId()), SIGINT);
        QVERIFY(station.waitForFinished(5000));
        QCOMPARE(ShellStatus(station), 130);
        QCOMPARE(CountRequests(module, cmdWriteParams), 0);
        hold.exec("ROLLBACK");
    }
    QSqlDatabase::removeDatabase("holder");
    const QList<QJsonObject> modules = JournalModules();
    QCOMPARE(NodeIds(modules), QStringList{"0100"});
}

// A new batch started by another station does not take this station's later modules:
// each claim records its own batch.
void TestProvision::claimsKeepTheirBatch()
{
    const QString path = FSim->Folder() + "/journal.db";
    FJournal = path;
    auto *module = &FSim->Start(1);
    QProcess stationA;
    StartCli(stationA, QStringList{"--port", "COM1", "provision"} + Profile() +
                           QStringList{"--journal", path, "--node-id", "0100", "--count", "2",
                                       "--station", "A"});
    QTRY_COMPARE_WITH_TIMEOUT(NodeIdOf(*module), QString("0100"), 10000);
    FSim->Start(2);
    const TRun stationB =
        Cli(QStringList{"--port", "COM2", "provision"} + Profile({{"Channel", "07"}}) +
            QStringList{"--journal", path, "--new-batch", "--count", "1", "--station", "B"});
    QVERIFY2(stationB.Exit == 0, stationB.Err.constData());
    module = &FSim->Start(1); // A's second module, after B's new batch
    QVERIFY(stationA.waitForFinished(15000));
    QCOMPARE(stationA.exitCode(), 0);
    QMap<QString, QString> batchOf;
    for (const QJsonObject &claim : JournalModules())
        batchOf[claim.value("station").toString() + claim.value("nodeId").toString()] =
            claim.value("batch").toString();
    QCOMPARE(batchOf.size(), 3);
    QCOMPARE(batchOf.value("A0100"), batchOf.value("A0102"));
    QVERIFY(batchOf.value("B0101") != batchOf.value("A0100"));
}

// Two stations, two adapters each, one PostgreSQL journal: every ID once, none skipped.
// An option of a journal's address reaches the server as one setting, whatever its value
// holds, or is refused before anything is claimed or written; a password never goes in the
// address, and no message shows one.
void TestProvision::addressOptionsAreOneSettingEach_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("refusal"); // empty: provisioning works
    QTest::newRow("a password") << "?password=hunter2" << "a password in the journal's address";
    QTest::newRow("a ';' in a value")
        << "?application_name=x%3Bdbname%3Dother" << "holds a ';'";
    QTest::newRow("no such option") << "?bogus=1" << "not a connection option";
    QTest::newRow("a statement timeout")
        << "?options=-c%20statement_timeout%3D5000" << QString();
    QTest::newRow("a name with spaces and quotes")
        << "?application_name=station%20%27one%27%20%5C" << QString();
}

void TestProvision::addressOptionsAreOneSettingEach()
{
    QFETCH(QString, options);
    QFETCH(QString, refusal);
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    const QString journal = FPostgres.CreateDatabase() + options;
    auto &module = FSim->Start(1);
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                         QStringList{"--journal", journal, "--node-id", "0100", "--count", "1"});
    QVERIFY2(!run.Err.contains("hunter2") && !run.Out.contains("hunter2"), run.Err.constData());
    if (!refusal.isEmpty()) {
        QCOMPARE(run.Exit, 2);
        QVERIFY2(run.Err.contains(refusal.toUtf8()), run.Err.constData());
        QCOMPARE(CountRequests(module, cmdWriteParams), 0);
        return;
    }
    QVERIFY2(run.Exit == 0, run.Err.constData());
    const TRun report = Cli({"journal", journal, "--json"});
    QVERIFY2(report.Exit == 0 && report.Out.contains("\"nodeId\":\"0100\""), report.Err.constData());
}

void TestProvision::foreignTablesAreRefused_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("tables"); // made by another program, before any station
    const QString batches = "CREATE TABLE batches (id INTEGER PRIMARY KEY, profile TEXT, "
                            "first_id INTEGER, station TEXT, time TEXT)";
    const QString results = "CREATE TABLE results (node_id INTEGER, result TEXT, model TEXT, "
                            "version TEXT, time TEXT)";
    const QString columns = "batch INTEGER, station TEXT, port TEXT, pid INTEGER, time TEXT";
    const QList<std::pair<const char *, QStringList>> cases{
        {"claims without a primary key",
         {batches, "CREATE TABLE claims (node_id INTEGER CHECK (node_id BETWEEN 0 AND 65535), " +
                       columns + ")",
          results}},
        {"claims with other columns",
         {batches,
          "CREATE TABLE claims (node_id INTEGER PRIMARY KEY CHECK (node_id BETWEEN 0 AND "
          "65535), batch INTEGER, station TEXT, time TEXT)",
          results}},
        {"claims without the range check",
         {batches, "CREATE TABLE claims (node_id INTEGER PRIMARY KEY, " + columns + ")", results}},
        {"some of the tables", {batches}},
    };
    for (const auto &[name, tables] : cases) {
        for (const char *backend : {"SQLite", "PostgreSQL"})
            QTest::addRow("%s, %s", name, backend) << QString(backend) << tables;
    }
}

// Tables of the journal's names that are not the journal's: refused, exit 2, before any
// module is touched; the database, not this program, is what keeps one claim per NODE ID.
void TestProvision::foreignTablesAreRefused()
{
    QFETCH(QStringList, tables);
    const QString journal = Journal();
    if (journal.isEmpty())
        return; // skipped
    if (journal.startsWith("postgresql://")) {
        for (const QString &table : tables)
            QVERIFY(FPostgres.Sql(journal.section('/', -1), table));
    } else {
        {
            QSqlDatabase database = HandMadeJournal(journal, "foreign");
            QSqlQuery query(database);
            for (const QString &table : tables)
                QVERIFY2(query.exec(table), qPrintable(query.lastError().text()));
        }
        QSqlDatabase::removeDatabase("foreign");
    }
    auto &module = FSim->Start(1);
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                         QStringList{"--journal", journal, "--node-id", "0100"});
    QVERIFY2(run.Exit == 2, run.Err.constData());
    QVERIFY2(run.Err.contains("not a journal"), run.Err.constData());
    QVERIFY(module.Requests().empty());
    const TRun read = Cli({"journal", journal});
    QVERIFY2(read.Exit != 0 && read.Err.contains("not a journal"), read.Err.constData());
}

// A factory's administrator makes the tables once; stations get SELECT, INSERT and UPDATE
// and the batches' sequence, and no right to create anything: they claim all the same.
void TestProvision::aStationRoleWithoutCreateClaims()
{
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    const QString journal = FPostgres.CreateDatabase();
    const QString database = journal.section('/', -1);
    FSim->Start(1);
    const TRun made = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", journal, "--node-id", "0100", "--count", "1"});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    // Roles are the server's, not one database's: each test has its own.
    QVERIFY(FPostgres.Sql(
        database, "CREATE ROLE station LOGIN; "
                  "REVOKE CREATE ON SCHEMA public FROM PUBLIC; "
                  "GRANT SELECT, INSERT, UPDATE ON batches, claims, results, passports, "
                  "station_events TO station; "
                  "GRANT SELECT ON journal_schema TO station; "
                  "GRANT USAGE ON SEQUENCE batches_id_seq, station_events_id_seq TO station"));
    FSim->StopAll();
    FSim->Start(1);
    const QString asStation = QString(journal).replace("://quorvane@", "://station@");
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                         QStringList{"--journal", asStation, "--count", "1", "--station", "s2"});
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QVERIFY2(run.Out.contains("\"nodeId\":\"0101\""), run.Out.constData());
}

// quorvane-cli journal only reads: a journal another program keeps in rollback mode stays so.
void TestProvision::readingAJournalLeavesItAsItIs()
{
    const QString journal = FSim->Folder() + "/rollback.db";
    const TRun run = OneModuleInto(journal);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    const auto journalMode = [&] {
        QSqlDatabase database = HandMadeJournal(journal, "mode");
        QSqlQuery query(database);
        const QString mode = query.exec("PRAGMA journal_mode") && query.next()
                                 ? query.value(0).toString()
                                 : QString();
        return mode;
    };
    {
        QSqlDatabase database = HandMadeJournal(journal, "mode");
        QSqlQuery query(database);
        QVERIFY(query.exec("PRAGMA journal_mode=DELETE"));
    }
    QSqlDatabase::removeDatabase("mode");
    const TRun read = Cli({"journal", journal, "--json"});
    QVERIFY2(read.Exit == 0 && read.Out.contains("verified"), read.Err.constData());
    QCOMPARE(journalMode(), QString("delete"));
    QSqlDatabase::removeDatabase("mode");
    QVERIFY(!QFile::exists(journal + "-wal"));
}

// Another connection holds the journal exclusively: reading it or carrying a
// record into it fails as the journal's fault (8), saying so, never as the user's input (2).
void TestProvision::aJournalHeldByAnotherIsNoBadInput()
{
    const QString journal = FSim->Folder() + "/held.db";
    const TRun made = OneModuleInto(journal);
    QVERIFY2(made.Exit == 0, made.Err.constData());
    const QString old = FSim->Folder() + "/old.jsonl";
    QFile file(old);
    QVERIFY(
        file.open(QIODevice::WriteOnly) &&
        file.write(
            R"({"event":"claim","nodeId":"0200","pid":7,"port":"COM1","time":"2026-12-14T10:00:01Z"})"
            "\n") > 0);
    file.close();
    {
        QSqlDatabase holder = HandMadeJournal(journal, "holder");
        QSqlQuery hold(holder);
        // In rollback mode, as a journal copied elsewhere may be: an exclusive hold keeps
        // readers out too (in WAL mode they read on).
        QVERIFY(hold.exec("PRAGMA journal_mode=DELETE"));
        QVERIFY2(hold.exec("BEGIN EXCLUSIVE"), qPrintable(hold.lastError().text()));
        for (const QStringList &command :
             {QStringList{"journal", journal}, QStringList{"journal", "import", old, journal}}) {
            const TRun run = Cli(command);
            QVERIFY2(
                run.Exit == 8, // the journal could not be read or written
                (command.join(' ') + ": " + QString::number(run.Exit) + " " + run.Err).toUtf8());
            QVERIFY2(run.Err.contains("locked"), run.Err.constData());
        }
        QVERIFY(hold.exec("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase("holder");
}

// A fault that will not pass, met while the run goes on (the station's right to claim taken
// away), ends the run with its own exit code instead of being waited for as a busy journal.
void TestProvision::aLastingFaultMidRunEndsTheRun()
{
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    FJournal = FPostgres.CreateDatabase();
    const QString database = FJournal.section('/', -1);
    FSim->Start(2);
    const TRun made = Cli(QStringList{"--port", "COM2", "provision"} + Profile() +
                          QStringList{"--journal", FJournal, "--node-id", "0100", "--count", "1"});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QVERIFY(FPostgres.Sql(
        database, "CREATE ROLE revoked LOGIN; "
                  "GRANT SELECT, INSERT, UPDATE ON batches, claims, results, passports, "
                  "station_events TO revoked; "
                  "GRANT SELECT ON journal_schema TO revoked; "
                  "GRANT USAGE ON SEQUENCE batches_id_seq, station_events_id_seq TO revoked"));
    FSim->Start(1);
    QProcess station;
    StartCli(station, QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", QString(FJournal).replace("quorvane@", "revoked@"),
                                      "--count", "2", "--station", "s2"});
    QTRY_COMPARE_WITH_TIMEOUT(NodeIds(JournalModules(TJournalRead::MayBeMissing), "verified").size(),
                              2, 15000);
    QVERIFY(FPostgres.Sql(database, "REVOKE INSERT ON claims FROM revoked"));
    auto &next = FSim->Start(1); // the next module
    const TRun run = Finish(station, 30000);
    QVERIFY2(run.Exit == 10, run.Err.constData());
    QVERIFY2(run.Err.contains("permission denied"), run.Err.constData());
    QCOMPARE(CountRequests(next, cmdWriteParams), 0);
}

void TestProvision::aVersion12JournalIsCarriedOver_data()
{
    OneRowPerBackend();
}

// A factory upgrading from 1.2 keeps its sequence: the JSON-lines journal is carried into a
// new one, claims, results and batches, and provisioning goes on after its highest claim.
void TestProvision::aVersion12JournalIsCarriedOver()
{
    const QString journal = Journal();
    if (journal.isEmpty())
        return; // skipped
    const QString old = FSim->Folder() + "/old.jsonl";
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"event":"batch","first":"0100","pid":7,"profile":"ab12","time":"2026-12-14T10:00:00Z"}
{"event":"claim","nodeId":"0100","pid":7,"port":"COM1","time":"2026-12-14T10:00:01Z"}
{"event":"result","model":"QRF433","nodeId":"0100","result":"verified","time":"2026-12-14T10:00:02Z","version":"V1.0"}
{"event":"claim","nodeId":"0101","pid":7,"port":"COM2","time":"2026-12-14T10:00:03Z"}
{"event":"res)");
    file.close();
    const TRun imported = Cli({"journal", "import", old, journal});
    QVERIFY2(imported.Exit == 0, imported.Err.constData());
    QVERIFY2(imported.Out.contains("4 events") && imported.Out.contains("next NODE ID is 0102"),
             imported.Out.constData());
    QCOMPARE(NodeIds(JournalModules()), (QStringList{"0100", "0101"}));
    QCOMPARE(NodeIds(JournalModules(), "verified"), QStringList{"0100"});
    const TRun again = Cli({"journal", "import", old, journal});
    QVERIFY2(again.Exit == 2 && again.Err.contains("holds claims already"), again.Err.constData());

    auto &module = FSim->Start(1);
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                         QStringList{"--journal", journal, "--new-batch", "--count", "1"});
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QCOMPARE(NodeIdOf(module), QString("0102"));

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"event":"claim","nodeId":"10000","port":"COM1"})" "\n");
    file.close();
    const QString fresh = FSim->Folder() + "/fresh.db";
    const TRun refused = Cli({"journal", "import", old, fresh});
    QVERIFY2(refused.Exit == 2 && refused.Err.contains("outside 0000 to FFFF"),
             refused.Err.constData());
    QVERIFY(!QFile::exists(fresh));
}

void TestProvision::journalFaultsHaveTheirExitCodes_data()
{
    QTest::addColumn<QString>("journal"); // DATABASE: a new database; PORT: the server's
    QTest::addColumn<QString>("setUp");   // SQL run on that database first, as its administrator
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("said");
    const QString local = "postgresql://quorvane@127.0.0.1:PORT/";
    QTest::newRow("an option no address may give") << local + "DATABASE?bogus=1" << "" << 2
                                                   << "not a connection option";
    QTest::newRow("a server out of reach")
        << "postgresql://quorvane@127.0.0.1:1/journal" << "" << 9 << "Connection refused";
    QTest::newRow("a role the server does not know")
        << "postgresql://nobody_here@127.0.0.1:PORT/DATABASE" << "" << 10 << "does not exist";
    QTest::newRow("a database the server does not have")
        << local + "no_such_database" << "" << 10 << "does not exist";
    QTest::newRow("a role without rights on the tables")
        << "postgresql://reader@127.0.0.1:PORT/DATABASE"
        << "A JOURNAL; CREATE ROLE reader LOGIN" << 10
        << "permission denied";
    QTest::newRow("a database that only reads")
        << local + "DATABASE" << "ALTER DATABASE THE_DATABASE SET default_transaction_read_only = on"
        << 8 << "read-only";
}

// Each kind of journal fault has its own documented outcome, in provision and in journal
// alike; none touches the module.
void TestProvision::journalFaultsHaveTheirExitCodes()
{
    QFETCH(QString, journal);
    QFETCH(QString, setUp);
    QFETCH(int, exit);
    QFETCH(QString, said);
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    const QString database = FPostgres.CreateDatabase().section('/', -1);
    journal.replace("PORT", QString::number(FPostgres.Port())).replace("DATABASE", database);
    if (setUp.startsWith("A JOURNAL; ")) { // made by the administrator, with a module of its own
        FSim->Start(2);
        const TRun made =
            Cli(QStringList{"--port", "COM2", "provision"} + Profile() +
                QStringList{"--journal", journal.section('@', 0, 0).replace("reader", "quorvane") +
                                         '@' + journal.section('@', 1),
                            "--node-id", "0001", "--count", "1"});
        QVERIFY2(made.Exit == 0, made.Err.constData());
        setUp.remove("A JOURNAL; ");
    }
    if (!setUp.isEmpty())
        QVERIFY(FPostgres.Sql(database, QString(setUp).replace("THE_DATABASE", database)));
    auto &module = FSim->Start(1);
    const TRun run = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                         QStringList{"--journal", journal, "--node-id", "0100"});
    QVERIFY2(run.Exit == exit, run.Err.constData());
    QVERIFY2(run.Err.contains(said.toUtf8()), run.Err.constData());
    QVERIFY(module.Requests().empty());
    if (exit == 8)
        return; // a journal that only reads is read
    const TRun read = Cli({"journal", journal});
    QVERIFY2(read.Exit == exit, read.Err.constData());
}

void TestProvision::aHeldClaimLockIsWaitedForAndCtrlCEndsTheWait_data()
{
    QTest::addColumn<bool>("interrupt"); // else the lock is let go
    QTest::newRow("Ctrl+C ends the wait") << true;
    QTest::newRow("the holder gone: the station goes on") << false;
}

// Another session holds the claims' lock (an administrator's psql, a station suspended with
// its transaction open): the station says once what it waits for, Ctrl+C ends the wait at
// once, and when the lock is let go the station goes on.
void TestProvision::aHeldClaimLockIsWaitedForAndCtrlCEndsTheWait()
{
    QFETCH(bool, interrupt);
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    const QString journal = FPostgres.CreateDatabase();
    QProcess holder;
    FPostgres.StartSession(holder, journal.section('/', -1));
    holder.write("SELECT 'locked' FROM pg_advisory_lock(1364610634);\n");
    auto &module = FSim->Start(1);
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += holder.readAllStandardOutput()).contains("locked"), 15000);
    QProcess station;
    StartCli(station, QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", journal, "--node-id", "0100", "--count", "1"});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += station.readAllStandardError())
                                 .contains("another session holds the claim lock"),
                             15000);
    QCOMPARE(said.count("waiting for the journal"), 1);
    QVERIFY(module.Requests().empty());
    if (interrupt) {
        QElapsedTimer ended;
        ended.start();
        ::kill(pid_t(station.processId()), SIGINT);
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(ShellStatus(station), 128 + SIGINT);
        QVERIFY2(ended.elapsed() < 5000, "at once, not after the lock");
        QVERIFY(module.Requests().empty());
    } else {
        holder.closeWriteChannel(); // the session ends, and its lock with it
        const TRun run = Finish(station, 60000);
        QVERIFY2(run.Exit == 0, (QByteArray::number(run.Exit) + said + run.Err).constData());
        QVERIFY2(run.Out.contains("\"result\":\"verified\""), run.Out.constData());
    }
    holder.closeWriteChannel();
    holder.waitForFinished(10000);
}

void TestProvision::aStoppedServerIsSaidAndCtrlCEndsTheWait_data()
{
    QTest::addColumn<bool>("interrupt"); // else the server goes on
    QTest::newRow("Ctrl+C ends the wait") << true;
    QTest::newRow("the server back: the module is read again, then written") << false;
}

// The server stops answering after the station connected (stopped, as a host that hangs):
// the station says so, Ctrl+C ends it at once, nothing is claimed or written; once the
// server answers again the module still there is read again and written.
void TestProvision::aStoppedServerIsSaidAndCtrlCEndsTheWait()
{
    QFETCH(bool, interrupt);
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    FJournal = FPostgres.CreateDatabase();
    QProcess station;
    StartCli(station, QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", FJournal, "--node-id", "0100", "--count", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(JournalBatches() > 0, 10000); // connected, waiting for a module
    FPostgres.Signal(SIGSTOP);
    const auto resume = qScopeGuard([this] { FPostgres.Signal(SIGCONT); });
    auto &module = FSim->Start(1);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += station.readAllStandardError())
                                 .contains("whose server does not answer"),
                             15000);
    QCOMPARE(CountRequests(module, cmdWriteParams), 0);
    if (interrupt) {
        QElapsedTimer ended;
        ended.start();
        ::kill(pid_t(station.processId()), SIGINT);
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(ShellStatus(station), 128 + SIGINT);
        QVERIFY2(ended.elapsed() < 5000, "at once, not when the server answers");
        QCOMPARE(CountRequests(module, cmdWriteParams), 0);
        return;
    }
    const int readBefore = CountRequests(module, cmdReadParams);
    FPostgres.Signal(SIGCONT);
    const TRun run = Finish(station, 60000);
    QVERIFY2(run.Exit == 0, (said + run.Err).constData());
    QVERIFY2(run.Out.contains("\"result\":\"verified\""), run.Out.constData());
    QVERIFY(CountRequests(module, cmdReadParams) > readBefore); // asked again first
    QCOMPARE(NodeIdOf(module), QString("0100"));
}

void TestProvision::aVerifiedModuleIsRecordedBeforeItsLineIsPrinted_data()
{
    OneRowPerBackend();
}

// Standard output a full pipe whose reader stopped: the module is written and verified, the
// run blocks printing its line, and SIGTERM ends it there. The journal, the record, already
// says what the module holds.
void TestProvision::aVerifiedModuleIsRecordedBeforeItsLineIsPrinted()
{
    const QString journal = Journal();
    if (journal.isEmpty())
        return; // skipped
    FSim->Start(1);
    int pipe[2];
    QVERIFY(::pipe(pipe) == 0);
    const auto closePipe = qScopeGuard([&] {
        ::close(pipe[0]);
        ::close(pipe[1]);
    });
    ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
    const QByteArray filler(4096, 'x');
    while (::write(pipe[1], filler.constData(), filler.size()) > 0) {
    }
    ::fcntl(pipe[1], F_SETFL, 0); // the run blocks on it, as on a reader that stopped
    QProcess station;
    station.setChildProcessModifier([out = pipe[1]] { ::dup2(out, STDOUT_FILENO); });
    StartCli(station, QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", journal, "--node-id", "0100", "--count", "1"});
    const auto recorded = [this] { return JournalModules(TJournalRead::MayBeMissing); };
    QTRY_VERIFY_WITH_TIMEOUT(!recorded().isEmpty() && recorded().front().value("result") == "verified",
                             20000);
    QCOMPARE(station.state(), QProcess::Running); // still blocked on its line
    ::kill(pid_t(station.processId()), SIGTERM);
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(ShellStatus(station), 128 + SIGTERM);
    const QList<QJsonObject> modules = JournalModules();
    QCOMPARE(modules.size(), 1);
    QCOMPARE(modules.front().value("nodeId").toString(), QString("0100"));
    QCOMPARE(modules.front().value("result").toString(), QString("verified"));
}

// Ctrl+C while the module is being written, and the journal locked by another connection
// from the moment the write reached the module until two seconds after the signal: the run
// waits for the record, then ends as the signal says, the journal and the output agreeing
// that 0100 is verified.
void TestProvision::aSignalDuringTheWriteWaitsForItsRecord()
{
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Delay, 250); // time to take the lock between write and record
    const QString journal = FSim->Folder() + "/journal.db";
    QProcess station;
    StartCli(station, QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", journal, "--node-id", "0100", "--count", "1"});
    QTRY_VERIFY2_WITH_TIMEOUT(CountRequests(module, cmdWriteParams) == 1,
                              station.readAllStandardError().constData(), 20000);
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(journal);
        other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY2(lock.exec("BEGIN EXCLUSIVE"), qPrintable(lock.lastError().text()));
        QTest::qWait(2500);
        ::kill(pid_t(station.processId()), SIGINT);
        QTest::qWait(2000);
        QCOMPARE(station.state(), QProcess::Running); // waiting for its record
        QVERIFY(lock.exec("ROLLBACK"));
        other.close();
    }
    QSqlDatabase::removeDatabase("other");
    const TRun run = Finish(station, 30000);
    QCOMPARE(run.Exit, 128 + SIGINT);
    QVERIFY2(run.Out.contains("\"nodeId\":\"0100\"") && run.Out.contains("\"result\":\"verified\""),
             (run.Out + run.Err).constData());
    FJournal = journal;
    const QList<QJsonObject> modules = JournalModules();
    QCOMPARE(modules.size(), 1);
    QCOMPARE(modules.front().value("result").toString(), QString("verified"));
}

void TestProvision::aTerminalReadsWordsAndAPipeReadsLines_data()
{
    QTest::addColumn<bool>("terminal"); // standard output a pseudo-terminal, else a pipe
    QTest::addColumn<bool>("json");
    QTest::newRow("a terminal: words") << true << false;
    QTest::newRow("a terminal with --json: the lines") << true << true;
    QTest::newRow("a pipe: the lines") << false << false;
}

// A person at a terminal reads each port's state and each module in words; a script, or
// --json, the JSON lines and nothing else.
// The terminal's output stopped (Ctrl+S) while a module is written, then Ctrl+C: the module
// is finished and recorded, and the run ends soon after, however long the terminal stays
// stopped.
void TestProvision::aStoppedTerminalHoldsNoSignal()
{
    if (QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("script(1) is not installed: no pseudo-terminal to run in");
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Delay, 250); // a module in hand for a while
    const QString journal = FSim->Folder() + "/journal.db";
    QStringList command = QStringList{QUORVANE_CLI, "--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", journal, "--node-id", "0100"};
    for (QString &word : command)
        word = "'" + word + "'";
    QProcess terminal; // what is written to it is typed at the pseudo-terminal
    terminal.start("script", {"-q", "-e", "-c", command.join(' '), "/dev/null"});
    QVERIFY(terminal.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!module.Requests().empty(), 20000);
    terminal.write("\x13"); // Ctrl+S: the terminal shows nothing more, and writes to it wait
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdWriteParams) == 1, 20000);
    terminal.write("\x03"); // Ctrl+C, while the module is in hand
    QTRY_VERIFY_WITH_TIMEOUT(JournalModules(TJournalRead::MayBeMissing).size() == 1, 20000);
    QElapsedTimer recorded;
    recorded.start();
    QVERIFY2(terminal.waitForFinished(10000), "the run never ended");
    QVERIFY2(recorded.elapsed() < 3000 + 2000, qPrintable(QString::number(recorded.elapsed())));
    QCOMPARE(CountRequests(module, cmdWriteLbt), 1);
    QCOMPARE(JournalModules().front().value("result").toString(), QString("verified"));
}

void TestProvision::aTerminalReadsWordsAndAPipeReadsLines()
{
    QFETCH(bool, terminal);
    QFETCH(bool, json);
    if (terminal && QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("script(1) is not installed: no pseudo-terminal to run in");
    FSim->Start(1);
    QStringList command = QStringList{QUORVANE_CLI, "--port", "COM1", "provision"} + Profile() +
                          QStringList{"--node-id", "0100", "--count", "1"};
    if (json)
        command << "--json";
    QProcess run;
    if (terminal) {
        for (QString &word : command)
            word = "'" + word + "'";
        // script(1) gives the command a pseudo-terminal of its own as standard output.
        run.start("script", {"-q", "-e", "-c", command.join(' '), "/dev/null"});
    } else {
        run.start(command.first(), command.mid(1));
    }
    const TRun ran = Finish(run, 60000);
    QVERIFY2(ran.Exit == 0, (ran.Out + ran.Err).constData());
    const QString out = QString::fromUtf8(ran.Out).remove(u'\r');
    if (terminal && !json) {
        QVERIFY2(out.contains("COM1    Waiting for a module\n") &&
                     out.contains("COM1    NODE ID 0100 claimed\n") &&
                     out.contains("COM1    NODE ID 0100 verified (QRF433 V1.0): take it out\n"),
                 qPrintable(out));
        QVERIFY2(!out.contains(u'{'), qPrintable(out));
        return;
    }
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QJsonObject line = QJsonDocument::fromJson(lines.front().toUtf8()).object();
    QCOMPARE(line.value("nodeId").toString(), QString("0100"));
    QCOMPARE(line.value("result").toString(), QString("verified"));
}

// Two stations start at the same moment on a new journal file with different profiles: one
// is refused, and the other's journal, and every claim it made, stays.
void TestProvision::aRefusedStationLeavesAnotherStationsJournal()
{
    const QStringList profiles[2] = {Profile(), Profile({{"Channel", "07"}})};
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Fresh modules: one written into the last attempt's journal is no fresh module to
        // this one's.
        FSim->StopAll();
        FSim->Start(1);
        FSim->Start(2);
        const QString journal = FSim->Folder() + QStringLiteral("/race%1.db").arg(attempt);
        QProcess stations[2];
        for (int station = 0; station < 2; ++station)
            StartCli(stations[station],
                     QStringList{"--port", QStringLiteral("COM%1").arg(station + 1), "provision"} +
                         profiles[station] +
                         QStringList{"--journal", journal, "--node-id",
                                     QStringLiteral("%1").arg(station + 1) + "00", "--count", "1",
                                     "--station", QStringLiteral("station%1").arg(station)});
        int verified = 0;
        for (QProcess &station : stations) {
            const TRun run = Finish(station, 60000);
            QVERIFY2(run.Exit == 0 || run.Exit == 2, run.Err.constData());
            verified += run.Exit == 0;
        }
        QVERIFY(verified >= 1);
        QVERIFY2(QFile::exists(journal), "the journal is still there");
        const TRun report = Cli({"journal", journal, "--json"});
        QVERIFY2(report.Exit == 0, report.Err.constData());
        QCOMPARE(report.Out.count("\"result\":\"verified\""), verified);
    }
}

// A station's name with control characters is refused before anything is written; one that
// an older version stored is shown so that it cannot clear, retitle or split the reader's
// terminal.
void TestProvision::stationNamesReachNoTerminalRaw()
{
    const QString hostile = QStringLiteral("\x1b[2J\x1b]0;pwned\a\nStation fake: 9 verified");
    auto &module = FSim->Start(1);
    const QString journal = FSim->Folder() + "/names.db";
    const TRun refused = Cli(QStringList{"--port", "COM1", "provision"} + Profile() +
                             QStringList{"--journal", journal, "--node-id", "0100", "--count", "1",
                                         "--station", hostile});
    QCOMPARE(refused.Exit, 2);
    QVERIFY2(refused.Err.contains("control characters"), refused.Err.constData());
    QVERIFY2(!refused.Err.contains('\x1b'), refused.Err.constData());
    QCOMPARE(CountRequests(module, cmdWriteParams), 0);
    QVERIFY(!QFile::exists(journal));

    const TRun run = OneModuleInto(journal);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "names");
        database.setDatabaseName(journal);
        QVERIFY(database.open());
        QSqlQuery query(database);
        query.prepare("UPDATE claims SET station = ?");
        query.addBindValue(hostile);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase("names");
    const TRun summary = Cli({"journal", journal});
    QVERIFY2(summary.Exit == 0, summary.Err.constData());
    QVERIFY2(!summary.Out.contains('\x1b') && !summary.Out.contains('\a'), summary.Out.constData());
    QVERIFY2(summary.Out.contains("Station \"\\u001b[2J\\u001b]0;pwned\\u0007\\u000aStation fake: 9 "
                                  "verified\": 1 verified, 0 not verified\n"),
             summary.Out.constData());
    const TRun json = Cli({"journal", journal, "--json"});
    QCOMPARE(QJsonDocument::fromJson(json.Out).object().value("station").toString(), hostile);
}

void TestProvision::stationsShareOnePostgresJournal()
{
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    FJournal = FPostgres.CreateDatabase();
    std::vector<sim::TSimulatedModule *> modules;
    for (int port = 1; port <= 4; ++port)
        modules.push_back(&FSim->Start(port));
    const QStringList profile = Profile();
    QProcess stations[2];
    for (int station = 0; station < 2; ++station) {
        const QString first = QStringLiteral("COM%1").arg(station * 2 + 1);
        const QString second = QStringLiteral("COM%1").arg(station * 2 + 2);
        // The first station sets the first NODE ID; the second joins the journal it made
        // and continues after whatever is claimed by then.
        const QStringList firstId = station == 0 ? QStringList{"--node-id", "0300"} : QStringList{};
        StartCli(stations[station],
                 QStringList{"--port", first, "--port", second, "provision"} + profile +
                     QStringList{"--journal", FJournal, "--count", "2", "--station",
                                 QStringLiteral("station%1").arg(station)} +
                     firstId);
        if (station == 0)
            QTRY_VERIFY_WITH_TIMEOUT(JournalBatches() > 0, 10000);
    }
    for (QProcess &station : stations) {
        QVERIFY(station.waitForFinished(30000));
        QVERIFY2(station.exitCode() == 0, station.readAllStandardError().constData());
    }
    QSet<QString> written;
    for (const auto *module : modules)
        written << NodeIdOf(*module);
    QCOMPARE(written, (QSet<QString>{"0300", "0301", "0302", "0303"}));
}

// The server stopped and started again in the middle of a run: the station waits, writes
// no module without a committed claim, and goes on when the server is back.
void TestProvision::postgresRestartWritesNoModuleWithoutAClaim_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("a fast shutdown") << int(SIGINT);
    QTest::newRow("an immediate shutdown, as a crash") << int(SIGQUIT);
}

void TestProvision::postgresRestartWritesNoModuleWithoutAClaim()
{
    QFETCH(int, how);
    if (!FPostgresMissing.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server: " + FPostgresMissing));
    FJournal = FPostgres.CreateDatabase();
    auto *module = &FSim->Start(1);
    QProcess station;
    StartCli(station, QStringList{"--port", "COM1", "provision"} + Profile() +
                          QStringList{"--journal", FJournal, "--node-id", "0400", "--count", "2"});
    QTRY_COMPARE_WITH_TIMEOUT(NodeIds(JournalModules(TJournalRead::MayBeMissing), "verified"),
                              QStringList{"0400"}, 10000);
    FPostgres.Stop(how);
    module = &FSim->Start(1); // the next module comes while the server is down
    QByteArray said;
    // waiting to claim the next NODE ID, or to record the last one's result
    QTRY_VERIFY2_WITH_TIMEOUT((said += station.readAllStandardError()).contains("waiting"),
                              said.constData(), 15000);
    QCOMPARE(CountRequests(*module, cmdWriteParams), 0);
    QVERIFY(FPostgres.Run());
    QVERIFY2(station.waitForFinished(30000), (said + station.readAllStandardError()).constData());
    QVERIFY2(station.exitCode() == 0, (said + station.readAllStandardError()).constData());
    QCOMPARE(NodeIdOf(*module), QString("0401"));
    QCOMPARE(NodeIds(JournalModules(), "verified"), (QStringList{"0400", "0401"}));
}

QTEST_GUILESS_MAIN(TestProvision)
#include "tst_provision.moc"
