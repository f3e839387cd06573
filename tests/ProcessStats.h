#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

// What this process has used: CPU time in seconds, resident memory in KiB; and how long its
// user-interface thread went without dispatching.
inline double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline long ResidentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The largest gap between the ticks of a 10 ms timer on the user-interface thread.
class THeartbeat
{
public:
    THeartbeat()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            FMaxGap = qMax(FMaxGap, now - FLast);
            FLast = now;
        });
    }
    void Start()
    {
        FMaxGap = 0;
        FClock.start();
        FLast = 0;
        FTimer.start(10);
    }
    double Stop()
    {
        FTimer.stop();
        return double(qMax(FMaxGap, FClock.elapsed() - FLast));
    }

private:
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    qint64 FMaxGap = 0;
};
