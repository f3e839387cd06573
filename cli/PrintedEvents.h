#pragma once

#include "LineEvents.h"
#include "Output.h"

namespace quorvane::cli {

// A provisioning run as a script reads it: one JSON line per finished module on standard
// output, everything else on standard error.
class TPrintedEvents : public line::TLineEvents
{
public:
    explicit TPrintedEvents(line::TOutput &output) : FOutput(output) {}

    void PortChanged(const line::TPortNews &) override {}
    bool Reported(const QJsonObject &result, QString &error) override;
    void Said(const QString &message) override { line::Complain(message); }

private:
    line::TOutput &FOutput;
};

} // namespace quorvane::cli
