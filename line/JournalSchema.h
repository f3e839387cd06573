#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <optional>

namespace quorvane::line {

// The journal's schema as this program makes it; a journal of 1.6.0 (version 1) or 1.7.0
// (version 2) is carried forward to it when a run opens it, and one of a later version is
// refused.
inline constexpr int kJournalVersion = 3;

// The journal's tables: made when a database has none of them, and otherwise checked to be
// the journal's own (their columns, the claims' primary key and range check), since one
// claim per NODE ID is the database's promise, not the program's. Runs inside the caller's
// transaction. Empty when the tables are fit to claim in; otherwise why not, in words.
// A station only creates what is missing, so a role without CREATE works on tables an
// administrator made.
// `failure` is the database's own error where a statement failed (no right to create, a
// read-only file), for the caller to tell what kind of fault it is.
QString PrepareJournalTables(QSqlDatabase &database, bool sqlite, QSqlError &failure);

// The same check without making anything: for reading a journal, of any version known.
// `failure` as above, where the tables could not be read at all.
QString CheckJournalTables(QSqlDatabase &database, bool sqlite, QSqlError &failure);
// An SQLite database that holds no table at all: a journal another station is making this
// moment (its file exists before its tables), or an empty file.
bool HoldsNoTables(QSqlDatabase &database);

// Every NODE ID read from storage passes here, and only here: the ID, or nothing where the
// value is no NODE ID.
std::optional<int> CheckedNodeId(const QVariant &value);
// Why such a value is refused: `target` holds it.
QString OutOfRange(const QString &target, const QVariant &value);

} // namespace quorvane::line
