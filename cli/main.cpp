// quorvane-cli: configures radio modules from the command line, one at a time or by the
// dozen, on the same protocol and link as the window.

#include "Compare.h"
#include "History.h"
#include "Journal.h"
#include "JournalImport.h"
#include "ModuleClient.h"
#include "NodeIds.h"
#include "Output.h"
#include "PortArgument.h"
#include "PortList.h"
#include "PortRegistry.h"
#include "PrintedEvents.h"
#include "Profile.h"
#include "Provisioner.h"
#include "Signals.h"
#include "Verify.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>

#include <memory>

#include <unistd.h>

using namespace quorvane;
using namespace quorvane::cli;
using namespace quorvane::line;

namespace {

// The number of NODE IDs four hex digits can name, 0000 to FFFF. It is one past the last ID, so
// range checks compare with less-than, and it is also the largest --count accepted.
constexpr int kNodeIds = 0x10000;

// What --help prints, handed to the parser in DescribeOptions. The exit codes at its end are what
// scripts rely on, so a change to a TExit value or to a command's arguments in WellFormed has to
// be made here too.
const char kDescription[] =
    "Configures an RF network radio module on a serial port.\n\n"
    "Commands:\n"
    "  identify                       model and version\n"
    "  read [--json] [--show-key]     parameters and LBT flag\n"
    "  write PROFILE                  write a JSON profile, then verify by reading back\n"
    "  default                        restore the module's default parameters\n"
    "  lbt get | lbt set on|off       the LBT flag\n"
    "  verify PROFILE [--show-key]    compare the module with a profile, writing nothing\n"
    "  ports [--probe] [--json]       the serial ports, their COMn names, and with --probe\n"
    "                                 the module on each (one identify, nothing else)\n"
    "  ports --assign COM<n> DEVICE   give a serial device (its /dev path, a name in\n"
    "                                 /dev/serial, or its COMn) another number\n"
    "  provision PROFILE --node-id HEX [--count N] [--journal JOURNAL [--new-batch]]\n"
    "            [--rewrite-elsewhere]\n"
    "                                 write module after module, counting the NODE ID up;\n"
    "                                 --port may be given several times (one adapter each);\n"
    "                                 a module that holds the profile already is not\n"
    "                                 written again\n"
    "  compare A B [--json] [--show-key]\n"
    "                                 two modules, profiles or the factory defaults\n"
    "                                 (A and B: COMn, a device path, a profile file or\n"
    "                                 defaults) field by field, and whether two modules set\n"
    "                                 up so would talk to each other; nothing is written\n"
    "  history [--json] [--show-key]  the writes kept for undo (write, default, undo; the\n"
    "                                 window's too), oldest first; with --port, that port's\n"
    "  undo                           put back what the last write on the port replaced,\n"
    "                                 verified, only where the module still holds what\n"
    "                                 that write left\n"
    "  journal JOURNAL [--json|--csv] what a journal records: a summary, or every module\n"
    "  journal JOURNAL --node-id HEX [--json]\n"
    "                                 one module's record: its claim, its result and the\n"
    "                                 passport of a verified module (the block it held\n"
    "                                 before, the block written and read back, each key as\n"
    "                                 its SHA-256 digest; station, socket and operator)\n"
    "  journal import OLD.jsonl JOURNAL\n"
    "                                 carry a version 1.2 journal into a new one\n\n"
    "Ports are numbered as Windows numbers them: a board's /dev/ttySn is COM<n+1>; any\n"
    "other serial device (a USB adapter) gets the lowest free number from COM3 up when it\n"
    "is first seen, and keeps it in any socket, kept in ~/.local/state/quorvane/ports.\n"
    "QUORVANE_PORT_DIR, a folder of COM<n> links, overrides that.\n\n"
    "A journal is an SQLite file (a path) or a PostgreSQL database shared by several\n"
    "stations (postgresql://[user@]host[:port]/dbname; the password from ~/.pgpass,\n"
    "PGPASSFILE or PGPASSWORD, never the address). Each NODE ID is claimed in it before\n"
    "its module is written, and a claimed NODE ID is never handed out again.\n\n"
    "Only a device that answers as a module does is written to: an identity of printable\n"
    "text (a model, '_', a version), a parameter block of exactly 33 bytes and an LBT flag\n"
    "of 1 byte, each followed by CR LF.\n\n"
    "Exit codes: 0 success, 2 bad input, 3 port cannot be opened, 4 no module answers\n"
    "(or not as a module does), 5 module refused, 6 read-back mismatch,\n"
    "7 standard output could not be written, 8 the journal could not be read or written\n"
    "(held by another program, full, damaged) or was replaced, 9 the journal's database\n"
    "cannot be reached, 10 the journal's database\n"
    "refused this station (its login, the database or its rights), 11 compared: the two\n"
    "would not talk to each other, 128+N stopped by signal N\n"
    "(130 for Ctrl+C) once the module in hand was finished.";

// Says the message and hands back the exit code as an int, so that a caller can complain and leave
// in one return statement.
int Fail(TExit exit, const QString &message)
{
    Complain(message);
    return int(exit);
}

// `from` says where the first NODE ID came from, when the user did not type it.
QString CheckCountFits(int first, int count, const QString &from = {})
{
    // The last NODE ID used is first + count - 1. From FFF0 a count of 16 ends at 65520 + 15 =
    // 65535 and fits; 17 ends at 65536 and is refused. A count of 0 (no limit) gives first - 1, so
    // a run without a limit is not refused for a typed NODE ID.
    if (first + count - 1 < kNodeIds)
        return {};
    return QStringLiteral("--count %1 from NODE ID %2%3 goes past FFFF")
        .arg(count)
        .arg(NodeIdText(first), from);
}

// Everything a command needs, checked before the port is opened: bad input sends nothing.
struct TRequest {
    // The first positional argument; RunCommand chooses what to run by it.
    QString Command;
    // The positional arguments with the command itself at index 0, so a profile or a journal is at
    // index 1.
    QStringList Arguments;
    // Filled by Check for the commands that work on a module through --port, in the order given.
    // Those commands other than provision have exactly one entry, which is why they may call
    // front().
    std::vector<TPortArgument> Ports;
    // Loaded by Check for write, provision and verify alone; other commands must not dereference
    // it.
    std::optional<TProfile> Profile;
    // For provision the first module's NODE ID, empty when a journal is to be continued; for
    // journal the one module to show, empty for the whole journal.
    std::optional<std::uint16_t> NodeId;
    // How many modules provision is to finish; 0 means no limit.
    int Count = 0;
    QString Journal;
    QString Station;
    bool NewBatch = false;
    bool RewriteElsewhere = false;
    bool Csv = false;
    bool Json = false;
    bool ShowKey = false;
    bool Verbose = false;
    bool Probe = false;
    // 0 doubles as "no --assign given", so CheckAssign must refuse the number 0.
    int Assign = 0; // ports --assign COM<n>: the number to pin the device to
};

// Checks only the shape: how many positional arguments the command has, counting the command
// itself, and the fixed words of lbt. With no arguments the command is an empty text, matches
// nothing and ends at the final false.
bool WellFormed(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const int count = int(arguments.size());
    // The COM<n> after --assign is the option's value and not a positional argument, so "ports
    // --assign COM7 DEVICE" counts 2: ports and DEVICE.
    if (command == "ports")
        return count == (parser.isSet("assign") ? 2 : 1);
    if (command == "identify" || command == "read" || command == "default")
        return count == 1;
    // Has to come before the general journal rule, which would refuse the four words of an import.
    // It also means that "journal import" alone is an import lacking its files, not a journal
    // called import; such a file can be given as ./import.
    if (command == "journal" && arguments.value(1) == "import")
        return count == 4;
    if (command == "write" || command == "verify" || command == "journal")
        return count == 2;
    if (command == "compare")
        return count == 3;
    if (command == "history" || command == "undo")
        return count == 1;
    if (command == "provision")
        return count == 2;
    if (command == "lbt")
        return (count == 2 && arguments[1] == "get") ||
               (count == 3 && arguments[1] == "set" &&
                (arguments[2] == "on" || arguments[2] == "off"));
    return false;
}

// Checks the options of provision and stores them in the request, returning the first problem
// found or an empty text. What depends on the journal's contents is left to RunProvisioning.
QString CheckNodeRange(const QCommandLineParser &parser, TRequest &request)
{
    // Either one gives the run a starting point: a NODE ID is counted up from, a journal says
    // where to go on. With neither there would be nothing to start from.
    if (!parser.isSet("node-id") && !parser.isSet("journal"))
        return QStringLiteral("provision needs --node-id HEX, the first module's NODE ID (or "
                              "--journal FILE to continue one)");
    const QString nodeId = parser.value("node-id");
    // The assignment inside the condition is meant: the parsed value is kept, and an empty
    // optional is the failure. isSet is asked rather than the text, so that an empty --node-id is
    // refused instead of passing for an absent one.
    if (parser.isSet("node-id") && !(request.NodeId = ParseNodeId(nodeId)))
        return QStringLiteral("--node-id %1: give 1 to 4 hexadecimal digits").arg(Quoted(nodeId));
    request.Journal = parser.value("journal");
    request.NewBatch = parser.isSet("new-batch");
    // RunProvisioning decides by the text whether there is a journal, so an empty one let through
    // here would start a run that claims nothing.
    if (parser.isSet("journal") && request.Journal.isEmpty())
        return QStringLiteral("--journal \"\": give the journal's file or postgresql:// address");
    if (request.NewBatch && !parser.isSet("journal"))
        return QStringLiteral("--new-batch starts a batch in a journal: give --journal too");
    // The name is checked whether it was typed or is the host name, so a host name that does not
    // pass has to be replaced with --station.
    request.Station =
        parser.isSet("station") ? parser.value("station") : QSysInfo::machineHostName();
    if (const QString problem = StationNameProblem(request.Station); !problem.isEmpty())
        return QStringLiteral("--station %1: %2").arg(Quoted(request.Station), problem);
    request.RewriteElsewhere = parser.isSet("rewrite-elsewhere");

    const QString count = parser.value("count");
    // Six digits at most keep toInt within an int: 999999 still converts, and the comparison with
    // kNodeIds then refuses it. A sign, a space or an empty text does not match at all.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(count).hasMatch() || count.toInt() > kNodeIds)
        return QStringLiteral("--count %1: give a whole number from 0 (no limit) to %2")
            .arg(Quoted(count))
            .arg(kNodeIds);
    request.Count = count.toInt();
    // With a typed NODE ID a range that is too long is refused before any port or journal is
    // opened. Without one the start is not known yet, and RunProvisioning makes the same check
    // once the journal has given it.
    if (request.NodeId)
        return CheckCountFits(*request.NodeId, request.Count);
    return {};
}

// Two adapters of one run on one device would each take the other for another program.
QString PortGivenTwice(const std::vector<TPortArgument> &ports)
{
    QStringList targets;
    // Compared by what PortTarget makes of each argument and not by the text typed, so two
    // different spellings with one target are caught as well.
    for (const TPortArgument &port : ports)
        targets.append(PortTarget(port));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Looks only at earlier ports, so no port is compared with itself and the message names
        // the two in the order they were typed.
        for (std::size_t j = 0; j < i; ++j) {
            if (targets[qsizetype(i)] == targets[qsizetype(j)])
                return QStringLiteral("--port %1 and --port %2 are the same port: give each once")
                    .arg(Quoted(ports[j].Text), Quoted(ports[i].Text));
        }
    }
    return {};
}

// Reached from Check whenever --assign is set, except for journal, history and compare, which are
// settled before it. It fills only request.Assign; the device is judged later, by the registry in
// AssignPort.
QString CheckAssign(const QCommandLineParser &parser, TRequest &request)
{
    const QString number = parser.value("assign");
    const std::optional<TPortArgument> port = ParsePortArgument(number);
    // WellFormed looks at --assign only for ports, so "write PROFILE --assign COM5" gets this far
    // and has to be refused here.
    if (request.Command != "ports")
        return QStringLiteral("--assign is for ports: ports --assign COM<n> DEVICE");
    if (!parser.values("port").isEmpty())
        return QStringLiteral("ports takes no --port: name the device after --assign COM<n>");
    // An argument can parse and still carry the number 0. That is no number to assign, and 0 in
    // request.Assign would make RunCommand list the ports instead.
    if (!port || port->Number == 0)
        return QStringLiteral("--assign %1: give COM1 to COM%2")
            .arg(Quoted(number))
            .arg(TKVComm::kLastPort);
    // With the variable set, the links in its folder decide the numbers, so a number kept in the
    // registry would have no effect. A variable set to nothing counts as not set.
    if (!qEnvironmentVariable("QUORVANE_PORT_DIR").isEmpty())
        return QStringLiteral("QUORVANE_PORT_DIR is set: the COMn links in it are the numbers");
    request.Assign = port->Number;
    return {};
}

// The error, or an empty text when the request may go to the module.
QString Check(const QCommandLineParser &parser, TRequest &request)
{
    // Comes first because everything below takes arguments by their position and relies on their
    // number.
    if (!WellFormed(parser))
        return QStringLiteral("see --help for the commands and their arguments");
    const QStringList ports = parser.values("port");
    // An import passes through here too, with the word import in Journal. That does no harm:
    // RunCommand recognises it by its four arguments and takes the two files from indexes 2 and 3.
    if (request.Command == "journal") {
        request.Journal = request.Arguments.value(1);
        request.Csv = parser.isSet("csv");
        const QString nodeId = parser.value("node-id");
        if (parser.isSet("node-id") && !(request.NodeId = ParseNodeId(nodeId)))
            return QStringLiteral("--node-id %1: give 1 to 4 hexadecimal digits")
                .arg(Quoted(nodeId));
        // The first condition that holds gives the message, and the empty text at the end means
        // all is well. ShowJournal relies on this: it never sees --csv together with --json or
        // with a NODE ID.
        return !ports.isEmpty()              ? QStringLiteral("journal takes no --port")
               : request.Csv && request.Json ? QStringLiteral("give --json or --csv, not both")
               : request.Csv && request.NodeId
                   ? QStringLiteral("one module's record is words or --json, not --csv")
               : request.Journal.isEmpty() ? QStringLiteral("give the journal's file or address")
                                           : QString();
    }
    if (request.Command == "history")
        return ports.size() <= 1 ? QString()
                                 : QStringLiteral("history takes one --port at most");
    // Its two sides are positional and can be files as well as ports, so CompareSide parses them
    // later and request.Ports stays empty.
    if (request.Command == "compare")
        return ports.isEmpty() ? QString()
                               : QStringLiteral("compare takes no --port: give the two ports, "
                                                "profiles or defaults");
    // Before the port rules, so that a misplaced --assign is named as such rather than answered
    // with a complaint about --port.
    if (parser.isSet("assign"))
        return CheckAssign(parser, request);
    // The condition means "the number of ports is wrong", and that number differs: none for ports,
    // at least one for provision, exactly one for the rest.
    if (request.Command == "ports"       ? !ports.isEmpty()
        : request.Command == "provision" ? ports.isEmpty()
                                         : ports.size() != 1)
        return request.Command == "ports"
                   ? QStringLiteral("ports takes no --port: it lists them all")
                   : QStringLiteral("give the port once: --port COM<n> or --port PATH");
    for (const QString &text : ports) {
        const std::optional<TPortArgument> port = ParsePortArgument(text);
        if (!port)
            return QStringLiteral("--port %1: give COM1 to COM%2 or a device path")
                .arg(Quoted(text))
                .arg(TKVComm::kLastPort);
        request.Ports.push_back(*port);
    }
    if (const QString twice = PortGivenTwice(request.Ports); !twice.isEmpty())
        return twice;
    // The profile is read after the ports have been checked and still before any is opened, so a
    // broken profile leaves the module untouched.
    if (request.Command == "write" || request.Command == "provision" ||
        request.Command == "verify") {
        const TProfileResult loaded = LoadProfile(request.Arguments.value(1));
        if (!loaded.Profile)
            return loaded.Error;
        request.Profile = loaded.Profile;
    }
    return request.Command == "provision" ? CheckNodeRange(parser, request) : QString();
}

// Turns a client's result into an exit code. LastError is asked for only after a failure, and
// success prints nothing.
int Report(const TModuleClient &client, TExit exit)
{
    return exit == TExit::Success ? 0 : Fail(exit, client.LastError());
}

// Output that could not be written is a failure of the command, not a detail: a script reading a
// cut-off result gets OutputFailed instead of 0.
int Printed(TOutput &output, const QString &text)
{
    return output.Print(text) ? 0 : Fail(TExit::OutputFailed, output.Error());
}

int Identify(TModuleClient &client, TOutput &output)
{
    TIdentity identity;
    if (const TExit exit = client.Identify(identity); exit != TExit::Success)
        return Report(client, exit);
    // Model and version come from the device, so they pass through ShownText before they are
    // printed.
    return Printed(output, QStringLiteral("Model    %1\nVersion  %2\n")
                               .arg(ShownText(identity.Model), ShownText(identity.Version)));
}

int Read(TModuleClient &client, TOutput &output, const TRequest &request)
{
    TProfile read;
    if (const TExit exit = client.Read(read); exit != TExit::Success)
        return Report(client, exit);
    // Has to come before the printing, since afterwards the text would already be out. Here --json
    // alone is enough, whether or not the key is shown.
    if (request.Json || request.ShowKey)
        MakeOwnerOnly(STDOUT_FILENO);
    return Printed(
        output, request.Json
                    ? QJsonDocument(ToJson(read, request.ShowKey)).toJson(QJsonDocument::Indented)
                    : ToTable(read, request.ShowKey));
}

int ReadLbt(TModuleClient &client, TOutput &output)
{
    std::uint8_t flag = 0;
    if (const TExit exit = client.ReadLbt(flag); exit != TExit::Success)
        return Report(client, exit);
    // A module may hold a flag that is neither 0 nor 1. It is shown as it is, a 7 as "raw 7", and
    // still counts as a successful read.
    return Printed(output, flag == 1   ? QStringLiteral("on\n")
                           : flag == 0 ? QStringLiteral("off\n")
                                       : QStringLiteral("raw %1\n").arg(flag));
}

int RunVerify(TModuleClient &client, TOutput &output, const TRequest &request)
{
    QStringList differences;
    const TExit exit = Verify(client, *request.Profile, request.ShowKey, differences);
    // Mismatch is an answer here and not a failure: the module was read, and the differences are
    // the result. Anything else that is not Success means there is nothing to compare.
    if (exit != TExit::Success && exit != TExit::Mismatch)
        return Report(client, exit);
    if (request.ShowKey)
        MakeOwnerOnly(STDOUT_FILENO);
    if (differences.isEmpty())
        return 0;
    const int printed = Printed(output, differences.join('\n') + '\n');
    // A failure to print outranks the mismatch, because the caller then has not seen the
    // differences.
    return printed != 0 ? printed : int(TExit::Mismatch);
}

// A write goes to the end, read-back included, whatever signal arrives meanwhile; its
// failure is told before the signal.
int Write(TModuleClient &client, TDeferredSignals &deferred, const TProfile &profile)
{
    // The hold lasts as long as inHand, that is to the end of this lambda. It covers the whole
    // client.Write and is released before the result is told and Pending is asked.
    const TExit written = [&] {
        const auto inHand = deferred.Hold();
        return client.Write(profile);
    }();
    const int exit = Report(client, written);
    // A signal changes the exit code only when the write succeeded: SIGINT, signal 2, then gives
    // 128 + 2 = 130. After a failed write its own code is returned, and Kept relies on that
    // difference.
    if (const int signal = deferred.Pending(); signal != 0 && exit == 0)
        return kSignalExitBase + signal;
    return exit;
}

// Opens the journal, waiting while another program holds it: Ctrl+C ends the wait, and
// nothing was claimed yet. `exit` says why it did not open.
std::unique_ptr<TJournal> OpenJournal(const TRequest &request, TDeferredSignals &deferred,
                                      int &exit)
{
    std::unique_ptr<TJournal> journal;
    // One attempt to open. A text means "still waiting, and this is why"; nullopt ends the
    // waiting, with the journal open or with the failure already told and exit set.
    const auto openOnce = [&]() -> std::optional<QString> {
        QString error;
        TJournalFault problem = TJournalFault::None;
        journal = TJournal::Open(request.Journal, request.Station, ProfileDigest(*request.Profile),
                                 request.NodeId, request.NewBatch, error, problem);
        // Only Busy is worth another try, as the other program may let go. Any other fault ends
        // the attempts at once in the next branch.
        if (!journal && problem == TJournalFault::Busy)
            return "waiting for the journal, which another program holds (" + error +
                   "); Ctrl+C ends the wait";
        if (!journal)
            exit = Fail(ExitFor(problem), error);
        return std::nullopt;
    };
    bool waited = false;
    // False means that a signal ended the wait before the journal opened, so Pending holds the
    // number to add. The journal is still null then, and the caller returns this exit code.
    if (!RetryWhileWaiting(deferred, openOnce, waited, Complain))
        exit = kSignalExitBase + deferred.Pending();
    return journal;
}

// Each adapter opens its port itself, again for every module: a port may come and go.
int RunProvisioning(const TRequest &request, TOutput &output, TDeferredSignals &deferred)
{
    // The run sees only this interface and does not know whether NODE IDs are claimed in a journal
    // or just counted in memory.
    std::unique_ptr<TNodeIds> ids;
    // The 0 is never used as a start: without a NODE ID, CheckNodeRange has insisted on a journal,
    // and its First() replaces the value below.
    int first = request.NodeId.value_or(0);
    if (!request.Journal.isEmpty()) {
        int exit = 0;
        std::unique_ptr<TJournal> journal = OpenJournal(request, deferred, exit);
        if (!journal)
            return exit;
        // Read before the journal is moved into ids, after which the pointer is null.
        first = journal->First();
        ids = std::move(journal);
    } else {
        ids = std::make_unique<TCountedNodeIds>(first);
    }
    // Explains a start the user did not type. With --node-id 0010 and a journal that goes on at
    // 0013, the message would otherwise name a NODE ID the user never gave.
    const QString from = request.NodeId && *request.NodeId == first
                             ? QString()
                             : QStringLiteral(", the next after the journal's highest claim,");
    // Checked again because the journal may start the run elsewhere than the command line said. A
    // count of 10 going on at FFFA would end at 65530 + 9 = 65539 and is refused before a port is
    // opened.
    if (const QString error = CheckCountFits(first, request.Count, from); !error.isEmpty())
        return Fail(TExit::BadInput, error);
    // A person at a terminal reads words; a script, or anyone asking for --json, the lines.
    std::unique_ptr<TLineEvents> events;
    // --json is asked first, so it gives lines on a terminal too; a pipe or a file gets them
    // without asking.
    if (!request.Json && ::isatty(STDOUT_FILENO) == 1)
        events = std::make_unique<TTerminalEvents>();
    else
        events = std::make_unique<TPrintedEvents>(output);
    // ids and events are declared before the run and so outlive it, which matters because the run
    // works with them by reference.
    TProvisionRun run(*request.Profile, *ids, request.Count, *events, deferred,
                      TRunRules{.RewriteElsewhere = request.RewriteElsewhere});
    return Provision(request.Ports, run, request.Verbose);
}

int ShowJournal(const TRequest &request, TOutput &output)
{
    QString error;
    TJournalFault problem = TJournalFault::None;
    const std::unique_ptr<TJournal> journal =
        TJournal::OpenToRead(request.Journal, error, problem);
    if (!journal)
        return Fail(ExitFor(problem), error);
    // One module's record instead of the whole journal. Failure is judged by the error text, here
    // and for the report below, not by the text returned.
    if (request.NodeId) {
        const QString passport = journal->Passport(*request.NodeId, request.Json, error, problem);
        if (!error.isEmpty())
            return Fail(ExitFor(problem), error);
        return Printed(output, passport);
    }
    const QString text = journal->Report(request.Json  ? TJournal::TFormat::Json
                                         : request.Csv ? TJournal::TFormat::Csv
                                                       : TJournal::TFormat::Summary,
                                         error, problem);
    if (!error.isEmpty())
        return Fail(ExitFor(problem), error);
    return Printed(output, text);
}

int AssignPort(int number, const QString &device, TOutput &output)
{
    TPortRegistry ports;
    QString displaced;
    // Assign answers with the reason for a refusal, empty when the number was given. A device that
    // had the number before is named in displaced.
    if (const QString refused = ports.Assign(number, device, displaced); !refused.isEmpty())
        return Fail(TExit::BadInput, QStringLiteral("--assign COM%1 %2: %3")
                                         .arg(number)
                                         .arg(Quoted(device), refused));
    // Looked up again after the assignment and in the same registry, so the line shows where the
    // number leads now.
    QString text = DescribeReach(LocatePort(ports, number)) + u'\n';
    if (!displaced.isEmpty())
        text += QStringLiteral("COM%1 was given to %2, which is away: it gets a new number "
                               "when it comes back\n")
                    .arg(number)
                    .arg(displaced);
    return Printed(output, text);
}

// One side of `compare`: "defaults", a profile file (its key may have been left out), or a
// port whose module is read, nothing written.
std::optional<TCompared> CompareSide(const QString &given, QString &error, TExit &exit)
{
    // Everything that can fail before a module is asked is bad input. The value stays there even
    // when a side is returned, so a caller may look at exit only when it gets nothing back.
    exit = TExit::BadInput;
    // The word is taken before any file of that name; a file called defaults can still be given as
    // ./defaults.
    if (given == QLatin1String("defaults"))
        return TCompared{given, TProfile{GetDefaultParams(), 0}, true};
    // Files come before ports, so a profile called COM3 in the current folder is read as a
    // profile. A device path is not a regular file and falls through to the port.
    if (const QFileInfo file(given); file.isFile()) {
        const TProfileResult loaded = LoadProfile(given, TMaskedKey::Allowed);
        if (!loaded.Profile) {
            error = loaded.Error;
            return std::nullopt;
        }
        // The last value says whether the key is known. It is false for a profile whose key was
        // masked, while the defaults and a module that was read always have one.
        return TCompared{file.fileName(), *loaded.Profile, !loaded.KeyMasked};
    }
    const std::optional<TPortArgument> port = ParsePortArgument(given);
    if (!port) {
        error = QStringLiteral("%1: give COM1 to COM%2, a device path, a profile file or "
                               "defaults")
                    .arg(Quoted(given))
                    .arg(TKVComm::kLastPort);
        return std::nullopt;
    }
    TProfile profile;
    QString what;
    // Replaces the BadInput set above, so a port that does not open or a module that does not
    // answer keeps its own exit code.
    exit = ReadModuleProfile(*port, profile, what);
    if (exit != TExit::Success) {
        error = QStringLiteral("%1: %2").arg(port->Text, what);
        return std::nullopt;
    }
    return TCompared{port->Text, profile, true};
}

// Exit 0 where the two would talk to each other, WouldNotTalk where they would not.
int Compare(const TRequest &request, TOutput &output)
{
    QString error;
    TExit exit = TExit::Success;
    // The sides are read one after the other, and a failure on the first ends the command before
    // the second is touched.
    const std::optional<TCompared> a = CompareSide(request.Arguments.value(1), error, exit);
    if (!a)
        return Fail(exit, error);
    const std::optional<TCompared> b = CompareSide(request.Arguments.value(2), error, exit);
    if (!b)
        return Fail(exit, error);
    const QString text =
        request.Json ? QString::fromUtf8(QJsonDocument(CompareJson(*a, *b, request.ShowKey))
                                             .toJson(QJsonDocument::Compact)) +
                           u'\n'
                     : CompareText(*a, *b, request.ShowKey);
    if (const int printed = Printed(output, text); printed != 0)
        return printed;
    // The verdict comes from WillTheyTalk and not from the number of differences, so two sides may
    // differ in some field and still give 0.
    return WillTheyTalk(*a, *b).Talk ? 0 : int(TExit::WouldNotTalk);
}

// A write done is kept in the history of writes with what it replaced, for undo; a history
// that cannot be kept is said, and the write stands.
int Kept(const TModuleClient &client, const TRequest &request, int exit, const TProfile &written)
{
    // Write returns a code from kSignalExitBase up only after a write that succeeded, so 130
    // counts as done just as 0 does, while a mismatch or a refusal does not.
    const bool done = exit == 0 || exit >= kSignalExitBase; // a signal waited for the write
    if (!done || !client.Confirmed())
        return exit;
    // Held is what the module had when it was confirmed, before this write, and written is what it
    // has now. Undo needs both: the first to put back, the second to see that nobody has changed
    // the module since.
    const THistoryEntry entry{QDateTime::currentDateTimeUtc(),
                              PortName(request.Ports.front()),
                              ShownText(client.Confirmed()->Identity.Model),
                              ShownText(client.Confirmed()->Identity.Version),
                              request.Command,
                              client.Confirmed()->Held,
                              written};
    // A failure here is only said. The exit code stays that of the write, which a script would
    // otherwise take for failed and repeat.
    if (QString error; !THistory().Append(entry, error))
        Complain(QStringLiteral("the write is done, but not kept for undo: %1").arg(error));
    return exit;
}

int ShowHistory(const TRequest &request, TOutput &output)
{
    QString error;
    const std::vector<THistoryEntry> entries = THistory().Entries(error);
    if (!error.isEmpty())
        return Fail(TExit::BadInput, error);
    QString text;
    for (const THistoryEntry &entry : entries) {
        if (!request.Ports.empty() && entry.Port != PortName(request.Ports.front()))
            continue;
        // With --json each entry is one compact object on its own line, so the output can be read
        // line by line and is not one JSON array.
        text += request.Json
                    ? QString::fromUtf8(QJsonDocument(ToJson(entry, request.ShowKey))
                                            .toJson(QJsonDocument::Compact)) +
                          u'\n'
                    : QStringLiteral("%1  %2  %3 %4  %5: %6\n")
                          .arg(entry.Time.toString(Qt::ISODate), entry.Port, entry.Model,
                               entry.Version, entry.Action, ChangesText(entry));
    }
    if (request.Json && request.ShowKey)
        MakeOwnerOnly(STDOUT_FILENO);
    return Printed(output, text);
}

// The last write on the port put back: only where the module still holds what that write
// left, and with the same verified write; itself kept, so that it can be undone too.
int Undo(TModuleClient &client, TDeferredSignals &deferred, const TRequest &request)
{
    QString error;
    const QString port = PortName(request.Ports.front());
    const std::optional<THistoryEntry> last = THistory().LastOn(port, error);
    if (!error.isEmpty())
        return Fail(TExit::BadInput, error);
    // What the module held when RunCommand confirmed it in this run, to be compared with what the
    // last write left.
    const std::optional<TProfile> held =
        client.Confirmed() ? std::optional(client.Confirmed()->Held) : std::nullopt;
    // The exit code tells two refusals apart: Mismatch where there is a write with something to
    // put back but it may not be done, BadInput where there is no such write.
    if (const QString why = WhyNotUndone(port, last, held); !why.isEmpty())
        return Fail(last && last->Before ? TExit::Mismatch : TExit::BadInput, why);
    // Both dereferences rely on WhyNotUndone having given a reason whenever the last write or its
    // earlier state is missing. Write has finished before Kept is entered, so the history gets
    // only a result that is known.
    return Kept(client, request, Write(client, deferred, *last->Before), *last->Before);
}

// Commands that do not use the one --port module are dealt with first, and the client is made only
// for the others. deferred is null except for write, provision and undo, so only those may
// dereference it.
int RunCommand(const TRequest &request, TOutput &output, TDeferredSignals *deferred)
{
    if (request.Command == "compare")
        return Compare(request, output);
    if (request.Command == "history")
        return ShowHistory(request, output);
    // The number of arguments tells an import from the other forms of journal, which have two; it
    // must be tested before them.
    if (request.Command == "journal" && request.Arguments.size() == 4) {
        QString said;
        const TExit imported =
            ImportJournal(request.Arguments.value(2), request.Arguments.value(3), said);
        return imported == TExit::Success ? Printed(output, said) : Fail(imported, said);
    }
    if (request.Command == "journal")
        return ShowJournal(request, output);
    if (request.Command == "provision")
        return RunProvisioning(request, output, *deferred);
    // Before the plain listing, which would otherwise take the same command and ignore the
    // assignment.
    if (request.Command == "ports" && request.Assign != 0)
        return AssignPort(request.Assign, request.Arguments.value(1), output);
    if (request.Command == "ports")
        return Printed(output, ListPorts(request.Probe, request.Json));
    TModuleClient client(request.Verbose, request.ShowKey);
    if (const TExit opened = client.Open(request.Ports.front()); opened != TExit::Success)
        return Report(client, opened);
    // A new command that changes the module has to be added here, or it would write to a device
    // that has not been confirmed as a module.
    const bool writes = request.Command == "write" || request.Command == "default" ||
                        request.Command == "undo" ||
                        (request.Command == "lbt" && request.Arguments.value(1) == "set");
    if (writes) {
        // Besides refusing a device that does not answer as a module, this is where the state
        // before the write comes from: Kept, default and Undo read it through Confirmed().
        if (const TExit confirmed = client.ConfirmModule(); confirmed != TExit::Success)
            return Report(client, confirmed);
    }
    if (request.Command == "identify")
        return Identify(client, output);
    if (request.Command == "read")
        return Read(client, output, request);
    if (request.Command == "write")
        return Kept(client, request, Write(client, *deferred, *request.Profile), *request.Profile);
    if (request.Command == "default") {
        // What the history will record as written: the default parameters with the LBT flag the
        // module held before, or 0 if that is not known.
        const TProfile factory{GetDefaultParams(),
                               client.Confirmed() ? client.Confirmed()->Held.Lbt : std::uint8_t(0)};
        return Kept(client, request, Report(client, client.RestoreDefaults()), factory);
    }
    if (request.Command == "verify")
        return RunVerify(client, output, request);
    if (request.Command == "undo")
        return Undo(client, *deferred, request);
    // Only lbt is left here, and WellFormed has let through nothing but get, set on and set off;
    // so whatever is not "on" below is "off".
    if (request.Arguments.value(1) == "get")
        return ReadLbt(client, output);
    return Report(client, client.WriteLbt(request.Arguments.value(2) == "on" ? 1 : 0));
}

void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(kDescription);
    parser.addHelpOption();
    parser.addVersionOption();
    // An option with a value name takes a value, the others are plain switches. --count has the
    // default "0", so the text read in CheckNodeRange is a valid number even when the option was
    // not given.
    parser.addOptions({
        {"port",
         "COM1 to COM255 (as the window names ports) or a device path; provision "
         "takes several.",
         "PORT"},
        {"json", "read: one JSON object, the shape that write takes; ports: a JSON array; "
                 "journal: every module one JSON line; provision: its JSON lines on a "
                 "terminal too (elsewhere always)."},
        {"show-key", "read, verify, --verbose: show the encryption key instead of a mask."},
        {"node-id",
         "provision: the first module's NODE ID, in hex; journal: the module whose "
         "record to show.",
         "HEX"},
        {"count", "provision: stop after N verified modules (0, the default: no limit).", "N", "0"},
        {"journal",
         "provision: claim each NODE ID in this journal first (an SQLite file, or "
         "postgresql://[user@]host[:port]/dbname); continue after it.",
         "JOURNAL"},
        {"station", "provision: this station's name in the journal (the host name).", "NAME"},
        {"csv", "journal: every module one line, as CSV."},
        {"new-batch", "provision: start a new batch in the journal with another profile."},
        {"rewrite-elsewhere",
         "provision: write modules that hold the profile with a NODE ID this journal never "
         "gave (provisioned elsewhere); they are left as they are by default."},
        {"probe", "ports: send each port that opens one identify."},
        {"assign", "ports: give DEVICE this number, kept for it from then on.", "COM<n>"},
        {"verbose", "Show each request and reply, in hex, on standard error."},
    });
    // Only for the help text: the parser does not enforce positional arguments, WellFormed does.
    parser.addPositionalArgument(
        "command", "identify, read, write, verify, default, lbt, ports, provision or journal.");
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
    // parse and not process, which would end the program by itself on a bad option. This way the
    // exit code is BadInput, but --help and --version have to be handled here.
    if (!parser.parse(QCoreApplication::arguments()))
        return Fail(TExit::BadInput, parser.errorText() + " See --help.");
    // showHelp and showVersion end the process and do not return. They come before Check, so that
    // --help works without a valid command.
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
    request.Probe = parser.isSet("probe");
    // The last point at which a bad command line can stop the run; from here on the request is
    // taken as checked.
    if (const QString error = Check(parser, request); !error.isEmpty())
        return Fail(TExit::BadInput, error);

    if (request.Verbose && request.ShowKey)
        MakeOwnerOnly(STDERR_FILENO); // before the first request shows a key
    // Held before the link's thread starts, so that it inherits the block.
    std::unique_ptr<TDeferredSignals> deferred;
    // Only these three get the handlers; for the others a signal keeps the action it had when the
    // process started.
    if (request.Command == "write" || request.Command == "provision" || request.Command == "undo")
        deferred = std::make_unique<TDeferredSignals>();
    // deferred stays owned here and so lives until the command has returned; the pointer passed is
    // null for every other command.
    return RunCommand(request, output, deferred.get());
}
