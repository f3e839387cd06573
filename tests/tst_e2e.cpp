// The real program under Xvfb: with a simulated module as COM1, press OPEN and check that
// the module was identified, read and then polled; then SET's message window as the X
// server sees it: its title, and the keys that close it or not. And a USB adapter as a user
// plugs it in, found without any setting, under the same COM number in another socket.

#include "Machine.h"
#include "SimFixture.h"
#include "WindowPing.h"
#include "XServer.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include <unistd.h>

using namespace quorvane;

namespace {

// Where OPEN and the lamp sit in the window: their panel's place plus their own, to their
// middle.
constexpr int kOpenX = 488 + 8 + 57 / 2;
constexpr int kOpenY = 16 + 40 + 25 / 2;
constexpr int kLampX = 488 + 73 + 16 / 2;
constexpr int kLampY = 16 + 44 + 17 / 2;
constexpr int kSetX = 496 + 89 / 2;
constexpr int kSetY = 320 + 33 / 2;
constexpr int kPortListX = 488 + 8 + 73 / 2;
constexpr int kPortListY = 16 + 8 + 24 / 2;

QString Run(const QString &program, const QStringList &arguments, const QString &display)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(15000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

quint32 BigEndian(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

// A window as the X server shows it, from its dump (xwd): 32 bits a pixel.
QImage WindowImage(const QString &window, const QString &display)
{
    QProcess xwd;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    xwd.setProcessEnvironment(environment);
    xwd.start("xwd", {"-silent", "-id", window});
    xwd.waitForFinished(10000);
    const QByteArray dump = xwd.readAllStandardOutput();
    if (dump.size() < 100 || BigEndian(dump, 44) != 32)
        return {};
    const int width = int(BigEndian(dump, 16));
    const int height = int(BigEndian(dump, 20));
    const int line = int(BigEndian(dump, 48));
    const int pixels = int(BigEndian(dump, 0) + BigEndian(dump, 76) * 12); // header, colours
    if (pixels + qint64(height) * line > dump.size())
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    const bool littleEndian = BigEndian(dump, 28) == 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const char *at = dump.constData() + pixels + y * line + x * 4;
            const quint32 pixel = littleEndian ? qFromLittleEndian<quint32>(at)
                                               : BigEndian(dump, int(at - dump.constData()));
            image.setPixel(x, y, 0xFF000000 | (pixel & 0x00FFFFFF));
        }
    }
    return image;
}

// The colour of one pixel of a window; invalid where there is none.
QColor PixelOf(const QString &window, const QString &display, int x, int y)
{
    const QImage image = WindowImage(window, display);
    return image.valid(x, y) ? image.pixelColor(x, y) : QColor();
}

// The longest run of black pixels on one row: a focus ring's edge, where one is in sight.
int LongestBlackRow(const QImage &image)
{
    int longest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = image.pixel(x, y) == 0xFF000000 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// Where a window's own area is on the screen, as the X server has it.
QRect ClientArea(const QString &window, const QString &display)
{
    QRect area;
    for (const QString &line :
         Run("xdotool", {"getwindowgeometry", "--shell", window}, display).split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X="))
            area.moveLeft(value.toInt());
        else if (line.startsWith("Y="))
            area.moveTop(value.toInt());
        else if (line.startsWith("WIDTH="))
            area.setWidth(value.toInt());
        else if (line.startsWith("HEIGHT="))
            area.setHeight(value.toInt());
    }
    return area;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void openFindsReadsAndPollsTheModule();
    void windowFitsTheScreenAtALargeScale();
    void hiddenLbtButtonsBringTheirPanelIntoView();
    void aUsbAdapterKeepsItsNumberInAnotherSocket();
    void anAdapterPluggedInWhileOpenIsReachedWithoutAWait();
    void theWindowAndTenProgramsAgreeOnEveryNumber();
    void openOnAFourPortAdapterWhileTheRecordIsLocked();

private:
    // Starts the real program on this X server, through `wrapper` where one is given; its
    // main window once mapped, or empty. A variable given empty is removed.
    // The window on `machine`, its record of COM numbers in `state` locked by `held` as
    // another program holds it; empty where either failed.
    QString StartWhileRecordLocked(QProcess &quorvane, const TMachine &machine,
                                   const QString &state, QLockFile &held);
    QString StartQuorvane(QProcess &quorvane, const QList<std::pair<QString, QString>> &variables,
                          const QStringList &wrapper = {});

    QProcess FXvfb;
    QString FDisplay;
};

void TestEndToEnd::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        QStandardPaths::findExecutable("xwd").isEmpty())
        QSKIP("Xvfb, xdotool or xwd is not installed: no X server can start here");
    FDisplay = StartXvfb(FXvfb, QStringLiteral("1366x768x24"));
    if (FDisplay.isEmpty())
        QSKIP("no X server could be started");
}

void TestEndToEnd::cleanupTestCase()
{
    FXvfb.terminate();
    FXvfb.waitForFinished(5000);
}

QString TestEndToEnd::StartQuorvane(QProcess &quorvane,
                                    const QList<std::pair<QString, QString>> &variables,
                                    const QStringList &wrapper)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", FDisplay);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    for (const auto &[name, value] : variables) {
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    quorvane.setProcessEnvironment(environment);
    const QStringList command = wrapper + QStringList{QStringLiteral(QUORVANE_BINARY)};
    quorvane.start(command.front(), command.mid(1));
    if (!quorvane.waitForStarted(5000))
        return {};
    return Run("xdotool", {"search", "--sync", "--onlyvisible", "--class", "quorvane"}, FDisplay)
        .section('\n', 0, 0);
}

QString TestEndToEnd::StartWhileRecordLocked(QProcess &quorvane, const TMachine &machine,
                                             const QString &state, QLockFile &held)
{
    if (!QDir(state).mkpath("quorvane") || !held.tryLock(0))
        return {};
    return StartQuorvane(quorvane, {{"QUORVANE_PORT_DIR", {}}, {"XDG_STATE_HOME", state}},
                         OnMachine(machine.Root()));
}

void TestEndToEnd::openFindsReadsAndPollsTheModule()
{
    TSimFixture ports;
    auto &module = ports.Start(1);
    module.SetIdentity("QRF868", "V4.2");

    QProcess quorvane;
    const QString window = StartQuorvane(quorvane, {{"QUORVANE_PORT_DIR", ports.Folder()}});
    QVERIFY2(!window.isEmpty(), "the main window was mapped");
    // Grey while closed, once the window has painted itself.
    QTRY_COMPARE_WITH_TIMEOUT(PixelOf(window, FDisplay, kLampX, kLampY), QColor(128, 128, 128),
                              5000);
    Run("xdotool",
        {"mousemove", "--window", window, QString::number(kOpenX), QString::number(kOpenY), "click",
         "1"},
        FDisplay);

    QVERIFY2(module.WaitForRequests(6, std::chrono::seconds(8)), "OPEN, READ and one poll");
    QList<QByteArray> codes;
    for (const auto &request : module.Requests())
        codes.append(ToQByteArray(request.Bytes).toHex(' '));
    const QList<QByteArray> expected{"aa fa aa", "aa fa 01", "aa fa 05",
                                     "aa fa 05", "aa fa 05", "aa fa aa"};
    QCOMPARE(codes.mid(0, 6), expected);
    QCOMPARE(PixelOf(window, FDisplay, kLampX, kLampY), QColor(0, 128, 0)); // the lamp is green
    QCOMPARE(Run("xdotool", {"getwindowname", window}, FDisplay), QString("Quorvane"));

    // SET's message window is titled with exactly the model field, nothing appended; Escape
    // leaves it open, Enter presses its OK.
    // A click while a poll is under way is ignored, as designed: click until it shows.
    const auto findMessage = [&] {
        return Run("xdotool", {"search", "--onlyvisible", "--name", "^QRF868"}, FDisplay)
            .section('\n', 0, 0);
    };
    QString message;
    for (int attempt = 0; attempt < 10 && message.isEmpty(); ++attempt) {
        Run("xdotool",
            {"mousemove", "--window", window, QString::number(kSetX), QString::number(kSetY),
             "click", "1"},
            FDisplay);
        (void)QTest::qWaitFor([&] { return !(message = findMessage()).isEmpty(); }, 1500);
    }
    QVERIFY2(!message.isEmpty(), "the message window was mapped");
    QCOMPARE(Run("xdotool", {"getwindowname", message}, FDisplay), QString("QRF868"));
    // Centred over the main window, as the X server places the two.
    const QPoint offset =
        ClientArea(message, FDisplay).center() - ClientArea(window, FDisplay).center();
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    Run("xdotool", {"windowfocus", "--sync", message, "key", "Escape"}, FDisplay);
    QTest::qWait(300); // nothing to wait for: Escape must change nothing
    QVERIFY(!Run("xdotool", {"search", "--onlyvisible", "--name", "^QRF868$"}, FDisplay).isEmpty());
    Run("xdotool", {"windowfocus", "--sync", message, "key", "Return"}, FDisplay);
    QTRY_VERIFY_WITH_TIMEOUT(
        Run("xdotool", {"search", "--onlyvisible", "--name", "^QRF868$"}, FDisplay).isEmpty(),
        5000);

    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
}

// At 150 % the designed window is taller than this laptop's 1366x768 screen: it shrinks to
// fit, nothing of it above or below the screen, and its content scrolls; the status line and
// the lamp, where every outcome shows, stay at its bottom, in sight.
void TestEndToEnd::windowFitsTheScreenAtALargeScale()
{
    QProcess quorvane;
    const QString window = StartQuorvane(quorvane, {{"QT_SCALE_FACTOR", "1.5"}});
    QVERIFY2(!window.isEmpty(), "the main window was mapped");
    const QRect area = ClientArea(window, FDisplay);
    QVERIFY2(QRect(0, 0, 1366, 768).contains(area), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(area.x())
                                                                   .arg(area.y())
                                                                   .arg(area.width())
                                                                   .arg(area.height())));
    QVERIFY(area.height() < 633 * 3 / 2);
    // 8 and 33 pixels at 150 %: the status line's margin and height; the lamp is 16 wide.
    const int statusY = area.height() - (8 + 33 / 2) * 3 / 2;
    QCOMPARE(PixelOf(window, FDisplay, 20 * 3 / 2, statusY), QColor(0, 128, 255));
    QCOMPARE(PixelOf(window, FDisplay, area.width() - (8 + 8 + 8) * 3 / 2, statusY),
             QColor(128, 128, 128));
    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
}

// At 200 % on a 1366×768 screen the window scrolls. LBT SET and READ sit out of sight below
// their panel, as designed: when one takes the focus the ringed panel comes into view, not
// the empty place where the button itself is.
void TestEndToEnd::hiddenLbtButtonsBringTheirPanelIntoView()
{
    TSimFixture ports;
    auto &module = ports.Start(1);
    QProcess quorvane;
    const QString window =
        StartQuorvane(quorvane, {{"QUORVANE_PORT_DIR", ports.Folder()}, {"QT_SCALE_FACTOR", "2"}});
    QVERIFY2(!window.isEmpty(), "the main window was mapped");
    Run("xdotool", {"windowfocus", "--sync", window, "key", "Tab", "space"}, FDisplay);
    // Keys typed while OPEN runs are dropped: wait for it to end, as its first poll shows.
    QVERIFY2(module.WaitForRequests(6, std::chrono::seconds(8)), "OPEN, its reads and a poll");
    constexpr int kRingEdge = 177 * 2 - 8; // the LBT panel's width at 200 %, less its corners
    // Back from CLOSE: Version, Model, LBT READ; then LBT SET.
    for (const int stops : {3, 1}) {
        Run("xdotool",
            QStringList{"windowfocus", "--sync", window, "key"} + QStringList(stops, "shift+Tab"),
            FDisplay);
        QTRY_VERIFY_WITH_TIMEOUT(LongestBlackRow(WindowImage(window, FDisplay)) >= kRingEdge, 5000);
    }
    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
}

// As a user meets it: no port folder, no setting; the adapter is what udev names under
// /dev/serial. The test's own /dev (in a mount namespace) holds those names, linked to
// simulated modules; a name removed is the adapter unplugged.
void TestEndToEnd::aUsbAdapterKeepsItsNumberInAnotherSocket()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the program a /dev of its own");
    QTemporaryDir work;
    const QString dev = work.filePath("dev");
    QVERIFY(QDir(dev).mkpath("serial/by-id") && QDir(dev).mkpath("serial/by-path"));
    const QString byId =
        dev + "/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0";
    QString byPath;
    const auto plugIn = [&](const sim::TSimulatedModule &module, const QString &socket) {
        byPath = dev + "/serial/by-path/pci-0000:00:14.0-usb-0:" + socket + ":1.0-port0";
        return QFile::link(QString::fromStdString(module.DevicePath()), byId) &&
               QFile::link(QString::fromStdString(module.DevicePath()), byPath);
    };
    const QStringList inItsOwnDev = OnMachine(work.path());
    const QList<std::pair<QString, QString>> asAUser{{"QUORVANE_PORT_DIR", {}},
                                                     {"XDG_STATE_HOME", work.filePath("state")}};

    auto first = std::make_unique<sim::TSimulatedModule>();
    first->SetIdentity("QRF433", "V1.0");
    first->Start(work.path().toStdString(), 1);
    QVERIFY(plugIn(*first, "1"));
    QProcess quorvane;
    const QString window = StartQuorvane(quorvane, asAUser, inItsOwnDev);
    QVERIFY2(!window.isEmpty(), "the main window was mapped");
    // The window starts on COM1, on the port list: COM3 is two entries down, OPEN one Tab on.
    Run("xdotool", {"windowfocus", "--sync", window, "key", "Down", "Down", "Tab", "space"},
        FDisplay);
    // OPEN's identify, READ and LBT READ, then the first poll: unplugged only then, so that
    // no operation of OPEN's ends in a message window.
    QVERIFY2(first->WaitForRequests(6, std::chrono::seconds(8)),
             "identified, read, polled as COM3");
    QCOMPARE(ToQByteArray(first->Requests()[1].Bytes).toHex(' '), QByteArray("aa fa 01"));

    // Unplugged: the poll finds it gone and closes the port.
    QVERIFY(QFile::remove(byId) && QFile::remove(byPath));
    first.reset();
    QTRY_COMPARE_WITH_TIMEOUT(PixelOf(window, FDisplay, kLampX, kLampY), QColor(128, 128, 128),
                              10000);
    // Back in another socket, as another node: COM3, still selected, reaches it.
    auto second = std::make_unique<sim::TSimulatedModule>();
    second->SetIdentity("QRF868", "V4.2");
    second->Start(work.path().toStdString(), 2);
    QVERIFY(plugIn(*second, "4"));
    Run("xdotool",
        {"mousemove", "--window", window, QString::number(kOpenX), QString::number(kOpenY), "click",
         "1"},
        FDisplay);
    QVERIFY2(second->WaitForRequests(2, std::chrono::seconds(8)), "found again as COM3");
    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
    // The answer to what the window asked last may still be on its way: the command line's
    // identify would follow it without a pause and be dropped with it, as a late answer. A
    // user's next command comes a moment later, on a quiet line.
    QTRY_VERIFY_WITH_TIMEOUT(
        sim::Clock::now() - second->LastByteSent() > std::chrono::milliseconds(500), 10000);

    // The command line's COM3 is the same adapter.
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVANE_PORT_DIR");
    environment.insert("XDG_STATE_HOME", work.filePath("state"));
    cli.setProcessEnvironment(environment);
    cli.start(inItsOwnDev.front(),
              inItsOwnDev.mid(1) + QStringList{QUORVANE_CLI, "--port", "COM3", "identify"});
    QVERIFY(cli.waitForFinished(15000));
    const QByteArray said = cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == 0, said.constData());
    QCOMPARE(cli.readAllStandardOutput(), QByteArray("Model    QRF868\nVersion  V4.2\n"));
}

// A user's PC with no adapter yet; the window is open. Another program holds the record of
// COM numbers locked while an adapter is plugged in and the user hovers the port list, opens
// it and moves in it: the window answers every question within half a second throughout.
// Once the lock is free, COM3 reaches the adapter, with no restart.
void TestEndToEnd::anAdapterPluggedInWhileOpenIsReachedWithoutAWait()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the program a machine of its own");
    TWindowPing ping(FDisplay);
    QVERIFY(ping.Ready());
    TMachine machine;
    QVERIFY(machine.Plug({}));
    QTemporaryDir state;
    QLockFile held(state.filePath("quorvane/ports.lock"));
    QProcess quorvane;
    const QString window = StartWhileRecordLocked(quorvane, machine, state.path(), held);
    QVERIFY2(!window.isEmpty(), "the record locked and the main window mapped");

    sim::TSimulatedModule module;
    module.SetIdentity("QRF433", "V1.0");
    module.Start(state.path().toStdString(), 1);
    const QString pty = QString::fromStdString(module.DevicePath());
    QVERIFY(machine.Add("ttyUSB0 0403:6001 A50285BI 00 1-1 " + pty));
    // The node as the kernel makes it, in the window's own /dev.
    QCOMPARE(QProcess::execute("nsenter", {"-t", QString::number(quorvane.processId()), "-m",
                                           "mount", "--bind", pty, "/dev/ttyUSB0"}),
             0);

    qint64 longest = 0;
    const QList<QStringList> actions{
        {"windowfocus", "--sync", window},
        {"mousemove", "--window", window, QString::number(kPortListX), QString::number(kPortListY)},
        {"key", "alt+Down"},
        {"key", "Down"},
        {"key", "Up"},
        {"key", "Escape"}};
    for (const QStringList &action : actions) {
        Run("xdotool", action, FDisplay);
        // A second of questions after each: the hover's tooltip, the list's look-up.
        for (int question = 0; question < 10; ++question) {
            const qint64 answered = ping.Ask(window, 5000);
            QVERIFY2(answered >= 0, qPrintable("no answer after " + action.join(u' ')));
            longest = std::max(longest, answered);
            QTest::qWait(100);
        }
    }
    QVERIFY2(longest < 500,
             qPrintable(QStringLiteral("the window answered after %1 ms").arg(longest)));

    held.unlock();
    // COM1 still chosen: COM3 is two entries down, OPEN one Tab on.
    Run("xdotool", {"key", "Down", "Down", "Tab", "space"}, FDisplay);
    QVERIFY2(module.WaitForRequests(2, std::chrono::seconds(10)), "found as COM3");
    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
}

// Ten `quorvane-cli ports` and the window start at once on a PC with two adapters nobody
// numbered yet, each round in the other order of nodes: every program gives each adapter
// the same number, and the window's COM3 is the module the programs call COM3.
void TestEndToEnd::theWindowAndTenProgramsAgreeOnEveryNumber()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the programs a machine of their own");
    static const QRegularExpression listed("^(COM\\d+) +/dev/(ttyUSB\\d)",
                                           QRegularExpression::MultilineOption);
    for (int round = 0; round < 2; ++round) {
        TMachine machine;
        QTemporaryDir state;
        sim::TSimulatedModule first;
        sim::TSimulatedModule second;
        first.Start(state.path().toStdString(), 1);
        second.Start(state.path().toStdString(), 2);
        const QString firstPty = QString::fromStdString(first.DevicePath());
        const QString secondPty = QString::fromStdString(second.DevicePath());
        QVERIFY(machine.Plug(
            {QStringLiteral("ttyUSB%1 0403:6001 A50285BI 00 1-1 ").arg(round) + firstPty,
             QStringLiteral("ttyUSB%1 10c4:ea60 0001 00 1-2 ").arg(1 - round) + secondPty}));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QUORVANE_PORT_DIR");
        environment.insert("XDG_STATE_HOME", state.path());
        const QStringList cli = OnMachine(machine.Root()) + QStringList{QUORVANE_CLI, "ports"};
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < 10; ++i) {
            programs.push_back(std::make_unique<QProcess>());
            programs.back()->setProcessEnvironment(environment);
            programs.back()->start(cli.first(), cli.mid(1));
        }
        QProcess quorvane;
        const QString window =
            StartQuorvane(quorvane, {{"QUORVANE_PORT_DIR", {}}, {"XDG_STATE_HOME", state.path()}},
                          OnMachine(machine.Root()));
        QVERIFY2(!window.isEmpty(), "the main window was mapped");

        std::map<QString, QString> numberOf; // node → its number, as every program says
        for (auto &program : programs) {
            QVERIFY(program->waitForFinished(30000));
            const QString out = QString::fromUtf8(program->readAllStandardOutput());
            int numbered = 0;
            for (auto line = listed.globalMatch(out); line.hasNext(); ++numbered) {
                const auto match = line.next();
                const auto [known, fresh] = numberOf.emplace(match.captured(2), match.captured(1));
                QVERIFY2(fresh || known->second == match.captured(1), qPrintable(out));
            }
            QVERIFY2(numbered == 2, qPrintable(out));
        }
        QCOMPARE(numberOf.size(), std::size_t(2));
        QVERIFY(numberOf.begin()->second != numberOf.rbegin()->second);
        const bool firstIsCom3 = numberOf[QStringLiteral("ttyUSB%1").arg(round)] == "COM3";
        // The window's COM3: two entries down from COM1, OPEN one Tab on.
        Run("xdotool", {"windowfocus", "--sync", window, "key", "Down", "Down", "Tab", "space"},
            FDisplay);
        sim::TSimulatedModule &com3 = firstIsCom3 ? first : second;
        QVERIFY2(com3.WaitForRequests(1, std::chrono::seconds(10)), "the window's COM3 answered");
        QCOMPARE((firstIsCom3 ? second : first).Requests().size(), std::size_t(0));
        quorvane.terminate();
        QVERIFY(quorvane.waitForFinished(5000));
    }
}

QTEST_GUILESS_MAIN(TestEndToEnd)
// A four-port adapter with a module on each port; another program holds the record of COM
// numbers locked for as long as the window looks (5 s). The user picks COM6, the adapter's
// last port, and presses OPEN at once: the window answers every question within half a
// second while OPEN waits for the look-up, and then reaches that port's module, no other.
void TestEndToEnd::openOnAFourPortAdapterWhileTheRecordIsLocked()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the program a machine of its own");
    TWindowPing ping(FDisplay);
    QVERIFY(ping.Ready());
    QTemporaryDir state;
    std::vector<std::unique_ptr<sim::TSimulatedModule>> modules;
    QStringList ports;
    for (int port = 0; port < 4; ++port) {
        modules.push_back(std::make_unique<sim::TSimulatedModule>());
        modules.back()->Start(state.path().toStdString(), port + 1);
        ports << QStringLiteral("ttyUSB%1 110a:1410 MX1234 00-port%1 1-3 %2")
                     .arg(port)
                     .arg(QString::fromStdString(modules.back()->DevicePath()));
    }
    TMachine machine;
    QVERIFY(machine.Plug(ports));
    QLockFile held(state.filePath("quorvane/ports.lock"));
    QProcess quorvane;
    const QString window = StartWhileRecordLocked(quorvane, machine, state.path(), held);
    QVERIFY2(!window.isEmpty(), "the record locked and the main window mapped");
    // COM1 chosen: COM6 is five entries down, OPEN one Tab on.
    Run("xdotool",
        {"windowfocus", "--sync", window, "key", "Down", "Down", "Down", "Down", "Down", "Tab",
         "space"},
        FDisplay);
    qint64 longest = 0;
    QElapsedTimer asking;
    asking.start();
    while (modules[3]->Requests().empty() && asking.elapsed() < 20000) {
        const qint64 answered = ping.Ask(window, 5000);
        QVERIFY2(answered >= 0, "the window answered");
        longest = std::max(longest, answered);
        QTest::qWait(100);
    }
    QVERIFY2(longest < 500,
             qPrintable(QStringLiteral("the window answered after %1 ms").arg(longest)));
    QVERIFY2(modules[3]->WaitForRequests(2, std::chrono::seconds(10)), "found as COM6");
    for (int port = 0; port < 3; ++port)
        QCOMPARE(modules[std::size_t(port)]->Requests().size(), std::size_t(0));
    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
}

#include "tst_e2e.moc"
