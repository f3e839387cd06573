#pragma once

#include "ModuleClient.h"
#include "Profile.h"

#include <QStringList>

namespace quorvane::line {

// One line per field where the module differs from the profile, in the profile's order:
// `Field: module "X", profile "Y"`. The key's digits only with showKey ("Key: differs").
QStringList ProfileDifferences(const TProfile &module, const TProfile &profile, bool showKey);

// Reads the module and compares it with the profile, writing nothing: Success and no
// differences, Mismatch with them, or why the module could not be read.
TExit Verify(TModuleClient &client, const TProfile &profile, bool showKey,
             QStringList &differences);

} // namespace quorvane::line
