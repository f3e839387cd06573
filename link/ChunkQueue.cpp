/*
 * Passes chunks between threads under one mutex, with an arrival count kept apart from the queue,
 * so taking or clearing chunks never turns it back.
 */
#include "ChunkQueue.h"

namespace quorvane {

bool TChunkQueue::Push(QByteArray chunk)
{
    const std::lock_guard lock(FMutex);
    const bool wasEmpty = FChunks.empty();
    FChunks.push_back(std::move(chunk));
    // A push onto 256 chunks makes 257, so the oldest goes.
    if (FChunks.size() > kCapacity)
        FChunks.pop_front();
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

void TChunkQueue::SignalArrival()
{
    {
        const std::lock_guard lock(FMutex);
        ++FArrivals;
    }
    FArrived.notify_all();
}

std::uint64_t TChunkQueue::Arrivals() const
{
    const std::lock_guard lock(FMutex);
    return FArrivals;
}

// Read Arrivals() before checking for input: an arrival in between then ends the wait at once.
void TChunkQueue::WaitForArrival(std::uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FMutex);
    FArrived.wait_for(lock, timeout, [&] { return FArrivals != seen; });
}

} // namespace quorvane
