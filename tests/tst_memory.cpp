// The line's memory, through the real quorvane-cli on simulated modules: a module is written
// once, with one NODE ID, whatever run, station or restart meets it again, and a module
// swapped in however quickly is one of its own. Each case checks what reached the module,
// not only what the program printed.

#include "CliRun.h"
#include "Commands.h"
#include "History.h"
#include "Journal.h"
#include "NodeIds.h"
#include "PostgresServer.h"
#include "SimFixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRandomGenerator>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

// What a module had before the run under test.
enum class TBefore {
    Fresh,
    // Set up by hand with another channel and a NODE ID of its own, without any journal knowing of
    // it.
    AnotherProfile,
    LeftInAcrossSigterm, // verified by a run ended with SIGTERM, left in its socket
    SecondStation,       // verified by another station on the same journal
    OtherJournal,        // provisioned into another journal
    // The same start as OtherJournal, but the run under test is given --rewrite-elsewhere.
    OtherJournalRewritten,
    ClaimedNotVerified,  // its NODE ID claimed here, its result not "verified"
};

// Read from the simulated module's own memory, not from what the program reports: the bytes 01 and
// 00 give "0100".
QString NodeIdOf(const sim::TSimulatedModule &module)
{
    return QString::fromStdString(BufToHex(module.Block().NodeID));
}

// The NODE IDs of the parameter writes the module received, in order.
QStringList WrittenNodeIds(const sim::TSimulatedModule &module)
{
    QStringList ids;
    for (const auto &request : module.Requests()) {
        // A parameter write is three command bytes, the third being the code, and a whole block.
        // The NODE ID is at bytes 12 and 13 of the block, so at 15 and 16 of the request. Writes
        // are listed as received, so one module written twice shows up as two entries.
        if (request.Bytes.size() == 3 + kParamBlockSize && std::uint8_t(request.Bytes[2]) == cmdWriteParams)
            ids << QString::fromLatin1(
                QByteArray::fromStdString(request.Bytes.substr(3 + 12, 2)).toHex().toUpper());
    }
    return ids;
}

QList<QJsonObject> Lines(const QByteArray &out)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : out.split('\n')) {
        // A line that is not JSON becomes an empty object and stays in the list, so the number of
        // entries is still the number of lines printed, and a stray line makes a size check fail.
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

} // namespace

// Lets QTest carry TBefore in a data column. It has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TBefore)

class TestMemory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aModuleIsWrittenOnce_data();
    void aModuleIsWrittenOnce();
    void quickSwapsAreNewModules_data();
    void quickSwapsAreNewModules();
    void aVerifiedModulePutBackDuringAJournalWaitIsNotWritten_data();
    void aVerifiedModulePutBackDuringAJournalWaitIsNotWritten();
    void nodeIdsBeyondFourDigitsAreRefused_data();
    void nodeIdsBeyondFourDigitsAreRefused();
    void aResultIsRecordedOnce_data();
    void aResultIsRecordedOnce();
    void anOlderJournalIsCarriedForward_data();
    void anOlderJournalIsCarriedForward();
    void whatIsNoJournalOfOursIsRefused_data();
    void whatIsNoJournalOfOursIsRefused();
    void aJournalBeingMadeIsJoined();
    void undoPutsBackWhatTheLastWriteReplaced();
    void aHistoryCutAtAnyByteKeepsEveryWholeEntry();
    void aHistoryKilledWhileAppendingKeepsEveryWholeEntry();

private:
    QString Journal(const QString &backend);
    QString Profile(const QJsonObject &changes = {});
    TRun Cli(const QStringList &arguments);
    // Provisions on COM1 until `lines` module lines are printed, then SIGTERM.
    TRun ProvisionUntil(const QStringList &options, int lines, QByteArray *said = nullptr);
    int VerifiedInJournal(const QString &journal);
    bool SetResult(const QString &backend, const QString &journal, const QString &result);

    std::unique_ptr<TSimFixture> FSim;
    // One server serves the whole test class; the cases are kept apart by the database that
    // Journal creates for each call.
    TPostgresServer FPostgres;
    // Why no PostgreSQL server could be started; empty when one is running.
    QString FPostgresMissing;
    // The settings of an untouched module as the program prints them, read anew by init and turned
    // into a profile file by Profile.
    QJsonObject FProfile;
};

void TestMemory::initTestCase()
{
    // A machine without PostgreSQL is no failure at this point: the reason is only kept, for
    // Journal to report.
    FPostgresMissing = FPostgres.Start();
}

void TestMemory::init()
{
    FSim = std::make_unique<TSimFixture>();
    FSim->Start(30);
    // The profile comes from the program's own read of a default module, so it has the form that
    // provision accepts. Port 30 keeps this module away from COM1, where the tests work, and it is
    // stopped once it has been read.
    const TRun read = Cli({"--port", "COM30", "read", "--json", "--show-key"});
    QCOMPARE(read.Exit, 0);
    FProfile = QJsonDocument::fromJson(read.Out).object();
    FSim->Stop(30);
}

void TestMemory::cleanup()
{
    FSim.reset();
}

QString TestMemory::Journal(const QString &backend)
{
    // Only a path is returned and no file is made, so the first run starts a new journal. The
    // folder belongs to this test's fixture, which init makes afresh.
    if (backend == QLatin1String("SQLite"))
        return FSim->Folder() + "/journal.db";
    if (!FPostgresMissing.isEmpty())
        QTest::qSkip(qPrintable("no PostgreSQL server: " + FPostgresMissing), __FILE__, __LINE__);
    // The result is a connection target whose last part after a slash is the database name; the
    // tests cut that name off when they talk to the server directly.
    return FPostgres.CreateDatabase();
}

QString TestMemory::Profile(const QJsonObject &changes)
{
    // The path of a file in the fixture's folder, holding FProfile with the given changes applied.
    return WriteProfileWith(FSim->Folder(), FProfile, changes);
}

TRun TestMemory::Cli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_CLI), arguments);
    return Finish(process, 60000);
}

TRun TestMemory::ProvisionUntil(const QStringList &options, int lines, QByteArray *said)
{
    QProcess station;
    station.start(QStringLiteral(QUORVANE_CLI),
                  QStringList{"--port", "COM1", "provision", Profile()} + options);
    QByteArray out;
    QByteArray err;
    const auto collect = [&] {
        out += station.readAllStandardOutput();
        err += station.readAllStandardError();
        return out.count('\n');
    };
    // Stopped whether or not the lines came: the caller judges what it printed.
    (void)QTest::qWaitFor(
        [&] { return collect() >= lines || station.state() == QProcess::NotRunning; }, 30000);
    ::kill(pid_t(station.processId()), SIGTERM);
    TRun run = Finish(station, 15000);
    run.Out.prepend(out);
    run.Err.prepend(err);
    if (said)
        *said = run.Err;
    return run;
}

int TestMemory::VerifiedInJournal(const QString &journal)
{
    int verified = 0;
    // Asks the program itself, through its journal command, so the count also shows that the
    // journal can be read back. Each match adds 1.
    for (const QJsonObject &line : Lines(Cli({"journal", journal, "--json"}).Out))
        verified += line.value("result").toString() == QLatin1String("verified");
    return verified;
}

bool TestMemory::SetResult(const QString &backend, const QString &journal, const QString &result)
{
    // Changes all rows of the table at once, which is enough for a journal with a single result.
    // The text goes into the statement unquoted, so it must not contain an apostrophe.
    const QString sql = QStringLiteral("UPDATE results SET result = '%1'").arg(result);
    if (backend != QLatin1String("SQLite"))
        return FPostgres.Sql(journal.section('/', -1), sql);
    // Goes round the program on purpose, to make a state that a normal run does not leave behind.
    // The inner block ends the life of the database object before removeDatabase, which would
    // otherwise find the connection still in use.
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "edit");
        database.setDatabaseName(journal);
        done = database.open() && QSqlQuery(database).exec(sql);
    }
    QSqlDatabase::removeDatabase("edit");
    return done;
}

void TestMemory::aModuleIsWrittenOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<TBefore>("before");
    QTest::addColumn<QString>("result");  // of the run under test
    QTest::addColumn<QStringList>("writes"); // the NODE IDs it wrote into the module
    // The NODE ID expected in two places: in the line the program prints and in the module's
    // memory at the end.
    QTest::addColumn<QString>("holds");
    QTest::addColumn<int>("verified"); // in the journal afterwards
    for (const char *backend : {"SQLite", "PostgreSQL"}) {
        // Fills the backend column and returns the row, so the cases below go on with the second
        // column and are written only once for both backends.
        const auto row = [backend](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, backend) << QString(backend);
        };
        row("a fresh module") << TBefore::Fresh << "verified" << QStringList{"0100"} << "0100" << 1;
        row("a module with another profile")
            << TBefore::AnotherProfile << "verified" << QStringList{"0100"} << "0100" << 1;
        // No writes at all: the new run must recognise the module from the journal and report it
        // as already done. The one verified result is that of the first run.
        row("verified, left in across SIGTERM and a new run")
            << TBefore::LeftInAcrossSigterm << "already" << QStringList{} << "0100" << 1;
        row("verified by another station") << TBefore::SecondStation << "already" << QStringList{}
                                           << "0100" << 1;
        // The module keeps 0300, the NODE ID the other journal gave it, and the journal under test
        // gains no verified result.
        row("provisioned by another journal")
            << TBefore::OtherJournal << "elsewhere" << QStringList{} << "0300" << 0;
        row("provisioned by another journal, rewriting asked for")
            << TBefore::OtherJournalRewritten << "verified" << QStringList{"0100"} << "0100" << 1;
        // The module does hold 0100, but its claim has no verified result, so it is reported and
        // left alone. The journal count is 0 because the setup overwrites the result.
        row("claimed here, never verified")
            << TBefore::ClaimedNotVerified << "unverified" << QStringList{} << "0100" << 0;
    }
}

// The first run sets the module up; the run under test then meets it in its socket.
void TestMemory::aModuleIsWrittenOnce()
{
    QFETCH(QString, backend);
    QFETCH(TBefore, before);
    QFETCH(QString, result);
    QFETCH(QStringList, writes);
    QFETCH(QString, holds);
    QFETCH(int, verified);
    const QString journal = Journal(backend);
    auto &module = FSim->Start(1);
    QStringList options{"--journal", journal};
    // The first NODE ID is given only where the journal under test is still new. In the other
    // cases the setup run has already started it at 0100, and the run under test has to go on from
    // there without the option.
    switch (before) {
    case TBefore::Fresh:
    case TBefore::OtherJournal:
    case TBefore::OtherJournalRewritten:
    case TBefore::AnotherProfile:
        options << "--node-id" << "0100";
        break;
    default:
        break;
    }
    if (before == TBefore::AnotherProfile) {
        TParamBlock block = module.Block();
        block.Channel = 7;
        // 0555 is in no journal and differs from the 0100 expected later, so the write is visible
        // in the module's memory.
        block.NodeID = {0x05, 0x55};
        module.SetBlock(block);
    } else if (before == TBefore::OtherJournal || before == TBefore::OtherJournalRewritten) {
        const QString other = FSim->Folder() + "/other.db";
        // A station ended by the signal exits with 128 plus its number, which for SIGTERM is 143.
        // This confirms that it was still running and stopped in the orderly way.
        QCOMPARE(ProvisionUntil({"--journal", other, "--node-id", "0300"}, 1).Exit, 128 + SIGTERM);
        QCOMPARE(NodeIdOf(module), QString("0300"));
        if (before == TBefore::OtherJournalRewritten)
            options << "--rewrite-elsewhere";
    } else if (before != TBefore::Fresh) {
        const TRun first = ProvisionUntil({"--journal", journal, "--node-id", "0100",
                                           "--station", "s1"}, 1);
        // The cases that follow make sense only if the first run really verified the module, so
        // this is settled before anything is built on it.
        QVERIFY2(first.Out.contains("\"result\":\"verified\""), first.Err.constData());
        if (before == TBefore::SecondStation)
            options << "--station" << "s2";
        // Leaves the claim on 0100 in place and replaces only its result, as if the module had
        // stopped answering after it was written.
        if (before == TBefore::ClaimedNotVerified)
            QVERIFY(SetResult(backend, journal, "no answer"));
    }
    // The setup's own writes must not count: from here on the module's list holds only what the
    // run under test sends.
    module.ClearRequests();

    const TRun run = ProvisionUntil(options, 1);
    const QList<QJsonObject> lines = Lines(run.Out);
    // Exactly one line: a module that stays in its socket must not be reported a second time.
    QVERIFY2(lines.size() == 1, run.Out + run.Err);
    QCOMPARE(lines.front().value("result").toString(), result);
    QCOMPARE(lines.front().value("nodeId").toString(), holds);
    // The outcome is checked on each side separately: the requests show what was sent, the memory
    // shows what the module ended up with, and the journal shows what was remembered.
    QCOMPARE(WrittenNodeIds(module), writes);
    QCOMPARE(NodeIdOf(module), holds);
    QCOMPARE(VerifiedInJournal(journal), verified);
}

void TestMemory::quickSwapsAreNewModules_data()
{
    QTest::addColumn<int>("swapMs");
    // Chooses the moment of removal: either once the station has printed the module's line, or
    // already when the last answer has gone out.
    QTest::addColumn<bool>("atOnce"); // out as its last answer is sent, before it is watched
    QTest::newRow("a fixture's lid, 0.5 s") << 500 << false;
    QTest::newRow("1 s") << 1000 << false;
    QTest::newRow("a hand, 1.5 s") << 1500 << false;
    QTest::newRow("0.5 s, out before it is watched") << 500 << true;
}

// Each module stays until it is verified, then the socket is silent for the swap and a fresh
// module answers in it: each is written once, each with its own NODE ID.
void TestMemory::quickSwapsAreNewModules()
{
    QFETCH(int, swapMs);
    QFETCH(bool, atOnce);
    auto &module = FSim->Start(1);
    QProcess station;
    // With --count 3 the station ends by itself after the third module, so no signal is needed and
    // its exit code must be 0.
    station.start(QStringLiteral(QUORVANE_CLI),
                  {"--port", "COM1", "provision", Profile(), "--journal",
                   FSim->Folder() + "/journal.db", "--node-id", "0100", "--count", "3"});
    QByteArray out;
    // Two swaps make three modules. They share one simulated object, so the requests of all three
    // end up in a single list, in order.
    for (int swapped = 1; swapped <= 2; ++swapped) {
        // The list is not cleared between modules and each one is asked for its LBT flag twice, so
        // the first swap waits for two such reads in all and the second for four. A last byte sent
        // later than the newest request means that this request has been answered.
        if (atOnce) // its LBT flag read back (the second LBT read of each module) and answered
            QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdReadLbt) >= 2 * swapped &&
                                         module.LastByteSent() > module.Requests().back().Time,
                                     30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(
                (out += station.readAllStandardOutput()).count('\n') >= swapped, 30000);
        // Silence stands for the empty socket. The block is replaced while it lasts, so the
        // station never sees the old module turn into a new one between two answers.
        module.SetFault(TFault::Silent);
        QTest::qWait(swapMs);
        module.SetBlock(GetDefaultParams());
        module.SetFault(TFault::None);
    }
    const TRun run = Finish(station, 30000);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    // Three entries, each one higher than the last: no module was missed, written twice or given
    // another's NODE ID.
    QCOMPARE(WrittenNodeIds(module), (QStringList{"0100", "0101", "0102"}));
    QCOMPARE((out + run.Out).count("\"result\":\"verified\""), 3);
}

void TestMemory::aVerifiedModulePutBackDuringAJournalWaitIsNotWritten_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite, a held lock") << "SQLite";
    QTest::newRow("PostgreSQL, a held claim lock") << "PostgreSQL";
}

// Module A is verified as 0100 and taken out; fresh module B goes in, and its claim waits
// for the journal; meanwhile B is taken out and A put back. Nothing is written on an
// identify: A is read again, found to be A, and left as it is; the NODE ID claimed for B is
// recorded as unused.
void TestMemory::aVerifiedModulePutBackDuringAJournalWaitIsNotWritten()
{
    QFETCH(QString, backend);
    const QString journal = Journal(backend);
    auto &module = FSim->Start(1);
    QProcess station;
    station.start(QStringLiteral(QUORVANE_CLI), {"--port", "COM1", "provision", Profile(),
                                                 "--journal", journal, "--node-id", "0100"});
    QByteArray out;
    // A must be verified before it is taken out; otherwise the journal would have no reason to
    // know it again later.
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("verified"), 30000);
    // A copy of A's memory as provisioned, with NODE ID 0100. Setting it again further down is
    // what puts A back into the socket.
    const TParamBlock moduleA = module.Block();

    QSqlDatabase holder;
    QProcess session;
    if (backend == QLatin1String("SQLite")) {
        holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(journal);
        QVERIFY(holder.open());
        // An exclusive transaction keeps other connections from writing, so the station can still
        // run but its claim cannot go through until the ROLLBACK.
        QVERIFY2(QSqlQuery(holder).exec("BEGIN EXCLUSIVE"), qPrintable(holder.lastError().text()));
    } else {
        FPostgres.StartSession(session, journal.section('/', -1));
        // The lock number has to be the one the program's claims take, or the station would not
        // wait and the test would time out. An advisory lock taken this way belongs to the session
        // and lasts until it ends.
        session.write("SELECT 'locked' FROM pg_advisory_lock(1364610634);\n");
        QByteArray answer;
        // The word comes back only once the lock is granted, so B is not put in before the claim
        // is sure to be held up.
        QTRY_VERIFY_WITH_TIMEOUT((answer += session.readAllStandardOutput()).contains("locked"),
                                 15000);
    }
    module.SetFault(TFault::Silent); // A out
    // Long enough for the station to see that A has left, before B answers in the same socket.
    QTest::qWait(2500);
    module.SetBlock(GetDefaultParams()); // B in
    module.SetFault(TFault::None);
    QByteArray said;
    // This message shows that B was noticed and that its claim is stuck. Swapping earlier would
    // only show A again, with no claim under way.
    QTRY_VERIFY_WITH_TIMEOUT((said += station.readAllStandardError()).contains("waiting"), 30000);
    // There is no silent gap this time: the module changes behind the station's back, while it
    // still believes B is in the socket.
    module.SetBlock(moduleA); // B out, A back
    if (backend == QLatin1String("SQLite")) {
        QSqlQuery(holder).exec("ROLLBACK");
        holder.close();
    } else {
        // The end of its input makes the session quit, and the server then releases the advisory
        // lock.
        session.closeWriteChannel();
        session.waitForFinished(10000);
    }
    QTRY_VERIFY2_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("already"),
                              (out + (said += station.readAllStandardError())).constData(), 30000);
    ::kill(pid_t(station.processId()), SIGTERM);
    const TRun run = Finish(station, 15000);
    // Drops the last handle on the connection before its name is removed. For PostgreSQL no such
    // connection was made, and removing an unknown name does nothing.
    if (holder.isValid())
        holder = {};
    QSqlDatabase::removeDatabase("holder");
    said += run.Err;
    // The one write is A's first. Neither B, which had left, nor A on its return was written after
    // the claim came through.
    QCOMPARE(WrittenNodeIds(module), QStringList{"0100"});
    QCOMPARE(NodeIdOf(module), QString("0100"));
    QVERIFY2(said.contains("NODE ID 0101 was not used"), said.constData());
    const QList<QJsonObject> recorded = Lines(Cli({"journal", journal, "--json"}).Out);
    // The claim made for B is not handed back: 0101 stays in the journal, marked as unused, next
    // to the verified 0100.
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded[0].value("result").toString(), QString("verified"));
    QCOMPARE(recorded[1].value("result").toString(), QString("unused"));
    QVERIFY2(!Cli({"journal", journal}).Out.contains("0101 ("), "not counted as a failure");
}

void TestMemory::nodeIdsBeyondFourDigitsAreRefused_data()
{
    QTest::addColumn<QString>("nodeId");
    // These characters are hexadecimal digits too, but five of them: read as such, the value would
    // be far above FFFF.
    QTest::newRow("65535, decimal for FFFF") << "65535";
    QTest::newRow("FFFFF") << "FFFFF";
    // Common number parsers accept a leading plus and would read this as 0100, so the digits
    // themselves have to be checked.
    QTest::newRow("a sign") << "+100";
}

void TestMemory::nodeIdsBeyondFourDigitsAreRefused()
{
    QFETCH(QString, nodeId);
    auto &module = FSim->Start(1);
    const TRun run = Cli({"--port", "COM1", "provision", Profile(), "--journal",
                          FSim->Folder() + "/journal.db", "--node-id", nodeId});
    // The refusal comes from the arguments, before any parameters are written to the module.
    QCOMPARE(run.Exit, 2);
    QVERIFY2(run.Err.contains("give 1 to 4 hexadecimal digits"), run.Err.constData());
    QCOMPARE(CountRequests(module, cmdWriteParams), 0);
}

void TestMemory::aResultIsRecordedOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "SQLite";
    QTest::newRow("PostgreSQL") << "PostgreSQL";
}

// The insert tried again after a failure the station could not tell from a lost reply (the
// server had committed it): the result stands once.
void TestMemory::aResultIsRecordedOnce()
{
    QFETCH(QString, backend);
    const QString target = Journal(backend);
    QString error;
    line::TJournalFault fault = line::TJournalFault::None;
    // Works on the journal class directly, because a second Record of the same result cannot be
    // brought about through the command line. The digest is just a label here, as no profile is
    // compared.
    const auto journal = line::TJournal::Open(target, "s1", "digest", 0x100, false, error, fault);
    QVERIFY2(journal, qPrintable(error));
    // The claim comes first: it takes 0x100, the start given to Open, and the result below names
    // that same NODE ID as 0100.
    const line::TClaim claim = journal->Claim("COM1");
    QCOMPARE(claim.Outcome, line::TClaim::TOutcome::Claimed);
    const QJsonObject result{{"nodeId", "0100"}, {"result", "verified"}, {"model", "QRF433"},
                             {"version", "V1.0"}};
    // Both attempts report success: for the caller, a result that is already there is as good as
    // one just written. The program then has to list it once.
    for (int attempt = 0; attempt < 2; ++attempt)
        QCOMPARE(journal->Record(result).Outcome, line::TRecording::Recorded);
    const QList<QJsonObject> recorded = Lines(Cli({"journal", target, "--json"}).Out);
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(journal->Known(0x100).Outcome, line::TKnown::TOutcome::Verified);
    // The repeated insert must not have used up a further NODE ID either.
    QCOMPARE(journal->Known(0x101).Outcome, line::TKnown::TOutcome::NeverGiven);
}

void TestMemory::anOlderJournalIsCarriedForward_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("version");
    QTest::newRow("1.6.0, SQLite") << "SQLite" << 1;
    QTest::newRow("1.6.0, PostgreSQL") << "PostgreSQL" << 1;
    QTest::newRow("1.7.0, SQLite") << "SQLite" << 2;
    QTest::newRow("1.7.0, PostgreSQL") << "PostgreSQL" << 2;
}

// A journal as 1.6.0 made it, with a result it recorded twice, or as 1.7.0 made it: carried
// forward in place by the first run, every claim and batch kept, the result once; the run
// continues after it, a module it verified is known, and the module verified now has its
// passport.
void TestMemory::anOlderJournalIsCarriedForward()
{
    QFETCH(QString, backend);
    QFETCH(int, version);
    const QString target = Journal(backend);
    const bool sqlite = backend == QLatin1String("SQLite");
    const QString strict = sqlite ? " STRICT" : "";
    const QString id = sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY";
    const QString digest = QString::fromLatin1(
        line::ProfileDigest(*line::LoadProfile(Profile()).Profile));
    QStringList statements{
        "CREATE TABLE batches (id " + id +
            ", profile TEXT NOT NULL, first_id INTEGER NOT NULL "
            "CHECK (first_id BETWEEN 0 AND 65535), station TEXT NOT NULL, time TEXT NOT NULL)" +
            strict,
        "CREATE TABLE claims (node_id INTEGER PRIMARY KEY CHECK (node_id BETWEEN 0 AND 65535), "
        "batch INTEGER NOT NULL REFERENCES batches (id), station TEXT NOT NULL, port TEXT NOT "
        "NULL, pid INTEGER NOT NULL, time TEXT NOT NULL)" +
            strict,
        "INSERT INTO batches (profile, first_id, station, time) VALUES ('" + digest +
            "', 256, 'old', '2026-12-01T08:00:00.000Z')",
        "INSERT INTO claims VALUES (256, 1, 'old', 'COM1', 1, '2026-12-01T08:00:01.000Z')",
        "INSERT INTO claims VALUES (257, 1, 'old', 'COM1', 1, '2026-12-01T08:00:05.000Z')"};
    if (version == 1)
        statements
            << "CREATE TABLE results (node_id INTEGER NOT NULL REFERENCES claims (node_id), "
               "result TEXT NOT NULL, model TEXT NOT NULL, version TEXT NOT NULL, time TEXT NOT "
               "NULL)" +
                   strict
            << "INSERT INTO results VALUES (256, 'verified', 'QRF433', 'V1.0', "
               "'2026-12-01T08:00:02.000Z')"
            << "INSERT INTO results VALUES (256, 'verified', 'QRF433', 'V1.0', "
               "'2026-12-01T08:00:03.000Z')"
            << "INSERT INTO results VALUES (257, 'mismatch', 'QRF433', 'V1.0', "
               "'2026-12-01T08:00:06.000Z')";
    else
        statements
            << "CREATE TABLE results (node_id INTEGER PRIMARY KEY REFERENCES claims (node_id), "
               "result TEXT NOT NULL, model TEXT NOT NULL, version TEXT NOT NULL, time TEXT NOT "
               "NULL, written TEXT NOT NULL DEFAULT '')" +
                   strict
            << "CREATE TABLE journal_schema (version INTEGER NOT NULL)" + strict
            << "INSERT INTO journal_schema (version) VALUES (2)"
            << "INSERT INTO results VALUES (256, 'verified', 'QRF433', 'V1.0', "
               "'2026-12-01T08:00:02.000Z', '1401')"
            << "INSERT INTO results VALUES (257, 'mismatch', 'QRF433', 'V1.0', "
               "'2026-12-01T08:00:06.000Z', '1401')";
    if (sqlite) {
        {
            QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "old");
            database.setDatabaseName(target);
            QVERIFY(database.open());
            for (const QString &statement : statements) {
                QSqlQuery query(database);
                QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
            }
        }
        QSqlDatabase::removeDatabase("old");
    } else {
        QVERIFY(FPostgres.Sql(target.section('/', -1), statements.join("; ")));
    }
    auto &module = FSim->Start(1);
    TParamBlock verifiedBefore = module.Block();
    verifiedBefore.NodeID = {0x01, 0x00};
    module.SetBlock(verifiedBefore); // 0100, verified by 1.6.0, left in
    const TRun run = ProvisionUntil({"--journal", target}, 1);
    QCOMPARE(Lines(run.Out).value(0).value("result").toString(), QString("already"));
    QCOMPARE(CountRequests(module, cmdWriteParams), 0);
    const QList<QJsonObject> recorded = Lines(Cli({"journal", target, "--json"}).Out);
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded[0].value("result").toString(), QString("verified"));
    QCOMPARE(recorded[0].value("recorded").toString(), QString("2026-12-01T08:00:02.000Z"));
    QCOMPARE(recorded[1].value("result").toString(), QString("mismatch"));
    FSim->Start(1); // a fresh module: the next after the highest claim
    const TRun next = ProvisionUntil({"--journal", target}, 1);
    QCOMPARE(Lines(next.Out).value(0).value("nodeId").toString(), QString("0102"));
    const QJsonObject passport =
        Lines(Cli({"journal", target, "--node-id", "0102", "--json"}).Out).value(0);
    QCOMPARE(passport.value("passport").toObject().value("written").toString().mid(24, 4),
             QString("0102"));
    const TRun old = Cli({"journal", target, "--node-id", "0100"});
    QCOMPARE(old.Exit, 0);
    QVERIFY2(old.Out.contains("passport    none"), old.Out.constData());
}

void TestMemory::whatIsNoJournalOfOursIsRefused_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("said");
    QTest::newRow("another program's database")
        << "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)"
        << "not a journal: it holds other tables (customers)";
    QTest::newRow("a journal of a later version")
        << "CREATE TABLE journal_schema (version INTEGER NOT NULL); "
           "INSERT INTO journal_schema VALUES (4)"
        << "the journal's schema is version 4, and this Quorvane (" QUORVANE_VERSION
           ") knows versions up to 3";
}

// Refused before anything is written, to the journal or the module.
void TestMemory::whatIsNoJournalOfOursIsRefused()
{
    QFETCH(QString, sql);
    QFETCH(QString, said);
    const QString target = FSim->Folder() + "/journal.db";
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "other");
        database.setDatabaseName(target);
        QVERIFY(database.open());
        // Splits at the same separator the data row uses, as the driver takes one statement at a
        // time.
        for (const QString &statement : sql.split("; ")) {
            QSqlQuery query(database);
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase("other");
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole file is kept and compared byte by byte afterwards, so even a change that leaves
    // the tables alone, such as another journal mode in the header, would be noticed. The
    // connection is closed by then, so the file is complete.
    const QByteArray before = file.readAll();
    file.close();
    auto &module = FSim->Start(1);
    const TRun run = Cli({"--port", "COM1", "provision", Profile(), "--journal", target,
                          "--node-id", "0100"});
    QCOMPARE(run.Exit, 2);
    QVERIFY2(run.Err.contains(said.toUtf8()), run.Err.constData());
    // Not even an identify is sent: the journal is checked before the station turns to the module.
    QVERIFY(module.Requests().empty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// Two stations start at once on a new SQLite journal: the second finds the file the first
// has just made, with no table in it yet, and joins it rather than refusing it.
void TestMemory::aJournalBeingMadeIsJoined()
{
    const QString target = FSim->Folder() + "/journal.db";
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "making");
        database.setDatabaseName(target);
        QVERIFY(database.open());
        QSqlQuery query(database);
        // Switching the mode makes SQLite write the file's header although there is no table yet.
        QVERIFY(query.exec("PRAGMA journal_mode=WAL")); // as a station's first step writes it
    }
    QSqlDatabase::removeDatabase("making");
    // Checks the setup itself: with an empty file the run below would only show how a new journal
    // is made.
    QVERIFY(QFileInfo(target).size() > 0);
    FSim->Start(1);
    const TRun run = ProvisionUntil({"--journal", target, "--node-id", "0100"}, 1);
    // A verified result means that the run made its tables in the existing file and then claimed
    // and recorded in it as usual.
    QCOMPARE(Lines(run.Out).value(0).value("result").toString(), QString("verified"));
}

namespace {

// The history of writes in a folder of the test's own, for the programs it starts.
struct THistoryFolder {
    QTemporaryDir State;
    QByteArray Before = qgetenv("XDG_STATE_HOME");
    THistoryFolder() { qputenv("XDG_STATE_HOME", State.path().toLocal8Bit()); }
    ~THistoryFolder()
    {
        if (Before.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", Before);
    }
};

line::THistoryEntry Entry(int channel)
{
    line::TProfile before{GetDefaultParams(), 0};
    line::TProfile written = before;
    written.Block.Channel = std::uint8_t(channel);
    written.Block.Key[0] = std::uint8_t(channel); // the key kept, for undo
    return {QDateTime::fromMSecsSinceEpoch(1'797'000'000'000 + channel, Qt::UTC),
            "COM1", "QRF433", "V1.0", "write", before, written};
}

} // namespace

// write, default, undo through the command line on a simulated module: undo puts back what
// the default replaced, verified by the module's own read; a module changed since by someone
// else is not undone; the history lists the three, keys kept out of sight, owner-only.
void TestMemory::undoPutsBackWhatTheLastWriteReplaced()
{
    const THistoryFolder history;
    auto &module = FSim->Start(1);
    const QString changed = Profile({{"Channel", "21"}, {"NodeID", "0104"}});
    QCOMPARE(Cli({"--port", "COM1", "write", changed}).Exit, 0);
    const TParamBlock written = module.Block();
    QCOMPARE(Cli({"--port", "COM1", "default"}).Exit, 0);
    QCOMPARE(module.Block(), GetDefaultParams());
    const TRun undone = Cli({"--port", "COM1", "undo"});
    QVERIFY2(undone.Exit == 0, undone.Err.constData());
    QCOMPARE(module.Block(), written);
    const TRun read = Cli({"--port", "COM1", "read", "--json", "--show-key"});
    QCOMPARE(QJsonDocument::fromJson(read.Out).object().value("Channel").toString(), QString("21"));

    TParamBlock other = written; // another program changes the module meanwhile
    other.Power = 3;
    module.SetBlock(other);
    const int writes = CountRequests(module, cmdWriteParams);
    const TRun refused = Cli({"--port", "COM1", "undo"});
    QCOMPARE(refused.Exit, 6);
    QVERIFY2(refused.Err.contains("holds something else now"), refused.Err.constData());
    QCOMPARE(CountRequests(module, cmdWriteParams), writes);
    QCOMPARE(module.Block(), other);

    const QList<QJsonObject> kept = Lines(Cli({"history", "--json"}).Out);
    QCOMPARE(kept.size(), 3);
    QCOMPARE(kept[0].value("action").toString(), QString("write"));
    QCOMPARE(kept[1].value("action").toString(), QString("default"));
    QCOMPARE(kept[2].value("action").toString(), QString("undo"));
    QVERIFY(Cli({"history", "--json"}).Out.contains("\"Key\":\"********\""));
    const QFileInfo file(line::THistory::DefaultPath());
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                   QFile::WriteOther),
             QFileDevice::Permissions());
}

// A kill while an entry is appended leaves it cut at any byte: every reader then finds the
// entries appended whole before, never a forged or half one, and the next append is whole.
void TestMemory::aHistoryCutAtAnyByteKeepsEveryWholeEntry()
{
    QTemporaryDir folder;
    const line::THistory history(folder.filePath("history"));
    QString error;
    QVERIFY(history.Append(Entry(1), error));
    QFile file(history.Path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    // Every 7th byte, and the last: all of it but its end of line.
    QList<qsizetype> cuts;
    for (qsizetype cut = 1; cut < whole.size(); cut += 7)
        cuts << cut;
    cuts << whole.size() - 1;
    for (const qsizetype cut : cuts) {
        QVERIFY(QFile::remove(history.Path()));
        QVERIFY(history.Append(Entry(2), error));
        QVERIFY(file.open(QIODevice::Append));
        file.write(whole.left(cut)); // the second entry, cut short by a kill
        file.close();
        QCOMPARE(history.Entries(error), (std::vector<line::THistoryEntry>{Entry(2)}));
        QVERIFY(history.Append(Entry(3), error));
        QCOMPARE(history.Entries(error), (std::vector<line::THistoryEntry>{Entry(2), Entry(3)}));
        QCOMPARE(history.LastOn("COM1", error)->Before, Entry(3).Before);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
}

// A program appending to the history, killed a few hundred times at moments a fixed seed
// picks: every entry left is whole, in the order appended, ending with the last one the
// program said it appended or the one in flight, and a port's last entry holds the whole
// block that write replaced.
void TestMemory::aHistoryKilledWhileAppendingKeepsEveryWholeEntry()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("history");
    const line::THistory history(path);
    QRandomGenerator random(4242);
    int said = -1; // the last number the appender said it appended
    constexpr int kKills = 300;
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess appender;
        appender.start(QStringLiteral(QUORVANE_HISTORY_APPENDER),
                       {path, QString::number(said + 1)});
        QVERIFY(appender.waitForStarted(10'000));
        // Once it appends, whatever the machine's load; then at any moment of an append.
        QVERIFY(appender.waitForReadyRead(30'000));
        QThread::usleep(random.bounded(0, 3000));
        ::kill(pid_t(appender.processId()), SIGKILL);
        appender.waitForFinished(10'000);
        for (const QByteArray &line : appender.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                said = line.toInt();
        }
    }
    QString error;
    const std::vector<line::THistoryEntry> entries = history.Entries(error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(said > kKills && !entries.empty());
    const auto numberOf = [](const line::THistoryEntry &entry) {
        const auto &id = entry.Written.Block.NetID;
        return int(id[0]) << 24 | int(id[1]) << 16 | int(id[2]) << 8 | int(id[3]);
    };
    for (const line::THistoryEntry &entry : entries) { // whole, never two entries mixed
        QCOMPARE(entry.Written.Block.Key[0], std::uint8_t(numberOf(entry)));
        QCOMPARE(entry.Written.Block.Key[15], std::uint8_t(numberOf(entry)));
    }
    // The newest entries (the history keeps the newer half past its bound) in order; a
    // number again where a kill fell between its append and its telling; the last one told,
    // or the one in flight after it.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const int step = numberOf(entries[i]) - numberOf(entries[i - 1]);
        QVERIFY2(step == 0 || step == 1, qPrintable(QStringLiteral("entry %1: %2 after %3")
                                                        .arg(i)
                                                        .arg(numberOf(entries[i]))
                                                        .arg(numberOf(entries[i - 1]))));
    }
    const int last = numberOf(entries.back());
    QVERIFY2(last == said || last == said + 1,
             qPrintable(QStringLiteral("last %1, said %2").arg(last).arg(said)));
    QVERIFY(history.LastOn("COM1", error)->Before ==
            (line::TProfile{GetDefaultParams(), 0}));
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
