/*
 * Turns an old line-by-line journal into rows of a database journal. ImportJournal reads the whole
 * old file into memory first, so a file it cannot use is turned away before the target is opened.
 * It then begins a transaction on the target, makes or checks the tables, refuses a target that
 * has batches or claims, and inserts the events in file order. Once the transaction has begun, a
 * refusal rolls it back, so the target takes over the old journal's events together or not at all.
 * File order matters: a claim is filed under the batch event read last before it.
 */
#include "JournalImport.h"

#include "Journal.h"
#include "JournalConnection.h"
#include "JournalSchema.h"
#include "NodeIds.h"
#include "Output.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>
#include <vector>

namespace quorvane::line {

namespace {

// 268,435,456 bytes. The file is read in one piece, so its size is checked first to bound the
// memory taken.
constexpr qint64 kLongestOldJournal = 256 << 20;

struct TOldEvents {
    std::vector<QJsonObject> Events; // batch, claim and result, in the order written
    int CutShort = 0;                // lines a crash cut short: their step never followed
};

// The field's NODE ID, or nothing unless it is four upper-case hex digits: "00C8" gives 200, while
// "C8", "00c8", a JSON number or a missing field gives nothing. toInt alone would also take short
// and signed forms.
std::optional<int> NodeIdOf(const QJsonObject &event, const char *field)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{4}$"));
    const QString text = event.value(QLatin1String(field)).toString();
    return hex.match(text).hasMatch() ? std::optional(text.toInt(nullptr, 16)) : std::nullopt;
}

// The old journal's events; empty with `error` set where it is not one.
TOldEvents ReadOldJournal(const QString &path, QString &error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) ||
        file.size() > kLongestOldJournal) {
        error = Quoted(path) + ": not a readable journal file of version 1.2";
        return {};
    }
    TOldEvents old;
    int number = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        // A line that is not whole JSON parses to a null document, whose object is empty; it is
        // counted and passed over wherever in the file it stands.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.isEmpty()) {
            ++old.CutShort;
            continue;
        }
        const QString kind = event.value("event").toString();
        // An event kept here has a NODE ID that parses, which is what lets InsertEvents
        // dereference NodeIdOf without a test.
        const bool known = (kind == "batch" && NodeIdOf(event, "first")) ||
                           ((kind == "claim" || kind == "result") && NodeIdOf(event, "nodeId"));
        if (!known) {
            error = QStringLiteral("%1, line %2: not an event of a version 1.2 journal, or a NODE "
                                   "ID outside 0000 to FFFF")
                        .arg(Quoted(path))
                        .arg(number);
            return {};
        }
        old.Events.push_back(event);
    }
    if (old.Events.empty())
        error = Quoted(path) + ": no event of a version 1.2 journal in it";
    return old;
}

// Inserts every event in its order; the database's keys refuse a claim made twice or a
// result of no claim. Empty, or why not.
QString InsertEvents(QSqlDatabase &database, const std::vector<QJsonObject> &events, int &highest)
{
    std::optional<qint64> batch;
    QSqlQuery query(database);
    for (const QJsonObject &event : events) {
        const QString kind = event.value("event").toString();
        const QString time = event.value("time").toString();
        if (kind == "batch") {
            query.prepare(QStringLiteral("INSERT INTO batches (profile, first_id, station, time) "
                                         "VALUES (?, ?, 'imported', ?) RETURNING id"));
            query.addBindValue(event.value("profile").toString());
            query.addBindValue(*NodeIdOf(event, "first"));
            query.addBindValue(time);
            if (!query.exec() || !query.next())
                return query.lastError().text();
            batch = query.value(0).toLongLong();
            continue;
        }
        const int nodeId = *NodeIdOf(event, "nodeId");
        if (kind == "claim") {
            if (!batch)
                return QStringLiteral("the claim of %1 comes before any batch").arg(NodeIdText(nodeId));
            query.prepare(QStringLiteral("INSERT INTO claims (node_id, batch, station, port, pid, "
                                         "time) VALUES (?, ?, 'imported', ?, ?, ?)"));
            query.addBindValue(nodeId);
            query.addBindValue(*batch);
            query.addBindValue(event.value("port").toString());
            query.addBindValue(event.value("pid").toInteger());
            highest = std::max(highest, nodeId);
        } else {
            // A module tried again under the same claim: its last result is its result.
            query.prepare(QStringLiteral("INSERT INTO results (node_id, result, model, version, "
                                         "time) VALUES (?, ?, ?, ?, ?) ON CONFLICT (node_id) DO "
                                         "UPDATE SET result = excluded.result, model = "
                                         "excluded.model, version = excluded.version, time = "
                                         "excluded.time"));
            query.addBindValue(nodeId);
            query.addBindValue(event.value("result").toString());
            query.addBindValue(event.value("model").toString());
            query.addBindValue(event.value("version").toString());
        }
        // The time is the last placeholder of both the claim's and the result's INSERT, so it is
        // bound here after the branch's own values. A placeholder added behind it in either
        // statement would shift the values.
        query.addBindValue(time);
        if (!query.exec())
            return QStringLiteral("%1 of %2: %3")
                .arg(kind, NodeIdText(nodeId), query.lastError().databaseText().trimmed());
    }
    return {};
}

// A query that fails counts as holding claims, so that nothing is imported into a journal whose
// contents are unknown. Batches count too: 1 batch and 0 claims sum to 1, and the import is
// refused.
bool HoldsClaims(QSqlDatabase &database)
{
    QSqlQuery query(database);
    return !query.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM batches) + (SELECT COUNT(*) "
                                      "FROM claims)")) ||
           !query.next() || query.value(0).toLongLong() != 0;
}

} // namespace

TExit ImportJournal(const QString &old, const QString &target, QString &said)
{
    const TOldEvents events = ReadOldJournal(old, said);
    if (events.Events.empty())
        return TExit::BadInput;
    TJournalFault problem = TJournalFault::None;
    const std::unique_ptr<TJournal> journal = TJournal::OpenToImport(target, said, problem);
    if (!journal)
        return ExitFor(problem);
    QSqlDatabase database = journal->Connection();
    if (QSqlError failure; !journal->BeginClaiming(database, failure)) {
        said = journal->Shown() + ": " + failure.text();
        return TExit::JournalFailed;
    }
    // `why` is built before the call, so a database error's text is taken before rollback() can
    // replace it.
    const auto refuse = [&](TExit exit, const QString &why) {
        database.rollback();
        said = journal->Shown() + ": " + why;
        return exit;
    };
    // Both databases roll back CREATE TABLE, so a later refusal leaves no new tables behind.
    // `unmade` is valid where a statement failed, which tells a database failure from an unfit
    // target.
    QSqlError unmade;
    if (const QString unfit = PrepareJournalTables(database, !IsDatabaseUrl(target), unmade);
        !unfit.isEmpty())
        return refuse(unmade.isValid() ? TExit::JournalFailed : TExit::BadInput, unfit);
    // Asked once the tables are there: on a new target they have just been made and count 0,
    // whereas before that the query would fail and read as claims held.
    if (HoldsClaims(database))
        return refuse(TExit::BadInput, "it holds claims already: import into a new journal");
    // Starts at -1 so that an old journal with batches but no claims goes on at 0; with 200 as the
    // highest claim, the next is 201.
    int highest = -1;
    if (const QString failed = InsertEvents(database, events.Events, highest); !failed.isEmpty())
        return refuse(TExit::BadInput, QStringLiteral("nothing was imported: ") + failed);
    if (!database.commit())
        return refuse(TExit::JournalFailed, database.lastError().text());
    // The four texts go in by one arg() call, which replaces its markers in a single pass, so a %
    // and a digit in a file name are not taken for a marker.
    said = QStringLiteral("%1 events carried over from %2 into %3%4; the next NODE ID is %5\n")
               .arg(events.Events.size())
               .arg(Quoted(old), journal->Shown(),
                    events.CutShort == 0
                        ? QString()
                        : QStringLiteral(" (%1 cut short by a crash left out)")
                              .arg(events.CutShort == 1 ? QStringLiteral("1 line")
                                                        : QStringLiteral("%1 lines")
                                                              .arg(events.CutShort)),
                    highest < TNodeIds::kLastNodeId ? NodeIdText(highest + 1)
                                                    : QStringLiteral("none: all are claimed"));
    return TExit::Success;
}

} // namespace quorvane::line
