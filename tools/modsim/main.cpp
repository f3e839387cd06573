// quorvane-modsim: a simulated radio module on a pseudo-terminal, for people without
// hardware and for the tests.

#include "SimulatedModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <variant>

using quorvane::sim::TFault;
using quorvane::sim::TSimulatedModule;

namespace {

// Ms goes with Delay and Split only; ParseFault leaves it 0 for the other faults.
struct TFaultChoice {
    TFault Fault = TFault::None;
    int Ms = 0;
};

constexpr int kMaxFaultMs = 60'000;

// A whole number in [low, high], written in ASCII digits only.
std::optional<int> Number(const QString &text, int low, int high)
{
    // Six digits at most, so the largest match, 999999, fits an int and toInt cannot overflow.
    // Empty text, a sign or a decimal point does not match.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    return value >= low && value <= high ? std::optional(value) : std::nullopt;
}

// The module has one way of misbehaving at a time: asking for two is refused rather than
// one of them being dropped without a word.
std::variant<TFaultChoice, QString> ParseFault(const QCommandLineParser &parser)
{
    // --fault defaults to "none", so its value is compared instead of asking isSet: "--fault none
    // --delay 200" counts 1 and passes, "--fault silent --delay 200" counts 2 and is refused.
    const int chosen = int(parser.value("fault") != "none") + int(parser.isSet("delay")) +
                       int(parser.isSet("split"));
    if (chosen > 1)
        return QStringLiteral("--fault, --delay and --split are one choice: give only one");
    // At most one of the two is set by now, so the order of the names does not matter.
    for (const char *option : {"delay", "split"}) {
        if (!parser.isSet(option))
            continue;
        const std::optional<int> ms = Number(parser.value(option), 0, kMaxFaultMs);
        if (!ms)
            return QStringLiteral("--%1 takes milliseconds from 0 to %2")
                .arg(option)
                .arg(kMaxFaultMs);
        return TFaultChoice{QStringLiteral("delay") == option ? TFault::Delay : TFault::Split, *ms};
    }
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
        return QStringLiteral("--fault takes none, silent, garbage or refuse-writes");
    return choice;
}

// Two digits and a space for each byte, the last one included: "\r\n" becomes "0D 0A ".
std::string Hex(const std::string &bytes)
{
    std::string text;
    char pair[4];
    // Unsigned matters: where char is signed, byte 0x80 would reach snprintf as a negative int,
    // print as FFFFFF80 and be cut to "FFF" by the four-char buffer.
    for (const unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

// The defaults given here are read through value() and pass the same checks as typed text. --delay
// and --split have none, so isSet tells whether they were asked for.
void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "Simulated radio module. Creates DIR/COM<N>, a link to a pseudo-terminal that answers\n"
        "the module's commands; open that port with Quorvane (QUORVANE_PORT_DIR=DIR).\n"
        "Stops on Ctrl+C or SIGTERM and removes the link.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"dir", "Folder for the port link (default: current folder).", "DIR", "."},
        {"port", "Port number N (1 to 255) of the link COM<N> (default: 1).", "N", "1"},
        {"model", "Model name in the identity reply.", "MODEL", "QRF433"},
        {"module-version", "Version text in the identity reply.", "VERSION", "V1.0"},
        {"fault", "none, silent, garbage or refuse-writes (default: none).", "FAULT", "none"},
        {"delay", "Answer each request after MS milliseconds (instead of a --fault).", "MS"},
        {"split", "Pause MS milliseconds in the middle of each reply (instead of a --fault).",
         "MS"},
        {"flood", "Send without pause, from the start (a device gone wild)."},
        {"exact-timing", "Write each byte at its time to the microsecond, never sleeping while "
                         "a reply goes out (it takes a core meanwhile): for measuring a "
                         "program's own overhead."},
        {"log", "Print each request received, in hex."},
    });
}

// Returns 2 for a bad command line, while main returns 1 when the port cannot be started. The
// message goes to stderr, leaving stdout to the link path and the request log.
int Usage(const QString &error)
{
    std::fprintf(stderr, "quorvane-modsim: %s; see --help\n", qPrintable(error));
    return 2;
}

// Waits for SIGINT or SIGTERM, printing requests as they come when asked to.
void RunUntilSignalled(TSimulatedModule &module, const sigset_t &stopSignals, bool log)
{
    // New requests are looked for every 50 ms; a stop signal ends the wait at once.
    const timespec tick{0, 50'000'000};
    std::size_t printed = 0;
    // A negative result means the tick ran out or the wait was interrupted, and the loop goes on;
    // a signal's number ends it.
    while (::sigtimedwait(&stopSignals, nullptr, &tick) < 0) {
        if (!log)
            continue;
        // The list holds every request so far, and printed is the index of the first one not yet
        // shown. This holds as long as nothing calls ClearRequests meanwhile.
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
    QCoreApplication::setApplicationVersion(QUORVANE_VERSION);
    QCommandLineParser parser;
    DescribeOptions(parser);
    // parse(), unlike process(), returns on an error, so Usage picks the exit code; --help and
    // --version must then be handled by hand. showHelp and showVersion end the program.
    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(parser.errorText());
    if (parser.isSet("help"))
        parser.showHelp(0);
    if (parser.isSet("version"))
        parser.showVersion();

    const auto parsed = ParseFault(parser);
    if (const QString *error = std::get_if<QString>(&parsed))
        return Usage(*error);
    const TFaultChoice fault = std::get<TFaultChoice>(parsed);
    const std::optional<int> port = Number(parser.value("port"), 1, 255);
    if (!port)
        return Usage(QStringLiteral("--port takes a number from 1 to 255"));

    // Blocked before the module's thread starts, so that only sigtimedwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A signal that comes during Start stays pending until sigtimedwait takes it, so main still
    // returns normally and the module's destructor runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TSimulatedModule module;
    // Set before Start, so the first request already meets the chosen identity and fault.
    module.SetIdentity(parser.value("model").toStdString(),
                       parser.value("module-version").toStdString());
    module.SetFault(fault.Fault, fault.Ms);
    module.SetFlood(parser.isSet("flood"));
    module.SetExactTiming(parser.isSet("exact-timing"));
    try {
        module.Start(QDir(parser.value("dir")).absolutePath().toStdString(), *port);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quorvane-modsim: %s\n", error.what());
        return 1;
    }
    // Printed once Start has succeeded, so a script can wait for this line before opening the
    // port. Flushed because stdout into a pipe is buffered.
    std::printf("%s\n", module.LinkPath().c_str());
    std::fflush(stdout);
    RunUntilSignalled(module, stopSignals, parser.isSet("log"));
    return 0;
}
