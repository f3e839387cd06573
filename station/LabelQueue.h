#pragma once

#include "Label.h"

#include <QObject>
#include <QThreadPool>

#include <map>
#include <optional>
#include <vector>

namespace quorvane::station {

struct TLabelJob {
    TLabel Label;
    QString Port;
};

// The labels of verified modules, saved and printed one after another beside the window, in
// the order the modules were verified: a print system that is slow to take a job never holds
// the tiles still. Keeps the labels not made until they are made again, and each port's last
// label, to make it again the same.
class TLabelQueue : public QObject
{
    Q_OBJECT
public:
    explicit TLabelQueue(QObject *parent = nullptr);
    ~TLabelQueue() override;

    // Saved as a PDF into `folder` (empty: not saved) and printed on `printer` (none: not
    // printed).
    void Make(const TLabelJob &job, const QString &folder,
              const std::optional<TLabelPrinter> &printer);
    void Remember(const TLabelJob &job);
    std::optional<TLabelJob> LastOf(const QString &port) const;
    std::size_t NotMadeCount() const { return FNotMade.size(); }
    std::vector<TLabelJob> TakeNotMade();

signals:
    // `problem`: "not saved: …" or "not printed: …"; `first`: this label had not failed before.
    void NotMade(const TLabelJob &job, const QString &problem, bool first);

private:
    void Failed(const TLabelJob &job, const QString &what, const QString &error);

    QThreadPool FMaker;
    std::vector<TLabelJob> FNotMade;
    std::map<QString, TLabelJob> FLastOf; // by port
};

} // namespace quorvane::station
