#include "PrintedEvents.h"

#include <QJsonDocument>

namespace quorvane::cli {

bool TPrintedEvents::Reported(const QJsonObject &result, QString &error)
{
    if (FOutput.Print(QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n'))
        return true;
    error = FOutput.Error();
    return false;
}

void TTerminalEvents::PortChanged(const line::TPortNews &news)
{
    // The finished module is told by its report, with what the journal made of it; a port
    // or device that cannot be used, on standard error, in the same words.
    using line::TPortState;
    if (news.State == TPortState::Verified || news.State == TPortState::Failed ||
        news.State == TPortState::PortProblem || news.State == TPortState::NotAModule)
        return;
    FOutput.Print(QStringLiteral("%1  %2\n").arg(news.Port, -6).arg(line::StateWords(news)));
}

bool TTerminalEvents::Reported(const QJsonObject &result, QString &error)
{
    const QString outcome = result.value(QStringLiteral("result")).toString();
    const QString text =
        QStringLiteral("%1  NODE ID %2 %3 (%4 %5)%6\n")
            .arg(result.value(QStringLiteral("port")).toString(), -6)
            .arg(result.value(QStringLiteral("nodeId")).toString(), outcome,
                 result.value(QStringLiteral("model")).toString(),
                 result.value(QStringLiteral("version")).toString(),
                 outcome == QStringLiteral("verified") ? QStringLiteral(": take it out")
                                                       : QStringLiteral(": set it aside"));
    if (FOutput.Print(text))
        return true;
    error = FOutput.Error();
    return false;
}

} // namespace quorvane::cli
