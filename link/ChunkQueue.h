#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>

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

    // Counts chunks once their hand-over has been asked for, so that a thread that waits
    // for input can sleep until one arrives.
    void SignalArrival();
    std::uint64_t Arrivals() const;
    void WaitForArrival(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex FMutex;
    mutable std::condition_variable FArrived;
    std::uint64_t FArrivals = 0;
    std::deque<QByteArray> FChunks;
};

} // namespace quorvane
