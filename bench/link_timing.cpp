// Times the request-reply link against the simulated module: the wait without a reply, and
// the time from a reply's last byte on the line to the end of its exchange.

#include "SimulatedModule.h"
#include "TKVComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts its own copy. At least one value is needed, and an even count takes the upper of the two
// middle values: the 11th of 20.
void Print(const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-40s min %7.2f  median %7.2f  max %7.2f ms  (n=%zu)\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    QTemporaryDir folder;
    qputenv("QUORVANE_PORT_DIR", folder.path().toLocal8Bit());
    sim::TSimulatedModule module;
    module.SetExactTiming(true);
    module.Start(folder.path().toStdString(), 1);
    TKVComm link;
    if (!link.OpenPort(1))
        return 1;

    std::vector<double> handOver;
    for (int i = 0; i < runs; ++i) {
        if (!link.SendCommand(CommandFrame(cmdReadParams)))
            return 1;
        // Taken right after the call returns. The module runs in this process, so both times can
        // be compared directly; the difference includes the quiet time that ends a reply.
        const auto done = Clock::now();
        handOver.push_back(
            std::chrono::duration<double, std::milli>(done - module.LastByteSent()).count());
    }
    // The same module serves both series, so it may fall silent only after all the answered
    // exchanges are done.
    module.SetFault(sim::TFault::Silent);
    std::vector<double> noReply;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        // The result is ignored because no reply is expected; the time until the link gives up is
        // the measurement.
        link.SendCommand(CommandFrame(cmdIdentify));
        noReply.push_back(double(elapsed.nsecsElapsed()) / 1e6);
    }
    Print("reply's last byte to end of exchange", handOver);
    Print("exchange without a reply", noReply);
    return 0;
}
