/*
 * Compares two module profiles field by field and judges whether modules set up that way could
 * share a radio network. Both sides are first turned into JSON by ToJson, so fields are compared
 * and worded as a profile file gives them. CompareFields is the base: Changes filters its rows and
 * ChangesText joins them into a sentence, while CompareText and CompareJson set the rows beside
 * the verdict of WillTheyTalk. That verdict is worked out from the full profiles, not from the
 * rows, so a key masked in the table does not alter it.
 */
#include "Compare.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quorvane::line {

namespace {

// Text passes unchanged and a boolean becomes "on" or "off". Whatever is left is taken as an
// object and printed as compact JSON on one line; toObject gives an empty object for a value of
// another kind, which prints as "{}".
QString Shown(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// "on COM2", and for the window's own fields just "here".
QString Where(const TCompared &side)
{
    return side.Here ? QStringLiteral("here") : QStringLiteral("on %1").arg(side.Name);
}

bool EncryptionOn(const TProfile &profile)
{
    return profile.Block.Encrypt == 1;
}

} // namespace

std::vector<TFieldComparison> CompareFields(const TCompared &a, const TCompared &b, bool showKey)
{
    // These two are for display only. A key is asked for in clear only when the caller wants it
    // shown and that side knows it.
    const QJsonObject left = ToJson(a.Profile, showKey && a.KeyKnown);
    const QJsonObject right = ToJson(b.Profile, showKey && b.KeyKnown);
    // The full values, keys included, decide Differs and are never put in a row. Compared by their
    // display text, two different keys that are masked alike would pass as equal.
    const QJsonObject leftKeyed = ToJson(a.Profile, true);
    const QJsonObject rightKeyed = ToJson(b.Profile, true);
    std::vector<TFieldComparison> fields;
    for (const QString &field : ProfileFields()) {
        const bool key = field == QLatin1String("Key");
        TFieldComparison row{field, Shown(left.value(field)), Shown(right.value(field)), false};
        // With the key unknown on one side there is nothing to compare, so Differs stays false and
        // the unknown side says "(not saved)". A side that does know its key keeps its text,
        // masked or not.
        if (key && (!a.KeyKnown || !b.KeyKnown)) {
            row.A = a.KeyKnown ? row.A : QStringLiteral("(not saved)");
            row.B = b.KeyKnown ? row.B : QStringLiteral("(not saved)");
        } else {
            row.Differs = leftKeyed.value(field) != rightKeyed.value(field);
        }
        fields.push_back(row);
    }
    return fields;
}

std::vector<TFieldComparison> Changes(const TProfile &before, const TProfile &after)
{
    // The sides have no names, as no row carries one, and KeyKnown keeps its default of true, so a
    // changed key is found. With showKey false its row holds only the masked text.
    std::vector<TFieldComparison> changes = CompareFields({{}, before}, {{}, after}, false);
    std::erase_if(changes, [](const TFieldComparison &field) { return !field.Differs; });
    return changes;
}

QString ChangesText(const TProfile &before, const TProfile &after)
{
    QStringList said;
    for (const TFieldComparison &field : Changes(before, after))
        said << (field.Field == QLatin1String("Key")
                     ? QStringLiteral("Key changed")
                     : QStringLiteral("%1 %2 \u2192 %3").arg(field.Field, field.A, field.B));
    return said.isEmpty() ? QStringLiteral("nothing changed") : said.join(QStringLiteral(", "));
}

TTalk WillTheyTalk(const TCompared &a, const TCompared &b)
{
    TTalk talk;
    const QJsonObject left = ToJson(a.Profile, true);
    const QJsonObject right = ToJson(b.Profile, true);
    // Adds a reason only where the two values differ. Channel "20" on COM1 against "21" on the
    // window's own fields gives "Channel 20 on COM1, 21 here".
    const auto differ = [&](const char *field, const QString &name) {
        const QString key = QLatin1String(field);
        if (left.value(key) == right.value(key))
            return;
        talk.Reasons << QStringLiteral("%1 %2 %3, %4 %5")
                            .arg(name, Shown(left.value(key)), Where(a), Shown(right.value(key)),
                                 Where(b));
    };
    differ("Band", QStringLiteral("Band"));
    differ("Channel", QStringLiteral("Channel"));
    differ("DataRate", QStringLiteral("Data rate"));
    differ("MeshMode", QStringLiteral("Mode"));
    differ("NetID", QStringLiteral("NET ID"));
    const bool onA = EncryptionOn(a.Profile);
    const bool onB = EncryptionOn(b.Profile);
    // The order of these branches matters: keys count only once both sides have encryption on.
    // With it off on both, different or unknown keys are neither a reason nor a note.
    if (onA != onB) {
        talk.Reasons << QStringLiteral("Encryption %1 %2, %3 %4")
                            .arg(onA ? QStringLiteral("on") : QStringLiteral("off"), Where(a),
                                 onB ? QStringLiteral("on") : QStringLiteral("off"), Where(b));
    } else if (onA && (!a.KeyKnown || !b.KeyKnown)) {
        // A note does not touch the verdict, so Talk can be true with the keys left unjudged.
        // Where neither key is known, only the first side is named.
        talk.Notes << QStringLiteral("the keys were not compared: %1 was saved without its key")
                          .arg(!a.KeyKnown ? a.Name : b.Name);
    } else if (onA && a.Profile.Block.Key != b.Profile.Block.Key) {
        talk.Reasons << QStringLiteral("Encryption on with different keys");
    }
    if (a.Profile.Block.NodeID == b.Profile.Block.NodeID)
        talk.Reasons << QStringLiteral("NODE ID %1 on both: a clash")
                            .arg(Shown(left.value(QLatin1String("NodeID"))));
    talk.Talk = talk.Reasons.isEmpty();
    return talk;
}

QString CompareText(const TCompared &a, const TCompared &b, bool showKey)
{
    const std::vector<TFieldComparison> fields = CompareFields(a, b, showKey);
    // The column is as wide as the first side's name or its longest value, and at least 8. For
    // "COM3" with values of up to 12 characters it is 12; with none over 5 it stays 8. The second
    // side comes last on its line and needs no width.
    int width = std::max<int>(a.Name.size(), 8);
    for (const TFieldComparison &field : fields)
        width = std::max<int>(width, field.A.size());
    // A negative field width in arg pads on the right, which keeps the columns aligned to the
    // left. The empty first cell stands above the field names.
    QString text = QStringLiteral("%1  %2  %3\n").arg(QString(), -10).arg(a.Name, -width).arg(b.Name);
    for (const TFieldComparison &field : fields)
        text += QStringLiteral("%1  %2  %3%4\n")
                    .arg(field.Field, -10)
                    .arg(field.A, -width)
                    .arg(field.B, field.Differs ? QStringLiteral("   <- differs") : QString());
    const TTalk talk = WillTheyTalk(a, b);
    text += talk.Talk ? QStringLiteral("They would talk to each other.\n")
                      : QStringLiteral("They would not talk to each other: %1.\n")
                            .arg(talk.Reasons.join(QStringLiteral("; ")));
    for (const QString &note : talk.Notes)
        text += QStringLiteral("Note: %1.\n").arg(note);
    return text;
}

QJsonObject CompareJson(const TCompared &a, const TCompared &b, bool showKey)
{
    QJsonArray rows;
    // The rows carry the same display text as the table, so a boolean field goes out as the string
    // "on" or "off", and a key is masked unless showKey is set.
    for (const TFieldComparison &field : CompareFields(a, b, showKey))
        rows.append(QJsonObject{
            {"field", field.Field}, {"a", field.A}, {"b", field.B}, {"differs", field.Differs}});
    const TTalk talk = WillTheyTalk(a, b);
    return {{"a", a.Name},
            {"b", b.Name},
            {"fields", rows},
            {"talk", talk.Talk},
            {"reasons", QJsonArray::fromStringList(talk.Reasons)},
            {"notes", QJsonArray::fromStringList(talk.Notes)}};
}

} // namespace quorvane::line
