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

} // namespace quorvane::cli
