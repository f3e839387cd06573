#pragma once

#include "ModuleClient.h"

#include <QString>

namespace quorvane::line {

// Carries a journal of version 1.2 (JSON lines: batch, claim and result events) into a
// journal of today that holds no claims yet, in one transaction: every batch, claim and
// result, each NODE ID range-checked, so that a factory goes on after its highest claim.
// `said` is what to tell: what was carried over, or why nothing was.
TExit ImportJournal(const QString &old, const QString &target, QString &said);

} // namespace quorvane::line
