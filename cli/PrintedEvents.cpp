/*
 * Words the events of a provisioning run, as JSON lines for a script or as sentences for a person
 * at a terminal. The script form prints on the calling thread and hands a failed print back as an
 * error. The terminal form posts to a TLinePrinter, whose queue a detached thread empties, so the
 * caller does not wait for the write. Standard output and standard error share that queue, which
 * keeps their texts in the order posted.
 */
#include "PrintedEvents.h"

#include "NodeIds.h"

#include <QJsonDocument>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <cerrno>
#include <unistd.h>

namespace quorvane::cli {

namespace {

constexpr auto kDrainAtEnd = std::chrono::seconds(1);

void WriteAll(int descriptor, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so done moves on by what was taken: with 60
        // of 100 accepted, the next call starts at byte 60 and asks for 40.
        const ssize_t written = ::write(descriptor, bytes.constData() + done, bytes.size() - done);
        // Interrupted by a signal before anything was written, which is no failure: the same bytes
        // are offered again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a terminal gone: nothing else reads this
        done += written;
    }
}

} // namespace

QString JournalWords(const line::TJournalNews &news)
{
    using TState = line::TJournalNews::TState;
    using TFor = line::TJournalNews::TFor;
    if (news.State == TState::Failed)
        return news.Why;
    const QString port = news.Port + QStringLiteral(": ");
    if (news.State == TState::AnswersAgain)
        return port + QStringLiteral("the journal answers again");
    const QString id = line::NodeIdText(news.NodeId);
    // An empty reason is worded as a silent server; a reason such as "timeout" becomes "
    // (timeout)". Each form brings its own leading comma or space, because it is inserted straight
    // after a word.
    const QString why = news.Why.isEmpty() ? QStringLiteral(", whose server does not answer")
                                           : QStringLiteral(" (%1)").arg(news.Why);
    switch (news.For) {
    case TFor::Claim:
        return port + QStringLiteral("waiting for the journal%1; Ctrl+C ends the wait, nothing is "
                                     "claimed yet")
                          .arg(why);
    case TFor::Record:
        if (news.StopHeld)
            return port + QStringLiteral("NODE ID %1 is in the module; the run ends once the "
                                         "journal records it")
                              .arg(id);
        // Both texts go in with one arg call, so a percent sign in the second is not taken for a
        // place marker.
        return port + QStringLiteral("waiting to record NODE ID %1 in the journal%2").arg(id, why);
    case TFor::LookUp:
        return port + QStringLiteral("waiting for the journal%1 to tell whether it gave NODE ID "
                                     "%2; nothing is written meanwhile")
                          .arg(why, id);
    }
    return {};
}

void TPrintedEvents::JournalChanged(const line::TJournalNews &news)
{
    line::Complain(JournalWords(news));
}

bool TPrintedEvents::Reported(const QJsonObject &result, QString &error)
{
    if (FOutput.Print(QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n'))
        return true;
    error = FOutput.Error();
    return false;
}

// Owned jointly by the printer and its thread, so a thread still blocked in a write keeps a live
// queue after the printer is destroyed. Mutex guards Texts, Writing and Ended.
struct TLinePrinter::TQueue {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::pair<int, QByteArray>> Texts;
    // True from the moment a text is popped until its write returns; empty Texts alone does not
    // mean the last one is out.
    bool Writing = false;
    bool Ended = false;
};

TLinePrinter::TLinePrinter() : FQueue(std::make_shared<TQueue>())
{
    // Detached: a write blocked on a stopped terminal must not keep the process from ending.
    std::thread([queue = FQueue] {
        std::unique_lock lock(queue->Mutex);
        for (;;) {
            queue->Changed.wait(lock, [&] { return queue->Ended || !queue->Texts.empty(); });
            // Reached with nothing queued only once Ended is set, so texts left over at the end
            // are still written if the process lives long enough.
            if (queue->Texts.empty())
                return;
            auto [descriptor, text] = std::move(queue->Texts.front());
            queue->Texts.pop_front();
            queue->Writing = true;
            // Released for the write, or a stopped terminal would block Post and the destructor
            // too.
            lock.unlock();
            WriteAll(descriptor, text);
            lock.lock();
            queue->Writing = false;
            queue->Changed.notify_all();
        }
    }).detach();
}

TLinePrinter::~TLinePrinter()
{
    std::unique_lock lock(FQueue->Mutex);
    FQueue->Changed.wait_for(lock, kDrainAtEnd,
                             [&] { return FQueue->Texts.empty() && !FQueue->Writing; });
    FQueue->Ended = true;
    FQueue->Changed.notify_all();
}

void TLinePrinter::Post(int descriptor, const QString &text)
{
    const std::lock_guard lock(FQueue->Mutex);
    FQueue->Texts.emplace_back(descriptor, text.toUtf8());
    FQueue->Changed.notify_all();
}

void TTerminalEvents::PortChanged(const line::TPortNews &news)
{
    // A module's turn ends with its report, with what the journal made of it; a port or
    // device that cannot be used is said on standard error in the same words.
    using line::TPortState;
    if (line::IsVerdict(news.State) || news.Ended)
        return;
    // Width -6 pads on the right: COM3 fills six columns, then come two spaces, so the words line
    // up.
    FPrinter.Post(STDOUT_FILENO,
                  QStringLiteral("%1  %2\n").arg(news.Port, -6).arg(line::StateWords(news)));
}

// Returns true in every case, since a text just queued has no outcome to report. A key absent from
// the result reads as an empty string.
bool TTerminalEvents::Reported(const QJsonObject &result, QString &)
{
    const QString outcome = result.value(QStringLiteral("result")).toString();
    const QString port = result.value(QStringLiteral("port")).toString();
    const QString nodeId = result.value(QStringLiteral("nodeId")).toString();
    const QString module = QStringLiteral("(%1 %2)").arg(
        result.value(QStringLiteral("model")).toString(),
        result.value(QStringLiteral("version")).toString());
    QString text;
    if (outcome == QLatin1String("already"))
        text = QStringLiteral("NODE ID %1 already, written before %2: take it out").arg(nodeId, module);
    else if (outcome == QLatin1String("elsewhere"))
        text = QStringLiteral("holds NODE ID %1, not given by this journal %2: take it out")
                   .arg(nodeId, module);
    else if (outcome == QLatin1String("unverified"))
        text = QStringLiteral("holds NODE ID %1, claimed here but not verified %2: set it aside")
                   .arg(nodeId, module);
    else
        text = QStringLiteral("NODE ID %1 %2 %3: %4")
                   .arg(nodeId, outcome, module,
                        outcome == QLatin1String("verified") ? QStringLiteral("take it out")
                                                             : QStringLiteral("set it aside"));
    FPrinter.Post(STDOUT_FILENO, QStringLiteral("%1  %2\n").arg(port, -6).arg(text));
    return true;
}

void TTerminalEvents::JournalChanged(const line::TJournalNews &news)
{
    Said(JournalWords(news));
}

void TTerminalEvents::Said(const QString &message)
{
    FPrinter.Post(STDERR_FILENO, QStringLiteral("quorvane-cli: %1\n").arg(message));
}

} // namespace quorvane::cli
