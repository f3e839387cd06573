/*
 * Hands out and remembers NODE IDs for a single run, and holds the text forms and the profile
 * digest that go with them. An ID passes from Claim to Record and is looked up by Known, through
 * two sets under one mutex. A claimed ID stays in FClaimed for good, and verification adds it to
 * FVerified as well.
 */
#include "NodeIds.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace quorvane::line {

QString NodeIdText(int id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QChar(u'0')).toUpper();
}

std::optional<std::uint16_t> ParseNodeId(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    return std::uint16_t(text.toUInt(nullptr, 16));
}

QString StationNameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("give the station a name");
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("a station's name holds no control characters (a line break, "
                                  "a tab, an escape)");
    }
    return {};
}

TClaim TCountedNodeIds::Claim(const QString &)
{
    const std::lock_guard lock(FMutex);
    // FNext is an int so that it can pass FFFF: once that ID is claimed it is 65536 and later
    // claims get UsedUp, where 16 bits would wrap to 0 and give out duplicates.
    if (FNext > kLastNodeId)
        return {TClaim::TOutcome::UsedUp, 0, {}, TJournalFault::None};
    FClaimed.insert(std::uint16_t(FNext));
    return {TClaim::TOutcome::Claimed, std::uint16_t(FNext++), {}, TJournalFault::None};
}

TRecorded TCountedNodeIds::Record(const QJsonObject &result)
{
    const std::lock_guard lock(FMutex);
    // Another result leaves the ID merely claimed, which Known reports as Unverified.
    if (result.value("result").toString() == QLatin1String("verified"))
        FVerified.insert(std::uint16_t(result.value("nodeId").toString().toInt(nullptr, 16)));
    return {TRecording::Recorded, {}, TJournalFault::None};
}

TKnown TCountedNodeIds::Known(std::uint16_t nodeId)
{
    const std::lock_guard lock(FMutex);
    // Asked first, since a verified ID is still among the claimed ones and would otherwise come
    // out as Unverified.
    if (FVerified.contains(nodeId))
        return {TKnown::TOutcome::Verified, {}, TJournalFault::None};
    if (FClaimed.contains(nodeId))
        return {TKnown::TOutcome::Unverified, {}, TJournalFault::None};
    return {TKnown::TOutcome::NeverGiven, {}, TJournalFault::None};
}

QByteArray ProfileDigest(const TProfile &profile)
{
    TParamBlock block = profile.Block;
    // Zeroed in a copy, so profiles that differ only in NODE ID, say 0001 and 0002, share one
    // digest.
    block.NodeID = {0, 0};
    const TParamBytes bytes = ToBytes(block);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(
        QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&profile.Lbt), 1));
    return hash.result().toHex();
}

} // namespace quorvane::line
