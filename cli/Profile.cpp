/*
 * Converts a module's profile to JSON, to a text table, and from JSON back to a profile. The table
 * kListFields drives the fields whose bytes stand for listed texts, in all three conversions; the
 * identifiers, key and flags are handled by name. ToTable formats what ToJson returns, so masking
 * and out-of-list values are decided in one place. Reading goes through TReader, which remembers
 * the first error, and FromJson returns either a full profile or that error.
 */
#include "Profile.h"

#include <QJsonValue>
#include <QStringList>

#include <array>
#include <functional>

namespace quorvane::cli {

namespace {

struct TListField {
    const TValueList *List;
    std::uint8_t TParamBlock::*Member;
};

// The row order is the order of the table and of the checks in FromJson. The size is written out,
// so removing a row without lowering it would leave a null List for the loops to dereference.
const std::array<TListField, 10> kListFields{{
    {&ChannelList, &TParamBlock::Channel},
    {&BandList, &TParamBlock::Band},
    {&DataRateList, &TParamBlock::DataRate},
    {&PowerList, &TParamBlock::Power},
    {&BaudRateList, &TParamBlock::BaudRate},
    {&DataBitsList, &TParamBlock::DataBits},
    {&StopBitsList, &TParamBlock::StopBits},
    {&ParityList, &TParamBlock::Parity},
    {&MeshModeList, &TParamBlock::MeshMode},
    {&NodeRoleList, &TParamBlock::NodeRole},
}};

QString Text(std::string_view text)
{
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QJsonValue Raw(std::uint8_t value)
{
    return QJsonObject{{"raw", int(value)}};
}

// A byte outside the list is kept visible as an object: 200, if not listed, becomes {"raw": 200}.
// TReader::List takes only strings, so such a value cannot be read back in.
QJsonValue ListValue(const TValueList &list, std::uint8_t value)
{
    const int index = list.IndexOf(value);
    return index < 0 ? Raw(value) : QJsonValue(Text(list.Texts[std::size_t(index)]));
}

QJsonValue Flag(std::uint8_t value)
{
    // 0 gives false and 1 gives true; 2 gives {"raw": 2} instead of passing for true.
    return value <= 1 ? QJsonValue(value == 1) : Raw(value);
}

template <std::size_t N> QString Hex(const std::array<std::uint8_t, N> &bytes)
{
    return QString::fromStdString(BufToHex(bytes));
}

QString Allowed(const TValueList &list)
{
    QStringList texts;
    for (const std::string_view text : list.Texts)
        texts.append('"' + Text(text) + '"');
    return texts.join(", ");
}

// The profile's field names are those of the block; errors quote them.
class TReader
{
public:
    explicit TReader(const QJsonObject &json) : FJson(json) {}

    void List(const TValueList &list, std::uint8_t &value)
    {
        const QString field = Text(list.Field);
        const QJsonValue json = FJson.value(field);
        for (std::size_t i = 0; i < list.Texts.size(); ++i) {
            // The match is exact, letter case included. The position in Texts is then turned into
            // the byte by ValueOf; if nothing matches, value stays untouched and the error lists
            // the permitted texts.
            if (json.isString() && json.toString() == Text(list.Texts[i])) {
                value = list.ValueOf(int(i));
                return;
            }
        }
        Fail(QStringLiteral("%1: %2 is not one of %3").arg(field, Describe(json), Allowed(list)));
    }

    template <std::size_t N> void Hex(const char *field, std::array<std::uint8_t, N> &bytes)
    {
        const QJsonValue json = FJson.value(field);
        const QString text = json.toString();
        // Two digits per byte: an array of 2 bytes needs exactly 4 characters, so a shorter or
        // longer text is refused, not padded or cut.
        const bool hex = json.isString() && text.size() == qsizetype(2 * N) &&
                         std::all_of(text.begin(), text.end(), [](QChar c) {
                             return c.isDigit() || (c.toUpper() >= u'A' && c.toUpper() <= u'F');
                         });
        // Tested ahead of the digit check, so a profile saved without its key gets this advice and
        // not a complaint about digits.
        if (field == QStringLiteral("Key") && text == kMaskedKey) {
            Fail("Key: the key is masked; read the module with --show-key to get it");
            return;
        }
        if (!hex) {
            Fail(QStringLiteral("%1: %2 is not %3 hexadecimal digits")
                     .arg(field, Describe(json))
                     .arg(2 * N));
            return;
        }
        HexToBuf(text.toStdString(), bytes);
    }

    void Flag(const char *field, std::uint8_t &value)
    {
        const QJsonValue json = FJson.value(field);
        if (!json.isBool()) {
            Fail(QStringLiteral("%1: %2 is not true or false").arg(field, Describe(json)));
            return;
        }
        value = json.toBool() ? 1 : 0;
    }

    QString Error() const { return FError; }

private:
    static QString Describe(const QJsonValue &json)
    {
        if (json.isUndefined())
            return QStringLiteral("missing");
        if (json.isString())
            return '"' + json.toString() + '"';
        if (json.isDouble())
            return QString::number(json.toDouble());
        if (json.isBool())
            return json.toBool() ? "true" : "false";
        return QStringLiteral("a value of the wrong kind");
    }

    void Fail(const QString &error)
    {
        // Later errors are dropped, so the one reported is the first in the order FromJson reads
        // the fields.
        if (FError.isEmpty())
            FError = error;
    }

    // A reference, so the object given to the constructor must outlive the reader.
    const QJsonObject &FJson;
    QString FError;
};

} // namespace

QJsonObject ToJson(const TProfile &profile, bool showKey)
{
    const TParamBlock &block = profile.Block;
    QJsonObject json;
    for (const TListField &field : kListFields)
        json.insert(Text(field.List->Field), ListValue(*field.List, block.*field.Member));
    json.insert("NetID", Hex(block.NetID));
    json.insert("NodeID", Hex(block.NodeID));
    json.insert("Encrypt", Flag(block.Encrypt));
    json.insert("Key", showKey ? Hex(block.Key) : QString(kMaskedKey));
    json.insert("Lbt", Flag(profile.Lbt));
    return json;
}

TProfileResult FromJson(const QJsonObject &json)
{
    TProfile profile;
    TReader reader(json);
    for (const TListField &field : kListFields)
        reader.List(*field.List, profile.Block.*field.Member);
    reader.Hex("NetID", profile.Block.NetID);
    reader.Hex("NodeID", profile.Block.NodeID);
    reader.Hex("Key", profile.Block.Key);
    reader.Flag("Encrypt", profile.Block.Encrypt);
    reader.Flag("Lbt", profile.Lbt);
    // One check after all the reads is enough, because a failed read records its error and the
    // half-filled profile is discarded here.
    if (!reader.Error().isEmpty())
        return {std::nullopt, reader.Error()};
    return {profile, {}};
}

QString ToTable(const TProfile &profile, bool showKey)
{
    const QJsonObject json = ToJson(profile, showKey);
    // QJsonObject keeps its keys sorted, so the display order is listed separately. A name here
    // must match one that ToJson inserts; otherwise its row shows an empty value.
    QStringList order;
    for (const TListField &field : kListFields)
        order.append(Text(field.List->Field));
    order << "NetID"
          << "NodeID"
          << "Encrypt"
          << "Key"
          << "Lbt";
    QString table;
    for (const QString &field : order) {
        const QJsonValue value = json.value(field);
        // The JSON type picks the wording: a flag is a bool, an out-of-range byte is an object,
        // and the rest are strings.
        QString shown = value.isBool()     ? (value.toBool() ? "on" : "off")
                        : value.isObject() ? QStringLiteral("raw %1 (outside the list)")
                                                 .arg(value.toObject().value("raw").toInt())
                                           : value.toString();
        table += field.leftJustified(10) + shown + '\n';
    }
    return table;
}

} // namespace quorvane::cli
