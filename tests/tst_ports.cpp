// The COM numbers of serial devices: how a device is known again, how numbers are given,
// kept and moved, what a damaged record does, and processes that number devices at once.

#include "CliRun.h"
#include "Machine.h"
#include "PortRegistry.h"
#include "PortWatcher.h"
#include "SerialDevices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace quorvane;

namespace {

// Adapter `letter` as it is seen in the scripts below: known by "id:<letter>", its node
// one of /dev/ttyUSB0.., described as "Adapter <letter>".
TSerialDevice Adapter(QChar letter, int node)
{
    return {QStringLiteral("/dev/ttyUSB%1").arg(node), QStringLiteral("id:") + letter,
            QStringLiteral("Adapter ") + letter, 0};
}

// "3:A 4:B": which adapter holds which number, by number.
QString Holders(const TPortRecord &record)
{
    QStringList holders;
    for (const TPortEntry &entry : record.Entries())
        holders << QStringLiteral("%1:%2").arg(entry.Number).arg(entry.Identity.mid(3));
    return holders.join(u' ');
}

// `quorvane-cli ports`, not started yet, on the machine whose root is `root`.
std::unique_ptr<QProcess> PortsOn(const QString &root, const QProcessEnvironment &environment)
{
    auto program = std::make_unique<QProcess>();
    program->setProcessEnvironment(environment);
    const QStringList command = OnMachine(root) + QStringList{QUORVANE_CLI, "ports"};
    program->setProgram(command.first());
    program->setArguments(command.mid(1));
    return program;
}

// An FT232R plugged in, its record's lock held as by another program.
struct TLockedRecord {
    TMachine Machine;
    QTemporaryDir State;
    QString File = State.filePath("ports");
    QLockFile Lock{File + ".lock"};
    bool Ready() { return Machine.Plug({"ttyUSB0 0403:6001 A50285BI 00 1-1"}) && Lock.tryLock(0); }
};

// What the machine's adapters are known by, by node: "ttyUSB0=usb:…".
QStringList IdentitiesOn(const TMachine &machine)
{
    const QString nodes = QFileInfo(machine.Node({})).canonicalFilePath();
    QStringList found;
    for (const TSerialDevice &device : FindSerialDevices(machine.SerialFolder(), machine.Sys())) {
        if (device.Path.startsWith(nodes))
            found << QFileInfo(device.Path).fileName() + "=" + device.Identity;
    }
    found.sort();
    return found;
}

} // namespace

class TestPorts : public QObject
{
    Q_OBJECT
private slots:
    void deviceIsKnownAgainByItsStableName_data();
    void deviceIsKnownAgainByItsStableName();
    void numbersAreGivenKeptAndMoved_data();
    void numbersAreGivenKeptAndMoved();
    void eachEntryTellsWhatItReaches_data();
    void eachEntryTellsWhatItReaches();
    void aDamagedRecordIsToldOnceAndNumberedAfresh_data();
    void aDamagedRecordIsToldOnceAndNumberedAfresh();
    void devicesAreFoundByTheirStableNames();
    void processesStartingAtOnceNeverShareANumber();
    void theCommandLineMovesADevice();
    void adapterIsKnownByItsOwnProperties_data();
    void adapterIsKnownByItsOwnProperties();
    void numbersFollowTheAdapter_data();
    void numbersFollowTheAdapter();
    void boardUartsAreTheOnesTheKernelHas_data();
    void boardUartsAreTheOnesTheKernelHas();
    void identitiesReadBackAsThemselves_data();
    void identitiesReadBackAsThemselves();
    void aNameAloneReadsBackAsItself_data();
    void aNameAloneReadsBackAsItself();
    void theWatcherTellsEveryChangeInTheSystemsOrder();
    void aNumberGivenMeanwhileIsSeen();
    void theRecordNeverReplacesAFile();
    void lookUpsNeverHoldTheCallerUp();
    void overlappingProgramsAgreeOnEveryNumber();
    void socketsWaitingForModulesLookNothingUp();
    void aPcNumbersItsAdaptersAsWindowsWould_data();
    void aPcNumbersItsAdaptersAsWindowsWould();
};

void TestPorts::deviceIsKnownAgainByItsStableName_data()
{
    QTest::addColumn<QStringList>("byId");
    QTest::addColumn<QStringList>("byPath");
    QTest::addColumn<bool>("noSerialNumber");
    QTest::addColumn<QString>("identity");
    const QString ftdi = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const QString ch340 = "usb-1a86_USB_Serial-if00-port0";
    const QString socket1 = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    QTest::newRow("serial number: by id, in any socket")
        << QStringList{ftdi} << QStringList{socket1} << false << "id:" + ftdi;
    // udev makes one by-id name for every adapter of such a model: only the socket tells.
    QTest::newRow("no serial number: by socket")
        << QStringList{ch340} << QStringList{socket1} << true << "path:" + socket1;
    QTest::newRow("no serial number and no socket: by id")
        << QStringList{ch340} << QStringList{} << true << "id:" + ch340;
    QTest::newRow("two socket names: the first")
        << QStringList{} << QStringList{socket1, "pci-0000:00:14.0-usbv2-0:1:1.0-port0"} << false
        << "path:" + socket1;
    QTest::newRow("no stable name: the node")
        << QStringList{} << QStringList{} << false << "dev:rfcomm0";
}

void TestPorts::deviceIsKnownAgainByItsStableName()
{
    QFETCH(QStringList, byId);
    QFETCH(QStringList, byPath);
    QFETCH(bool, noSerialNumber);
    QFETCH(QString, identity);
    QCOMPARE(StableIdentity({"/dev/rfcomm0", byId, byPath, noSerialNumber}), identity);
}

// Each step: "see A B" (those adapters are there now, nodes in that order), "board 3" (the
// board UART that is COM3 is there too, until the next "see"), "assign 7 B" (ports --assign
// COM7 to B) or "assign 3 B refused"; then which adapter holds which number.
void TestPorts::numbersAreGivenKeptAndMoved_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("holders");
    QTest::newRow("first sight: COM3") << QStringList{"see A"} << "3:A";
    QTest::newRow("two at once: in node order") << QStringList{"see B A"} << "3:B 4:A";
    QTest::newRow("back in another socket: the same number")
        << QStringList{"see A B", "see", "see B A"} << "3:A 4:B";
    QTest::newRow("a number is kept while its device is away")
        << QStringList{"see A B", "see B", "see C"} << "3:A 4:B 5:C";
    QTest::newRow("a board UART's number is not given") << QStringList{"board 3", "see A"} << "4:A";
    QTest::newRow("a board UART that appears takes its number back")
        << QStringList{"see A", "board 3", "see A"} << "4:A";
    QTest::newRow("assign: the old number is freed and given next")
        << QStringList{"see A B", "assign 7 B", "see C"} << "3:A 4:C 7:B";
    QTest::newRow("assign: a connected holder refuses")
        << QStringList{"see A B", "assign 3 B refused"} << "3:A 4:B";
    QTest::newRow("assign: an absent holder gives way")
        << QStringList{"see A", "see B", "assign 3 B"} << "3:B";
    QTest::newRow("assign: a board UART's number is refused")
        << QStringList{"see A", "board 5", "see A", "assign 5 A refused"} << "3:A";
    QTest::newRow("assign: COM1 is free where no board UART is")
        << QStringList{"see A", "assign 1 A"} << "1:A";
    // The window's list ends at COM30: 28 adapters fill COM3 to COM30, one after another.
    QStringList one, fill, held;
    for (int i = 0; i < 28; ++i) {
        const QString name = QString(QChar(u'a' + i % 26)) + (i >= 26 ? "2" : "");
        one << name;
        fill << "see " + name;
        held << QStringLiteral("%1:%2").arg(i + 3).arg(name);
    }
    QTest::newRow("past COM30: the number of the adapter seen longest ago")
        << (fill + QStringList{"see new"})
        << QStringList(held).replaceInStrings("3:a", "3:new").join(' ');
    QTest::newRow("past COM30: not the lowest number, the oldest sight")
        << (fill + QStringList{"see a", "see new"})
        << QStringList(held).replaceInStrings(QRegularExpression("^4:b$"), "4:new").join(' ');
    QTest::newRow("past COM30 with every adapter there: COM31")
        << QStringList{"see " + one.join(' ') + " new"} << (held + QStringList{"31:new"}).join(' ');
}

void TestPorts::numbersAreGivenKeptAndMoved()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, holders);
    TPortRecord record;
    std::vector<TSerialDevice> present;
    std::vector<TSerialDevice> boards;
    int sights = 0; // a clock for when each adapter was last seen
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ', Qt::SkipEmptyParts);
        if (words[0] == "board") {
            const int number = words[1].toInt();
            boards.push_back({QStringLiteral("/dev/ttyS%1").arg(number - 1), {}, {}, number});
        } else if (words[0] == "see") {
            present = boards;
            for (int i = 1; i < words.size(); ++i) {
                TSerialDevice adapter = Adapter(words[i][0], i - 1);
                adapter.Identity = "id:" + words[i];
                present.push_back(adapter);
            }
            record.NumberDevices(present);
            record.MarkSeen(present, QString::number(++sights).rightJustified(4, u'0'));
            boards.clear();
        } else {
            const auto device = std::find_if(present.begin(), present.end(), [&](const auto &d) {
                return d.Identity == "id:" + words[2];
            });
            QVERIFY2(device != present.end(), qPrintable(step));
            QString holder;
            const bool done = record.Assign(words[1].toInt(), *device, present, holder) ==
                              TPortRecord::TAssign::Done;
            QVERIFY2(done == (words.value(3) != "refused"), qPrintable(step));
            if (!done)
                QVERIFY2(!holder.isEmpty() || device->Identity.isEmpty(), "the holder is named");
        }
    }
    QCOMPARE(Holders(record), holders);
    // What is kept reads back as it was.
    QStringList unreadable;
    QCOMPARE(Holders(TPortRecord::Parse(record.Format(), unreadable)), holders);
    QVERIFY(unreadable.isEmpty());
}

void TestPorts::eachEntryTellsWhatItReaches_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("told");
    QTest::newRow("an adapter") << 3 << "COM3: CP2102 USB to UART Bridge Controller, /dev/ttyUSB0";
    QTest::newRow("a board UART") << 1 << "COM1: board serial port, /dev/ttyS0";
    QTest::newRow("an adapter that is away")
        << 4 << "COM4: nothing connected (given to Adapter B, last seen as /dev/ttyUSB1)";
    QTest::newRow("a number nothing holds") << 5 << "COM5: nothing connected";
}

void TestPorts::eachEntryTellsWhatItReaches()
{
    QFETCH(int, number);
    QFETCH(QString, told);
    TPortRecord record;
    const TSerialDevice cp2102{"/dev/ttyUSB0", "id:A", "CP2102 USB to UART Bridge Controller", 0};
    record.NumberDevices({cp2102, Adapter(u'B', 1)});
    const std::vector<TSerialDevice> now{{"/dev/ttyS0", {}, "board serial port", 1}, cp2102};
    record.NumberDevices(now);
    QCOMPARE(DescribeReach(record.Reach(number, now)), told);
    QCOMPARE(record.Reach(number, now).Path.isEmpty(), told.contains("nothing connected"));
}

void TestPorts::aDamagedRecordIsToldOnceAndNumberedAfresh_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("holders");  // once the device id:A was seen
    QTest::addColumn<QStringList>("told"); // by the first program, however often it looks
    QTest::addColumn<bool>("toldAgain");   // by the next program
    const QStringList lines{"could not be read and (is|are) kept as comments"};
    const QStringList unread{"cannot be read: every device is numbered afresh"};
    const QStringList foreign{"is not a record of COM numbers: every device",
                              "was not a record of COM numbers: moved aside as .*unreadable-"};
    QTest::newRow("none yet") << QByteArray() << "3:A" << QStringList() << false;
    // Never overwritten: moved aside, whole, where its owner finds it.
    QTest::newRow("binary") << QByteArray("\x00\xff\x7f\x01\n\x80", 6) << "3:A" << foreign << false;
    QTest::newRow("someone else's text")
        << QByteArray("shopping list\nmilk\n") << "3:A" << foreign << false;
    QTest::newRow("a hand edit's slips")
        << QByteArray("COM9\tid:A\nCOM 4\tid:B\nCOM9\tid:C\nCOM300\tid:D\nCOM5\tid:A\n") << "9:A"
        << lines << false;
    QTest::newRow("a number from a hand edit holds")
        << QByteArray("# mine\nCOM12\tid:A\t/dev/ttyUSB7\tmy adapter\n") << "12:A" << QStringList()
        << false;
    QTest::newRow("more than a record can be")
        << QByteArray(2 * 1024 * 1024, 'x') << "3:A" << foreign << false;
    // Nothing can mend it: each program says so once, and numbers for itself.
    QTest::newRow("a folder in its place")
        << QByteArray("folder") << "3:A" << (unread + QStringList{"cannot be written"}) << true;
}

void TestPorts::aDamagedRecordIsToldOnceAndNumberedAfresh()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, holders);
    QFETCH(QStringList, told);
    QFETCH(bool, toldAgain);
    QTemporaryDir state;
    QDir(state.path()).mkpath("serial/by-id");
    QVERIFY(QFile::link("/dev/null", state.filePath("serial/by-id/A")));
    const QString file = state.filePath("quorvane/ports");
    QDir(state.path()).mkpath("quorvane");
    if (contents == "folder") {
        QDir(state.path()).mkpath("quorvane/ports");
    } else if (!contents.isEmpty()) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(contents);
    }
    QTest::failOnWarning(QRegularExpression(".*"));
    const auto expect = [&] {
        for (const QString &pattern : told)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
    };
    expect();
    TPortRegistry first(file, state.filePath("serial"));
    first.Refresh();
    first.Refresh();
    if (toldAgain)
        expect();
    TPortRegistry next(file, state.filePath("serial"));
    next.Refresh();

    QCOMPARE(Holders(next.Record()), holders);
    QCOMPARE(next.Reach(next.Record().Entries().front().Number).Path, QString("/dev/null"));
    if (told.join(' ').contains("moved aside")) {
        const QFileInfoList aside =
            QDir(state.filePath("quorvane")).entryInfoList({"ports.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile original(aside.front().filePath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), contents);
    }
    if (contents.startsWith("COM9")) { // the slips are kept for the hand that made them
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll().count("# unreadable: "), 4);
    }
}

// The links udev makes, read as it makes them: a link to a node that is gone is no device.
void TestPorts::devicesAreFoundByTheirStableNames()
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("serial/by-id");
    QDir(root.path()).mkpath("serial/by-path");
    QFile node(root.filePath("ttyUSB3"));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    QVERIFY(QFile::link(node.fileName(),
                        root.filePath("serial/by-id/usb-Silicon_Labs_CP2102_"
                                      "USB_to_UART_Bridge_Controller_0001-if00-port0")));
    QVERIFY(QFile::link(node.fileName(), root.filePath("serial/by-path/pci-0:1:1.0-port0")));
    QVERIFY(QFile::link(root.filePath("gone"), root.filePath("serial/by-path/pci-0:2:1.0-port0")));
    std::vector<TSerialDevice> adapters;
    for (const TSerialDevice &device : FindSerialDevices(root.filePath("serial")))
        if (device.BoardPort == 0 && device.Path.startsWith(root.path()))
            adapters.push_back(device);
    QCOMPARE(adapters.size(), std::size_t(1));
    QCOMPARE(adapters[0].Path, QFileInfo(node).canonicalFilePath());
    QCOMPARE(adapters[0].Identity,
             "id:usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
    QCOMPARE(adapters[0].Description, "Silicon Labs CP2102 USB to UART Bridge Controller 0001");
}

// Eight programs start at once, each seeing another adapter plugged in (each in a /dev of
// its own): eight numbers, none given twice, and each program names its adapter by the
// number the record keeps.
void TestPorts::processesStartingAtOnceNeverShareANumber()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give each program a /dev of its own");
    QTemporaryDir work;
    constexpr int kPrograms = 8;
    std::vector<std::unique_ptr<QProcess>> programs;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVANE_PORT_DIR");
    environment.insert("XDG_STATE_HOME", work.filePath("state"));
    for (int i = 0; i < kPrograms; ++i) {
        const QString root = work.filePath(QStringLiteral("pc%1").arg(i));
        const QString dev = root + "/dev";
        QDir(dev).mkpath("serial/by-id");
        // /dev/null stands for the adapter: the numbering never opens a device.
        QVERIFY(QFile::link(
            "/dev/null", dev + QStringLiteral("/serial/by-id/usb-Adapter_%1-if00-port0").arg(i)));
        programs.push_back(PortsOn(root, environment));
    }
    for (auto &program : programs)
        program->start();
    std::map<QString, QString> printed; // adapter → the number its program printed
    for (auto &program : programs) {
        const TRun run = Finish(*program, 30000);
        QVERIFY2(run.Exit == 0, run.Err.constData());
        static const QRegularExpression adapterLine("^(COM\\d+) +/dev/null .*id:usb-(Adapter_\\d)",
                                                    QRegularExpression::MultilineOption);
        const QRegularExpressionMatch line = adapterLine.match(QString::fromUtf8(run.Out));
        QVERIFY2(line.hasMatch(), run.Out.constData());
        printed[line.captured(2)] = line.captured(1);
    }
    QStringList unreadable;
    QFile file(work.filePath("state/quorvane/ports"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TPortRecord record = TPortRecord::Parse(QString::fromUtf8(file.readAll()), unreadable);
    QCOMPARE(record.Entries().size(), std::size_t(kPrograms));
    for (int i = 0; i < kPrograms; ++i) {
        const QString adapter = QStringLiteral("Adapter_%1").arg(i);
        const TPortEntry *entry =
            record.FindIdentity(QStringLiteral("id:usb-%1-if00-port0").arg(adapter));
        QVERIFY2(entry, qPrintable(adapter));
        QCOMPARE(printed[adapter], QStringLiteral("COM%1").arg(entry->Number));
        QVERIFY(entry->Number >= 3 && entry->Number < 3 + kPrograms);
    }
}

// ports --assign as a user types it: refused, naming the holder, while the holder is there;
// done, and kept, where the number is free; refused outright where a port folder decides.
void TestPorts::theCommandLineMovesADevice()
{
    QTemporaryDir work;
    const QString dev = work.filePath("dev");
    QDir(dev).mkpath("serial/by-id");
    QDir(dev).mkpath("serial/by-path");
    QVERIFY(QFile::link("/dev/null",
                        dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    QVERIFY(QFile::link("/dev/zero", dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVANE_PORT_DIR");
    environment.insert("XDG_STATE_HOME", work.filePath("state"));
    const auto run = [&](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return Finish(process, 30000);
    };
    const auto cli = [&](const QStringList &arguments) {
        const QStringList command = OnMachine(work.path()) + QStringList{QUORVANE_CLI} + arguments;
        return run(command.first(), command.mid(1));
    };

    // Refused before any device is looked at: no /dev of its own needed, nor root.
    environment.insert("QUORVANE_PORT_DIR", work.path());
    const TRun folder = run(QUORVANE_CLI, {"ports", "--assign", "COM7", "/dev/zero"});
    QCOMPARE(folder.Exit, 2);
    QVERIFY2(folder.Err.contains("QUORVANE_PORT_DIR is set"), folder.Err.constData());
    environment.remove("QUORVANE_PORT_DIR");
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the program a /dev of its own");

    const TRun held = cli({"ports", "--assign", "COM3", "/dev/zero"});
    QCOMPARE(held.Exit, 2);
    QVERIFY2(held.Err.contains("COM3 is held by FTDI FT232R USB UART A50285BI, /dev/null, "
                               "which is connected"),
             held.Err.constData());
    const TRun moved = cli({"ports", "--assign", "COM9", "COM4"});
    QVERIFY2(moved.Exit == 0, moved.Err.constData());
    QCOMPARE(moved.Out, QByteArray("COM9: /dev/zero\n"));
    const TRun listed = cli({"ports"});
    QVERIFY2(listed.Out.contains("COM9   /dev/zero  path:pci-0000:00:14.0-usb-0:2:1.0-port0"),
             listed.Out.constData());
    QVERIFY2(!listed.Out.contains("COM4"), "the number it had is free");
    const TRun unknown = cli({"ports", "--assign", "COM5", "/dev/ttyUSB9"});
    QCOMPARE(unknown.Exit, 2);
    QVERIFY2(unknown.Err.contains("not a serial device that is connected now"),
             unknown.Err.constData());
}

void TestPorts::adapterIsKnownByItsOwnProperties_data()
{
    QTest::addColumn<QStringList>("adapters");
    QTest::addColumn<QStringList>("identities");
    QTest::newRow("FT232R with a serial number: by it, in any socket")
        << QStringList{"ttyUSB0 0403:6001 A50285BI 00 1-1"}
        << QStringList{"ttyUSB0=usb:0403:6001:A50285BI:00"};
    QTest::newRow("CH340 without one: by its socket")
        << QStringList{"ttyUSB0 1a86:7523 - 00 1-2"}
        << QStringList{"ttyUSB0=usb:1a86:7523::00@1-2"};
    QTest::newRow("two CP2102 clones sharing 0001: each by its socket")
        << QStringList{"ttyUSB0 10c4:ea60 0001 00 1-1", "ttyUSB1 10c4:ea60 0001 00 1-2"}
        << QStringList{"ttyUSB0=usb:10c4:ea60::00@1-1", "ttyUSB1=usb:10c4:ea60::00@1-2"};
    QTest::newRow("FT2232H: one serial number, two interfaces")
        << QStringList{"ttyUSB0 0403:6010 FT4XQ1 00 1-3", "ttyUSB1 0403:6010 FT4XQ1 01 1-3"}
        << QStringList{"ttyUSB0=usb:0403:6010:FT4XQ1:00", "ttyUSB1=usb:0403:6010:FT4XQ1:01"};
    QTest::newRow("a CDC-ACM board behind a hub")
        << QStringList{"ttyACM0 2341:0043 75433313 00 1-1.4"}
        << QStringList{"ttyACM0=usb:2341:0043:75433313:00"};
    QTest::newRow("a serial number with a space, a backslash and UTF-8")
        << QStringList{"ttyUSB0 0403:6001 Müller\\x20Funk\\® 00 1-1"}
        << QStringList{"ttyUSB0=usb:0403:6001:M\\xc3\\xbcller\\x20Funk\\x5c\\xc2\\xae:00"};
    // Four ttyUSB under one interface, told apart by their index on it; the first is known
    // as a one-port adapter is, as an older record knows it.
    const QStringList mcs7840{
        "ttyUSB0 9710:7840 - 00-port0 1-3", "ttyUSB1 9710:7840 - 00-port1 1-3",
        "ttyUSB2 9710:7840 - 00-port2 1-3", "ttyUSB3 9710:7840 - 00-port3 1-3"};
    const QStringList mcs7840Known{
        "ttyUSB0=usb:9710:7840::00@1-3", "ttyUSB1=usb:9710:7840::00-port1@1-3",
        "ttyUSB2=usb:9710:7840::00-port2@1-3", "ttyUSB3=usb:9710:7840::00-port3@1-3"};
    QTest::newRow("an MCS7840's four ports: each its own") << mcs7840 << mcs7840Known;
    QTest::newRow("a kernel that does not say the index: udev's -portN")
        << (QStringList{"no port_number"} + mcs7840) << mcs7840Known;
    QTest::newRow("a Moxa UPort's four ports, by its serial number")
        << QStringList{"ttyUSB0 110a:1410 MX1234 00-port0 1-3",
                       "ttyUSB1 110a:1410 MX1234 00-port1 1-3",
                       "ttyUSB2 110a:1410 MX1234 00-port2 1-3",
                       "ttyUSB3 110a:1410 MX1234 00-port3 1-3"}
        << QStringList{"ttyUSB0=usb:110a:1410:MX1234:00", "ttyUSB1=usb:110a:1410:MX1234:00-port1",
                       "ttyUSB2=usb:110a:1410:MX1234:00-port2",
                       "ttyUSB3=usb:110a:1410:MX1234:00-port3"};
}

// Whatever link exists now, an adapter is known by what it reports of itself.
void TestPorts::adapterIsKnownByItsOwnProperties()
{
    QFETCH(QStringList, adapters);
    QFETCH(QStringList, identities);
    TMachine machine;
    machine.PortNumbers = !adapters.removeOne("no port_number");
    QVERIFY(machine.Plug(adapters));
    QCOMPARE(IdentitiesOn(machine), identities);
}

// Each step plugs in exactly the adapters named (as in the rows above, by key), then which
// node holds which number. "record TEXT" writes the record first, as an older version did.
void TestPorts::numbersFollowTheAdapter_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("holders");
    QTest::addColumn<QString>("told"); // once, where anything is
    const QString clone1 = "ttyUSB0 10c4:ea60 0001 00 1-1";
    const QString clone2 = "ttyUSB1 10c4:ea60 0001 00 1-2";
    QTest::newRow("clones swapped between sockets: each socket keeps its number")
        << QStringList{"plug " + clone1 + "|" + clone2,
                       "plug ttyUSB0 10c4:ea60 0001 00 1-2|ttyUSB1 10c4:ea60 0001 00 1-1"}
        << "3:ttyUSB1 4:ttyUSB0"
        << "";
    QTest::newRow("a clone joins one numbered alone: that one keeps its number")
        << QStringList{"plug ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-1|ttyUSB0 10c4:ea60 0001 00 1-2"}
        << "3:ttyUSB0 4:ttyUSB1"
        << "";
    QTest::newRow("a PL2303 in a CH340's socket is another device")
        << QStringList{"plug ttyUSB0 1a86:7523 - 00 1-2", "plug ttyUSB0 067b:2303 - 00 1-2"}
        << "4:ttyUSB0"
        << "";
    QTest::newRow("an adapter with a serial number keeps it in another socket")
        << QStringList{"plug ttyUSB0 0403:6001 A50285BI 00 1-1", "plug",
                       "plug ttyUSB3 0403:6001 A50285BI 00 1-4"}
        << "3:ttyUSB3"
        << "";
    QTest::newRow("a record of the older kind keeps its numbers")
        << QStringList{"record "
                       "COM7\tid:usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\t/dev/"
                       "ttyUSB0\tFT232R",
                       "plug ttyUSB0 0403:6001 A50285BI 00 1-1"}
        << "7:ttyUSB0"
        << "";
    // A user outside dialout once had 32 board ports that were not there: COM33 and up.
    QTest::newRow("an older record's number past COM30 moves once within the list")
        << QStringList{"record "
                       "COM33\tid:usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\t/dev/"
                       "ttyUSB0\tFT232R",
                       "plug ttyUSB0 0403:6001 A50285BI 00 1-1"}
        << "3:ttyUSB0"
        << "COM33 is now COM3 for .*: the window lists COM1 to COM30";
    const QString moxa = "ttyUSB%1 110a:1410 MX1234 00-port%2 %3";
    const auto moxaIn = [&](const QString &socket, int firstNode) {
        QStringList ports;
        for (int port = 0; port < 4; ++port)
            ports << moxa.arg(firstNode + port).arg(port).arg(socket);
        return "plug " + ports.join(u'|');
    };
    QTest::newRow("a four-port adapter: four numbers, kept after re-plug")
        << QStringList{moxaIn("1-3", 0), "plug", moxaIn("1-3", 0)}
        << "3:ttyUSB0 4:ttyUSB1 5:ttyUSB2 6:ttyUSB3"
        << "";
    QTest::newRow("a four-port adapter keeps its numbers in another socket, its nodes moved")
        << QStringList{moxaIn("1-3", 0), "plug", moxaIn("1-4", 1) + "|ttyUSB0 1a86:7523 - 00 1-2"}
        << "3:ttyUSB1 4:ttyUSB2 5:ttyUSB3 6:ttyUSB4 7:ttyUSB0"
        << "";
    // 1.6.0 knew all four ports by one identity, whose entry went to whichever came first.
    QTest::newRow("a record that gave a four-port adapter one number: port 0 keeps it")
        << QStringList{"record COM5\tusb:110a:1410:MX1234:00\t/dev/ttyUSB3\tUPort 1410\t1-3\t2026-"
                       "12-01T00:00:00Z",
                       moxaIn("1-3", 0)}
        << "3:ttyUSB1 4:ttyUSB2 5:ttyUSB0 6:ttyUSB3"
        << "";
    // A clone numbered alone gains its socket when a twin comes; either may be left.
    QTest::newRow("twins, then the one numbered alone is left: its number stays")
        << QStringList{"plug ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-1|ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB0 10c4:ea60 0001 00 1-2"}
        << "3:ttyUSB0"
        << "";
    QTest::newRow("twins, then the one numbered beside its twin is left: its number stays")
        << QStringList{"plug ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-1|ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-1"}
        << "4:ttyUSB1"
        << "";
    QTest::newRow("twins, one left, then back: both as before")
        << QStringList{"plug ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-1|ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB0 10c4:ea60 0001 00 1-2",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-1|ttyUSB0 10c4:ea60 0001 00 1-2"}
        << "3:ttyUSB0 4:ttyUSB1"
        << "";
    QTest::newRow("a number past COM30 given on purpose stays")
        << QStringList{"record COM40\tusb:0403:6001:A50285BI:00\t/dev/ttyUSB0\tFT232R\t1-1\t2026-"
                       "12-01T00:00:00Z",
                       "plug ttyUSB0 0403:6001 A50285BI 00 1-1"}
        << "40:ttyUSB0"
        << "COM40 .* is past COM30, the last the window lists";
}

void TestPorts::numbersFollowTheAdapter()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, holders);
    QFETCH(QString, told);
    if (!told.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(told));
    TMachine machine;
    QTemporaryDir state;
    const QString file = state.filePath("ports");
    for (const QString &step : steps) {
        if (step.startsWith("record ")) {
            QFile record(file);
            QVERIFY(record.open(QIODevice::WriteOnly));
            record.write(step.mid(7).toUtf8() + '\n');
            continue;
        }
        QVERIFY(machine.Plug(step.mid(5).split(u'|', Qt::SkipEmptyParts)));
        TPortRegistry(file, machine.SerialFolder(), machine.Sys()).Refresh();
    }
    TPortRegistry ports(file, machine.SerialFolder(), machine.Sys());
    ports.Refresh();
    QStringList held;
    for (const TPortEntry &entry : ports.Record().Entries()) {
        const QString path = ports.Reach(entry.Number).Path;
        if (!path.isEmpty())
            held << QStringLiteral("%1:%2").arg(entry.Number).arg(QFileInfo(path).fileName());
    }
    QCOMPARE(held.join(u' '), holders);
}

void TestPorts::boardUartsAreTheOnesTheKernelHas_data()
{
    QTest::addColumn<bool>("sysTells");
    QTest::addColumn<QList<int>>("listed"); // what the system lists, for this user
    QTest::addColumn<QList<int>>("boards");
    // However many ttyS nodes the kernel made and whoever asks: the ones with a UART.
    QTest::newRow("32 nodes, one UART, listed") << true << QList<int>{4} << QList<int>{4};
    QTest::newRow("32 nodes, one UART, a user who may not open it")
        << true << QList<int>{} << QList<int>{4};
    QTest::newRow("no word from /sys: what the system lists")
        << false << QList<int>{0, 1} << QList<int>{0, 1};
}

void TestPorts::boardUartsAreTheOnesTheKernelHas()
{
    QFETCH(bool, sysTells);
    QFETCH(QList<int>, listed);
    QFETCH(QList<int>, boards);
    TMachine machine;
    QVERIFY(machine.Plug({}));
    if (sysTells)
        machine.BoardUarts({4});
    const std::vector<int> present =
        BoardUartsPresent(machine.Sys(), std::vector<int>(listed.begin(), listed.end()));
    QCOMPARE(QList<int>(present.begin(), present.end()), boards);
}

void TestPorts::identitiesReadBackAsThemselves_data()
{
    QTest::addColumn<QString>("line"); // as a hand or another program left it
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("socket");
    QTest::newRow("escaped UTF-8 and spaces")
        << "COM3\tusb:0403:6001:M\\xc3\\xbcller\\x20Funk:00\t/dev/ttyUSB0\tFT232R\t1-1"
        << "usb:0403:6001:M\\xc3\\xbcller\\x20Funk:00"
        << "1-1";
    QTest::newRow("a Windows line end") << "COM3\tusb:1a86:7523::00@1-2\t/dev/ttyUSB0\tCH340\r"
                                        << "usb:1a86:7523::00@1-2"
                                        << "";
    QTest::newRow("blanks after the last field")
        << "COM3\tid:usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 \t "
        << "id:usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
        << "";
}

// What is written reads back as itself, and what a hand edit leaves reads as the line it is.
void TestPorts::identitiesReadBackAsThemselves()
{
    QFETCH(QString, line);
    QFETCH(QString, identity);
    QFETCH(QString, socket);
    QStringList unreadable;
    const TPortRecord read = TPortRecord::Parse(line + "\n", unreadable);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(" | ")));
    QCOMPARE(read.Entries().size(), std::size_t(1));
    QCOMPARE(read.Entries()[0].Identity, identity);
    QCOMPARE(read.Entries()[0].Socket, socket);
    const TPortRecord again = TPortRecord::Parse(read.Format(), unreadable);
    QVERIFY(unreadable.isEmpty());
    QCOMPARE(again.Entries(), read.Entries());
    // A device whose names hold a tab or a line break: one line, still.
    TPortRecord forged;
    forged.NumberDevices(
        {{"/dev/ttyUSB0", "usb:0403:6001:" + EscapeIdentity("A\tB\nCOM9\tid:x") + ":00",
          "evil\nCOM8\tid:y", 0}});
    QCOMPARE(forged.Format().count("\nCOM"), 1);
    QCOMPARE(TPortRecord::Parse(forged.Format(), unreadable).Entries(), forged.Entries());
    QVERIFY(unreadable.isEmpty());
}

void TestPorts::aNameAloneReadsBackAsItself_data()
{
    QTest::addColumn<QString>("byId");
    QTest::newRow("UTF-8") << "usb-Müller_Funk®_UART_123-if00-port0";
    QTest::newRow("a tab and a line break")
        << "usb-FTDI_X\tY\nCOM3\tid:usb-FTDI_FT232R_USB_UART_VICTIM-if00-port0";
    QTest::newRow("a backslash") << "usb-A\\x41_B-if00-port0";
}

// Where /sys shows no USB parent, udev's name is the identity: any name is kept as one line
// of the record that reads back as itself, run after run, and never grows it.
void TestPorts::aNameAloneReadsBackAsItself()
{
    QFETCH(QString, byId);
    QTest::failOnWarning(QRegularExpression("could not be read|not a record"));
    TMachine machine;
    QVERIFY(machine.Plug({}));
    QVERIFY(machine.NameOnly("ttyUSB0", byId));
    QTemporaryDir state;
    const QString file = state.filePath("ports");
    qint64 size = -1;
    for (int run = 0; run < 3; ++run) {
        TPortRegistry ports(file, machine.SerialFolder(), machine.Sys());
        ports.Refresh();
        QCOMPARE(QFileInfo(ports.Reach(3).Path).fileName(), "ttyUSB0");
        QFile record(file);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray text = record.readAll();
        QCOMPARE(text.count("\nCOM"), 1);
        QVERIFY2(size < 0 || text.size() == size, text.constData());
        size = text.size();
    }
}

// Four adapters plugged in within 300 ms, then pulled within 300 ms, numbered so that their
// numbers run against the order the kernel makes them: each port's change is told, in the
// kernel's order; and a change is told while the folders still change, not once they rest.
void TestPorts::theWatcherTellsEveryChangeInTheSystemsOrder()
{
    TMachine machine;
    const QStringList adapters{"ttyUSB%1 0403:6001 D 00 1-1", "ttyUSB%1 0403:6001 C 00 1-2",
                               "ttyUSB%1 0403:6001 B 00 1-3", "ttyUSB%1 0403:6001 A 00 1-4"};
    QStringList plugged;
    for (int node = 0; node < 4; ++node)
        plugged << adapters[node].arg(node);
    QVERIFY(machine.Plug(plugged)); // D is COM3 … A is COM6
    QTemporaryDir state;
    TPortRegistry(state.filePath("ports"), machine.SerialFolder(), machine.Sys()).Refresh();
    QVERIFY(machine.Plug({}));

    TPortWatcher watcher(30, state.filePath("ports"), machine.SerialFolder(), machine.Sys());
    QList<int> told;
    connect(&watcher, &TPortWatcher::Changed, this,
            [&](const QList<int> &ports) { told << ports; });
    QTRY_VERIFY(watcher.Settled());
    told.clear();
    for (int node = 0; node < 4; ++node) { // A first, as ttyUSB0
        QVERIFY(machine.Add(adapters[3 - node].arg(node)));
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 4, 10000);
    QCOMPARE(told, (QList<int>{6, 5, 4, 3}));
    told.clear();
    for (const char *node : {"ttyUSB3", "ttyUSB2", "ttyUSB1", "ttyUSB0"}) {
        QVERIFY(machine.Pull(node));
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 4, 10000);
    QCOMPARE(told, (QList<int>{3, 4, 5, 6}));

    // Something in /dev changes every 50 ms for as long as it takes: the adapter plugged in
    // first is told all the same.
    told.clear();
    QVERIFY(machine.Add(adapters[3].arg(0)));
    QElapsedTimer churning;
    churning.start();
    for (int step = 0; told.isEmpty() && churning.elapsed() < 20000; ++step) {
        QFile busy(machine.Node("busy"));
        QVERIFY(step % 2 == 0 ? busy.open(QIODevice::WriteOnly) : busy.remove());
        QTest::qWait(50);
    }
    QCOMPARE(told, QList<int>{6});
}

// Another process numbers the device while this one waits for the lock: this one takes
// what it finds under the lock, and never says the device has no number.
void TestPorts::aNumberGivenMeanwhileIsSeen()
{
    TLockedRecord held;
    QVERIFY(held.Ready());
    TPortRegistry ports(held.File, held.Machine.SerialFolder(), held.Machine.Sys());
    std::thread waiting([&] { ports.Refresh(); });
    QTest::qWait(300);
    QFile record(held.File);
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("COM7\tusb:0403:6001:A50285BI:00\t/dev/ttyUSB0\tFT232R\n");
    record.close();
    held.Lock.unlock();
    waiting.join();
    QCOMPARE(QFileInfo(ports.Reach(7).Path).fileName(), "ttyUSB0");
}

void TestPorts::theRecordNeverReplacesAFile()
{
    TMachine machine;
    QVERIFY(machine.Plug({"ttyUSB0 0403:6001 A50285BI 00 1-1"}));
    QTemporaryDir state;
    // Through a link: the file it points at is left as it is, the numbers hold for the run.
    QFile mine(state.filePath("mine"));
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("my own file\n") > 0);
    mine.close();
    QVERIFY(QFile::link(mine.fileName(), state.filePath("ports")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is a symbolic link: not written"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a record of COM numbers"));
    TPortRegistry linked(state.filePath("ports"), machine.SerialFolder(), machine.Sys());
    linked.Refresh();
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("my own file\n"));
    QVERIFY(!linked.Reach(3).Path.isEmpty());
    // A writer killed before it put its copy in place: the copy goes at the next write.
    QVERIFY(QFile(state.filePath("fresh.Ab12Cd")).open(QIODevice::WriteOnly));
    TPortRegistry fresh(state.filePath("fresh"), machine.SerialFolder(), machine.Sys());
    fresh.Refresh();
    QVERIFY(QFile::exists(state.filePath("fresh")));
    QVERIFY(!QFile::exists(state.filePath("fresh.Ab12Cd")));
}

// Another program holds the record's lock while an adapter waits for its number: the
// caller's thread goes on at once and keeps running; the answer comes once the lock is
// free, and an adapter plugged in later is told without being asked for.
void TestPorts::lookUpsNeverHoldTheCallerUp()
{
    TLockedRecord held;
    QVERIFY(held.Ready());
    QElapsedTimer running;
    running.start();
    TPortWatcher watcher(30, held.File, held.Machine.SerialFolder(), held.Machine.Sys());
    QSignalSpy changed(&watcher, &TPortWatcher::Changed);
    watcher.LookAgain();
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(50);
    QVERIFY2(running.elapsed() < 1000, "made and asked without waiting");
    QTest::qWait(1500);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks))); // the caller's loop ran on
    held.Lock.unlock();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(watcher.Reach(3).Path).fileName() == "ttyUSB0", 15000);
    QVERIFY(held.Machine.Add("ttyUSB1 1a86:7523 - 00 1-2"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(watcher.Reach(4).Path).fileName() == "ttyUSB1", 15000);
}

// Ten programs start at once, each seeing two of five adapters, so that most find a
// neighbour's adapter numbered while they waited for the lock; several rounds. Each lists
// both its adapters with a number, and every program gives an adapter the same number.
void TestPorts::overlappingProgramsAgreeOnEveryNumber()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give each program a /dev of its own");
    constexpr int kPrograms = 10;
    constexpr int kAdapters = 5;
    static const QRegularExpression adapterLine(
        "^(COM\\d+) +/dev/(null|zero) .*id:usb-(Adapter_\\d)", QRegularExpression::MultilineOption);
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir work;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QUORVANE_PORT_DIR");
        environment.insert("XDG_STATE_HOME", work.filePath("state"));
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < kPrograms; ++i) {
            const QString root = work.filePath(QStringLiteral("pc%1").arg(i));
            const QString dev = root + "/dev";
            QDir(dev).mkpath("serial/by-id");
            // Two nodes for two adapters: the numbering never opens them.
            const QString name = dev + "/serial/by-id/usb-Adapter_%1-if00-port0";
            QVERIFY(QFile::link("/dev/null", name.arg(i % kAdapters)));
            QVERIFY(QFile::link("/dev/zero", name.arg((i + 1) % kAdapters)));
            programs.push_back(PortsOn(root, environment));
        }
        for (auto &program : programs)
            program->start();
        std::map<QString, QString> numberOf; // adapter → its number, as every program says
        for (auto &program : programs) {
            const TRun run = Finish(*program, 30000);
            QVERIFY2(run.Exit == 0, run.Err.constData());
            QVERIFY2(!run.Err.contains("--assign"), run.Err.constData());
            int listed = 0;
            for (auto line = adapterLine.globalMatch(QString::fromUtf8(run.Out)); line.hasNext();
                 ++listed) {
                const auto match = line.next();
                const auto [known, fresh] = numberOf.emplace(match.captured(3), match.captured(1));
                QVERIFY2(fresh || known->second == match.captured(1),
                         qPrintable(QStringLiteral("round %1: %2 as %3 and %4")
                                        .arg(round)
                                        .arg(match.captured(3), known->second, match.captured(1))));
            }
            QVERIFY2(listed == 2, run.Out.constData());
        }
        QSet<QString> numbers;
        for (const auto &[adapter, number] : numberOf)
            numbers.insert(number);
        QCOMPARE(numbers.size(), qsizetype(kAdapters));
    }
}

// The real command line on the fixture PC: QSerialPortInfo and udev's library read the
// fixture's /sys and udev database. Each step plugs in exactly the adapters named (as in
// adapterIsKnownByItsOwnProperties) and lists the ports; "boards N…" makes the kernel's 32
// ttyS nodes with UARTs behind those given, "as a user outside dialout" runs what follows
// as nobody. Then which number reaches which node.
void TestPorts::aPcNumbersItsAdaptersAsWindowsWould_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("numbers");
    const QString clone1 = "ttyUSB0 10c4:ea60 0001 00 1-1";
    const QString clone2 = "ttyUSB1 10c4:ea60 0001 00 1-2";
    QTest::newRow("two CP2102 clones swapped between sockets keep their numbers")
        << QStringList{"plug " + clone1 + "|" + clone2,
                       "plug ttyUSB0 10c4:ea60 0001 00 1-2|ttyUSB1 10c4:ea60 0001 00 1-1"}
        << "COM3:ttyUSB1 COM4:ttyUSB0";
    QTest::newRow("a PL2303 in a CH340's socket gets a number of its own")
        << QStringList{"plug ttyUSB0 1a86:7523 - 00 1-2", "plug ttyUSB0 067b:2303 - 00 1-2"}
        << "COM4:ttyUSB0";
    QTest::newRow("a user outside dialout gets COM3 for the first adapter")
        << QStringList{"boards 0", "as a user outside dialout",
                       "plug ttyUSB0 0403:6001 A50285BI 00 1-1"}
        << "COM1:ttyS0 COM3:ttyUSB0";
    QTest::newRow("an FT2232H's two ports and a CDC-ACM board behind a hub")
        << QStringList{"plug ttyUSB0 0403:6010 FT4XQ1 00 1-3|ttyUSB1 0403:6010 FT4XQ1 01 1-3",
                       "plug ttyUSB0 0403:6010 FT4XQ1 00 1-3|ttyUSB1 0403:6010 FT4XQ1 01 "
                       "1-3|ttyACM0 2341:0043 75433313 00 1-1.4"}
        << "COM3:ttyUSB0 COM4:ttyUSB1 COM5:ttyACM0";
    QTest::newRow("a serial number in UTF-8 with a space, read back every run")
        << QStringList{"plug ttyUSB0 0403:6001 Müller\\x20Funk 00 1-1",
                       "plug ttyUSB0 0403:6001 Müller\\x20Funk 00 1-1",
                       "plug ttyUSB1 10c4:ea60 0001 00 1-2|ttyUSB0 0403:6001 Müller\\x20Funk 00 "
                       "1-1"}
        << "COM3:ttyUSB0 COM4:ttyUSB1";
    const QString mcs7840 = "ttyUSB0 9710:7840 - 00-port0 1-3|ttyUSB1 9710:7840 - 00-port1 "
                            "1-3|ttyUSB2 9710:7840 - 00-port2 1-3|ttyUSB3 9710:7840 - 00-port3 1-3";
    QTest::newRow("an MCS7840's four ports: four numbers, kept after re-plug")
        << QStringList{"plug " + mcs7840, "plug", "plug " + mcs7840}
        << "COM3:ttyUSB0 COM4:ttyUSB1 COM5:ttyUSB2 COM6:ttyUSB3";
    QTest::newRow("a name in UTF-8 where /sys shows no USB parent, read back every run")
        << QStringList{"plug", "named ttyUSB0 usb-Müller_Funk®_UART_123-if00-port0",
                       "named ttyUSB0 usb-Müller_Funk®_UART_123-if00-port0"}
        << "COM3:ttyUSB0";
}

void TestPorts::aPcNumbersItsAdaptersAsWindowsWould()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, numbers);
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the program a machine of its own");
    TMachine machine;
    QTemporaryDir state;
    QFile::setPermissions(state.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVANE_PORT_DIR");
    environment.insert("XDG_STATE_HOME", state.path());
    QStringList asWho;
    static const QRegularExpression listed("^(COM\\d+) +/dev/(\\S+)",
                                           QRegularExpression::MultilineOption);
    QStringList found;
    for (const QString &step : steps) {
        if (step.startsWith("boards ")) {
            QList<int> real;
            for (const QString &n : step.mid(7).split(u' '))
                real << n.toInt();
            QVERIFY(machine.BoardUarts(real));
            continue;
        }
        if (step == "as a user outside dialout") {
            asWho = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            continue;
        }
        if (step.startsWith("named "))
            QVERIFY(machine.NameOnly(step.section(u' ', 1, 1), step.section(u' ', 2)));
        else
            QVERIFY(machine.Plug(step.mid(5).split(u'|', Qt::SkipEmptyParts)));
        QProcess cli;
        cli.setProcessEnvironment(environment);
        const QStringList command =
            OnMachine(machine.Root()) + asWho + QStringList{QUORVANE_CLI, "ports"};
        cli.start(command.first(), command.mid(1));
        const TRun run = Finish(cli, 30000);
        QVERIFY2(run.Exit == 0, run.Err.constData());
        // Nothing to warn of: every identity read back, every device numbered.
        QVERIFY2(run.Err.isEmpty(), run.Err.constData());
        found.clear();
        for (auto line = listed.globalMatch(QString::fromUtf8(run.Out)); line.hasNext();) {
            const auto match = line.next();
            found << match.captured(1) + ":" + match.captured(2);
        }
    }
    QCOMPARE(found.join(u' '), numbers);
}

// Sixteen sockets waiting for modules all shift, nothing connected: once started, the line
// looks no device up until one comes or goes (it used to be about 100 look-ups a second).
void TestPorts::socketsWaitingForModulesLookNothingUp()
{
    if (!CanMakeMountNamespaces())
        QSKIP("needs root and unshare to give the program a machine of its own");
    TMachine machine;
    QVERIFY(machine.Plug({}));
    QVERIFY(machine.BoardUarts({0, 1}));
    QTemporaryDir state;
    QFile profile(state.filePath("profile.json"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"Band": "433", "BaudRate": "9600", "Channel": "20", "DataBits": "8",
        "DataRate": "656", "Encrypt": false, "Key": "00000000000000000000000000000000",
        "Lbt": false, "MeshMode": "Non Mesh", "NetID": "00000000", "NodeID": "0000",
        "NodeRole": "Node", "Parity": "None", "Power": "7", "StopBits": "1"})");
    profile.close();
    QStringList arguments{QUORVANE_CLI};
    for (int port = 3; port <= 18; ++port)
        arguments << "--port" << QStringLiteral("COM%1").arg(port);
    arguments << "provision" << profile.fileName() << "--journal" << state.filePath("journal.db")
              << "--node-id"
              << "0001";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVANE_PORT_DIR");
    environment.insert("XDG_STATE_HOME", state.path());
    QProcess line;
    line.setProcessEnvironment(environment);
    TLookUpCounter lookUps(machine.SerialFolder());
    const QStringList command = OnMachine(machine.Root()) + arguments;
    line.start(command.first(), command.mid(1));
    QVERIFY(line.waitForStarted());
    // Started once its look-ups come to rest (never, for a line that looks every device up
    // at each try): then none at all for three seconds.
    QTRY_VERIFY(lookUps.Take() > 0);
    int started = lookUps.Take();
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer resting;
    resting.start();
    while (resting.elapsed() < 1500) {
        QVERIFY2(waited.elapsed() < 20000, "look-ups come to rest");
        QTest::qWait(100);
        if (const int now = lookUps.Take(); now != started) {
            started = now;
            resting.restart();
        }
    }
    QTest::qWait(3000);
    QCOMPARE(lookUps.Take() - started, 0);
    QCOMPARE(line.state(), QProcess::Running);
    line.terminate();
    QVERIFY(line.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
