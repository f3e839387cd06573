/*
 * Converts a module's profile between its byte form, JSON text and a printed table. One table,
 * kListFields, ties each list field's name and texts to its byte in the block, and ToJson,
 * FromJson and ProfileFields walk it, so they agree on the names. Loading runs from LoadProfile
 * through ParseProfile and its scan for repeated keys to FromJson, where TReader checks each
 * field; an error at any step returns no profile. Saving and the table both start from ToJson,
 * which decides whether the key is shown or masked.
 */
#include "Profile.h"

#include "Output.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvane::line {

namespace {

// Member is a pointer to member: it names a byte in whatever block it is applied to, so one row
// serves both reading and writing.
struct TListField {
    const TValueList *List;
    std::uint8_t TParamBlock::*Member;
};

// A row added here is written, required on loading and listed in error messages at once; the
// array's size must grow with it. Row order is also the order of the table's lines and of the
// checks in FromJson.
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
    // The length is passed because a string_view need not end in a NUL.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Keeps a byte that has no text visible instead of hiding it: 200 becomes {"raw": 200}. TReader
// takes no such object, so a profile holding one can be shown and saved but is refused on loading.
QJsonValue Raw(std::uint8_t value)
{
    return QJsonObject{{"raw", int(value)}};
}

QJsonValue ListValue(const TValueList &list, std::uint8_t value)
{
    const int index = list.IndexOf(value);
    return index < 0 ? Raw(value) : QJsonValue(Text(list.Texts[std::size_t(index)]));
}

QJsonValue Flag(std::uint8_t value)
{
    // 0 is false and 1 is true; 2 is neither, and stays visible as {"raw": 2}.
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
    // Holds a reference, so the JSON object must outlive the reader.
    explicit TReader(const QJsonObject &json) : FJson(json) {}

    // The text must match exactly, case included. On no match the value stays as it was and the
    // error lists the allowed texts; a missing field comes out as "missing".
    void List(const TValueList &list, std::uint8_t &value)
    {
        const QString field = Text(list.Field);
        const QJsonValue json = FJson.value(field);
        for (std::size_t i = 0; i < list.Texts.size(); ++i) {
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
        const bool hex =
            json.isString() && text.size() == qsizetype(2 * N) &&
            std::all_of(text.begin(), text.end(), [](QChar c) { return IsHexDigit(c.unicode()); });
        // Tested before the digits, so that the message says how to get the key and not merely
        // that the text is no key.
        if (field == QStringLiteral("Key") && text == kMaskedKey) {
            Fail("Key: the key is masked; read the module with --show-key to get it");
            return;
        }
        if (!hex && field == QStringLiteral("Key")) { // a key nearly right is a secret still
            Fail(QStringLiteral("Key: %1 is not %2 hexadecimal digits")
                     .arg(json.isString()
                              ? QStringLiteral("a text of %1 characters").arg(text.toUcs4().size())
                          : json.isUndefined() ? QStringLiteral("missing")
                                               : QStringLiteral("a value of another kind"))
                     .arg(2 * N));
            return;
        }
        if (!hex) {
            Fail(QStringLiteral("%1: %2 is not %3 hexadecimal digits")
                     .arg(field, Describe(json))
                     .arg(2 * N));
            return;
        }
        // Reached only with exactly 2 * N hexadecimal digits: 32 for the 16-byte key.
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
            return Quoted(json.toString());
        if (json.isDouble()) // as the file has it: 12345678, not 1.23457e+07
            return QString::number(json.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (json.isBool())
            return json.toBool() ? "true" : "false";
        return QStringLiteral("a value of the wrong kind");
    }

    // Keeps the first error. Reading goes on after a failure, so the order of calls in FromJson
    // decides which faulty field is named.
    void Fail(const QString &error)
    {
        if (FError.isEmpty())
            FError = error;
    }

    const QJsonObject &FJson;
    QString FError;
};

} // namespace

QJsonObject ToJson(const TProfile &profile, bool showKey)
{
    const TParamBlock &block = profile.Block;
    QJsonObject json;
    // The member pointer applies last: field.Member is taken first, then the byte it names in the
    // block.
    for (const TListField &field : kListFields)
        json.insert(Text(field.List->Field), ListValue(*field.List, block.*field.Member));
    json.insert("NetID", Hex(block.NetID));
    json.insert("NodeID", Hex(block.NodeID));
    json.insert("Encrypt", Flag(block.Encrypt));
    json.insert("Key", showKey ? Hex(block.Key) : QString(kMaskedKey));
    json.insert("Lbt", Flag(profile.Lbt));
    return json;
}

TProfileResult FromJson(const QJsonObject &json, TMaskedKey masked)
{
    // Taking the known names away leaves the unknown ones. This runs before the fields are read,
    // so "NodeId" typed for "NodeID" is reported as an unknown field, not as a missing "NodeID".
    QStringList unknown = json.keys();
    for (const QString &field : ProfileFields())
        unknown.removeOne(field);
    if (!unknown.isEmpty()) { // a misspelt field would leave the value meant for it unread
        for (QString &field : unknown)
            field = Quoted(field);
        return {std::nullopt, QStringLiteral("unknown field%1 %2; the fields are %3")
                                  .arg(unknown.size() == 1 ? "" : "s", unknown.join(", "),
                                       ProfileFields().join(", "))};
    }
    TProfile profile;
    TReader reader(json);
    for (const TListField &field : kListFields)
        reader.List(*field.List, profile.Block.*field.Member);
    reader.Hex("NetID", profile.Block.NetID);
    reader.Hex("NodeID", profile.Block.NodeID);
    // A masked key passes only when the caller allows it. The profile's Key then stays as TProfile
    // starts it, and the result's last member tells the caller that it is not the module's key.
    // Otherwise the mask goes to reader.Hex, which refuses it.
    const bool keyMasked = json.value(QLatin1String("Key")) == QJsonValue(QString(kMaskedKey));
    if (!(keyMasked && masked == TMaskedKey::Allowed))
        reader.Hex("Key", profile.Block.Key);
    reader.Flag("Encrypt", profile.Block.Encrypt);
    reader.Flag("Lbt", profile.Lbt);
    // The profile may be partly filled by now, so it is dropped whole on an error.
    if (!reader.Error().isEmpty())
        return {std::nullopt, reader.Error()};
    return {profile, {}, keyMasked};
}

namespace {

// The index of the quote that ends the JSON string starting at `start`.
qsizetype EndOfString(const QByteArray &text, qsizetype start)
{
    qsizetype i = start + 1;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // In "a\"b" the steps go 1, 2, 4, 5, and 5 is the closing quote.
    return i;
}

QString DecodedString(const QByteArray &literal)
{
    return QJsonDocument::fromJson('[' + literal + ']').array().at(0).toString();
}

// Qt's parser keeps the last of two equal keys; a profile that names a field twice is
// ambiguous, so the text is scanned for that first. It has already parsed as JSON.
std::optional<QString> DuplicateKey(const QByteArray &text)
{
    struct TScope {
        bool Object;
        QSet<QString> Keys;
    };
    // One scope for each open object or array, so a name may recur at another depth:
    // {"a":{"b":1},"b":2} has no duplicate.
    std::vector<TScope> scopes;
    char previous = 0; // the last structural character, or 'v' after a value
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const qsizetype end = EndOfString(text, i);
            // Within an object, a string after '{' or ',' is a key and one after ':' is a value.
            // In {"Key":"x","Key":"y"} the first "Key" follows '{', "x" follows ':', and the
            // second "Key" follows ',' and is found in the set. Numbers, true, false and null
            // leave previous alone, as the next ',' or bracket sets it.
            const bool isKey =
                !scopes.empty() && scopes.back().Object && (previous == '{' || previous == ',');
            if (isKey) {
                const QString key = DecodedString(text.mid(i, end - i + 1));
                if (scopes.back().Keys.contains(key))
                    return key;
                scopes.back().Keys.insert(key);
            }
            previous = 'v';
            // Jumps past the string, so that braces and commas inside it are not taken for
            // structure.
            i = end;
        } else if (c == '{' || c == '[') {
            scopes.push_back({c == '{', {}});
            previous = c;
        } else if (c == '}' || c == ']') {
            if (!scopes.empty())
                scopes.pop_back();
            previous = 'v';
        } else if (c == ',' || c == ':') {
            previous = c;
        }
    }
    return std::nullopt;
}

// Opened without waiting for a writer (a FIFO with none answers at once), then kept only if
// what was opened is a regular file: no check-then-open gap for the file to change in.
QString OpenRegularFile(QFile &file)
{
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return QStringLiteral("not a regular file");
    }
    // The file owns the descriptor only once this succeeds; until then each way out closes it. An
    // empty return means success.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

} // namespace

TProfileResult ParseProfile(const QByteArray &text, TMaskedKey masked)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isObject())
        return {std::nullopt, "not a JSON object (" + error.errorString() + ")"};
    // Comes after the parse, because the scan relies on well-formed text.
    if (const std::optional<QString> key = DuplicateKey(text))
        return {std::nullopt, Quoted(*key) + " appears more than once"};
    return FromJson(document.object(), masked);
}

TProfileResult LoadProfile(const QString &path, TMaskedKey masked, TProfileSource source)
{
    QFile file(path);
    const QString refused = source == TProfileSource::RegularFile ? OpenRegularFile(file)
                            : file.open(QIODevice::ReadOnly)      ? QString()
                                                                  : file.errorString();
    if (!refused.isEmpty())
        return {std::nullopt, path + ": " + refused};
    // Read in bounded pieces: /dev/zero or a pipe that never ends must not grow memory.
    const QByteArray text = file.read(kMaxProfileBytes + 1);
    // One byte more than the limit was asked for: a file of exactly kMaxProfileBytes passes, and a
    // longer one shows itself by that extra byte.
    if (text.size() > kMaxProfileBytes)
        return {std::nullopt, QStringLiteral("%1: longer than %2 bytes, too long for a profile")
                                  .arg(path)
                                  .arg(kMaxProfileBytes)};
    // A failed read returns what it had so far; without this check, a read error would be reported
    // as bad JSON.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, path + ": " + file.errorString()};
    TProfileResult result = ParseProfile(text, masked);
    if (!result.Error.isEmpty())
        result.Error = path + ": " + result.Error;
    return result;
}

bool SaveProfile(const QString &path, const TProfile &profile, bool showKey, QString &error)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed save leaves
    // an existing profile as it was.
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    // Set before the write, because the key goes in with it.
    if (opened && showKey)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened ||
        file.write(QJsonDocument(ToJson(profile, showKey)).toJson(QJsonDocument::Indented)) < 0 ||
        !file.commit()) {
        error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

// The names FromJson accepts. The five after the list fields are handled one by one in ToJson and
// FromJson, so a change to them must be made in all three places.
QStringList ProfileFields()
{
    QStringList order;
    for (const TListField &field : kListFields)
        order.append(Text(field.List->Field));
    order << "NetID"
          << "NodeID"
          << "Encrypt"
          << "Key"
          << "Lbt";
    return order;
}

QString ToTable(const TProfile &profile, bool showKey)
{
    const QJsonObject json = ToJson(profile, showKey);
    QString table;
    // Walks ProfileFields because a QJsonObject keeps its keys sorted, not in the order they were
    // inserted.
    for (const QString &field : ProfileFields()) {
        const QJsonValue value = json.value(field);
        // A flag reads "on" or "off", and {"raw": 7} reads "raw 7 (outside the list)". Names are
        // padded to ten columns, so NodeID gets four spaces before its digits.
        QString shown = value.isBool()     ? (value.toBool() ? "on" : "off")
                        : value.isObject() ? QStringLiteral("raw %1 (outside the list)")
                                                 .arg(value.toObject().value("raw").toInt())
                                           : value.toString();
        table += field.leftJustified(10) + shown + '\n';
    }
    return table;
}

} // namespace quorvane::line
