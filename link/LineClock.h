#pragma once

#include <QSerialPort>

#include <chrono>
#include <cstddef>
#include <optional>

namespace quorvane {

// Tells bytes that came too soon after a request to be its reply. A module answers once the
// whole request has reached it, and the line carries no byte faster than its rate, so the
// n-th byte of a reply cannot be here before request and n bytes have crossed the line.
// Bytes read earlier than that were already on their way: a late answer to an earlier
// request. Judged by when they were read, which is never before they arrived, so a reply
// is never taken for stale, whenever the reading thread runs.
class TLineClock
{
public:
    using Clock = std::chrono::steady_clock;

    TLineClock(qint32 baudRate, QSerialPort::DataBits dataBits, QSerialPort::StopBits stopBits);

    // The request's first byte is handed to the system at `at`.
    void RequestSent(Clock::time_point at, std::size_t requestBytes);
    // Counts `count` bytes read at `at`; true when the bytes read since the request are more
    // than a reply could have put on the line by then.
    bool TooSoon(std::size_t count, Clock::time_point at);
    // Judges nothing more until the next request.
    void Forget() { FSentAt.reset(); }

private:
    Clock::duration FByteTime;
    std::optional<Clock::time_point> FSentAt;
    std::size_t FRequestBytes = 0;
    std::size_t FReceived = 0;
};

} // namespace quorvane
