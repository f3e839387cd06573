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

} // namespace quorvane::line
