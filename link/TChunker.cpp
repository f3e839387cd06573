/*
 * Gathers bytes across reads and cuts them at a fixed length.
 */
#include "TChunker.h"

#include <utility>

namespace quorvane {

QList<QByteArray> TChunker::Append(const QByteArray &bytes)
{
    FPending += bytes;
    QList<QByteArray> complete;
    qsizetype start = 0;
    // Ends only for a length above 0; at 128, 300 pending bytes give two chunks and leave 44.
    while (FPending.size() - start >= FInputLen) {
        complete.append(FPending.sliced(start, FInputLen));
        start += FInputLen;
    }
    FPending.remove(0, start);
    return complete;
}

QByteArray TChunker::Flush()
{
    return std::exchange(FPending, {});
}

} // namespace quorvane
