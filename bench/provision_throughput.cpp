// Modules provisioned per minute by quorvane-cli and by the station window with 1, 4 and 16
// simulated adapters, swapped as a bench swaps them: the same port and pseudo-terminal, the
// verified module silent for a swap time (0.5 s, a fixture's lid; 1.5 s, a hand), then a
// fresh module answering in its place. Against the floor of one module: its exchanges at
// 9600 baud plus the swap time; and the window's longest stall meanwhile: the longest its GUI
// thread took to answer a ping (_NET_WM_PING, asked every 20 ms), under an X server of the
// benchmark's own.
//   bench_provision_throughput [MODULES_PER_ADAPTER]     default 8

#include "Commands.h"
#include "ParamBlock.h"
#include "SimulatedModule.h"
#include "WindowPing.h"
#include "XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quorvane;
using sim::TSimulatedModule;

namespace {

// An exchange: request and reply (with its two-byte trailer) on the line, then the link's
// 100 ms of quiet that ends a reply.
double ExchangeMs(int requestBytes, int replyBytes)
{
    const double byteMs =
        std::chrono::duration<double, std::milli>(TSimulatedModule::kByteTime).count();
    return (requestBytes + replyBytes + 2) * byteMs + 100.0;
}

// Identify, recognise (read block and LBT flag: is it provisioned already?), write the
// block and the flag, read both back.
double ExchangesMs()
{
    const int identity = int(std::string("QRF433_100V1.0").size());
    return ExchangeMs(3, identity) + ExchangeMs(3, 33) + ExchangeMs(3, 1) + ExchangeMs(36, 2) +
           ExchangeMs(4, 2) + ExchangeMs(3, 33) + ExchangeMs(3, 1);
}

[[maybe_unused]] int Count(const TSimulatedModule &module, std::uint8_t code)
{
    int count = 0;
    for (const auto &request : module.Requests())
        count += request.Bytes.size() >= 3 && std::uint8_t(request.Bytes[2]) == code;
    return count;
}

// A module is verified once its LBT flag, read after its block was written, is answered
// and the link's 100 ms of quiet after that answer have passed.
bool Verified(const TSimulatedModule &module)
{
    bool written = false;
    for (const auto &request : module.Requests()) {
        const auto code = request.Bytes.size() >= 3 ? std::uint8_t(request.Bytes[2]) : 0;
        written = written || code == cmdWriteParams;
        if (written && code == cmdReadLbt) {
            const auto answered = module.LastByteSent();
            return answered > request.Time &&
                   sim::Clock::now() - answered > std::chrono::milliseconds(110);
        }
    }
    return false;
}

struct TRate {
    double PerMinute = 0;
    qint64 LongestStallMs = -1; // the window's; -1 for the command line
};

// What one kind of station is given: the ports, the profile, the journal, the count; it
// starts and returns the running process. `finished` says whether it ended by itself.
using TStarter = std::function<void(QProcess &, const QStringList &ports, const QString &profile,
                                    const QString &journal, int total)>;

// A socket of the bench: its module in place, or out for the swap since `Out` started.
struct TSocket {
    std::unique_ptr<TSimulatedModule> Module;
    QElapsedTimer Out;
    bool Swapping = false;
};

TRate ModulesPerMinute(const QString &cli, int adapters, int perAdapter, int swapMs,
                       const TStarter &start, const std::function<qint64()> &ping = {})
{
    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString();
    qputenv("QUORVANE_PORT_DIR", folder.path().toLocal8Bit());
    std::vector<TSocket> sockets(static_cast<std::size_t>(adapters));
    QStringList ports;
    for (int port = 1; port <= adapters; ++port) {
        auto &module = sockets[std::size_t(port - 1)].Module;
        module = std::make_unique<TSimulatedModule>();
        module->Start(dir, port);
        ports << QStringLiteral("COM%1").arg(port);
    }
    QProcess read;
    read.start(cli, {"--port", "COM1", "read", "--json", "--show-key"});
    read.waitForFinished(10000);
    QFile profile(folder.filePath("profile.json"));
    profile.open(QIODevice::WriteOnly);
    profile.write(read.readAllStandardOutput());
    profile.close();
    sockets[0].Module->ClearRequests();

    const int total = adapters * perAdapter;
    QProcess station;
    TRate rate;
    start(station, ports, profile.fileName(), folder.filePath("journal.db"), total);
    QElapsedTimer elapsed;
    elapsed.start();
    int swapped = 0;
    int verified = 0;
    QElapsedTimer pinged;
    pinged.start();
    // The command line ends by itself after the count; the window is ended once the last
    // module is verified.
    while (!station.waitForFinished(5) && verified < total) {
        for (TSocket &socket : sockets) {
            TSimulatedModule &module = *socket.Module;
            if (socket.Swapping && socket.Out.elapsed() >= swapMs) {
                module.SetBlock(GetDefaultParams()); // the next one takes its place
                module.SetLbt(0);
                module.ClearRequests();
                module.SetFault(sim::TFault::None);
                socket.Swapping = false;
            } else if (!socket.Swapping && Verified(module)) {
                ++verified;
                module.ClearRequests();
                if (swapped < total) {
                    module.SetFault(sim::TFault::Silent); // taken out
                    socket.Out.start();
                    socket.Swapping = true;
                    ++swapped;
                }
            }
        }
        if (ping && pinged.elapsed() >= 20) {
            rate.LongestStallMs = std::max(rate.LongestStallMs, ping());
            pinged.restart();
        }
        if (elapsed.elapsed() > 180'000) {
            station.kill();
            station.waitForFinished();
            std::fprintf(stderr, "gave up after 3 minutes: %d of %d swapped\n%s", swapped, total,
                         station.readAllStandardError().constData());
            return rate;
        }
    }
    const double seconds = elapsed.elapsed() / 1000.0;
    const bool ended = station.state() == QProcess::NotRunning;
    if (!ended) {
        station.terminate();
        station.waitForFinished(10000);
    } else if (station.exitCode() != 0) {
        std::fprintf(stderr, "%s", station.readAllStandardError().constData());
        return rate;
    }
    rate.PerMinute = total / seconds * 60.0;
    return rate;
}

void PrintRate(const char *who, int adapters, int perAdapter, const TRate &rate, double one,
               double floorMs)
{
    std::printf("%-7s %2d adapter%s  %3d modules  %6.1f modules a minute  %5.2f x one adapter", who,
                adapters, adapters == 1 ? " " : "s", adapters * perAdapter, rate.PerMinute,
                one > 0 ? rate.PerMinute / one : 0.0);
    if (adapters == 1)
        std::printf("  %.2f of the floor", rate.PerMinute * floorMs / 60'000.0);
    if (rate.LongestStallMs >= 0)
        std::printf("  longest stall %lld ms", static_cast<long long>(rate.LongestStallMs));
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int perAdapter = argc > 1 ? std::atoi(argv[1]) : 8;
    const QString cli = QStringLiteral(QUORVANE_CLI);
    const double exchangesMs = ExchangesMs();
    const TStarter commandLine = [&](QProcess &process, const QStringList &ports,
                                     const QString &profile, const QString &journal, int total) {
        QStringList arguments;
        for (const QString &port : ports)
            arguments << "--port" << port;
        process.start(cli, arguments + QStringList{"provision", profile, "--journal", journal,
                                                   "--node-id", "0001", "--count",
                                                   QString::number(total)});
    };
    QProcess xvfb;
    const QString display = StartXvfb(xvfb, QStringLiteral("1366x768x24"));
    std::unique_ptr<TWindowPing> pinger;
    if (!display.isEmpty())
        pinger = std::make_unique<TWindowPing>(display);
    QString window;

    const TStarter stationWindow = [&](QProcess &process, const QStringList &ports,
                                       const QString &profile, const QString &journal, int) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(environment);
        QStringList arguments{profile, "--journal", journal, "--node-id", "0001"};
        for (const QString &port : ports)
            arguments << "--port" << port;
        process.start(QStringLiteral(QUORVANE_STATION), arguments);
        process.waitForStarted();
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start("xdotool",
                     {"search", "--sync", "--onlyvisible", "--class", "quorvane-station"});
        search.waitForFinished(20000);
        window = QString::fromLatin1(search.readAllStandardOutput()).section(u'\n', 0, 0);
        QProcess press;
        press.setProcessEnvironment(environment);
        press.start("xdotool", {"windowfocus", "--sync", window, "key", "alt+s"});
        press.waitForFinished(10000);
    };
    for (const int swapMs : {500, 1500}) {
        const double floorMs = exchangesMs + swapMs;
        std::printf("swap %.1f s: floor of one module %.0f ms, %.1f modules a minute\n",
                    swapMs / 1000.0, floorMs, 60'000.0 / floorMs);
        std::fflush(stdout);
        double one = 0;
        for (const int adapters : {1, 4, 16}) {
            const TRate rate = ModulesPerMinute(cli, adapters, perAdapter, swapMs, commandLine);
            one = adapters == 1 ? rate.PerMinute : one;
            PrintRate("cli", adapters, perAdapter, rate, one, floorMs);
        }
        if (!pinger) {
            std::printf("window: no X server could be started\n");
            continue;
        }
        one = 0;
        for (const int adapters : {1, 4, 16}) {
            const TRate rate = ModulesPerMinute(cli, adapters, perAdapter, swapMs, stationWindow,
                                                [&] { return pinger->Ask(window, 5000); });
            one = adapters == 1 ? rate.PerMinute : one;
            PrintRate("window", adapters, perAdapter, rate, one, floorMs);
        }
    }
    pinger.reset(); // before its X server goes
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
