// Quorvane Station: the production line's window, a tile per adapter.

#include "Accessibility.h"
#include "PortRecord.h"
#include "SignalClose.h"
#include "TfrmStation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

#include <cstdio>

namespace {

constexpr char kAbout[] =
    "Provisions radio modules on every serial adapter at once, as quorvane-cli provision\n"
    "does, in a window: a tile per adapter says what to do with its module. Each NODE ID is\n"
    "claimed in the journal (an SQLite file, or a PostgreSQL database shared by several\n"
    "stations) before its module is written. Given a profile and a journal, the set-up is\n"
    "filled in and only Start remains.";

// What the command line came to. An Exit of 0 or more ends the program with that status; -1 lets
// main open the window. Start stands apart from Arguments because main acts on it, not the
// window's constructor.
struct TParsed {
    quorvane::station::TStationArguments Arguments;
    int Exit = -1; // answered without a window: --help, --version, a usage error
    bool Start = false;
};

// The parser's text, named as the program is: without an application object it does not
// know its own name.
QString HelpText(const QCommandLineParser &parser)
{
    return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                     QStringLiteral("quorvane-station"));
}

// Turns the raw arguments into set-up values or an exit status, printing whatever the user is to
// read. The checks run in order and the first that applies decides: a usage error wins over
// --help, --help over --version, and both over a bad --port, so "--help --port COM99" prints the
// help and gives 0.
TParsed Parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kAbout));
    parser.addPositionalArgument(QStringLiteral("PROFILE"),
                                 QStringLiteral("The profile to write, a JSON file."),
                                 QStringLiteral("[PROFILE]"));
    parser.addOptions({
        {QStringLiteral("journal"),
         QStringLiteral("The journal: an SQLite file or a "
                        "postgresql:// address."),
         QStringLiteral("JOURNAL")},
        {QStringLiteral("station"), QStringLiteral("The station's name (the host name)."),
         QStringLiteral("NAME")},
        {QStringLiteral("node-id"), QStringLiteral("The first NODE ID of a new journal, hex."),
         QStringLiteral("HEX")},
        {QStringLiteral("port"), QStringLiteral("Only these ports, COM1 to COM30 (repeat it)."),
         QStringLiteral("COMn")},
        {QStringLiteral("labels"),
         QStringLiteral("Save each verified module's label as a "
                        "PDF in this folder (made when missing)."),
         QStringLiteral("DIR")},
        {QStringLiteral("start"), QStringLiteral("Start at once, as the Start button does.")},
        {QStringLiteral("rewrite-elsewhere"),
         QStringLiteral("Write modules that hold the profile with a NODE ID this journal never "
                        "gave (they are left as they are by default).")},
    });
    // Kept because parse(), unlike process(), does not act on these two by itself: it neither
    // prints nor exits, which leaves the status to the caller.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    TParsed parsed;
    // A second profile is no error to the parser, so its errorText is empty then and the message
    // is supplied here.
    if (!parser.parse(arguments) || parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "quorvane-station: %s\n%s",
                     qPrintable(parser.errorText().isEmpty()
                                    ? QStringLiteral("give one profile at most")
                                    : parser.errorText()),
                     qPrintable(HelpText(parser)));
        parsed.Exit = 2;
        return parsed;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(HelpText(parser)), stdout);
        parsed.Exit = 0;
        return parsed;
    }
    if (parser.isSet(version)) {
        std::printf("quorvane-station %s\n", QUORVANE_VERSION);
        parsed.Exit = 0;
        return parsed;
    }
    // Matched by position, and nearly all are strings, so two swapped values would still compile.
    // An argument or option not given arrives as an empty string, or as an empty list for the
    // ports.
    parsed.Arguments = {
        parser.positionalArguments().value(0),   parser.value(QStringLiteral("journal")),
        parser.value(QStringLiteral("station")), parser.value(QStringLiteral("node-id")),
        parser.values(QStringLiteral("port")),   parser.value(QStringLiteral("labels"))};
    // Each as the tiles name it (COM3, whatever the case), or refused: a
    // --port that names no tile would leave every socket out without a word.
    for (QString &port : parsed.Arguments.Ports) {
        // The number is tested for presence before its value is read. The limit comes from the
        // constant, while the help text above spells out COM30: a change to one needs the other
        // changed as well.
        const std::optional<int> number = quorvane::ComNumber(port);
        if (!number || *number > quorvane::kLastListedPort) {
            std::fprintf(stderr, "quorvane-station: --port \"%s\": give COM1 to COM%d\n",
                         qPrintable(port), quorvane::kLastListedPort);
            parsed.Exit = 2;
            return parsed;
        }
        // Written back through the reference, so Arguments holds the uniform name. A port given
        // twice stays in the list twice.
        port = QStringLiteral("COM%1").arg(*number);
    }
    parsed.Start = parser.isSet(QStringLiteral("start"));
    parsed.Arguments.RewriteElsewhere = parser.isSet(QStringLiteral("rewrite-elsewhere"));
    return parsed;
}

} // namespace

int main(int argc, char *argv[])
{
    // Collected by hand, since QCoreApplication::arguments() needs the application object, which
    // does not exist yet.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Answered before the application object: it needs a display.
    const TParsed parsed = Parse(arguments);
    // Tests for 0 as well as for errors: --help and --version succeed with 0 and must still end
    // here.
    if (parsed.Exit >= 0)
        return parsed.Exit;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane-station"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Station"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quorvane-station"));
    // Done before the window is built, so that it is in place when the first widgets are made.
    quorvane::InstallAccessibleInterfaces();
    quorvane::station::TfrmStation window(parsed.Arguments);
    // Declared after the window it refers to. Locals are destroyed in reverse order, so this goes
    // first, then the window, then the application, which has to outlive its widgets.
    const quorvane::station::TSignalClose closer(window);
    window.ShowOnScreen();
    // Queued rather than called, so Start runs from the event loop once exec() has begun, with the
    // window already shown. Naming the window as context drops the call if the window is gone by
    // then.
    if (parsed.Start)
        QTimer::singleShot(0, &window, &quorvane::station::TfrmStation::StartClick);
    // Blocks until the application quits. A signal noted meanwhile takes precedence over this
    // value: SIGTERM, 15, gives 143 and SIGINT, 2, gives 130.
    const int exit = QApplication::exec();
    // As a shell reports a process a signal ended, once the modules in hand were finished.
    return closer.Received() != 0 ? 128 + closer.Received() : exit;
}
