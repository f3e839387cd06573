/*
 * Hands out NODE IDs in ascending order, either from a counter in memory or from a journal file
 * that processes share. TJournal::Open checks the request against what the file already says,
 * fixes FFirst and appends a batch line where a new batch begins. Claim and Record then each take
 * FThreads and the file lock, in that order, append one line and release both. ReadLocked and
 * AppendLocked rely on their caller holding the file lock.
 */
#include "NodeIds.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvane::cli {

namespace {

QString SystemError(const QString &what)
{
    // Reads errno, so it has to run before another system call can change it.
    return what + ": " + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString NodeIdText(int id)
{
    // 26 becomes "001A". Four digits is the minimum width, not a limit.
    return QStringLiteral("%1").arg(id, 4, 16, QChar(u'0')).toUpper();
}

std::optional<std::uint16_t> TCountedNodeIds::Claim(const QString &)
{
    const std::lock_guard lock(FMutex);
    // FNext is an int so that it can reach 65536 once FFFF is claimed; in 16 bits it would wrap to
    // 0 and hand out used IDs.
    if (FNext > kLastNodeId)
        return std::nullopt;
    return std::uint16_t(FNext++);
}

QByteArray ProfileDigest(const TProfile &profile)
{
    TParamBlock block = profile.Block;
    // Cleared in a copy, so profiles that differ only in their NODE ID give the same digest.
    block.NodeID = {0, 0};
    const TParamBytes bytes = ToBytes(block);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(
        QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&profile.Lbt), 1));
    return hash.result().toHex();
}

TJournal::~TJournal()
{
    ::close(FFile);
}

std::unique_ptr<TJournal> TJournal::Open(const QString &path, const QByteArray &profileDigest,
                                         std::optional<std::uint16_t> firstNodeId, bool newBatch,
                                         QString &error)
{
    // With O_APPEND each write lands at the current end of the file, even after other processes
    // have added lines.
    const int file =
        ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) {
        error = SystemError(path);
        return nullptr;
    }
    // From here the object owns the descriptor, so every early return closes it through the
    // destructor.
    std::unique_ptr<TJournal> journal(new TJournal(file, path));
    if (!journal->Lock()) {
        error = journal->FError;
        return nullptr;
    }
    // The lock is held from this read until the batch line is written, so no other process can
    // claim an ID or start a batch in between.
    const TContent content = journal->ReadLocked();
    const bool otherProfile = !content.LastDigest.isEmpty() && content.LastDigest != profileDigest;
    if (otherProfile && !newBatch) {
        error = path + ": the journal's batch has another profile; give --new-batch to start "
                       "a new batch with this one (its NODE IDs continue after the journal's)";
    } else if (firstNodeId && content.HighestClaimed && *firstNodeId <= *content.HighestClaimed) {
        error = QStringLiteral("%1: NODE IDs up to %2 are claimed in the journal; give a "
                               "higher --node-id, or none to continue after it")
                    .arg(path, NodeIdText(*content.HighestClaimed));
    } else if (!firstNodeId && !content.HighestClaimed && content.LastBatchFirst < 0) {
        error = path + ": a new journal needs --node-id for its first module";
    }
    // The caller must pass in an empty error, since any text already there counts as a refusal.
    if (!error.isEmpty()) {
        journal->Unlock();
        return nullptr;
    }
    // With 001A the highest claimed and no first ID given, this continues at 001B. The last
    // batch's first ID serves when that batch was opened but nothing has been claimed yet. After
    // FFFF the result is 10000 hex, from which Claim gives nothing.
    journal->FFirst = firstNodeId              ? *firstNodeId
                      : content.HighestClaimed ? *content.HighestClaimed + 1
                                               : content.LastBatchFirst;
    // Reopening with the same profile and no first ID carries on the current batch without a new
    // line, even when newBatch is set.
    const bool startsBatch = content.LastDigest != profileDigest || firstNodeId;
    if (startsBatch && !journal->AppendLocked({{"event", "batch"},
                                               {"profile", QString::fromLatin1(profileDigest)},
                                               {"first", NodeIdText(journal->FFirst)}})) {
        error = journal->FError;
        journal->Unlock();
        return nullptr;
    }
    journal->Unlock();
    return journal;
}

bool TJournal::Lock() const
{
    // A signal can interrupt the wait for the lock; only other errors count as failure.
    while (::flock(FFile, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const_cast<TJournal *>(this)->FError = SystemError(FPath);
            return false;
        }
    }
    return true;
}

void TJournal::Unlock() const
{
    ::flock(FFile, LOCK_UN);
}

// The whole journal as it stands, other processes' lines included. A line cut short by a
// crash is no event: its step never followed.
TJournal::TContent TJournal::ReadLocked() const
{
    QByteArray text;
    char buffer[65536];
    for (off_t offset = 0;;) {
        // pread takes its own offset, so every call reads from the start of the file wherever the
        // descriptor's position is.
        const ssize_t read = ::pread(FFile, buffer, sizeof buffer, offset);
        if (read <= 0)
            break;
        text.append(buffer, read);
        offset += read;
    }
    TContent content;
    for (const QByteArray &line : text.split('\n')) {
        // A line that does not parse gives an empty object, whose kind matches neither branch
        // below; result lines are passed over the same way.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString kind = event.value("event").toString();
        bool ok = false;
        if (kind == "claim") {
            const int id = event.value("nodeId").toString().toInt(&ok, 16);
            // Keeps the maximum, so the order of the claim lines does not matter.
            if (ok)
                content.HighestClaimed = std::max(content.HighestClaimed.value_or(-1), id);
        } else if (kind == "batch") {
            // Later batch lines overwrite earlier ones, which leaves the digest and first ID of
            // the newest batch.
            content.LastDigest = event.value("profile").toString().toLatin1();
            const int first = event.value("first").toString().toInt(&ok, 16);
            content.LastBatchFirst = ok ? first : -1;
        }
    }
    return content;
}

bool TJournal::AppendLocked(QJsonObject event)
{
    event.insert("time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    event.insert("pid", qint64(::getpid()));
    QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    // After a line cut short by a crash, start on a line of its own.
    char last = '\n';
    // Joined to a cut-off fragment, the new event would not parse either, and a claim in it would
    // be lost to later reads.
    const off_t size = ::lseek(FFile, 0, SEEK_END);
    if (size > 0 && ::pread(FFile, &last, 1, size - 1) == 1 && last != '\n')
        line.prepend('\n');
    // True only once the whole line has been written and fsync has succeeded.
    const bool written =
        ::write(FFile, line.constData(), std::size_t(line.size())) == line.size() &&
        ::fsync(FFile) == 0;
    if (!written)
        FError = SystemError(FPath);
    return written;
}

std::optional<std::uint16_t> TJournal::Claim(const QString &port)
{
    // Taken before the file lock: a second thread would get the flock at once through the shared
    // descriptor, and the first Unlock would release it for both.
    const std::lock_guard threads(FThreads);
    if (!Lock())
        return std::nullopt;
    const TContent content = ReadLocked();
    // The file is read afresh because other processes may have claimed since. With FFirst 0010 and
    // 0014 claimed elsewhere, next is 0015; FFirst still decides when the batch starts above all
    // earlier claims.
    const int next = std::max(FFirst, content.HighestClaimed.value_or(-1) + 1);
    std::optional<std::uint16_t> claimed;
    // The ID is returned only after its claim line is on disk, so a crash after that can leave a
    // gap but not a duplicate.
    if (next <= kLastNodeId &&
        AppendLocked({{"event", "claim"}, {"nodeId", NodeIdText(next)}, {"port", port}}))
        claimed = std::uint16_t(next);
    Unlock();
    return claimed;
}

bool TJournal::Record(const QJsonObject &result)
{
    const std::lock_guard threads(FThreads);
    if (!Lock())
        return false;
    QJsonObject event = result;
    // Replaces any "event" the caller may have put in, so the line cannot be read back as a claim
    // or a batch.
    event.insert("event", "result");
    const bool recorded = AppendLocked(event);
    Unlock();
    return recorded;
}

} // namespace quorvane::cli
