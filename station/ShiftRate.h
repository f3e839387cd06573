#pragma once

#include <QDateTime>

#include <optional>
#include <vector>

namespace quorvane::station {

// Modules verified a minute over the last ten minutes of the shift (or the whole shift while
// it is shorter); none before the shift has run a minute, when a count would pass for a rate.
std::optional<double> ModulesPerMinute(const std::vector<QDateTime> &verifiedAt,
                                       const QDateTime &started, const QDateTime &now);

} // namespace quorvane::station
