#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// How a run of a command line program ended, as a script sees it.
struct TRun {
    int Exit = -1;
    QByteArray Out;
    QByteArray Err;
};

// The status as a shell reports it: the exit code, or 128 + the signal that ended it.
inline int ShellStatus(const QProcess &process)
{
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                        : 128 + process.exitCode();
}

// Waits for a started process (killing it after timeoutMs) and collects what it said.
inline TRun Finish(QProcess &process, int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished();
    return {ShellStatus(process), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A profile file in `folder`: `profile` with these fields changed, named by its content so
// that two profiles never share a file. Its path.
inline QString WriteProfileWith(const QString &folder, QJsonObject profile,
                                const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        profile.insert(it.key(), it.value());
    const QString path = folder + QStringLiteral("/profile-%1.json").arg(qHash(profile));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(QJsonDocument(profile).toJson());
    return path;
}
