/*
 * Turns the journal's claims, results and passports into text for people or programs, either for
 * the whole journal at once or for one module. The statements run here are SELECTs on a connection
 * the caller passes in, so nothing in the journal changes. An empty string means that `error` says
 * why; `failure` is filled as well where the main query failed, which lets a caller tell a
 * database fault from a bad or unknown NODE ID. Names are quoted and escaped for the terminal in
 * the wordy forms, while CSV and JSON rely on their own escaping.
 */
#include "JournalReport.h"

#include "JournalSchema.h"
#include "Output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <iterator>
#include <map>
#include <tuple>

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


QString CsvField(QString text)
{
    // A comma, quote or line feed would otherwise end the field or the row early. Inner quotes are
    // doubled before the outer pair goes on: `a"b,c` becomes `"a""b,c"`.
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n'))
        text = u'"' + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + u'"';
    return text;
}

} // namespace

// The rows are first folded into one entry per NODE ID, then written out in the chosen format. An
// empty journal still gives text as a summary (no claims) or as CSV (the heading), but an empty
// string with no `error` as JSON, so callers should judge failure by `error`.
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
    // Station and Result repeat two of the Fields, so that the summary need not find them by
    // position.
    struct TModule {
        QStringList Fields;
        QString Station;
        QString Result;
    };
    // Ordered by NODE ID: the output follows that order, and the last key is the highest claim.
    std::map<int, TModule> modules;
    while (query.next()) {
        // One NODE ID out of range ends the whole report. `failure` stays as it was, because the
        // database itself answered.
        const std::optional<int> id = CheckedNodeId(query.value(0));
        if (!id) {
            error = OutOfRange(shown, query.value(0));
            return {};
        }
        QStringList fields{NodeIdText(*id)};
        // Column 0 is already in the list as formatted text. Where a claim has no result, the
        // join's NULL columns become empty strings here.
        for (int column = 1; column < 10; ++column)
            fields << query.value(column).toString();
        // Rows of one claim come in order of result time, and a later one replaces the earlier:
        // with results at 10:00 and 10:05, the one from 10:05 stays.
        modules[*id] = {fields, query.value(2).toString(), query.value(6).toString()};
    }
    // Matched to Fields by index, so the order must be that of the SELECT's columns; a new column
    // has to be added in both places and in the loop's bound of 10.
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
            QJsonObject line;
            // Every value goes in as a string, batch and pid included, and a missing result is ""
            // rather than an absent key.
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
        // Makes the station's entry at 0 and 0 on first sight, so a station whose claims are all
        // unused still gets a line.
        auto &[verified, failed] = byStation[module.Station];
        if (module.Result == QLatin1String("unused")) {
            unused << NodeIdText(id);
        } else if (module.Result == QLatin1String("verified")) {
            ++verified;
        } else {
            // Takes in claims with no result yet as well as those with any other result; the list
            // shows a result in brackets where there is one.
            ++failed;
            unverified << NodeIdText(id) +
                              (module.Result.isEmpty() ? QString() : " (" + module.Result + ')');
        }
    }
    // Counted from its own table, since a batch without claims appears in none of the rows above.
    int batches = 0;
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM batches")) && query.next())
        batches = query.value(0).toInt();
    text = QStringLiteral("Journal %1\nBatches: %2\n").arg(shown).arg(batches);
    for (const auto &[station, counts] : byStation)
        text += QStringLiteral("Station %1: %2 verified, %3 not verified\n")
                    .arg(ShownName(station))
                    .arg(counts.first)
                    .arg(counts.second);
    // Unused claims count here too, as their NODE IDs are taken.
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

namespace {

// The passport's row, or an empty object where the journal keeps none for the module (made
// before passports were kept, or not verified).
QJsonObject PassportRow(QSqlDatabase &database, int nodeId)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT time, station, socket, operator, profile, attempts, "
                                 "before, before_key, written, written_key, read_back, "
                                 "read_back_key, lbt FROM passports WHERE node_id = ?"));
    query.addBindValue(nodeId);
    if (!query.exec() || !query.next())
        return {};
    QJsonObject row;
    // In the order of the SELECT's columns, which the loop pairs with these by index.
    const char *names[] = {"time",     "station",     "socket",    "operator", "profile",
                           "attempts", "before",      "beforeKey", "written",  "writtenKey",
                           "readBack", "readBackKey", "lbt"};
    // Columns 5 and 12, `attempts` and `lbt`, stay numbers: ReportPassport reads them with
    // toInt(), which gives 0 for a JSON string.
    for (int column = 0; column < int(std::size(names)); ++column) {
        const QVariant value = query.value(column);
        row.insert(QLatin1String(names[column]), column == 5 || column == 12
                                                     ? QJsonValue(value.toInt())
                                                     : QJsonValue(value.toString()));
    }
    return row;
}

} // namespace

// Builds one JSON object first and takes the wordy form from it, so both forms tell the same
// facts.
QString ReportPassport(QSqlDatabase &database, const QString &shown, int nodeId, bool json,
                       QString &error, QSqlError &failure)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT c.batch, c.station, c.port, c.time, r.result, r.model, "
                                 "r.version, r.time FROM claims c LEFT JOIN results r ON "
                                 "r.node_id = c.node_id WHERE c.node_id = ?"));
    query.addBindValue(nodeId);
    if (!query.exec()) {
        failure = query.lastError();
        error = shown + ": " + failure.text();
        return {};
    }
    // No row means no claim, as the left join keeps a claim without a result. `failure` is left
    // alone here.
    if (!query.next()) {
        error = QStringLiteral("%1: NODE ID %2 was never claimed in this journal")
                    .arg(shown, NodeIdText(nodeId));
        return {};
    }
    // The batch is a number here, unlike in ReportJournal's JSON lines.
    QJsonObject module{
        {"nodeId", NodeIdText(nodeId)},         {"batch", query.value(0).toLongLong()},
        {"station", query.value(1).toString()}, {"port", query.value(2).toString()},
        {"claimed", query.value(3).toString()}, {"result", query.value(4).toString()},
        {"model", query.value(5).toString()},   {"version", query.value(6).toString()},
        {"recorded", query.value(7).toString()}};
    // Ends this SELECT before PassportRow runs its own on the same connection.
    query.finish();
    const QJsonObject passport = PassportRow(database, nodeId);
    // The key is left out where there is no passport, so a reader can test for its presence.
    if (!passport.isEmpty())
        module.insert("passport", passport);
    if (json)
        return QString::fromUtf8(QJsonDocument(module).toJson(QJsonDocument::Compact)) + u'\n';
    // Pads the name to 11 characters on the right, so the values line up in one column.
    const auto field = [](const QString &name, const QString &value) {
        return QStringLiteral("  %1 %2\n").arg(name, -11).arg(value);
    };
    QString text = QStringLiteral("NODE ID %1\n").arg(NodeIdText(nodeId));
    text += field(QStringLiteral("claimed"),
                  QStringLiteral("%1 by %2 on %3, batch %4")
                      .arg(module["claimed"].toString(), ShownName(module["station"].toString()),
                           ShownName(module["port"].toString()))
                      .arg(module["batch"].toInteger()));
    text += field(QStringLiteral("result"),
                  module["result"].toString().isEmpty()
                      ? QStringLiteral("none: claimed, never written")
                      : QStringLiteral("%1, %2 %3, %4")
                            .arg(module["result"].toString(), ShownName(module["model"].toString()),
                                 ShownName(module["version"].toString()),
                                 module["recorded"].toString()));
    if (passport.isEmpty())
        return text + field(QStringLiteral("passport"),
                            QStringLiteral("none (kept for modules verified since 1.8.0)"));
    // An empty socket name leaves the port to stand alone; otherwise the port follows it in
    // brackets.
    const QString socket = passport["socket"].toString();
    const int attempts = passport["attempts"].toInt();
    text += field(QStringLiteral("station"),
                  QStringLiteral("%1, socket %2, operator %3")
                      .arg(ShownName(passport["station"].toString()),
                           socket.isEmpty()
                               ? module["port"].toString()
                               : ShownName(socket) + " (" + module["port"].toString() + ")",
                           ShownName(passport["operator"].toString())));
    text += field(QStringLiteral("read"), attempts == 1
                                              ? QStringLiteral("at the first attempt")
                                              : QStringLiteral("after %1 attempts").arg(attempts));
    text += field(QStringLiteral("profile"), passport["profile"].toString());
    // Each entry holds the label shown, then the passport's keys for the block and for its key
    // digest.
    for (const auto &[name, block, key] : {std::tuple{"before", "before", "beforeKey"},
                                           std::tuple{"written", "written", "writtenKey"},
                                           std::tuple{"read back", "readBack", "readBackKey"}})
        text += field(QLatin1String(name), QStringLiteral("%1  key SHA-256 %2")
                                               .arg(passport[QLatin1String(block)].toString(),
                                                    passport[QLatin1String(key)].toString()));
    text += field(QStringLiteral("LBT"),
                  passport["lbt"].toInt() != 0 ? QStringLiteral("on") : QStringLiteral("off"));
    return text;
}

} // namespace quorvane::line
