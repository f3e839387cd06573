/*
 * Compares a module's profile with a wanted one by turning both into JSON, so that one loop over
 * the field names serves text and numbers alike. The comparison runs only after a successful read.
 */
#include "Verify.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvane::line {

namespace {

QString Shown(const QJsonValue &value)
{
    if (value.isString())
        return '"' + value.toString() + '"';
    // The value is wrapped in an object to be written as JSON: 12 gives {"v":12}, and cutting five
    // characters in front and one behind leaves 12.
    return QString::fromUtf8(
               QJsonDocument(QJsonObject{{"v", value}}).toJson(QJsonDocument::Compact))
        .mid(5)
        .chopped(1);
}

} // namespace

QStringList ProfileDifferences(const TProfile &module, const TProfile &profile, bool showKey)
{
    const QJsonObject read = ToJson(module, true);
    const QJsonObject wanted = ToJson(profile, true);
    QStringList differences;
    for (const QString &field : ProfileFields()) {
        if (read.value(field) == wanted.value(field))
            continue;
        // Whatever showKey says, a differing key still counts as a mismatch.
        if (field == "Key" && !showKey)
            differences << QStringLiteral("Key: differs");
        else
            differences << QStringLiteral("%1: module %2, profile %3")
                               .arg(field, Shown(read.value(field)), Shown(wanted.value(field)));
    }
    return differences;
}

TExit Verify(TModuleClient &client, const TProfile &profile, bool showKey, QStringList &differences)
{
    TProfile module;
    // A failed read leaves differences as the caller passed it.
    if (const TExit read = client.Read(module); read != TExit::Success)
        return read;
    differences = ProfileDifferences(module, profile, showKey);
    return differences.isEmpty() ? TExit::Success : TExit::Mismatch;
}

} // namespace quorvane::line
