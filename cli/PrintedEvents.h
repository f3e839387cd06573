#pragma once

#include "LineEvents.h"
#include "Output.h"

#include <memory>

namespace quorvane::cli {

// The journal's news in the command line's words: what is waited for, and what Ctrl+C does.
QString JournalWords(const line::TJournalNews &news);

// A provisioning run as a script reads it: one JSON line per finished module on standard
// output, everything else on standard error.
class TPrintedEvents : public line::TLineEvents
{
public:
    explicit TPrintedEvents(line::TOutput &output) : FOutput(output) {}

    void PortChanged(const line::TPortNews &) override {}
    bool Reported(const QJsonObject &result, QString &error) override;
    void JournalChanged(const line::TJournalNews &news) override;
    void Said(const QString &message) override { line::Complain(message); }

protected:
    line::TOutput &FOutput;
};

// Writes texts to standard output or error on a thread of its own, in the order posted:
// a terminal that stops reading (Ctrl+S, a paused pager) holds that thread only, never a
// port with a module in hand, nor the end of the run.
class TLinePrinter
{
public:
    TLinePrinter();
    // Waits a moment for what is still queued, then leaves it.
    ~TLinePrinter();
    TLinePrinter(const TLinePrinter &) = delete;
    TLinePrinter &operator=(const TLinePrinter &) = delete;

    void Post(int descriptor, const QString &text);

private:
    struct TQueue;
    std::shared_ptr<TQueue> FQueue;
};

// A provisioning run as a person at a terminal reads it: each port's state as it changes,
// and each finished module, in words. Standard output a terminal, --json not given.
class TTerminalEvents : public line::TLineEvents
{
public:
    void PortChanged(const line::TPortNews &news) override;
    bool Reported(const QJsonObject &result, QString &error) override;
    void JournalChanged(const line::TJournalNews &news) override;
    void Said(const QString &message) override;

private:
    TLinePrinter FPrinter;
};

} // namespace quorvane::cli
