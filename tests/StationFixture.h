#pragma once

#include "ParamBlock.h"
#include "Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>

// What the station's tests share: a profile with a key no label may ever show, and the
// labels read back as a scanner and a reader would.

// The profile's key as hex, as the profile and a leak would have it.
inline constexpr char kKeyHex[] = "A5C3E1F00F1E3C5A0123456789ABCDEF";

// The module's defaults with that key, as profile.json in `folder`; its path, or empty.
inline QString WriteKeyedProfile(const QString &folder)
{
    quorvane::line::TProfile profile{quorvane::GetDefaultParams(), 0};
    const QByteArray key = QByteArray::fromHex(kKeyHex);
    std::copy(key.begin(), key.end(), profile.Block.Key.begin());
    const QString path = folder + "/profile.json";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(quorvane::line::ToJson(profile, true)).toJson()) <= 0)
        return {};
    return path;
}

// What a program printed on standard output.
inline QString OutputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// What a label's QR code says, read off its PDF as a scanner would see it printed; the
// image is made in `work`.
inline QString DecodedLabel(const QString &pdf, const QString &work)
{
    const QString image = QDir(work).filePath(QFileInfo(pdf).fileName() + ".png");
    OutputOf("pdftoppm", {"-r", "300", "-png", "-singlefile", pdf, image.chopped(4)});
    return OutputOf("zbarimg", {"--raw", "-q", image}).trimmed();
}

// Why labels cannot be read back here: the first of poppler's and zbar's tools missing, or
// empty.
inline QString MissingLabelTool()
{
    for (const char *tool : {"pdfinfo", "pdftoppm", "pdftotext", "zbarimg"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(tool);
    }
    return {};
}
