// The window when the line misbehaves: an adapter pulled during each command, and a
// module that floods the line. Nothing crashes, nothing hangs, nothing spins.

#include "SimFixture.h"
#include "TKVComm.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace quorvane;
using quorvane::sim::TFault;
using Clock = std::chrono::steady_clock;

namespace {

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The largest gap between ticks of a 10 ms timer on the window's thread.
class THeartbeat : public QObject
{
public:
    THeartbeat()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            const qint64 now = FClock.elapsed();
            MaxGapMs = qMax(MaxGapMs, now - FLast);
            FLast = now;
        });
        FClock.start();
        FTimer.start(10);
    }
    qint64 MaxGapMs = 0;

private:
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
};

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unplugDuringEachCommand_data();
    void unplugDuringEachCommand();
    void floodKeepsMemoryBoundedAndTheWindowResponsive();

private:
    void OpenFound();

    std::unique_ptr<TSimFixture> FSim;
    std::unique_ptr<TfrmMain> FWindow;
    std::unique_ptr<TMessageCatcher> FMessages;
};

void TestReliability::init()
{
    FSim = std::make_unique<TSimFixture>();
    FWindow = std::make_unique<TfrmMain>();
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    FMessages = std::make_unique<TMessageCatcher>();
}

void TestReliability::cleanup()
{
    FMessages.reset();
    FWindow.reset();
    FSim.reset();
}

void TestReliability::OpenFound()
{
    Find<QPushButton>(*FWindow, "btnOpen")->click();
    QVERIFY(FWindow->DeviceFound());
}

void TestReliability::unplugDuringEachCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("bytesBeforeUnplug");
    const struct {
        const char *Name;
        int Bytes;
    } points[] = {{"before the reply", 0}, {"after a few bytes", 3}, {"in the quiet time", 1000}};
    for (const char *command : {"poll", "READ", "SET", "DEFAULT", "LBT SET", "LBT READ"}) {
        for (const auto &point : points)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(command, point.Name)))
                << QString(command) << point.Bytes;
    }
}

void TestReliability::unplugDuringEachCommand()
{
    QFETCH(QString, command);
    QFETCH(int, bytesBeforeUnplug);
    auto &module = FSim->Start(1);
    OpenFound();
    module.HangUpOnNextRequest(std::size_t(bytesBeforeUnplug));

    const double cpuBefore = ProcessCpuSeconds();
    const std::map<QString, void (TfrmMain::*)(QObject *)> handlers{
        {"READ", &TfrmMain::btnReadClick},         {"SET", &TfrmMain::btnSetClick},
        {"DEFAULT", &TfrmMain::btnDefaultClick},   {"LBT SET", &TfrmMain::btnSetIdleClick},
        {"LBT READ", &TfrmMain::btnReadIdleClick}};
    if (command != "poll")
        (FWindow.get()->*handlers.at(command))(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(module.HungUp(), 3000);
    const Clock::time_point unplugged = module.Requests().back().Time;

    QElapsedTimer guard;
    guard.start();
    while (FWindow->PortOpened() && guard.elapsed() < 6000)
        QTest::qWait(5);
    const double closedAfter =
        std::chrono::duration<double>(Clock::now() - unplugged).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    qInfo("closed %.2f s after the unplug, %.3f s CPU", closedAfter, cpu);
    QVERIFY(!FWindow->PortOpened());
    QCOMPARE(Find<QLabel>(*FWindow, "lblStatus")->text(), "Device Not Found!");
    // A poll interval plus one wait, and one more wait when the unplug failed an operation.
    QVERIFY2(closedAfter < 3.6, qPrintable(QString::number(closedAfter)));
    QVERIFY2(cpu < 0.3, qPrintable(QString::number(cpu)));
    if (command != "poll")
        QCOMPARE(FMessages->Texts(), QStringList{"Operation failed!"});

    FSim->Start(1);
    OpenFound();
}

void TestReliability::floodKeepsMemoryBoundedAndTheWindowResponsive()
{
    auto &module = FSim->Start(1);
    OpenFound();
    const long before = ResidentKiB();
    long peak = before;
    THeartbeat heartbeat;
    module.SetFlood(true);
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 10000) {
        QTest::qWait(50);
        peak = qMax(peak, ResidentKiB());
    }
    module.SetFlood(false);
    qInfo("flood: resident %ld KiB before, %ld KiB at most; largest heartbeat gap %lld ms",
          before, peak, heartbeat.MaxGapMs);
    QVERIFY2(peak - before < 64 * 1024, "memory stays bounded");
    QVERIFY2(heartbeat.MaxGapMs < 250, qPrintable(QString::number(heartbeat.MaxGapMs)));

    // Once the line is quiet again the module is read as usual.
    QTest::qWait(300);
    FMessages->Messages.clear();
    TParamBlock block = GetDefaultParams();
    block.Power = 4;
    module.SetBlock(block);
    QTRY_VERIFY(!FWindow->KVComm().FBusy());
    module.ClearRequests();
    FWindow->btnReadClick(nullptr);
    QVERIFY2(FMessages->Messages.isEmpty(), qPrintable(QString::number(module.Requests().size())));
    QCOMPARE(FWindow->CollectParams().Power, std::uint8_t(4));
    QVERIFY(FWindow->PortOpened());
}

QTEST_MAIN(TestReliability)
#include "tst_reliability.moc"
