/*
 * Turns the journal's claims and their results into text: a summary by station, or one JSON or CSV
 * line per module. One joined query is read to its end into a map ordered by NODE ID before any
 * text is made, so an ID out of range gives an error and no partial report. The formats then draw
 * on that map; the summary alone asks the database once more, for the number of batches. A failure
 * of the joined query sets both `error` and `failure`, an ID out of range `error` alone.
 */
#include "JournalReport.h"

#include "JournalSchema.h"
#include "Output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <map>

namespace quorvane::line {

namespace {

// A name as a terminal shows it: as it is where it is plain text, quoted with its control
// characters escaped where it is not, so that no name clears or retitles the reader's screen.
QString ShownName(const QString &name)
{
    const QString quoted = Quoted(name);
    const bool plain = quoted.size() == name.size() + 2 && !name.contains(u' ') && !name.isEmpty();
    return plain ? name : quoted;
}


// Quotes a field only where it needs it, with inner quotes doubled: a"b becomes "a""b".
QString CsvField(QString text)
{
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n'))
        text = u'"' + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + u'"';
    return text;
}

} // namespace

QString ReportJournal(QSqlDatabase &database, const QString &shown, TJournal::TFormat format,
                      QString &error, QSqlError &failure)
{
    QSqlQuery query(database);
    // A claim's result is its last one, if it has any.
    if (!query.exec(QStringLiteral(
            "SELECT c.node_id, c.batch, c.station, c.port, c.pid, c.time, r.result, r.model, "
            "r.version, r.time FROM claims c LEFT JOIN results r ON r.node_id = c.node_id "
            "ORDER BY c.node_id, r.time"))) {
        failure = query.lastError();
        error = shown + ": " + failure.text();
        return {};
    }
    struct TModule {
        QStringList Fields;
        QString Station;
        QString Result;
    };
    std::map<int, TModule> modules;
    while (query.next()) {
        const std::optional<int> id = CheckedNodeId(query.value(0));
        if (!id) {
            error = OutOfRange(shown, query.value(0));
            return {};
        }
        QStringList fields{NodeIdText(*id)};
        for (int column = 1; column < 10; ++column)
            fields << query.value(column).toString();
        // Assigned, not inserted: results without a key can give one claim several rows, and as
        // these come ordered by time, the latest replaces the earlier ones. A claim without a
        // result has empty texts in columns 6 to 9.
        modules[*id] = {fields, query.value(2).toString(), query.value(6).toString()};
    }
    const QStringList names{"nodeId",  "batch",  "station", "port",    "pid",
                            "claimed", "result", "model",   "version", "recorded"};
    QString text;
    if (format == TJournal::TFormat::Csv)
        text = names.join(u',') + u'\n';
    if (format != TJournal::TFormat::Summary) {
        for (const auto &[id, module] : modules) {
            if (format == TJournal::TFormat::Csv) {
                QStringList fields;
                for (const QString &field : module.Fields)
                    fields << CsvField(field);
                text += fields.join(u',') + u'\n';
                continue;
            }
            // The values go in as text, batch and pid included. QJsonObject keeps its keys sorted,
            // so they do not come out in the order of `names`.
            QJsonObject line;
            for (int column = 0; column < names.size(); ++column)
                line.insert(names[column], module.Fields[column]);
            text += QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + u'\n';
        }
        return text;
    }

    std::map<QString, std::pair<int, int>> byStation; // verified, not verified
    QStringList unverified;
    QStringList unused; // claimed for a module that left before it was written
    for (const auto &[id, module] : modules) {
        // Looking the station up adds it at 0 and 0, so a station whose claims are all unused
        // still gets its line.
        auto &[verified, failed] = byStation[module.Station];
        if (module.Result == QLatin1String("unused")) {
            unused << NodeIdText(id);
        } else if (module.Result == QLatin1String("verified")) {
            ++verified;
        } else {
            // A claim with no result at all counts as not verified too, and is listed by its bare
            // ID without a result in brackets.
            ++failed;
            unverified << NodeIdText(id) +
                              (module.Result.isEmpty() ? QString() : " (" + module.Result + ')');
        }
    }
    // Counted in its own table, since a batch without claims does not show in the joined rows.
    int batches = 0;
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM batches")) && query.next())
        batches = query.value(0).toInt();
    text = QStringLiteral("Journal %1\nBatches: %2\n").arg(shown).arg(batches);
    for (const auto &[station, counts] : byStation)
        text += QStringLiteral("Station %1: %2 verified, %3 not verified\n")
                    .arg(ShownName(station))
                    .arg(counts.first)
                    .arg(counts.second);
    text +=
        QStringLiteral("Highest claim: %1\n")
            .arg(modules.empty() ? QStringLiteral("none") : NodeIdText(modules.rbegin()->first));
    text += QStringLiteral("Claimed without a verified result: %1\n")
                .arg(unverified.isEmpty() ? QStringLiteral("none") : unverified.join(", "));
    if (!unused.isEmpty())
        text += QStringLiteral("Unused (the module left before it was written): %1\n")
                    .arg(unused.join(", "));
    return text;
}

} // namespace quorvane::line
