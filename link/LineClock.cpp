#include "LineClock.h"

namespace quorvane {

namespace {

int BitsPerByte(QSerialPort::DataBits dataBits, QSerialPort::StopBits stopBits)
{
    // No parity on this line: a start bit, the data bits, and one stop bit (1.5 counted as 1,
    // the shorter time, so that no reply is ever judged too soon).
    return 1 + int(dataBits) + (stopBits == QSerialPort::TwoStop ? 2 : 1);
}

} // namespace

TLineClock::TLineClock(qint32 baudRate, QSerialPort::DataBits dataBits,
                       QSerialPort::StopBits stopBits)
{
    using namespace std::chrono;
    // 5 % shorter than nominal: a module's baud clock may run a little fast.
    const double seconds = 0.95 * BitsPerByte(dataBits, stopBits) / double(baudRate);
    FByteTime = duration_cast<Clock::duration>(duration<double>(seconds));
}

void TLineClock::RequestSent(Clock::time_point at, std::size_t requestBytes)
{
    FSentAt = at;
    FRequestBytes = requestBytes;
    FReceived = 0;
}

bool TLineClock::TooSoon(std::size_t count, Clock::time_point at)
{
    FReceived += count;
    if (!FSentAt || FByteTime <= Clock::duration::zero())
        return false;
    const auto bytesOnLine = std::size_t((at - *FSentAt) / FByteTime);
    return FReceived + FRequestBytes > bytesOnLine;
}

} // namespace quorvane
