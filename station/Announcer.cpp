#include "Announcer.h"

#include "Accessibility.h"

#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace quorvane::station {

namespace {

constexpr int kGapMs = 1000;
constexpr int kGatherMs = 300;
constexpr int kNewsKeptMs = 60'000; // long after any screen reader has read it

// The COM number a piece of news is about ("COM3: Verified…", "COM3, B-2: …"), or 0.
int PortOfNews(const QString &news)
{
    static const QRegularExpression port(QStringLiteral("^COM(\\d+)[:,]"));
    const QRegularExpressionMatch match = port.match(news);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

// Sockets whose news came together are told as their tiles stand; the run's own news keeps
// its place among them.
QStringList InTellingOrder(QStringList news)
{
    auto run = news.begin();
    while (run != news.end()) {
        if (PortOfNews(*run) == 0) {
            ++run;
            continue;
        }
        const auto end = std::find_if(run, news.end(),
                                      [](const QString &item) { return PortOfNews(item) == 0; });
        std::stable_sort(run, end, [](const QString &a, const QString &b) {
            return PortOfNews(a) < PortOfNews(b);
        });
        run = end;
    }
    return news;
}

TAnnouncer::TAnnouncer(QWidget *window) : QObject(window), FWindow(window)
{
    FGap.setSingleShot(true);
    connect(&FGap, &QTimer::timeout, this, &TAnnouncer::SayNow);
}

void TAnnouncer::Say(const QString &news)
{
    FUnsaid << (news.endsWith(u'.') ? news : news + u'.');
    // Modules finishing together are gathered for a moment, to be heard in one notice.
    if (!FGap.isActive())
        FGap.start(kGatherMs);
}

void TAnnouncer::SayNow()
{
    if (FUnsaid.isEmpty())
        return;
    // A notification of its own each time: a screen reader behind the window reads each
    // one's text when it gets to it, and finds it as it was said.
    auto *news = new QLabel(FWindow);
    news->setObjectName(QStringLiteral("lblNews"));
    news->setGeometry(0, 0, 1, 1);
    SetAccessibleRole(news, QAccessible::Notification);
    news->setAccessibleName(InTellingOrder(std::exchange(FUnsaid, {})).join(u' '));
    news->show();
    QTimer::singleShot(kNewsKeptMs, news, &QObject::deleteLater);
    FGap.start(kGapMs);
}

} // namespace quorvane::station
