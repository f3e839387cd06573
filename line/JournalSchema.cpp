/*
 * Judges whether an open database is a journal fit to claim NODE IDs in, makes the tables where
 * there are none, and brings versions 1 and 2 up to the current one in place. PrepareJournalTables
 * creates, checks, carries forward and checks again; CheckJournalTables runs the check alone and
 * changes nothing. Both hold what the database reports of itself against the column lists in
 * JournalTables, which must agree with the CREATE TABLE statements. The checks and changes answer
 * empty for success, otherwise the reason in words. No transaction is opened here, so a half-done
 * change is undone only by the caller's rollback.
 */
#include "JournalSchema.h"

#include "NodeIds.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace quorvane::line {

namespace {

// What Compare expects of one table. Columns are compared as an ordered list, so their order here
// must be that of the matching CREATE TABLE statement; otherwise a journal just made would be
// refused.
struct TTable {
    const char *Name;
    QStringList Columns;
};

// Version 1 is 1.6.0's journal: no schema table, a result without a key. Version 2 keys each
// result by its NODE ID, so a result written again after an unclear failure is one row.
// Version 3 adds each verified module's passport and the station's own record of its set-up
// (locks, unlocks, changes).
constexpr int kVersionOfOldJournals = 1;
constexpr int kVersionWithoutPassports = 2;

// The tables a journal of the given version must hold, without journal_schema, which is looked at
// separately. Any version other than 1 or 2 gets the newest list, so a further version needs a
// case for the present one here.
const std::vector<TTable> &JournalTables(int version)
{
    static const std::vector<TTable> first{
        TTable{"batches", {"id", "profile", "first_id", "station", "time"}},
        TTable{"claims", {"node_id", "batch", "station", "port", "pid", "time"}},
        TTable{"results", {"node_id", "result", "model", "version", "time"}}};
    static const std::vector<TTable> keyed{
        first[0], first[1],
        TTable{"results", {"node_id", "result", "model", "version", "time", "written"}}};
    // Built on a copy of the version 2 list, because AddPassports leaves those tables untouched.
    static const std::vector<TTable> passports = [] {
        std::vector<TTable> tables = keyed;
        tables.push_back(
            {"passports",
             {"node_id", "time", "station", "socket", "operator", "profile", "attempts", "before",
              "before_key", "written", "written_key", "read_back", "read_back_key", "lbt"}});
        tables.push_back({"station_events",
                          {"id", "time", "station", "operator", "event", "profile_before",
                           "profile_after", "detail"}});
        return tables;
    }();
    switch (version) {
    case kVersionOfOldJournals:
        return first;
    case kVersionWithoutPassports:
        return keyed;
    default:
        return passports;
    }
}

// The table's columns in order; empty where there is no such table.
QStringList Columns(QSqlDatabase &database, bool sqlite, const QString &table)
{
    QSqlQuery query(database);
    if (sqlite) {
        query.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    } else {
        // The catalogue, not information_schema: a role without rights on a table still sees
        // that it is there, and is told it may not read it rather than that it is missing.
        query.prepare(QStringLiteral("SELECT attname::text FROM pg_attribute WHERE attrelid = "
                                     "to_regclass(?) AND attnum > 0 AND NOT attisdropped ORDER "
                                     "BY attnum"));
    }
    query.addBindValue(table);
    QStringList columns;
    if (query.exec()) {
        while (query.next())
            columns << query.value(0).toString();
    }
    return columns;
}

// The names of the columns in the table's primary key, in no promised order; empty where it has
// none. The callers compare with a list of just node_id, so a key over (node_id, batch) gives two
// names and is refused, as is a missing key.
QStringList PrimaryKeyOf(QSqlDatabase &database, bool sqlite, const QString &table)
{
    QSqlQuery query(database);
    query.prepare(sqlite ? QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE pk > 0")
                         : QStringLiteral("SELECT a.attname::text FROM pg_index i JOIN "
                                          "pg_attribute a ON a.attrelid = i.indrelid AND "
                                          "a.attnum = ANY(i.indkey) WHERE i.indrelid = "
                                          "to_regclass(?) AND i.indisprimary"));
    query.addBindValue(table);
    QStringList key;
    if (query.exec()) {
        while (query.next())
            key << query.value(0).toString();
    }
    return key;
}

// The claims' range check, as each database keeps it: SQLite the statement that made the
// table, PostgreSQL the constraint's definition.
bool NodeIdRangeChecked(QSqlDatabase &database, bool sqlite)
{
    // SQLite keeps the statement as it was typed, so the pattern allows for any spacing and letter
    // case. PostgreSQL prints the check back from its parsed form, where BETWEEN 0 AND 65535 has
    // become two comparisons, hence the search for both halves. The cast 'claims'::regclass fails
    // if there is no such table, so this belongs after the test that the tables are present.
    QSqlQuery query(database);
    query.exec(sqlite ? QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                       "name = 'claims'")
                      : QStringLiteral("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE "
                                       "conrelid = 'claims'::regclass AND contype = 'c'"));
    static const QRegularExpression sqliteCheck(
        QStringLiteral("CHECK\\s*\\(\\s*node_id\\s+BETWEEN\\s+0\\s+AND\\s+65535\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    while (query.next()) {
        const QString definition = query.value(0).toString();
        if (sqlite ? sqliteCheck.match(definition).hasMatch()
                   : definition.contains(QLatin1String("node_id >= 0")) &&
                         definition.contains(QLatin1String("node_id <= 65535")))
            return true;
    }
    return false;
}

// The name is a parameter because CarryForward fills this table as keyed_results while the old
// results still exists. The default on written lets rows that come from version 1, which has no
// such column, be inserted without it.
QString ResultsTable(bool sqlite, const QString &name)
{
    return QStringLiteral("CREATE TABLE %1 (node_id INTEGER PRIMARY KEY REFERENCES claims "
                          "(node_id), result TEXT NOT NULL, model TEXT NOT NULL, version TEXT NOT "
                          "NULL, time TEXT NOT NULL, written TEXT NOT NULL DEFAULT '')%2")
        .arg(name, sqlite ? QStringLiteral(" STRICT") : QString());
}

// A verified module's record: the block it held before, the block written and read back
// (each without its key, in hex, the key as its SHA-256 digest), with who, where and how.
QStringList PassportTables(bool sqlite)
{
    const QString strict = sqlite ? QStringLiteral(" STRICT") : QString();
    // Both forms number new rows by themselves: SQLite makes an INTEGER PRIMARY KEY its row
    // number, and PostgreSQL draws from a sequence.
    const QString eventId =
        sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY");
    return {QStringLiteral("CREATE TABLE passports (node_id INTEGER PRIMARY KEY REFERENCES "
                           "claims (node_id), time TEXT NOT NULL, station TEXT NOT NULL, socket "
                           "TEXT NOT NULL, operator TEXT NOT NULL, profile TEXT NOT NULL, "
                           "attempts INTEGER NOT NULL, before TEXT NOT NULL, before_key TEXT NOT "
                           "NULL, written TEXT NOT NULL, written_key TEXT NOT NULL, read_back "
                           "TEXT NOT NULL, read_back_key TEXT NOT NULL, lbt INTEGER NOT NULL)%1")
                .arg(strict),
            QStringLiteral("CREATE TABLE station_events (id %1, time TEXT NOT NULL, station TEXT "
                           "NOT NULL, operator TEXT NOT NULL, event TEXT NOT NULL, profile_before "
                           "TEXT NOT NULL, profile_after TEXT NOT NULL, detail TEXT NOT NULL)%2")
                .arg(eventId, strict)};
}

QString SchemaTable(bool sqlite)
{
    return QStringLiteral("CREATE TABLE journal_schema (version INTEGER NOT NULL)%1")
        .arg(sqlite ? QStringLiteral(" STRICT") : QString());
}

// Adds a row and leaves earlier ones alone: a journal carried from version 2 keeps its row 2 and
// gains a row 3, and VersionOf takes the highest. Run it last, after the tables that version
// promises.
QString SetVersion()
{
    return QStringLiteral("INSERT INTO journal_schema (version) VALUES (%1)").arg(kJournalVersion);
}

// Runs the statements in order and stops at the first that fails, leaving its error in `error`.
// Those before it have already taken effect within the transaction, so after false the caller must
// roll back rather than commit.
bool ExecAll(QSqlDatabase &database, const QStringList &statements, QSqlError &error)
{
    QSqlQuery query(database);
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            error = query.lastError();
            return false;
        }
    }
    return true;
}

bool CreateTables(QSqlDatabase &database, bool sqlite, QSqlError &error)
{
    // STRICT: SQLite keeps what a column is declared to hold, so " 200" is no NODE ID.
    const QString strict = sqlite ? QStringLiteral(" STRICT") : QString();
    const QString batchId =
        sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY");
    // The order matters: claims refers to batches, and results and passports refer to claims, and
    // PostgreSQL refuses a reference to a table that does not exist yet.
    return ExecAll(
        database,
        QStringList{
            QStringLiteral("CREATE TABLE batches (id %1, profile TEXT NOT NULL, first_id INTEGER "
                           "NOT NULL CHECK (first_id BETWEEN 0 AND 65535), station TEXT NOT NULL, "
                           "time TEXT NOT NULL)%2")
                .arg(batchId, strict),
            QStringLiteral(
                "CREATE TABLE claims (node_id INTEGER PRIMARY KEY CHECK (node_id BETWEEN 0 "
                "AND 65535), batch INTEGER NOT NULL REFERENCES batches (id), station TEXT "
                "NOT NULL, port TEXT NOT NULL, pid INTEGER NOT NULL, time TEXT NOT NULL)%1")
                .arg(strict),
            ResultsTable(sqlite, QStringLiteral("results"))}
            << PassportTables(sqlite) << SchemaTable(sqlite) << SetVersion(),
        error);
}

// 1.6.0's journal carried forward in place, in the caller's transaction: its results keyed
// by NODE ID. A result recorded twice (1.6.0 retried an insert the server had committed) is
// one row, with the time it was first recorded; a NODE ID with two different results is
// left for a person to mend.
QString CarryForward(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    // Looks for a NODE ID whose rows differ in result, model or version before anything is
    // changed. Two rows for 200 that differ only in time count as one distinct text and pass; if
    // their version differs the count is 2 and the journal is refused. Such a pair would otherwise
    // break the primary key of keyed_results in the copy below. In this refusal `failure` stays as
    // it was, since no statement failed.
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT node_id FROM results GROUP BY node_id HAVING "
                                   "COUNT(DISTINCT result || '/' || model || '/' || version) > 1 "
                                   "ORDER BY node_id LIMIT 1"))) {
        failure = query.lastError();
        return QStringLiteral("the journal cannot be read: %1").arg(failure.databaseText().trimmed());
    }
    if (query.next())
        return QStringLiteral("the journal is of version 1 and holds two different results for "
                              "NODE ID %1; it is carried forward once one of them is removed")
            .arg(CheckedNodeId(query.value(0)) ? NodeIdText(*CheckedNodeId(query.value(0)))
                                               : query.value(0).toString());
    // Ends the SELECT on results first; SQLite will not drop a table that a statement is still
    // reading.
    query.finish();
    // Neither database is asked to add a key to the existing table: a keyed one is filled, the old
    // one dropped and its name taken over. Grouping on all but the time turns rows for 200 at
    // 10:00 and 10:01 into one at 10:00, MIN comparing the times as text. The passport tables come
    // in the same step, so version 1 goes straight to the current version without passing through
    // AddPassports.
    if (!ExecAll(
            database,
            QStringList{
                ResultsTable(sqlite, QStringLiteral("keyed_results")),
                QStringLiteral("INSERT INTO keyed_results (node_id, result, model, version, time) "
                               "SELECT node_id, result, model, version, MIN(time) FROM results "
                               "GROUP BY node_id, result, model, version"),
                QStringLiteral("DROP TABLE results"),
                QStringLiteral("ALTER TABLE keyed_results RENAME TO results"), SchemaTable(sqlite)}
                << PassportTables(sqlite) << SetVersion(),
            failure))
        return QStringLiteral("the journal is of version 1 and cannot be carried forward to "
                              "version %1 here: %2")
            .arg(kJournalVersion)
            .arg(failure.databaseText().trimmed());
    return {};
}

// A journal of version 2 carried forward in place, in the caller's transaction: its rows stay
// as they are, and the tables it lacks are added.
QString AddPassports(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    // Version 2 already has journal_schema, so only its new row is added; creating the table again
    // would fail.
    if (!ExecAll(database, PassportTables(sqlite) << SetVersion(), failure))
        return QStringLiteral("the journal is of version %1 and cannot be carried forward to "
                              "version %2 here: %3")
            .arg(kVersionWithoutPassports)
            .arg(kJournalVersion)
            .arg(failure.databaseText().trimmed());
    return {};
}

// The tables of the database that are none of the journal's: SQLite's own aside.
QStringList OtherTables(QSqlDatabase &database, bool sqlite)
{
    if (!sqlite)
        return {}; // a server's database may hold what else its owners keep there
    QSqlQuery query(database);
    QStringList others;
    // The escape makes the underscore literal, so only names that begin with "sqlite_" are passed
    // over; a bare underscore in LIKE stands for any character. The list is held against the
    // newest version's tables, whatever version the journal itself is.
    if (query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                                  "NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"))) {
        while (query.next()) {
            const QString name = query.value(0).toString();
            if (name != QLatin1String("journal_schema") &&
                std::none_of(JournalTables(kJournalVersion).begin(),
                             JournalTables(kJournalVersion).end(),
                             [&name](const TTable &table) { return name == QLatin1String(table.Name); }))
                others << name;
        }
    }
    return others;
}

// The schema's version: 1 where there is no schema table, 0 where it cannot be read.
int VersionOf(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    if (Columns(database, sqlite, QStringLiteral("journal_schema")).isEmpty())
        return kVersionOfOldJournals;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM journal_schema"))) {
        failure = query.lastError();
        return 0;
    }
    // With no row in the table MAX is NULL and reads as 0, which CheckTables refuses just as it
    // does a failed query.
    return query.next() ? query.value(0).toInt() : 0;
}

// Counts in `present` how many of the version's tables exist and returns the first difference in
// columns. A missing table is no mismatch, only absent from the count, so callers must look at
// both. The loop goes on after a mismatch to keep the count complete.
QString Compare(QSqlDatabase &database, bool sqlite, int version, int &present)
{
    present = 0;
    QString mismatch;
    for (const TTable &table : JournalTables(version)) {
        const QStringList columns = Columns(database, sqlite, QString::fromLatin1(table.Name));
        if (columns.isEmpty())
            continue;
        ++present;
        if (columns != table.Columns && mismatch.isEmpty())
            mismatch = QStringLiteral("its table %1 has the columns %2, not the journal's %3")
                           .arg(QString::fromLatin1(table.Name), columns.join(u','),
                                table.Columns.join(u','));
    }
    return mismatch;
}

} // namespace

std::optional<int> CheckedNodeId(const QVariant &value)
{
    // Read as 64 bits and tested before narrowing: 4294967496 cut to 32 bits would become 200, a
    // valid NODE ID that nobody stored.
    bool ok = false;
    const qlonglong id = value.toLongLong(&ok);
    if (!ok || id < 0 || id > TNodeIds::kLastNodeId)
        return std::nullopt;
    return int(id);
}

QString OutOfRange(const QString &target, const QVariant &value)
{
    return QStringLiteral("%1: the journal holds the NODE ID %2, outside 0000 to FFFF; it is "
                          "refused rather than counted from")
        .arg(target, value.toString());
}

namespace {

// Whether the list of tables can be read at all: a journal another program holds (SQLite
// locked, say) tells nothing of its tables, and must not be judged to have none.
bool SchemaReadable(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    QSqlQuery query(database);
    if (query.exec(sqlite ? QStringLiteral("SELECT count(*) FROM sqlite_master")
                          : QStringLiteral("SELECT count(*) FROM information_schema.tables")))
        return true;
    failure = query.lastError();
    return false;
}

QString Unreadable(const QSqlError &failure)
{
    return QStringLiteral("the journal cannot be read: %1").arg(failure.databaseText().trimmed());
}

} // namespace

namespace {

// `version`: the schema found, which may be 1 where `oldAllowed`.
QString CheckTables(QSqlDatabase &database, bool sqlite, QSqlError &failure, int &version)
{
    // The steps build on each other. Readability comes first, since the later lookups answer a
    // failed query with an empty list; the version comes before Compare, which needs it to pick
    // the list of tables. `version` is set only once the first two tests have passed.
    if (!SchemaReadable(database, sqlite, failure))
        return Unreadable(failure);
    if (const QStringList others = OtherTables(database, sqlite); !others.isEmpty())
        return QStringLiteral("not a journal: it holds other tables (%1)").arg(others.join(", "));
    version = VersionOf(database, sqlite, failure);
    if (version == 0)
        return Unreadable(failure);
    if (version > kJournalVersion)
        return QStringLiteral("the journal's schema is version %1, and this Quorvane (%2) knows "
                              "versions up to %3: open it with the Quorvane that carried it "
                              "forward, or a newer one")
            .arg(version)
            .arg(QStringLiteral(QUORVANE_VERSION))
            .arg(kJournalVersion);
    int present = 0;
    const QString mismatch = Compare(database, sqlite, version, present);
    if (present == 0)
        return QStringLiteral("not a journal: it holds none of the journal's tables");
    // The number needed depends on the version: 3 tables for versions 1 and 2, and 5 for version
    // 3. A version 3 journal without station_events counts 4 and is refused here, not repaired.
    if (present < int(JournalTables(version).size()))
        return QStringLiteral("not a journal: it holds some of the journal's tables, not all");
    if (!mismatch.isEmpty())
        return QStringLiteral("not a journal: %1").arg(mismatch);
    if (PrimaryKeyOf(database, sqlite, QStringLiteral("claims")) != QStringList{QStringLiteral("node_id")})
        return QStringLiteral("not a journal: its claims are not keyed by NODE ID, so nothing "
                              "stops one NODE ID from being claimed twice");
    // Version 1 has no key on its results, so it is let through here; CarryForward gives it one,
    // and the check that follows then demands it.
    if (version > kVersionOfOldJournals &&
        PrimaryKeyOf(database, sqlite, QStringLiteral("results")) != QStringList{QStringLiteral("node_id")})
        return QStringLiteral("not a journal: its results are not keyed by NODE ID");
    if (!NodeIdRangeChecked(database, sqlite))
        return QStringLiteral("not a journal: its claims lack the check that a NODE ID lies "
                              "between 0000 and FFFF");
    return {};
}

} // namespace

bool HoldsNoTables(QSqlDatabase &database)
{
    // A query that fails gives false, so a locked or unreadable database is not mistaken for an
    // empty one. sqlite_master exists in SQLite only.
    QSqlQuery query(database);
    return query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'")) &&
           query.next() && query.value(0).toInt() == 0;
}

QString CheckJournalTables(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    // The version found is dropped: a reader accepts versions 1 to 3 alike and must cope with the
    // tables that the first two lack.
    int version = 0;
    return CheckTables(database, sqlite, failure, version);
}

QString PrepareJournalTables(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    if (!SchemaReadable(database, sqlite, failure))
        return Unreadable(failure);
    int present = 0;
    // Only the count is wanted here; differing columns are reported by CheckTables below. Tables
    // are made only if there is no journal table, no foreign one in SQLite and no journal_schema.
    // A database with journal_schema alone is therefore left as it is and refused by the check.
    Compare(database, sqlite, kJournalVersion, present);
    if (present == 0 && OtherTables(database, sqlite).isEmpty() &&
        Columns(database, sqlite, QStringLiteral("journal_schema")).isEmpty() &&
        !CreateTables(database, sqlite, failure))
        return QStringLiteral("the journal's tables cannot be made: %1")
            .arg(failure.databaseText().trimmed());
    int version = 0;
    if (const QString unfit = CheckTables(database, sqlite, failure, version); !unfit.isEmpty())
        return unfit;
    // Each step ends at kJournalVersion, so one is enough and they are not chained. The second
    // CheckTables reads the version and the tables afresh from the database, so the result of the
    // change is held to the same rules as a journal found in that state.
    if (version == kVersionOfOldJournals) {
        if (const QString kept = CarryForward(database, sqlite, failure); !kept.isEmpty())
            return kept;
        return CheckTables(database, sqlite, failure, version);
    }
    if (version == kVersionWithoutPassports) {
        if (const QString kept = AddPassports(database, sqlite, failure); !kept.isEmpty())
            return kept;
        return CheckTables(database, sqlite, failure, version);
    }
    return {};
}

} // namespace quorvane::line
