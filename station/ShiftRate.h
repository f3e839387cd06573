#pragma once

#include <QDateTime>

#include <optional>
#include <vector>

namespace quorvane::station {

// Modules verified a minute over the last ten minutes of the shift (or the whole shift while
// it is shorter); none before the shift has run a minute, when a count would pass for a rate.
std::optional<double> ModulesPerMinute(const std::vector<QDateTime> &verifiedAt,
                                       const QDateTime &started, const QDateTime &now);

// Modules verified at their first write over modules written, in whole percent: a failed
// module is set aside, and found again it is not written twice, so every verified module
// passed first. Modules found provisioned already, and NODE IDs never written, are not tried.
// None before a module was tried.
std::optional<int> FirstPassYield(int verified, int failed);

} // namespace quorvane::station
