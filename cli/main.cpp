// quorvane-cli: configures radio modules from the command line, one at a time or by the
// dozen, on the same protocol and link as the window.

#include "ModuleClient.h"
#include "Output.h"
#include "PortArgument.h"
#include "Profile.h"
#include "Provisioner.h"
#include "Signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdio>
#include <memory>

using namespace quorvane;
using namespace quorvane::cli;

namespace {

constexpr int kNodeIds = 0x10000;

const char kDescription[] =
    "Configures an RF network radio module on a serial port.\n\n"
    "Commands:\n"
    "  identify                       model and version\n"
    "  read [--json] [--show-key]     parameters and LBT flag\n"
    "  write PROFILE                  write a JSON profile, then verify by reading back\n"
    "  default                        restore the module's default parameters\n"
    "  lbt get | lbt set on|off       the LBT flag\n"
    "  provision PROFILE --node-id HEX [--count N]\n"
    "                                 write module after module, counting the NODE ID up\n\n"
    "Exit codes: 0 success, 2 bad input, 3 port cannot be opened, 4 no module answers\n"
    "(or its answer has the wrong size), 5 module refused, 6 read-back mismatch,\n"
    "7 standard output could not be written, 128+N stopped by signal N (130 for Ctrl+C)\n"
    "once the module in hand was finished.";

int Fail(TExit exit, const QString &message)
{
    std::fprintf(stderr, "quorvane-cli: %s\n", message.toLocal8Bit().constData());
    return int(exit);
}

// Everything a command needs, checked before the port is opened: bad input sends nothing.
struct TRequest {
    QString Command;
    QStringList Arguments;
    TPortArgument Port;
    std::optional<TProfile> Profile;
    std::uint16_t NodeId = 0;
    int Count = 0;
    bool Json = false;
    bool ShowKey = false;
    bool Verbose = false;
};

bool WellFormed(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const int count = int(arguments.size());
    if (command == "identify" || command == "read" || command == "default")
        return count == 1;
    if (command == "write")
        return count == 2;
    if (command == "provision")
        return count == 2 && parser.isSet("node-id");
    if (command == "lbt")
        return (count == 2 && arguments[1] == "get") ||
               (count == 3 && arguments[1] == "set" &&
                (arguments[2] == "on" || arguments[2] == "off"));
    return false;
}

QString CheckNodeRange(const QCommandLineParser &parser, TRequest &request)
{
    const QString nodeId = parser.value("node-id");
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    if (!hex.match(nodeId).hasMatch())
        return QStringLiteral("--node-id \"%1\": give 1 to 4 hexadecimal digits").arg(nodeId);
    request.NodeId = std::uint16_t(nodeId.toUInt(nullptr, 16));

    const QString count = parser.value("count");
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(count).hasMatch() || count.toInt() > kNodeIds)
        return QStringLiteral("--count \"%1\": give a whole number from 0 (no limit) to %2")
            .arg(count)
            .arg(kNodeIds);
    request.Count = count.toInt();
    if (request.NodeId + request.Count - 1 >= kNodeIds)
        return QStringLiteral("--count %1 from --node-id %2 goes past FFFF")
            .arg(request.Count)
            .arg(nodeId.toUpper());
    return {};
}

// The error, or an empty text when the request may go to the module.
QString Check(const QCommandLineParser &parser, TRequest &request)
{
    if (!WellFormed(parser))
        return QStringLiteral("see --help for the commands and their arguments");
    const QStringList ports = parser.values("port");
    if (ports.size() != 1)
        return QStringLiteral("give the port once: --port COM<n> or --port PATH");
    const std::optional<TPortArgument> port = ParsePortArgument(ports[0]);
    if (!port)
        return QStringLiteral("--port \"%1\": give COM1 to COM%2 or a device path")
            .arg(ports[0])
            .arg(TKVComm::kLastPort);
    request.Port = *port;
    if (request.Command == "write" || request.Command == "provision") {
        const TProfileResult loaded = LoadProfile(request.Arguments.value(1));
        if (!loaded.Profile)
            return loaded.Error;
        request.Profile = loaded.Profile;
    }
    return request.Command == "provision" ? CheckNodeRange(parser, request) : QString();
}

int Report(const TModuleClient &client, TExit exit)
{
    return exit == TExit::Success ? 0 : Fail(exit, client.LastError());
}

int Printed(TOutput &output, const QString &text)
{
    return output.Print(text) ? 0 : Fail(TExit::OutputFailed, output.Error());
}

QString IdentityText(std::string_view text)
{
    return QString::fromStdString(VisibleText(text));
}

int Identify(TModuleClient &client, TOutput &output)
{
    TIdentity identity;
    if (const TExit exit = client.Identify(identity); exit != TExit::Success)
        return Report(client, exit);
    return Printed(output, QStringLiteral("Model    %1\nVersion  %2\n")
                               .arg(IdentityText(identity.Model), IdentityText(identity.Version)));
}

int Read(TModuleClient &client, TOutput &output, const TRequest &request)
{
    TProfile read;
    if (const TExit exit = client.Read(read); exit != TExit::Success)
        return Report(client, exit);
    if (request.Json || request.ShowKey)
        output.MakeOwnerOnly();
    return Printed(output,
                   request.Json ? QJsonDocument(ToJson(read, request.ShowKey))
                                      .toJson(QJsonDocument::Indented)
                                : ToTable(read, request.ShowKey));
}

int ReadLbt(TModuleClient &client, TOutput &output)
{
    std::uint8_t flag = 0;
    if (const TExit exit = client.ReadLbt(flag); exit != TExit::Success)
        return Report(client, exit);
    return Printed(output, flag == 1   ? QStringLiteral("on\n")
                           : flag == 0 ? QStringLiteral("off\n")
                                       : QStringLiteral("raw %1\n").arg(flag));
}

// A write goes to the end, read-back included, whatever signal arrives meanwhile.
int Write(TModuleClient &client, TDeferredSignals &deferred, const TProfile &profile)
{
    const int exit = Report(client, client.Write(profile));
    if (const int signal = deferred.Pending(); signal != 0)
        return kSignalExitBase + signal;
    return exit;
}

int RunCommand(const TRequest &request, TOutput &output, TDeferredSignals *deferred)
{
    TModuleClient client(request.Verbose, request.ShowKey);
    if (request.Command == "provision") {
        // It opens the port itself, again for every module: the port may come and go.
        return TProvisioner(client, output, *deferred,
                            {request.Port, *request.Profile, request.NodeId, request.Count})
            .Run();
    }
    if (const TExit opened = client.Open(request.Port); opened != TExit::Success)
        return Report(client, opened);
    if (request.Command == "identify")
        return Identify(client, output);
    if (request.Command == "read")
        return Read(client, output, request);
    if (request.Command == "write")
        return Write(client, *deferred, *request.Profile);
    if (request.Command == "default")
        return Report(client, client.RestoreDefaults());
    if (request.Arguments.value(1) == "get")
        return ReadLbt(client, output);
    return Report(client, client.WriteLbt(request.Arguments.value(2) == "on" ? 1 : 0));
}

void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(kDescription);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"port", "COM1 to COM255 (as the window names ports) or a device path.", "PORT"},
        {"json", "read: one JSON object, the shape that write takes."},
        {"show-key", "read, --verbose: show the encryption key instead of a mask."},
        {"node-id", "provision: the first module's NODE ID, in hex.", "HEX"},
        {"count", "provision: stop after N verified modules (0, the default: no limit).", "N",
         "0"},
        {"verbose", "Show each request and reply, in hex, on standard error."},
    });
    parser.addPositionalArgument("command", "identify, read, write, default, lbt or provision.");
}

} // namespace

int main(int argc, char *argv[])
{
    TOutput output; // before anything opens a file
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorvane-cli");
    QCoreApplication::setApplicationVersion(QUORVANE_VERSION);
    QCommandLineParser parser;
    DescribeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return Fail(TExit::BadInput, parser.errorText() + " See --help.");
    if (parser.isSet("help"))
        parser.showHelp(0);
    if (parser.isSet("version"))
        parser.showVersion();

    TRequest request;
    request.Arguments = parser.positionalArguments();
    request.Command = request.Arguments.value(0);
    request.Json = parser.isSet("json");
    request.ShowKey = parser.isSet("show-key");
    request.Verbose = parser.isSet("verbose");
    if (const QString error = Check(parser, request); !error.isEmpty())
        return Fail(TExit::BadInput, error);

    // Held before the link's thread starts, so that it inherits the block.
    std::unique_ptr<TDeferredSignals> deferred;
    if (request.Command == "write" || request.Command == "provision")
        deferred = std::make_unique<TDeferredSignals>();
    return RunCommand(request, output, deferred.get());
}
