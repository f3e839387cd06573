#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

// Root opens every device, so checks of a refused permission run as "nobody": the test
// binary starts itself again for one test function, with QUORVANE_PERMISSION_PROBE naming
// the port folder. Returns the folder inside that probe, an empty string otherwise.
inline QByteArray PermissionProbeFolder()
{
    return qgetenv("QUORVANE_PERMISSION_PROBE");
}

enum class TProbe { Passed, Failed, Impossible };

// Runs `function` of this test binary as nobody against `folder`; the probe's output tells
// why it failed. Impossible where this process cannot switch users.
inline TProbe RunAsNobody(const char *function, const QString &folder, QByteArray &output)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() != 0 || setpriv.isEmpty())
        return TProbe::Impossible;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadOther | QFile::ExeOther);
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVANE_PERMISSION_PROBE"), folder);
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    probe.setProcessEnvironment(environment);
    probe.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                          QCoreApplication::applicationFilePath(), QString::fromLatin1(function)});
    const bool finished = probe.waitForFinished(30000);
    output = probe.readAllStandardOutput();
    const bool passed =
        finished && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    return passed ? TProbe::Passed : TProbe::Failed;
}
