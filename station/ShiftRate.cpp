/*
 * Works out two shift figures from the caller's times and counts, keeping no state and giving
 * nullopt while a figure would mean nothing.
 */
#include "ShiftRate.h"

#include <algorithm>
#include <cmath>

namespace quorvane::station {

namespace {
constexpr qint64 kRateWindowMs = 10 * 60 * 1000;
constexpr qint64 kFirstRateMs = 60 * 1000;
} // namespace

std::optional<double> ModulesPerMinute(const std::vector<QDateTime> &verifiedAt,
                                       const QDateTime &started, const QDateTime &now)
{
    if (!started.isValid() || started.msecsTo(now) < kFirstRateMs)
        return std::nullopt;
    // With 12 modules in a shift four minutes old, since is started and the rate 12 * 60000 /
    // 240000 = 3.0; the first-minute check keeps the divisor from zero.
    const QDateTime since = std::max(now.addMSecs(-kRateWindowMs), started);
    const auto recent = std::count_if(verifiedAt.begin(), verifiedAt.end(),
                                      [&](const QDateTime &at) { return at > since; });
    return double(recent) * 60'000.0 / double(since.msecsTo(now));
}

std::optional<int> FirstPassYield(int verified, int failed)
{
    const int tried = verified + failed;
    if (tried <= 0)
        return std::nullopt;
    return int(std::lround(100.0 * verified / tried));
}

} // namespace quorvane::station
