/*
 * Keeps the writes made to modules in an append-only text file and reads them back for listing and
 * undo. Append turns an entry into one line of JSON with a checksum inside, flushes it to disk,
 * then lets Trim shorten the file if it has grown past its bound. Entries reads the lines in file
 * order and Parsed drops those whose checksum or profiles do not hold; LastOn searches that result
 * from the end. WhyNotUndone then decides from the last entry and the module's present block
 * whether an undo may go ahead. The object holds only the path, so each call sees the file as it
 * is at that moment.
 */
#include "History.h"

#include "Compare.h"
#include "PortRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::line {

namespace {

constexpr char kCheck[] = "check";

// The first 16 hex digits of the entry's SHA-256: a line cut short, or changed, fails it.
QByteArray CheckOf(const QByteArray &json)
{
    return QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex().left(16);
}

// The keys are stored in clear, since an undo has to write them back. A missing Before leaves its
// field out altogether, and Parsed relies on that to tell "not known" from a block it cannot read.
QJsonObject Stored(const THistoryEntry &entry)
{
    QJsonObject json{{"time", entry.Time.toUTC().toString(Qt::ISODateWithMs)},
                     {"port", entry.Port},
                     {"model", entry.Model},
                     {"version", entry.Version},
                     {"action", entry.Action},
                     {"written", ToJson(entry.Written, true)}};
    if (entry.Before)
        json.insert("before", ToJson(*entry.Before, true));
    return json;
}

QByteArray Line(const THistoryEntry &entry)
{
    // The check is taken over the JSON before the check itself is put in, and Parsed takes it out
    // again before hashing. This works because QJsonObject keeps its keys sorted: the same content
    // gives the same compact bytes, wherever "check" was inserted.
    QJsonObject json = Stored(entry);
    const QByteArray bare = QJsonDocument(json).toJson(QJsonDocument::Compact);
    json.insert(kCheck, QString::fromLatin1(CheckOf(bare)));
    return QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<THistoryEntry> Parsed(const QByteArray &line)
{
    // A line that is not valid JSON yields an empty object here, so it has no check and is refused
    // just below.
    QJsonObject json = QJsonDocument::fromJson(line).object();
    const QByteArray check = json.take(kCheck).toString().toLatin1();
    if (check.isEmpty() || CheckOf(QJsonDocument(json).toJson(QJsonDocument::Compact)) != check)
        return std::nullopt;
    const TProfileResult written = FromJson(json.value("written").toObject());
    if (!written.Profile)
        return std::nullopt;
    THistoryEntry entry{QDateTime::fromString(json.value("time").toString(), Qt::ISODateWithMs),
                        json.value("port").toString(),
                        json.value("model").toString(),
                        json.value("version").toString(),
                        json.value("action").toString(),
                        std::nullopt,
                        *written.Profile};
    // A "before" that is there but does not read as a profile fails the whole entry. Passing it on
    // as unknown would misstate what the write replaced.
    if (json.contains("before")) {
        const TProfileResult before = FromJson(json.value("before").toObject());
        if (!before.Profile)
            return std::nullopt;
        entry.Before = before.Profile;
    }
    return entry;
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
        // An interrupting signal just repeats the call.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Past the bound: the newer half kept, the file replaced whole (a kill leaves the old one).
void Trim(const QString &path, QString &error)
{
    QFile file(path);
    if (file.size() <= THistory::kMaxBytes || !file.open(QIODevice::ReadOnly))
        return;
    QByteArray text = file.readAll();
    file.close();
    // Cuts at the first line end at or after the middle, so that what is kept starts with a whole
    // line. In a text of 1,200,000 bytes with a line end at 600,150, the kept part starts at
    // 600,151.
    const qsizetype cut = text.indexOf('\n', text.size() / 2);
    if (cut < 0)
        return;
    QSaveFile trimmed(path);
    // Without this QSaveFile may write straight into the old file where it cannot make a temporary
    // one beside it, and a kill halfway would then lose both halves.
    trimmed.setDirectWriteFallback(false);
    if (!trimmed.open(QIODevice::WriteOnly) || trimmed.write(text.mid(cut + 1)) < 0 ||
        !trimmed.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !trimmed.commit())
        error = QStringLiteral("%1: the history could not be trimmed: %2")
                    .arg(path, trimmed.errorString());
}

} // namespace

THistory::THistory(QString path) : FPath(std::move(path)) {}

QString THistory::DefaultPath()
{
    const QString record = TPortRegistry::DefaultRecordFile();
    return record.isEmpty() ? QString()
                            : QFileInfo(record).dir().filePath(QStringLiteral("history"));
}

bool THistory::Append(const THistoryEntry &entry, QString &error) const
{
    // DefaultPath is empty when there is no record file to put the history beside.
    if (FPath.isEmpty()) {
        error = QStringLiteral("no home folder to keep the history of writes in");
        return false;
    }
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    // O_APPEND puts each write at the end of the file as it then stands. Reading is asked for as
    // well, because the last byte is looked at below.
    const int fd = ::open(QFile::encodeName(FPath).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(FPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR); // one made by an older program, or by hand
    // A line cut short by a kill is closed with a mark that no entry has, so that it never
    // counts, not even where only its end of line was missing, and this entry starts a line
    // of its own.
    struct stat info {};
    // From here on whole stays true only while every step works; the first failure skips the rest.
    bool whole = ::fstat(fd, &info) == 0;
    if (whole && info.st_size > 0) {
        char last = '\n';
        whole = ::pread(fd, &last, 1, info.st_size - 1) == 1;
        if (whole && last != '\n')
            whole = WriteAll(fd, "!\n");
    }
    // The entry counts as kept only after fsync, so a true result means it was handed to the disk,
    // not just to the system's cache.
    whole = whole && WriteAll(fd, Line(entry)) && ::fsync(fd) == 0;
    // close may change errno, so the cause of the failure is put aside first.
    const int saved = errno;
    ::close(fd);
    if (!whole) {
        error = QStringLiteral("%1: %2").arg(FPath, QString::fromLocal8Bit(std::strerror(saved)));
        return false;
    }
    // The entry is already kept by now, so a failed trim leaves its words in error while the
    // result is still true. A caller has to look at both.
    Trim(FPath, error);
    return true;
}

std::vector<THistoryEntry> THistory::Entries(QString &error) const
{
    QFile file(FPath);
    std::vector<THistoryEntry> entries;
    // No file yet means no writes so far: an empty list, and error is left as it was.
    if (!file.exists())
        return entries;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(FPath, file.errorString());
        return entries;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(kMaxBytes);
        if (!line.endsWith('\n'))
            break; // cut short: never appended whole
        if (std::optional<THistoryEntry> entry = Parsed(line.chopped(1)))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<THistoryEntry> THistory::LastOn(const QString &port, QString &error) const
{
    const std::vector<THistoryEntry> entries = Entries(error);
    // Entries are in the order they were appended, so the first match from the end is the latest
    // write on that port, whatever the times in them say.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->Port == port)
            return *entry;
    }
    return std::nullopt;
}

QString ChangesText(const THistoryEntry &entry)
{
    return entry.Before ? ChangesText(*entry.Before, entry.Written)
                        : QStringLiteral("what it replaced is not known");
}

QString WhyNotUndone(const QString &port, const std::optional<THistoryEntry> &last,
                     const std::optional<TProfile> &held)
{
    // The order matters, as each test makes the next one valid: last is looked into only once it
    // is known to exist. A module that could not be read (held empty) is refused like one that
    // holds another block.
    if (!last)
        return QStringLiteral("no write on %1 is kept to undo").arg(port);
    if (!last->Before)
        return QStringLiteral("the last write on %1 did not keep what it replaced").arg(port);
    if (!held || *held != last->Written)
        return QStringLiteral("not undone: the module holds something else now than the %1 of "
                              "%2 left")
            .arg(last->Action, last->Time.toString(Qt::ISODate));
    return {};
}

QJsonObject ToJson(const THistoryEntry &entry, bool showKey)
{
    // Stored gives both blocks with their keys in clear, and insert replaces a value under the
    // same name. Both blocks must therefore be put in again here, or a key would go out with
    // showKey false.
    QJsonObject json = Stored(entry);
    json.insert("written", ToJson(entry.Written, showKey));
    if (entry.Before)
        json.insert("before", ToJson(*entry.Before, showKey));
    return json;
}

} // namespace quorvane::line
