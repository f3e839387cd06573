// The window when the line misbehaves: an adapter pulled during each command, and a
// module that floods the line. Nothing crashes, nothing hangs, nothing spins.

#include "ProcessStats.h"
#include "SimFixture.h"
#include "TKVComm.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace quorvane;
using quorvane::sim::TFault;
using Clock = std::chrono::steady_clock;

class TestReliability : public TWindowTest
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
};

void TestReliability::init()
{
    QVERIFY(SetUpWindow());
}

void TestReliability::cleanup()
{
    TearDownWindow();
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
        {"READ", &TfrmMain::btnReadClick},
        {"SET", &TfrmMain::btnSetClick},
        {"DEFAULT", &TfrmMain::btnDefaultClick},
        {"LBT SET", &TfrmMain::btnSetIdleClick},
        {"LBT READ", &TfrmMain::btnReadIdleClick}};
    if (command != "poll")
        (FWindow.get()->*handlers.at(command))(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(module.HungUp(), 3000);
    const Clock::time_point unplugged = module.Requests().back().Time;

    QElapsedTimer guard;
    guard.start();
    while (FWindow->PortOpened() && guard.elapsed() < 6000)
        QTest::qWait(5);
    const double closedAfter = std::chrono::duration<double>(Clock::now() - unplugged).count();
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
    heartbeat.Start();
    module.SetFlood(true);
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 10000) {
        QTest::qWait(50);
        peak = qMax(peak, ResidentKiB());
    }
    module.SetFlood(false);
    const double maxGapMs = heartbeat.Stop();
    qInfo("flood: resident %ld KiB before, %ld KiB at most; largest heartbeat gap %.0f ms", before,
          peak, maxGapMs);
    QVERIFY2(peak - before < 64 * 1024, "memory stays bounded");
    QVERIFY2(maxGapMs < 250, qPrintable(QString::number(maxGapMs)));

    // Once the line is quiet again the module is read as usual. Quiet means the module's last
    // byte went out a while ago: on a loaded machine it sends what it queued for a while yet.
    QTRY_VERIFY_WITH_TIMEOUT(
        sim::Clock::now() - module.LastByteSent() > std::chrono::milliseconds(300), 10000);
    // …and the window has taken in what was sent: a loaded machine's I/O thread may still be
    // reading the flood out of the terminal's buffer, and those bytes would meet the reply.
    std::uint64_t arrived = FWindow->KVComm().InputArrivals();
    QElapsedTimer still;
    still.start();
    const auto settled = [&] {
        if (const std::uint64_t now = FWindow->KVComm().InputArrivals(); now != arrived) {
            arrived = now;
            still.restart();
        }
        return still.elapsed() > 300;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
    // A poll that met the flood's bytes found no module and closed the port, as it should on
    // a loaded machine: the user opens it again.
    if (!FWindow->PortOpened())
        OpenFound();
    FMessages->Messages.clear();
    TParamBlock block = GetDefaultParams();
    block.Power = 4;
    module.SetBlock(block);
    QTRY_VERIFY(!FWindow->KVComm().FBusy());
    module.ClearRequests();
    FWindow->btnReadClick(nullptr);
    QVERIFY2(FMessages->Messages.isEmpty(),
             qPrintable(QStringLiteral("%1 requests; %2; port %3")
                            .arg(module.Requests().size())
                            .arg(FMessages->Texts().join(u'|'))
                            .arg(FWindow->PortOpened() ? "open" : "closed")));
    QCOMPARE(FWindow->CollectParams().Power, std::uint8_t(4));
    QVERIFY(FWindow->PortOpened());
}

QTEST_MAIN(TestReliability)
#include "tst_reliability.moc"
