#include "NodeIds.h"

#include <QCryptographicHash>

namespace quorvane::line {

QString NodeIdText(int id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QChar(u'0')).toUpper();
}

TClaim TCountedNodeIds::Claim(const QString &)
{
    const std::lock_guard lock(FMutex);
    if (FNext > kLastNodeId)
        return {TClaim::TOutcome::UsedUp, 0, {}, TJournalFault::None};
    return {TClaim::TOutcome::Claimed, std::uint16_t(FNext++), {}, TJournalFault::None};
}

QByteArray ProfileDigest(const TProfile &profile)
{
    TParamBlock block = profile.Block;
    block.NodeID = {0, 0};
    const TParamBytes bytes = ToBytes(block);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(
        QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&profile.Lbt), 1));
    return hash.result().toHex();
}

} // namespace quorvane::line
