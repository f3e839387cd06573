#include "JournalSchema.h"

#include "NodeIds.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <array>

namespace quorvane::line {

namespace {

struct TTable {
    const char *Name;
    QStringList Columns;
};

const std::array<TTable, 3> &JournalTables()
{
    static const std::array<TTable, 3> tables{
        TTable{"batches", {"id", "profile", "first_id", "station", "time"}},
        TTable{"claims", {"node_id", "batch", "station", "port", "pid", "time"}},
        TTable{"results", {"node_id", "result", "model", "version", "time"}}};
    return tables;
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

QStringList PrimaryKeyOfClaims(QSqlDatabase &database, bool sqlite)
{
    QSqlQuery query(database);
    query.exec(sqlite ? QStringLiteral("SELECT name FROM pragma_table_info('claims') WHERE pk > 0")
                      : QStringLiteral("SELECT a.attname::text FROM pg_index i JOIN pg_attribute a "
                                       "ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
                                       "WHERE i.indrelid = 'claims'::regclass AND i.indisprimary"));
    QStringList key;
    while (query.next())
        key << query.value(0).toString();
    return key;
}

// The claims' range check, as each database keeps it: SQLite the statement that made the
// table, PostgreSQL the constraint's definition.
bool NodeIdRangeChecked(QSqlDatabase &database, bool sqlite)
{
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

bool CreateTables(QSqlDatabase &database, bool sqlite, QSqlError &error)
{
    // STRICT: SQLite keeps what a column is declared to hold, so " 200" is no NODE ID.
    const QString strict = sqlite ? QStringLiteral(" STRICT") : QString();
    const QString batchId =
        sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY");
    const QStringList statements{
        QStringLiteral("CREATE TABLE batches (id %1, profile TEXT NOT NULL, first_id INTEGER "
                       "NOT NULL CHECK (first_id BETWEEN 0 AND 65535), station TEXT NOT NULL, "
                       "time TEXT NOT NULL)%2")
            .arg(batchId, strict),
        QStringLiteral("CREATE TABLE claims (node_id INTEGER PRIMARY KEY CHECK (node_id BETWEEN 0 "
                       "AND 65535), batch INTEGER NOT NULL REFERENCES batches (id), station TEXT "
                       "NOT NULL, port TEXT NOT NULL, pid INTEGER NOT NULL, time TEXT NOT NULL)%1")
            .arg(strict),
        QStringLiteral("CREATE TABLE results (node_id INTEGER NOT NULL REFERENCES claims "
                       "(node_id), result TEXT NOT NULL, model TEXT NOT NULL, version TEXT NOT "
                       "NULL, time TEXT NOT NULL)%1")
            .arg(strict)};
    QSqlQuery query(database);
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            error = query.lastError();
            return false;
        }
    }
    return true;
}

QString Compare(QSqlDatabase &database, bool sqlite, int &present)
{
    present = 0;
    QString mismatch;
    for (const TTable &table : JournalTables()) {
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

QString CheckJournalTables(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    if (!SchemaReadable(database, sqlite, failure))
        return Unreadable(failure);
    int present = 0;
    const QString mismatch = Compare(database, sqlite, present);
    if (present == 0)
        return QStringLiteral("not a journal: it holds none of the journal's tables");
    if (present < int(JournalTables().size()))
        return QStringLiteral("not a journal: it holds some of the journal's tables, not all");
    if (!mismatch.isEmpty())
        return QStringLiteral("not a journal: %1").arg(mismatch);
    if (PrimaryKeyOfClaims(database, sqlite) != QStringList{QStringLiteral("node_id")})
        return QStringLiteral("not a journal: its claims are not keyed by NODE ID, so nothing "
                              "stops one NODE ID from being claimed twice");
    if (!NodeIdRangeChecked(database, sqlite))
        return QStringLiteral("not a journal: its claims lack the check that a NODE ID lies "
                              "between 0000 and FFFF");
    return {};
}

QString PrepareJournalTables(QSqlDatabase &database, bool sqlite, QSqlError &failure)
{
    if (!SchemaReadable(database, sqlite, failure))
        return Unreadable(failure);
    int present = 0;
    Compare(database, sqlite, present);
    if (present == 0 && !CreateTables(database, sqlite, failure))
        return QStringLiteral("the journal's tables cannot be made: %1")
            .arg(failure.databaseText().trimmed());
    return CheckJournalTables(database, sqlite, failure);
}

} // namespace quorvane::line
