#pragma once

#include <QByteArray>

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace quorvane {

// Chunks read by the I/O thread and not yet handed to the user-interface thread. Bounded:
// a device that floods the line must not grow the tool's memory without limit, so beyond
// the cap the oldest chunks are dropped.
class TChunkQueue
{
public:
    static constexpr std::size_t kCapacity = 256;

    // Returns true when the queue was empty, i.e. the consumer must be woken.
    bool Push(QByteArray chunk);
    std::deque<QByteArray> TakeAll();
    void Clear();
    std::size_t Dropped() const;

private:
    mutable std::mutex FMutex;
    std::deque<QByteArray> FChunks;
    std::size_t FDropped = 0;
};

} // namespace quorvane
