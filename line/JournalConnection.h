#pragma once

#include "NodeIds.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QUrl>

// What the journal's files need of its connection, beside TJournal's own members: the
// drivers, what an address may hold, and what kind of fault an error is.
namespace quorvane::line {

inline constexpr char kSqlite[] = "QSQLITE";
inline constexpr char kPostgres[] = "QPSQL";

bool IsDatabaseUrl(const QString &target);
// A journal file is a regular file that holds an SQLite database, or none yet: empty, or why not.
QString CheckJournalFile(const QString &path);
// The folder a journal file is in takes new files: empty, or why not.
QString CheckJournalFolder(const QString &path);
// Empty, or why the address's options cannot be passed to the server as they are.
QString CheckAddressOptions(const QUrl &url);
TJournalFault SqliteFault(const QSqlError &error);
TJournalFault PostgresFault(const QSqlDatabase &database, const QSqlError &error);
// Busy and out of reach pass: they are waited for.
bool Passes(TJournalFault fault);
// The database's own words where it gave any.
QString ErrorText(const QSqlError &error);

} // namespace quorvane::line
