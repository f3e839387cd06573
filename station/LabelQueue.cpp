/*
 * Saves and prints labels on one worker thread and brings each failure back to the queue's own
 * thread, where it is listed and signalled. The worker uses only its own copies of the job, the
 * folder and the printer choice; the list of labels not made and each port's last label stay with
 * the queue's thread, so they need no lock.
 */
#include "LabelQueue.h"

#include <algorithm>
#include <utility>

namespace quorvane::station {

TLabelQueue::TLabelQueue(QObject *parent) : QObject(parent)
{
    FMaker.setMaxThreadCount(1); // in the order the modules were verified
}

TLabelQueue::~TLabelQueue()
{
    // Jobs under way hold this, so they must end before the members go.
    FMaker.waitForDone();
}

void TLabelQueue::Make(const TLabelJob &job, const QString &folder,
                       const std::optional<TLabelPrinter> &printer)
{
    if (folder.isEmpty() && !printer)
        return;
    FMaker.start([this, job, folder, printer] {
        QString error;
        if (!folder.isEmpty() && SaveLabelPdf(job.Label, folder, error).isEmpty())
            QMetaObject::invokeMethod(
                this, [this, job, error] { Failed(job, QStringLiteral("saved"), error); });
        if (printer && !PrintLabel(job.Label, *printer, error))
            QMetaObject::invokeMethod(
                this, [this, job, error] { Failed(job, QStringLiteral("printed"), error); });
    });
}

void TLabelQueue::Remember(const TLabelJob &job)
{
    FLastOf.insert_or_assign(job.Port, job);
}

std::optional<TLabelJob> TLabelQueue::LastOf(const QString &port) const
{
    const auto last = FLastOf.find(port);
    return last != FLastOf.end() ? std::optional(last->second) : std::nullopt;
}

std::vector<TLabelJob> TLabelQueue::TakeNotMade()
{
    return std::exchange(FNotMade, {});
}

void TLabelQueue::Failed(const TLabelJob &job, const QString &what, const QString &error)
{
    // One label can fail both to be saved and to be printed: it is listed once, by NODE ID, though
    // each failure is signalled.
    const bool known = std::any_of(FNotMade.begin(), FNotMade.end(), [&](const TLabelJob &made) {
        return made.Label.NodeId == job.Label.NodeId;
    });
    if (!known)
        FNotMade.push_back(job);
    emit NotMade(job, QStringLiteral("not %1: %2").arg(what, error), !known);
}

} // namespace quorvane::station
