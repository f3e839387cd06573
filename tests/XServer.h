#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// The first line a program prints, within the time given; empty when none came.
inline QString FirstLine(QProcess &process, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    process.waitForStarted(timeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// Starts Xvfb on a display it picks itself and names once it accepts clients (-displayfd),
// so that no test ever talks to another program's X server, whatever lock files or sockets
// lie about. ":N", or empty when it did not start.
inline QString StartXvfb(QProcess &xvfb, const QString &screen)
{
    xvfb.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    const QString number = FirstLine(xvfb, 20'000);
    return number.isEmpty() ? QString() : QLatin1Char(':') + number;
}
