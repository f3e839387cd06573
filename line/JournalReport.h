#pragma once

#include "Journal.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace quorvane::line {

// The journal for people: a summary (batches, results per station, the highest claim,
// claims that have no verified result), or every module one line as JSON or CSV. Empty, with
// `error` set (and `failure` the database's own error, where it gave one), where the journal
// cannot be read.
QString ReportJournal(QSqlDatabase &database, const QString &shown, TJournal::TFormat format,
                      QString &error, QSqlError &failure);

// One module as the journal knows it: its claim, its result and, verified since passports
// were kept, its passport (the block it held before, the block written and read back, each
// key as its SHA-256 digest; the station, socket, operator and attempts). Words, or one JSON
// object a line.
QString ReportPassport(QSqlDatabase &database, const QString &shown, int nodeId, bool json,
                       QString &error, QSqlError &failure);

} // namespace quorvane::line
