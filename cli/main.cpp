// quorvane-cli: configures radio modules from the command line, one at a time or by the
// dozen, on the same protocol and link as the window.

#include "ModuleClient.h"
#include "Profile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;
using namespace quorvane::cli;

namespace {

constexpr int kRetryMs = 300;

int Fail(TExit exit, const QString &message)
{
    std::fprintf(stderr, "quorvane-cli: %s\n", qPrintable(message));
    return int(exit);
}

int Report(TExit exit)
{
    switch (exit) {
    case TExit::Success:
        return 0;
    case TExit::NoModule:
        return Fail(exit, "no module answers");
    case TExit::Refused:
        return Fail(exit, "the module refused");
    case TExit::Mismatch:
        return Fail(exit, "the module's parameters read back differ from those written");
    default:
        return int(exit);
    }
}

void Print(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

// Output that holds the key goes into a file readable by its owner only.
void ProtectRedirectedOutput()
{
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode))
        ::fchmod(STDOUT_FILENO, S_IRUSR | S_IWUSR);
}

TProfileResult LoadProfile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, path + ": " + file.errorString()};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject())
        return {std::nullopt, path + ": not a JSON object (" + error.errorString() + ")"};
    return FromJson(document.object());
}

QString IdentityText(std::string_view text)
{
    return QString::fromStdString(VisibleText(text));
}

// Ctrl+C is blocked and looked for between exchanges, so a write is never cut in half.
class TInterrupt
{
public:
    TInterrupt()
    {
        sigemptyset(&FSignals);
        sigaddset(&FSignals, SIGINT);
        sigaddset(&FSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
    }
    bool Requested()
    {
        const timespec now{0, 0};
        FRequested = FRequested || ::sigtimedwait(&FSignals, nullptr, &now) > 0;
        return FRequested;
    }
    bool Sleep(int ms)
    {
        const timespec wait{ms / 1000, (ms % 1000) * 1'000'000L};
        FRequested = FRequested || ::sigtimedwait(&FSignals, nullptr, &wait) > 0;
        return !FRequested;
    }

private:
    sigset_t FSignals;
    bool FRequested = false;
};

class TProvisioner
{
public:
    TProvisioner(TModuleClient &client, QString port, const TProfile &profile)
        : FClient(client), FPort(std::move(port)), FProfile(profile)
    {}

    int Run(std::uint16_t nodeId, int count)
    {
        for (int verified = 0; count == 0 || verified < count;) {
            TIdentity identity;
            if (!WaitForModule(identity))
                return int(TExit::Interrupted);
            TProfile profile = FProfile;
            profile.Block.NodeID = {std::uint8_t(nodeId >> 8), std::uint8_t(nodeId)};
            const TExit result = FClient.Write(profile);
            PrintLine(identity, profile, result);
            if (result == TExit::Success) {
                ++verified;
                ++nodeId;
            }
            if ((count == 0 || verified < count) && !WaitForModuleToLeave())
                return int(TExit::Interrupted);
        }
        return 0;
    }

private:
    bool WaitForModule(TIdentity &identity)
    {
        while (!FInterrupt.Requested()) {
            if (FClient.Open(FPort) == TExit::Success &&
                FClient.Identify(identity) == TExit::Success)
                return true;
            FClient.Close(); // a swapped adapter comes back as a new device
            if (!FInterrupt.Sleep(kRetryMs))
                break;
        }
        return false;
    }

    bool WaitForModuleToLeave()
    {
        TIdentity identity;
        while (FClient.Identify(identity) == TExit::Success) {
            if (!FInterrupt.Sleep(kRetryMs))
                return false;
        }
        FClient.Close();
        return !FInterrupt.Requested();
    }

    static void PrintLine(const TIdentity &identity, const TProfile &profile, TExit result)
    {
        const char *outcome = result == TExit::Success    ? "verified"
                              : result == TExit::Refused  ? "refused"
                              : result == TExit::Mismatch ? "mismatch"
                                                          : "no answer";
        const QJsonObject line{
            {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {"model", IdentityText(identity.Model)},
            {"version", IdentityText(identity.Version)},
            {"nodeId", QString::fromStdString(BufToHex(profile.Block.NodeID))},
            {"result", outcome}};
        Print(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }

    TModuleClient &FClient;
    QString FPort;
    TProfile FProfile;
    TInterrupt FInterrupt;
};

int Identify(TModuleClient &client)
{
    TIdentity identity;
    const TExit exit = client.Identify(identity);
    if (exit == TExit::Success)
        Print(QStringLiteral("Model    %1\nVersion  %2\n")
                  .arg(IdentityText(identity.Model), IdentityText(identity.Version)));
    return Report(exit);
}

int Read(TModuleClient &client, bool json, bool showKey)
{
    TProfile read;
    const TExit exit = client.Read(read);
    if (exit != TExit::Success)
        return Report(exit);
    if (json) {
        ProtectRedirectedOutput();
        Print(QJsonDocument(ToJson(read, showKey)).toJson(QJsonDocument::Indented));
    } else {
        Print(ToTable(read, showKey));
    }
    return 0;
}

int ReadLbt(TModuleClient &client)
{
    std::uint8_t flag = 0;
    const TExit exit = client.ReadLbt(flag);
    if (exit == TExit::Success)
        Print(flag == 1 ? "on\n" : flag == 0 ? "off\n" : QStringLiteral("raw %1\n").arg(flag));
    return Report(exit);
}

// What write and provision need before the port is even opened: a bad profile sends nothing.
struct TInputs {
    std::optional<TProfile> Profile;
    std::uint16_t NodeId = 0;
    QString Error;
};

TInputs CheckInputs(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    TInputs inputs;
    if (command != "write" && command != "provision")
        return inputs;
    const TProfileResult loaded = LoadProfile(arguments.value(1));
    inputs.Profile = loaded.Profile;
    inputs.Error = loaded.Error;
    if (command == "provision" && inputs.Error.isEmpty()) {
        bool ok = false;
        const uint value = parser.value("node-id").toUInt(&ok, 16);
        if (!ok || value > 0xFFFF)
            inputs.Error = "--node-id takes 1 to 4 hexadecimal digits";
        inputs.NodeId = std::uint16_t(value);
    }
    return inputs;
}

int RunCommand(const QCommandLineParser &parser, TModuleClient &client)
{
    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const TInputs inputs = CheckInputs(parser);
    if (!inputs.Error.isEmpty())
        return Fail(TExit::BadInput, inputs.Error);
    if (command == "provision") {
        // It opens the port itself, again for every module: the port may come and go.
        const int count = parser.value("count").toInt();
        return TProvisioner(client, parser.value("port"), *inputs.Profile)
            .Run(inputs.NodeId, count);
    }
    if (const TExit opened = client.Open(parser.value("port")); opened != TExit::Success)
        return Fail(opened, client.OpenError());

    if (command == "identify")
        return Identify(client);
    if (command == "read")
        return Read(client, parser.isSet("json"), parser.isSet("show-key"));
    if (command == "write")
        return Report(client.Write(*inputs.Profile));
    if (command == "default")
        return Report(client.RestoreDefaults());
    if (command == "lbt" && arguments.value(1) == "get")
        return ReadLbt(client);
    return Report(client.WriteLbt(arguments.value(2) == "on" ? 1 : 0)); // lbt set
}

bool WellFormed(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const int count = int(arguments.size());
    if (!parser.isSet("port"))
        return false;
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorvane-cli");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Configures an RF network radio module on a serial port.\n\n"
        "Commands:\n"
        "  identify                       model and version\n"
        "  read [--json] [--show-key]     parameters and LBT flag\n"
        "  write PROFILE                  write a JSON profile, then verify by reading back\n"
        "  default                        restore the module's default parameters\n"
        "  lbt get | lbt set on|off       the LBT flag\n"
        "  provision PROFILE --node-id HEX [--count N]\n"
        "                                 write module after module, counting the NODE ID up\n\n"
        "Exit codes: 0 success, 2 bad input, 3 port cannot be opened, 4 no module answers,\n"
        "5 module refused, 6 read-back mismatch, 130 interrupted.");
    parser.addHelpOption();
    parser.addOptions({
        {"port", "COM<n> (as the window names ports) or a device path.", "PORT"},
        {"json", "read: one JSON object, the shape that write takes."},
        {"show-key", "read: show the encryption key instead of a mask."},
        {"node-id", "provision: the first module's NODE ID, in hex.", "HEX"},
        {"count", "provision: stop after N verified modules (default: until Ctrl+C).", "N", "0"},
        {"verbose", "Show each request and reply, in hex, on standard error."},
    });
    parser.addPositionalArgument("command", "identify, read, write, default, lbt or provision.");
    parser.process(app);
    if (!WellFormed(parser))
        return Fail(TExit::BadInput, "see --help for the commands and their arguments");

    TModuleClient client(parser.isSet("verbose"));
    return RunCommand(parser, client);
}
