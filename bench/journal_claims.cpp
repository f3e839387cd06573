// The provisioning journal's claims: their cost with an empty journal and with 100,000
// recorded modules, on SQLite and on a PostgreSQL server of the benchmark's own; then 16
// stations (processes) claiming 10,000 NODE IDs on one PostgreSQL journal at once.
//   bench_journal_claims                     everything, as bench/run.sh runs it
//   bench_journal_claims --station URL N     (internal) one station: N claims

#include "Journal.h"
#include "PostgresServer.h"
#include "Stats.h"

#include <algorithm>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace quorvane::line;

namespace {

constexpr int kRecorded = 60'000;
constexpr int kTimedClaims = 200;
constexpr int kStations = 16;
constexpr int kStationClaims = 10'000 / kStations;

std::unique_ptr<TJournal> OpenJournal(const QString &target, std::optional<std::uint16_t> first)
{
    QString error;
    TJournalFault problem{};
    std::unique_ptr<TJournal> journal;
    // Another station holding the claim lock is waited for, as quorvane-cli waits for it.
    for (;;) {
        journal = TJournal::Open(target, QStringLiteral("bench"), QByteArray(64, 'a'), first, true,
                                 error, problem);
        if (journal || problem != TJournalFault::Busy)
            break;
        QThread::msleep(5);
    }
    if (!journal)
        std::fprintf(stderr, "bench_journal_claims: %s\n", qPrintable(error));
    return journal;
}

// A connection of the benchmark's own, beside the journal's.
QSqlDatabase Connect(const QString &target, const QString &name)
{
    QSqlDatabase database = TJournal::AddConnection(target, name);
    database.open();
    return database;
}

// A long day's record, written in one transaction: claims 0 to claims-1, and results for
// the first `results` of them.
bool Fill(const QString &target, int claims, int results)
{
    bool filled = false;
    {
        QSqlDatabase database = Connect(target, "fill");
        if (database.isOpen() && database.transaction()) {
            QSqlQuery claim(database);
            claim.prepare("INSERT INTO claims VALUES (?, 1, 'bench', 'COM1', 1, "
                          "'2026-12-15T00:00:00.000Z')");
            for (int id = 0; id < claims; ++id) {
                claim.addBindValue(id);
                claim.exec();
            }
            QSqlQuery result(database);
            result.prepare("INSERT INTO results (node_id, result, model, version, time) VALUES "
                           "(?, 'verified', 'QRF433', 'V1.0', '2026-12-15T00:00:01.000Z')");
            for (int row = 0; row < std::min(results, claims); ++row) {
                result.addBindValue(row);
                result.exec();
            }
            filled = database.commit();
        }
    }
    QSqlDatabase::removeDatabase("fill");
    return filled;
}

// Median milliseconds of one claim.
double ClaimMs(const QString &target, std::uint16_t first)
{
    auto journal = OpenJournal(target, first);
    if (!journal)
        return -1;
    std::vector<double> times;
    for (int claim = 0; claim < kTimedClaims; ++claim) {
        QElapsedTimer timer;
        timer.start();
        if (journal->Claim(QStringLiteral("COM1")).Outcome != TClaim::TOutcome::Claimed)
            return -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return TStats::Of(times).Median;
}

// NODE IDs hold 65,536 values, so a long day is 60,000 claims, each with its one result.
void CompareClaimCosts(const QString &backend, const QString &empty, const QString &full)
{
    constexpr int kClaims = 60'000;
    const double emptyMs = ClaimMs(empty, kClaims);
    const bool filled = OpenJournal(full, 0) && Fill(full, kClaims, kRecorded);
    const double fullMs = filled ? ClaimMs(full, kClaims) : -1;
    std::printf("%-10s median claim: %.2f ms on an empty journal, %.2f ms after %d claims and "
                "%d results (%.2f x)\n",
                qPrintable(backend), emptyMs, fullMs, kClaims, kRecorded, fullMs / emptyMs);
}

int RunStation(const QString &target, int claims)
{
    auto journal = OpenJournal(target, std::nullopt);
    if (!journal)
        return 1;
    for (int claim = 0; claim < claims;) {
        const TClaim outcome = journal->Claim(QStringLiteral("COM1"));
        if (outcome.Outcome == TClaim::TOutcome::Claimed)
            ++claim;
        else if (outcome.Outcome != TClaim::TOutcome::Wait)
            return 1;
    }
    return 0;
}

void StationsAtOnce(const QString &target)
{
    OpenJournal(target, 0); // the batch, and the tables
    std::vector<std::unique_ptr<QProcess>> stations;
    QElapsedTimer timer;
    timer.start();
    for (int station = 0; station < kStations; ++station) {
        stations.push_back(std::make_unique<QProcess>());
        stations.back()->start(QCoreApplication::applicationFilePath(),
                               {"--station", target, QString::number(kStationClaims)});
    }
    int failed = 0;
    for (auto &station : stations)
        failed += !station->waitForFinished(600'000) || station->exitCode() != 0;
    const double seconds = double(timer.elapsed()) / 1000.0;
    QSqlDatabase check = Connect(target, "check");
    QSqlQuery count(check);
    count.exec("SELECT COUNT(*), COUNT(DISTINCT node_id), MIN(node_id), MAX(node_id) FROM claims");
    count.next();
    const int claims = count.value(0).toInt();
    const int distinct = count.value(1).toInt();
    const int span = count.value(3).toInt() - count.value(2).toInt() + 1;
    std::printf("%d stations on one PostgreSQL journal: %d claims in %.1f s, %.0f claims a "
                "second; %d duplicates, %d skipped, %d stations failed\n",
                kStations, claims, seconds, claims / seconds, claims - distinct, span - claims,
                failed);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--station")
        return RunStation(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());

    QTemporaryDir folder;
    CompareClaimCosts("SQLite", folder.filePath("empty.db"), folder.filePath("full.db"));
    TPostgresServer server;
    if (const QString missing = server.Start(); !missing.isEmpty()) {
        std::printf("PostgreSQL: not measured (%s)\n", qPrintable(missing));
        return 0;
    }
    CompareClaimCosts("PostgreSQL", server.CreateDatabase(), server.CreateDatabase());
    StationsAtOnce(server.CreateDatabase());
    return 0;
}
