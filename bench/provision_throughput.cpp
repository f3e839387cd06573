// Modules provisioned per minute by quorvane-cli with 1, 2 and 4 simulated adapters, each
// swapping in a new module as soon as the previous one is verified, against the protocol
// floor of one module's exchanges at 9600 baud.
//   bench_provision_throughput [MODULES_PER_ADAPTER]     default 8

#include "Commands.h"
#include "SimulatedModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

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

// Identify, recognise (read block and LBT flag: is it the module just written?), write the
// block and the flag, read both back.
double FloorMs()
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

double ModulesPerMinute(const QString &cli, int adapters, int perAdapter)
{
    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString();
    qputenv("QUORVANE_PORT_DIR", folder.path().toLocal8Bit());
    std::vector<std::unique_ptr<TSimulatedModule>> modules;
    QStringList arguments;
    for (int port = 1; port <= adapters; ++port) {
        modules.push_back(std::make_unique<TSimulatedModule>());
        modules.back()->Start(dir, port);
        arguments << "--port" << QStringLiteral("COM%1").arg(port);
    }
    QProcess read;
    read.start(cli, {"--port", "COM1", "read", "--json", "--show-key"});
    read.waitForFinished(10000);
    QFile profile(folder.filePath("profile.json"));
    profile.open(QIODevice::WriteOnly);
    profile.write(read.readAllStandardOutput());
    profile.close();
    modules[0]->ClearRequests();

    const int total = adapters * perAdapter;
    QProcess provision;
    QElapsedTimer elapsed;
    elapsed.start();
    provision.start(cli, arguments + QStringList{"provision", profile.fileName(), "--journal",
                                                 folder.filePath("journal.db"), "--node-id", "0001",
                                                 "--count", QString::number(total)});
    int swapped = 0;
    while (!provision.waitForFinished(5)) {
        for (int port = 1; port <= adapters; ++port) {
            auto &module = modules[std::size_t(port - 1)];
            if (Verified(*module) && swapped < total) {
                module = std::make_unique<TSimulatedModule>(); // the next one takes its place
                module->Start(dir, port);
                ++swapped;
            }
        }
        if (elapsed.elapsed() > 120'000) {
            provision.kill();
            provision.waitForFinished();
            std::fprintf(stderr, "gave up after 2 minutes: %d of %d swapped\n%s", swapped, total,
                         provision.readAllStandardError().constData());
            return 0;
        }
    }
    if (provision.exitCode() != 0)
        std::fprintf(stderr, "%s", provision.readAllStandardError().constData());
    const double seconds = elapsed.elapsed() / 1000.0;
    return provision.exitCode() == 0 ? total / seconds * 60.0 : 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int perAdapter = argc > 1 ? std::atoi(argv[1]) : 8;
    const QString cli = QStringLiteral(QUORVANE_CLI);
    const double floorMs = FloorMs();
    std::printf("protocol floor of one module: %.0f ms, %.1f modules a minute\n", floorMs,
                60'000.0 / floorMs);
    std::fflush(stdout);
    double one = 0;
    for (const int adapters : {1, 2, 4}) {
        const double rate = ModulesPerMinute(cli, adapters, perAdapter);
        if (adapters == 1)
            one = rate;
        std::printf("%d adapter%s  %3d modules  %6.1f modules a minute  %.2f x one adapter\n",
                    adapters, adapters == 1 ? " " : "s", adapters * perAdapter, rate,
                    one > 0 ? rate / one : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
