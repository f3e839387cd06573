// Times every operation against the floor that the 9600-baud line and the reply rule set,
// through the real window's handlers (offscreen) and through the link alone; then the wait
// without a reply, the window's responsiveness, its idle cost and a flooding module.
// Prints Markdown table rows on standard output.

#include "ProcessStats.h"
#include "Stats.h"
#include "TKVComm.h"
#include "TfrmMain.h"
#include "TfrmMsg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace quorvane;

namespace {

constexpr double kByteMs = 10.0 / 9.6; // 10 bit times at 9600 baud
constexpr double kQuietMs = 100.0;     // the quiet time that ends a chunk
constexpr int kIdentityReply = 14 + 2; // "QRF433_100V1.0" and two trailing bytes

// One request and its reply as byte counts on the line. Reply counts include the two trailing
// bytes, so a 33-byte parameter block counts as 35 and a one-byte flag as 3.
struct TExchange {
    int RequestBytes;
    int ReplyBytes;
};

// Adds the line time of all bytes both ways and one quiet time for each exchange, because a reply
// counts as complete only once the line has been quiet. For kRead that is 44 bytes, 45.8 ms, plus
// two times 100 ms: 245.8 ms.
double FloorMs(const std::vector<TExchange> &exchanges)
{
    double floor = 0;
    for (const TExchange &exchange : exchanges)
        floor += (exchange.RequestBytes + exchange.ReplyBytes) * kByteMs + kQuietMs;
    return floor;
}

const std::vector<TExchange> kIdentify{{3, kIdentityReply}};
const std::vector<TExchange> kRead{{3, 35}, {3, 3}};
const std::vector<TExchange> kSet{{36, 4}, {4, 4}};
const std::vector<TExchange> kDefault{{3, 4}};
const std::vector<TExchange> kLbtSet{{4, 4}};
const std::vector<TExchange> kLbtRead{{3, 3}, {3, 3}};
// Five exchanges: 15 bytes out and 60 back take 78.1 ms, and with 500 ms of quiet the floor is
// 578.1 ms. The list has to match the requests that MeasureLink sends for OPEN, or its overhead
// column means nothing.
const std::vector<TExchange> kOpen{{3, kIdentityReply}, {3, 35}, {3, 3}, {3, 3}, {3, 3}};

// Spreads the time over the floor across the exchanges: a READ median of 250 ms is 4.2 ms over its
// 245.8 ms, so 2.1 ms for each of its two. The exchange list must not be empty, since the floor
// and the count are both divisors.
void Row(const QString &what, const QString &path, const std::vector<double> &ms,
         const std::vector<TExchange> &exchanges)
{
    const TStats stats = TStats::Of(ms);
    const double floor = FloorMs(exchanges);
    const double count = double(exchanges.size());
    std::printf("| %s | %s | %zu | %.1f | %.1f | %.1f | %.1f | %.3f | %.2f / %.2f |\n",
                qPrintable(what), qPrintable(path), ms.size(), stats.Min, stats.Median, stats.Max,
                floor, stats.Median / floor, (stats.Median - floor) / count,
                (stats.Max - floor) / count);
    std::fflush(stdout);
}

// Runs the operation back to back and returns one time in milliseconds for each run. The operation
// hands back no result, so an exchange that fails still counts, with the time it took.
std::vector<double> Time(int runs, const std::function<void()> &operation)
{
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        operation();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return ms;
}

// Waits inside an event loop, so this thread's timers and events are still handled; a sleep would
// hold them up.
void Spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A simulated module in its own process, as a real one would be.
class TModule
{
public:
    TModule(const QString &folder, int port, const QStringList &options)
    {
        // Exact timing: what is measured is this program's time over the line's, not the
        // simulator's wake-ups.
        FProcess.start(
            QStringLiteral(QUORVANE_MODSIM),
            QStringList{"--dir", folder, "--port", QString::number(port), "--exact-timing"} +
                options);
        FProcess.waitForReadyRead(5000); // it prints its link once it is there
    }
    ~TModule()
    {
        // Gives the simulator up to 5 seconds to end by itself, since destroying a QProcess that
        // still runs kills it.
        FProcess.terminate();
        FProcess.waitForFinished(5000);
    }

private:
    QProcess FProcess;
};

// Records when a message window is shown and closes it at once.
class TMessageCloser : public QObject
{
public:
    // Not owned. It must be set before a message can be shown, and MeasureWindow restarts it for
    // each timed handler.
    QElapsedTimer *Clock = nullptr;
    // Stays at -1 until a message is shown; if several are, the latest time stands.
    double ShownAtMs = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<TfrmMsg *>(watched)) {
            ShownAtMs = double(Clock->nsecsElapsed()) / 1e6;
            // Queued, so that the message is accepted from an event loop once its show is
            // complete, not in the middle of it.
            QMetaObject::invokeMethod(static_cast<TfrmMsg *>(watched), &QDialog::accept,
                                      Qt::QueuedConnection);
        }
        return false;
    }
};

// Operations of two exchanges are joined with &&, so when the first one fails the second is not
// sent and that sample is shorter than a full operation.
void MeasureLink(int runs)
{
    TKVComm link;
    link.OpenPort(1);
    const ByteString identify = CommandFrame(cmdIdentify);
    const ByteString readLbt = CommandFrame(cmdReadLbt);
    Row("identify", "link", Time(runs, [&] { link.SendCommand(identify); }), kIdentify);
    Row("READ", "link",
        Time(runs,
             [&] { link.SendCommand(CommandFrame(cmdReadParams)) && link.SendCommand(readLbt); }),
        kRead);
    Row("SET", "link",
        Time(runs,
             [&] {
                 link.SendCommandBlock(CommandFrame(cmdWriteParams), GetDefaultParams()) &&
                     link.SendCommandByte(CommandFrame(cmdWriteLbt), 0);
             }),
        kSet);
    Row("DEFAULT", "link", Time(runs, [&] { link.SendCommand(CommandFrame(cmdDefaultParams)); }),
        kDefault);
    Row("LBT SET", "link", Time(runs, [&] { link.SendCommandByte(CommandFrame(cmdWriteLbt), 0); }),
        kLbtSet);
    Row("LBT READ", "link",
        Time(runs, [&] { link.SendCommand(readLbt) && link.SendCommand(readLbt); }), kLbtRead);
    std::vector<double> open;
    for (int run = 0; run < runs; ++run) {
        link.ClosePort();
        open.push_back(Time(1, [&] {
                           link.OpenPort(1);
                           // This pause is timed but is not part of the floor, so it adds 10 ms to
                           // each OPEN, or 2 ms to the overhead of each of the five exchanges.
                           QThread::msleep(10);
                           link.SendCommand(identify);
                           link.SendCommand(CommandFrame(cmdReadParams));
                           link.SendCommand(readLbt);
                           link.SendCommand(readLbt);
                           link.SendCommand(readLbt);
                       }).front());
    }
    Row("OPEN", "link", open, kOpen);
}

// The largest pause of the user-interface thread during each of a stream of READs.
void MeasureResponsiveness(int runs, TfrmMain &window)
{
    THeartbeat heartbeat;
    std::vector<double> gaps;
    for (int run = 0; run < runs; ++run) {
        heartbeat.Start();
        window.btnReadClick(nullptr);
        gaps.push_back(heartbeat.Stop());
    }
    const TStats gap = TStats::Of(gaps);
    std::printf(
        "\n| responsiveness: largest gap of a 10 ms heartbeat during a READ | min %.0f ms | "
        "median %.0f ms | max %.0f ms |\n",
        gap.Min, gap.Median, gap.Max);
}

// The window with a module found, left to its 2-second poll for a minute, in six rounds: one
// stray repaint or font look-up costs as much as a round's polls, so one sample says little.
void MeasureIdle()
{
    constexpr int kRounds = 6;
    constexpr int kRoundMs = 10'000;
    std::vector<double> perMinute;
    for (int round = 0; round < kRounds; ++round) {
        const double cpuBefore = ProcessCpuSeconds();
        Spin(kRoundMs);
        // Scales a round to a minute: 0.02 s of CPU in 10 s becomes 0.12 s.
        perMinute.push_back((ProcessCpuSeconds() - cpuBefore) * 60'000.0 / kRoundMs);
    }
    const TStats idle = TStats::Of(perMinute);
    std::printf("| idle, module found and polled: CPU per minute | min %.3f s | median %.3f s | "
                "max %.3f s |\n",
                idle.Min, idle.Median, idle.Max);
}

// The order matters: the last OPEN run leaves the port open, and the handlers, the responsiveness
// test and the idle test all work on that open port.
void MeasureWindow(int runs, QApplication &app)
{
    TfrmMain window;
    window.show();
    QElapsedTimer clock;
    TMessageCloser closer;
    closer.Clock = &clock;
    app.installEventFilter(&closer);
    auto *open = window.findChild<QPushButton *>("btnOpen");

    std::vector<double> opening;
    for (int run = 0; run < runs; ++run) {
        if (window.PortOpened())
            open->click(); // CLOSE, not timed
        opening.push_back(Time(1, [&] { open->click(); }).front());
    }
    Row("OPEN", "window", opening, kOpen);

    // Calls a handler directly and takes the time to its message if it showed one, otherwise the
    // time to its return. With a message shown at 260 ms and a return at 275 ms, the sample is
    // 260, so closing the message is not counted.
    const auto handler = [&](void (TfrmMain::*operation)(QObject *)) {
        std::vector<double> ms;
        for (int run = 0; run < runs; ++run) {
            // Without this reset, a run that shows no message would take over the time of the run
            // before.
            closer.ShownAtMs = -1;
            clock.start();
            (window.*operation)(nullptr);
            const double returned = double(clock.nsecsElapsed()) / 1e6;
            ms.push_back(closer.ShownAtMs >= 0 ? closer.ShownAtMs : returned);
        }
        return ms;
    };
    Row("READ", "window", handler(&TfrmMain::btnReadClick), kRead);
    Row("SET (to message shown)", "window", handler(&TfrmMain::btnSetClick), kSet);
    Row("DEFAULT (to message shown)", "window", handler(&TfrmMain::btnDefaultClick), kDefault);
    Row("LBT SET (to message shown)", "window", handler(&TfrmMain::btnSetIdleClick), kLbtSet);
    Row("LBT READ", "window", handler(&TfrmMain::btnReadIdleClick), kLbtRead);

    MeasureResponsiveness(runs, window);
    MeasureIdle();
    app.removeEventFilter(&closer);
}

void MeasureNoReply(int runs)
{
    TKVComm link;
    link.OpenPort(2);
    const std::vector<double> ms = Time(runs, [&] { link.SendCommand(CommandFrame(cmdIdentify)); });
    const TStats stats = TStats::Of(ms);
    std::printf("| no reply: the full wait | min %.1f ms | median %.1f ms | max %.1f ms |\n",
                stats.Min, stats.Median, stats.Max);
}

void MeasureFlood()
{
    TfrmMain window;
    window.show();
    // The index counts from zero, so this picks the third entry, for the flooding module on port
    // 3.
    window.findChild<QComboBox *>("cbxComm")->setCurrentIndex(2);
    // Read once the window is up, so that its own memory is not taken for growth caused by the
    // flood.
    const long before = ResidentKiB();
    window.findChild<QPushButton *>("btnOpen")->click();
    THeartbeat heartbeat;
    // Started after the click, so that the opening itself does not count as a gap.
    heartbeat.Start();
    long peak = before;
    QElapsedTimer flood;
    flood.start();
    // Takes a memory sample about every 100 ms, so a shorter peak can be missed. Spin keeps the
    // window handling its events meanwhile.
    while (flood.elapsed() < 10000) {
        Spin(100);
        peak = qMax(peak, ResidentKiB());
    }
    std::printf("| flood for 10 s: resident memory | %ld KiB before, %ld KiB at most |\n", before,
                peak);
    std::printf("| flood for 10 s: largest heartbeat gap | %.0f ms |\n", heartbeat.Stop());
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to be set before the application object exists, because its constructor picks the
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An argument can only raise the count: 50 gives 50 runs, while 5 or a word gives 20.
    const int runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 20;
    // Declared before the modules, so that the folder is removed only after they have ended.
    QTemporaryDir ports;
    qputenv("QUORVANE_PORT_DIR", ports.path().toLocal8Bit());
    TModule answering(ports.path(), 1, {});
    TModule silent(ports.path(), 2, {"--fault", "silent"});
    TModule flooding(ports.path(), 3, {"--flood"});

    // The nine columns here must stay in step with those that Row prints.
    std::printf("| operation | path | runs | min ms | median ms | max ms | floor ms | "
                "median / floor | overhead per exchange, median / max ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    MeasureLink(runs);
    MeasureWindow(runs, app);
    MeasureNoReply(runs);
    MeasureFlood();
    return 0;
}
