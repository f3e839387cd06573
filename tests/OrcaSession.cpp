/*
 * Builds the private desktop step by step, each program started with an environment computed from
 * what the earlier steps found out. The X server yields the display, the bus yields its address,
 * and Orca, started last, needs both. Everything heard is read back from a single debug file in
 * the temporary folder, which is parsed afresh at each call, so waiting for speech means polling
 * that file. Keys and window titles go through short-lived xdotool processes run in the same
 * environment.
 */
#include "OrcaSession.h"

#include "XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr int kOrcaStartMs = 90'000; // a first start compiles its Python on a loaded machine

} // namespace

TOrcaSession::~TOrcaSession()
{
    // The last started first: Orca before its bus, the bus before the X server.
    for (auto process = FProcesses.rbegin(); process != FProcesses.rend(); ++process) {
        (*process)->terminate();
        // False also for a process that had already ended, where the kill does nothing. Waiting
        // matters: the temporary folder is these programs' home and is removed after this body.
        // With all four running, the worst case is 4 x (5 + 5) = 40 s.
        if (!(*process)->waitForFinished(5000)) {
            (*process)->kill();
            (*process)->waitForFinished(5000);
        }
    }
}

// The environment is fixed at this moment, so a program needing the display or the bus must be
// launched after that value is set. FProcesses owns the process; the returned pointer survives
// later launches because the vector moves only the unique_ptrs.
QProcess *TOrcaSession::Launch(const QString &program, const QStringList &arguments)
{
    auto &process = FProcesses.emplace_back(std::make_unique<QProcess>());
    process->setProcessEnvironment(Environment());
    process->start(program, arguments);
    return process.get();
}

QString TOrcaSession::Start(const QString &screen)
{
    for (const char *program : {"Xvfb", "dbus-daemon", "openbox", "xdotool", "orca"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(program);
    }
    if (!FFolder.isValid())
        return QStringLiteral("no temporary folder");
    QDir folder(FFolder.path());
    folder.mkpath("home/.config/speech-dispatcher");
    folder.mkpath("xdg");
    // Owner-only access, as the XDG specification demands of a runtime directory.
    QFile::setPermissions(folder.filePath("xdg"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Speech without a sound card; the dispatcher goes when Orca does.
    QFile speechd(folder.filePath("home/.config/speech-dispatcher/speechd.conf"));
    if (!speechd.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the speech settings");
    speechd.write("AudioOutputMethod \"alsa\"\nAudioALSADevice \"null\"\nTimeout 5\n"
                  "DefaultModule espeak-ng\nAddModule \"espeak-ng\" \"sd_espeak-ng\" "
                  "\"/etc/speech-dispatcher/modules/espeak-ng.conf\"\n");
    // Closing flushes the settings to disk before any program can look for them.
    speechd.close();

    // A braced list is evaluated left to right, so the display is known when the bus is launched.
    // Both calls have run before the first reason is examined.
    for (const QString &reason : {StartXvfb(screen), StartSessionBus()}) {
        if (!reason.isEmpty())
            return reason;
    }
    Launch("openbox", {});
    return StartOrca();
}

// Launch is not used here, so Xvfb inherits the test's own environment. A printed "99" becomes
// ":99" in FDisplay.
QString TOrcaSession::StartXvfb(const QString &screen)
{
    auto &xvfb = FProcesses.emplace_back(std::make_unique<QProcess>());
    FDisplay = ::StartXvfb(*xvfb, screen);
    return FDisplay.isEmpty() ? QStringLiteral("Xvfb did not start") : QString();
}

QString TOrcaSession::StartSessionBus()
{
    // Without forking, the bus stays our child and the destructor can end it; its address arrives
    // as the first line of standard output.
    QProcess *bus = Launch("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    FBusAddress = FirstLine(*bus, 20'000);
    return FBusAddress.isEmpty() ? QStringLiteral("no session bus started") : QString();
}

// Orca writes its debug file in large blocks; a copy of its start script writes it line by
// line, and does not end or refuse for other Orcas of the same user on a shared machine.
QString TOrcaSession::StartOrca()
{
    QFile original(QStandardPaths::findExecutable("orca"));
    if (!original.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read Orca's start script");
    QString script = QString::fromUtf8(original.readAll());
    const QString unbuffered = QStringLiteral("open(args.debug_file, 'w')");
    if (!script.contains(unbuffered))
        return QStringLiteral("this Orca's start script opens its debug file another way");
    script.replace(unbuffered, QStringLiteral("open(args.debug_file, 'w', buffering=1)"));
    script.replace(QStringLiteral("orcas = [int(p) for p in pids.split()]"),
                   QStringLiteral("orcas = []"));
    QFile copy(QDir(FFolder.path()).filePath("orca"));
    if (!copy.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write Orca's start script");
    copy.write(script.toUtf8());
    copy.close();

    // Run through the interpreter, since the copy is written without execute permission.
    Launch("/usr/bin/python3",
           {copy.fileName(), "--debug-file", QDir(FFolder.path()).filePath("orca.txt")});
    // Matches a whole trimmed utterance, not a part of one.
    if (!QTest::qWaitFor([this] { return Spoken().contains("Screen reader on."); }, kOrcaStartMs))
        return QStringLiteral("Orca did not say \"Screen reader on.\" within %1 s")
            .arg(kOrcaStartMs / 1000);
    return {};
}

QProcessEnvironment TOrcaSession::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inherited values would lead programs to the user's own desktop, settings or speech server.
    // With XDG_CONFIG_HOME gone, the default is .config under HOME, where Start wrote the speech
    // settings.
    for (const char *name : {"AT_SPI_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_DATA_HOME", "SPEECHD_ADDRESS", "QT_ACCESSIBILITY"})
        environment.remove(QString::fromLatin1(name));
    const QDir folder(FFolder.path());
    environment.insert("HOME", folder.filePath("home"));
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("xdg"));
    environment.insert("LANG", "C.UTF-8");
    environment.insert("DISPLAY", FDisplay);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", FBusAddress);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return environment;
}

// Starts from the top of the file each time, so a line caught half written is picked up by a later
// call. Empty while the file does not exist. Trimming turns "tab " into "tab".
QStringList TOrcaSession::Spoken() const
{
    QFile debug(QDir(FFolder.path()).filePath("orca.txt"));
    if (!debug.open(QIODevice::ReadOnly))
        return {};
    // SPEECH OUTPUT: 'Device Found!'{'established': False}, or 'Mesh'[ before a voice.
    static const QRegularExpression utterance(QStringLiteral("SPEECH OUTPUT: '(.*)'\\s*[{\\[]"));
    QStringList spoken;
    while (!debug.atEnd()) {
        const QString line = QString::fromUtf8(debug.readLine());
        if (const auto match = utterance.match(line); match.hasMatch())
            spoken.append(match.captured(1).trimmed());
    }
    return spoken;
}

bool TOrcaSession::WaitForFragments(qsizetype from, const QStringList &fragments,
                                    int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            // `from` is a count taken from Spoken() before the action: 3 skips the first three
            // utterances. Joined by spaces, "Mesh" and "button" also satisfy the fragment "Mesh
            // button"; the order of fragments is not checked.
            const QString heard = Spoken().mid(from).join(' ');
            for (const QString &fragment : fragments) {
                if (!heard.contains(fragment))
                    return false;
            }
            return true;
        },
        timeoutMs);
}

void TOrcaSession::KeepTranscript() const
{
    const QString path = qEnvironmentVariable("QUORVANE_ORCA_TRANSCRIPT");
    QFile transcript(path);
    if (!path.isEmpty() && transcript.open(QIODevice::WriteOnly | QIODevice::Truncate))
        transcript.write(Spoken().join('\n').toUtf8() + '\n');
    // Orca's own debug file beside it, for why it said what it said.
    if (!path.isEmpty()) {
        // QFile::copy refuses to overwrite, so an earlier copy has to go first.
        QFile::remove(path + ".orca-debug");
        QFile::copy(QDir(FFolder.path()).filePath("orca.txt"), path + ".orca-debug");
    }
}

bool TOrcaSession::WaitForActiveWindow(const QString &title, int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            QProcess xdotool;
            xdotool.setProcessEnvironment(Environment());
            // The first command hands its window to the second. With no active window the output
            // is empty and the poll goes on.
            xdotool.start("xdotool", {"getactivewindow", "getwindowname"});
            xdotool.waitForFinished(10'000);
            return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed() == title;
        },
        timeoutMs);
}

void TOrcaSession::TypeText(const QString &text) const
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(Environment());
    // The "--" lets text begin with a dash. At 10 ms a key, 3000 characters fill the 30 s allowed
    // below, after which the QProcess destructor kills xdotool.
    xdotool.start("xdotool", {"type", "--delay", "10", "--", text});
    xdotool.waitForFinished(30'000);
}

// `key` is in xdotool's notation, such as "Tab" or "ctrl+s"; modifiers held at that moment are
// lifted for the press. Returning means the key was sent, not that Orca has spoken.
void TOrcaSession::PressKey(const QString &key) const
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(Environment());
    xdotool.start("xdotool", {"key", "--clearmodifiers", key});
    xdotool.waitForFinished(10'000);
}
