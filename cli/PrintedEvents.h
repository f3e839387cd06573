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

protected:
    line::TOutput &FOutput;
};

// A provisioning run as a person at a terminal reads it: each port's state as it changes,
// and each finished module, in words. Standard output a terminal, --json not given.
class TTerminalEvents : public TPrintedEvents
{
public:
    using TPrintedEvents::TPrintedEvents;

    void PortChanged(const line::TPortNews &news) override;
    bool Reported(const QJsonObject &result, QString &error) override;
};

} // namespace quorvane::cli
