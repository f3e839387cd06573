#include "ChunkQueue.h"

namespace quorvane {

bool TChunkQueue::Push(QByteArray chunk)
{
    const std::lock_guard lock(FMutex);
    const bool wasEmpty = FChunks.empty();
    FChunks.push_back(std::move(chunk));
    if (FChunks.size() > kCapacity) {
        FChunks.pop_front();
        ++FDropped;
    }
    return wasEmpty;
}

std::deque<QByteArray> TChunkQueue::TakeAll()
{
    const std::lock_guard lock(FMutex);
    return std::exchange(FChunks, {});
}

void TChunkQueue::Clear()
{
    const std::lock_guard lock(FMutex);
    FChunks.clear();
}

std::size_t TChunkQueue::Dropped() const
{
    const std::lock_guard lock(FMutex);
    return FDropped;
}

} // namespace quorvane
