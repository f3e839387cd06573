// quorvane-modsim: a simulated radio module on a pseudo-terminal, for people without
// hardware and for the tests.

#include "SimulatedModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <ctime>

using quorvane::sim::TFault;
using quorvane::sim::TSimulatedModule;

namespace {

struct TFaultChoice {
    TFault Fault = TFault::None;
    int Ms = 0;
};

std::optional<TFaultChoice> ParseFault(const QCommandLineParser &parser)
{
    TFaultChoice choice;
    const QString fault = parser.value("fault");
    if (fault == "none")
        choice.Fault = TFault::None;
    else if (fault == "silent")
        choice.Fault = TFault::Silent;
    else if (fault == "garbage")
        choice.Fault = TFault::Garbage;
    else if (fault == "refuse-writes")
        choice.Fault = TFault::RefuseWrites;
    else
        return std::nullopt;
    if (parser.isSet("delay"))
        choice = {TFault::Delay, parser.value("delay").toInt()};
    if (parser.isSet("split"))
        choice = {TFault::Split, parser.value("split").toInt()};
    return choice;
}

std::string Hex(const std::string &bytes)
{
    std::string text;
    char pair[4];
    for (const unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "Simulated radio module. Creates DIR/COM<N>, a link to a pseudo-terminal that answers\n"
        "the module's commands; open that port with Quorvane (QUORVANE_PORT_DIR=DIR).\n"
        "Stops on Ctrl+C or SIGTERM and removes the link.");
    parser.addHelpOption();
    parser.addOptions({
        {"dir", "Folder for the port link (default: current folder).", "DIR", "."},
        {"port", "Port number N of the link COM<N> (default: 1).", "N", "1"},
        {"model", "Model name in the identity reply.", "MODEL", "QRF433"},
        {"module-version", "Version text in the identity reply.", "VERSION", "V1.0"},
        {"instant", "Send replies at once instead of pacing them at 9600 baud."},
        {"fault", "none, silent, garbage or refuse-writes (default: none).", "FAULT", "none"},
        {"delay", "Answer each request after MS milliseconds.", "MS"},
        {"split", "Pause MS milliseconds in the middle of each reply.", "MS"},
        {"flood", "Send without pause, from the start (a device gone wild)."},
        {"log", "Print each request received, in hex."},
    });
}

// Waits for SIGINT or SIGTERM, printing requests as they come when asked to.
void RunUntilSignalled(TSimulatedModule &module, const sigset_t &stopSignals, bool log)
{
    const timespec tick{0, 50'000'000};
    std::size_t printed = 0;
    while (::sigtimedwait(&stopSignals, nullptr, &tick) < 0) {
        if (!log)
            continue;
        const auto requests = module.Requests();
        for (; printed < requests.size(); ++printed)
            std::printf("request %s\n", Hex(requests[printed].Bytes).c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorvane-modsim");
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(app);

    const std::optional<TFaultChoice> fault = ParseFault(parser);
    bool portOk = false;
    const int port = parser.value("port").toInt(&portOk);
    if (!fault || !portOk || port < 1) {
        std::fprintf(stderr, "quorvane-modsim: bad --fault or --port; see --help\n");
        return 2;
    }

    // Blocked before the module's thread starts, so that only sigtimedwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TSimulatedModule module;
    module.SetIdentity(parser.value("model").toStdString(),
                       parser.value("module-version").toStdString());
    module.SetPaced(!parser.isSet("instant"));
    module.SetFault(fault->Fault, fault->Ms);
    module.SetFlood(parser.isSet("flood"));
    try {
        module.Start(QDir(parser.value("dir")).absolutePath().toStdString(), port);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quorvane-modsim: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", module.LinkPath().c_str());
    std::fflush(stdout);
    RunUntilSignalled(module, stopSignals, parser.isSet("log"));
    return 0;
}
