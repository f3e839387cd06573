#pragma once

#include <QByteArray>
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
