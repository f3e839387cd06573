// The serial port component over a real pseudo-terminal: line settings, chunking, hand-over
// on the user-interface thread, exclusive opening, and a module that hangs up.

#include "PortLock.h"
#include "ProcessStats.h"
#include "SimFixture.h"
#include "TComm.h"
#include "Unprivileged.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

// Waits, without dispatching events, until the module has put bytes on the line.
bool SentSince(const sim::TSimulatedModule &module, sim::Clock::time_point before)
{
    // The loop sleeps and runs no event loop, so a chunk already queued for this thread stays
    // undelivered while it waits. Take `before` ahead of the Send it is meant to notice; taken
    // afterwards, it may already include the new bytes, and the wait then runs its full five
    // seconds.
    const QDeadlineTimer deadline(5000);
    while (module.LastByteSent() <= before && !deadline.hasExpired())
        QThread::msleep(1);
    // The times are compared once more instead of reporting the deadline, so bytes that went out
    // during the last sleep still count.
    return module.LastByteSent() > before;
}

// The component as the link sets it up (chunks of at most 128 bytes), keeping each chunk it
// hands over and the thread it was handed over on.
class TRecordingComm : public TComm
{
public:
    // The callback adds one entry to both lists per hand-over, so the same index in each belongs
    // to the same chunk.
    struct TReceived {
        QList<QByteArray> Chunks;
        QList<QThread *> Threads;
    };

    TRecordingComm()
    {
        SetInputLen(128);
        // The bytes are copied with their explicit length: zero bytes survive, and the record does
        // not depend on the buffer once the callback has returned.
        OnReceiveData = [this](TComm *, const std::uint8_t *buffer, std::uint16_t length) {
            Received.Chunks.append(QByteArray(reinterpret_cast<const char *>(buffer), length));
            Received.Threads.append(QThread::currentThread());
        };
    }

    // Waits, without dispatching, until `count` more chunks than `seen` were cut and queued
    // for the hand-over.
    bool WaitForQueued(std::uint64_t seen, std::uint64_t count)
    {
        QDeadlineTimer deadline(5000);
        // The arrival count is read afresh on each turn and the five-second limit checked in
        // between. With `seen` 3 and `count` 1 the loop ends when the count reaches 4, so `seen`
        // has to be read before the bytes are sent.
        while (InputArrivals() < seen + count && !deadline.hasExpired())
            WaitForInput(InputArrivals(), 50);
        return InputArrivals() >= seen + count;
    }

    TReceived Received;
};

// Byte i has the value i modulo 251. The lengths used here stay below 251, so no value occurs
// twice in a pattern, and a lost, repeated or swapped piece shows up when the chunks are joined
// and compared.
QByteArray Pattern(int length)
{
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes.append(char(i % 251)); // zero bytes included
    return bytes;
}

} // namespace

// Qt Test calls init and cleanup around each test function and each data row, so every row starts
// with a new fixture and no module left from the row before.
class TestComm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void lineSettingsAreFixed();
    void chunks_data();
    void chunks();
    void chunksWaitForTheUserInterfaceThread();
    void chunkPostedBeforeCloseIsStillHandedOver();
    void discardInputDropsWaitingChunks();
    void openFailures_data();
    void openFailures();
    void deviceThatIsNoSerialPortOpensWithoutError();
    void portZeroKeepsTheSelectedPort();
    void hangUpStopsTheReaderWithoutSpinning();
    void bytesWaitingBeforeOpenAreDiscarded();
    void discardingWhileBytesArriveKeepsTheLine();
    void lockFilesOfOwnersThatAreGoneAreTakenOver_data();
    void lockFilesOfOwnersThatAreGoneAreTakenOver();
    void portWithoutPermission();
    void permissionsAreDescribed_data();
    void permissionsAreDescribed();

private:
    std::unique_ptr<TSimFixture> FSim;
};

void TestComm::init()
{
    FSim = std::make_unique<TSimFixture>();
}

void TestComm::cleanup()
{
    // The TComm objects are locals of the tests, so they are destroyed before the fixture goes.
    FSim.reset();
}

void TestComm::lineSettingsAreFixed()
{
    // No port is selected below: a new TComm starts on port 1, as portZeroKeepsTheSelectedPort
    // checks, so the module has to be on port 1 too.
    auto &module = FSim->Start(1);
    TComm comm;
    comm.SetInputLen(128);
    comm.SetPortOpen(true);
    QVERIFY(comm.PortOpen());

    termios settings{};
    // The settings are asked of the module rather than of the component, so the checks do not rest
    // on what TComm believes it has set.
    QVERIFY(module.LineSettings(settings));
    QCOMPARE(::cfgetospeed(&settings), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&settings), speed_t(B9600));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    // All three bits clear means no parity, one stop bit and no RTS/CTS handshake.
    QCOMPARE(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    // Each of these flags could damage binary data or act on it: IXON takes the bytes 0x11 and
    // 0x13 as flow control, ISTRIP clears the eighth bit, and ICRNL turns 0x0D into 0x0A.
    QCOMPARE(settings.c_iflag & (IXON | IXOFF | INPCK | ISTRIP | ICRNL), tcflag_t(0));
    // With ICANON, input would be held back until a line end; with ECHO, the module would get its
    // own bytes back.
    QCOMPARE(settings.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

void TestComm::chunks_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("pauseAt"); // -1: no pause
    QTest::addColumn<QList<int>>("chunkSizes");
    QTest::newRow("one byte") << Pattern(1) << -1 << QList<int>{1};
    QTest::newRow("two bytes") << Pattern(2) << -1 << QList<int>{2};
    QTest::newRow("35-byte reply, zero bytes kept") << Pattern(35) << -1 << QList<int>{35};
    // A chunk that exactly fills the limit must not be followed by an empty one.
    QTest::newRow("exactly 128") << Pattern(128) << -1 << QList<int>{128};
    // The first 128 bytes fill a chunk; the other 22 are handed over although they do not reach
    // the limit.
    QTest::newRow("150 without a pause") << Pattern(150) << -1 << QList<int>{128, 22};
    // The gap ends the first chunk at 10 bytes, far below 128, and the remaining 30 form a chunk
    // of their own.
    QTest::newRow("pause of 180 ms inside") << Pattern(40) << 10 << QList<int>{10, 30};
}

void TestComm::chunks()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, pauseAt);
    QFETCH(QList<int>, chunkSizes);

    auto &module = FSim->Start(1);
    // All at once: a paced sender descheduled on a loaded machine would leave a gap that
    // ends a chunk early; the pause row makes its gap on purpose.
    module.SetPaced(false);
    TRecordingComm comm;
    comm.SetPortOpen(true);

    if (pauseAt < 0) {
        // toStdString goes by length and not by the first zero byte, which matters because each
        // pattern begins with one.
        module.Send(sent.toStdString());
    } else {
        module.Send(sent.left(pauseAt).toStdString());
        QTest::qWait(180);
        module.Send(sent.mid(pauseAt).toStdString());
    }
    QTRY_COMPARE_WITH_TIMEOUT(comm.Received.Chunks.size(), chunkSizes.size(), 3000);
    QTest::qWait(250); // nothing more follows
    // The waiting comparison above returns at its first match, so this second look is what catches
    // a surplus chunk.
    QCOMPARE(comm.Received.Chunks.size(), chunkSizes.size());
    QByteArray joined;
    for (int i = 0; i < chunkSizes.size(); ++i) {
        QCOMPARE(comm.Received.Chunks[i].size(), chunkSizes[i]);
        // The thread running the test stands for the user-interface thread: a callback made
        // directly on a reading thread would fail here.
        QCOMPARE(comm.Received.Threads[i], QThread::currentThread());
        joined += comm.Received.Chunks[i];
    }
    QCOMPARE(joined, sent);
}

void TestComm::chunksWaitForTheUserInterfaceThread()
{
    auto &module = FSim->Start(1);
    module.SetPaced(false);
    TRecordingComm comm;
    comm.SetPortOpen(true);

    const std::uint64_t seen = comm.InputArrivals();
    module.Send("abcd");
    QVERIFY(comm.WaitForQueued(seen, 1)); // read and cut, but not dispatched
    // The event loop has not run since Send, so a chunk recorded by now would have bypassed the
    // queue.
    QVERIFY(comm.Received.Chunks.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(comm.Received.Chunks, QList<QByteArray>{"abcd"});
}

void TestComm::chunkPostedBeforeCloseIsStillHandedOver()
{
    auto &module = FSim->Start(1);
    module.SetPaced(false);
    TRecordingComm comm;
    comm.SetPortOpen(true);

    const std::uint64_t seen = comm.InputArrivals();
    module.Send("late");
    QVERIFY(comm.WaitForQueued(seen, 1));
    comm.SetPortOpen(false);
    QVERIFY(!comm.PortOpen());
    // Closing must not deliver the waiting chunk itself, and the last comparison shows that it
    // must not drop it either. Dropping is what DiscardInput is for.
    QVERIFY(comm.Received.Chunks.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(comm.Received.Chunks, QList<QByteArray>{"late"});
}

void TestComm::discardInputDropsWaitingChunks()
{
    auto &module = FSim->Start(1);
    module.SetPaced(false);
    TRecordingComm comm;
    comm.SetPortOpen(true);

    const std::uint64_t seen = comm.InputArrivals();
    module.Send("stale");
    QVERIFY(comm.WaitForQueued(seen, 1));
    // Taken after "stale" has been queued, so a later time can come only from "partial".
    const auto before = module.LastByteSent();
    module.Send("partial"); // on the line, and still inside its quiet time when discarded
    QVERIFY(SentSince(module, before)); // no events dispatched: "stale" stays waiting
    // One call has to drop input in two states: "stale", already cut and queued, and "partial",
    // not yet cut into a chunk.
    comm.DiscardInput();
    // This runs the event loop for longer than the 180 ms pause that ends a chunk in the chunks
    // test, so a leftover of either kind would show up.
    QTest::qWait(300);
    QVERIFY2(comm.Received.Chunks.isEmpty(), qPrintable(comm.Received.Chunks.value(0)));

    module.Send("fresh");
    // The comparison is exact, so a remnant of "partial" stuck to the front of "fresh" fails it as
    // well.
    QTRY_COMPARE(comm.Received.Chunks, QList<QByteArray>{"fresh"});
}

void TestComm::openFailures_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<TOpenFailure>("failure");
    QTest::newRow("missing port") << "none" << TOpenFailure::NoSuchPort;
    QTest::newRow("held by another TComm") << "TComm" << TOpenFailure::Busy;
    QTest::newRow("held with flock") << "flock" << TOpenFailure::Busy;
    QTest::newRow("held with flock on the real path") << "flock device" << TOpenFailure::Busy;
}

void TestComm::openFailures()
{
    QFETCH(QString, holder);
    QFETCH(TOpenFailure, failure);

    // Declared outside the branch so that it keeps holding the port while `comm` tries to open it.
    TComm other;
    int lockFd = -1;
    if (holder != "none") {
        auto &module = FSim->Start(1);
        if (holder == "TComm") {
            other.SetPortOpen(true);
            QVERIFY(other.PortOpen());
        } else {
            // flock belongs to the opened file and not to the name that led there, so the link and
            // the device path must both count as busy.
            const std::string path = holder == "flock" ? module.LinkPath() : module.DevicePath();
            // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
            // O_NONBLOCK keeps open from waiting for a carrier.
            lockFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(lockFd >= 0);
            QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        }
    }

    TComm comm;
    try {
        comm.SetPortOpen(true);
        QFAIL("opening should have raised ECommsError");
    } catch (const ECommsError &error) {
        QCOMPARE(error.Cause(), failure);
    }
    QVERIFY(!comm.PortOpen());
    // The reason must also stay readable in the component after the exception has been handled.
    QCOMPARE(comm.LastOpenFailure(), failure);
    if (holder == "TComm")
        QVERIFY2(other.PortOpen(), "the holder keeps its port");
    if (lockFd >= 0)
        ::close(lockFd);
}

void TestComm::deviceThatIsNoSerialPortOpensWithoutError()
{
    // /dev/null can be opened but is not a terminal, so the attempt gets past the open call. This
    // failure raises no exception, unlike those in openFailures, so a caller has to ask PortOpen.
    QVERIFY(QFile::link("/dev/null", FSim->PortPath(1)));
    TComm comm;
    comm.SetPortOpen(true); // no exception
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.LastOpenFailure(), TOpenFailure::NotSerialPort);
}

void TestComm::portZeroKeepsTheSelectedPort()
{
    TComm comm;
    QCOMPARE(comm.CommPort(), 1);
    comm.SetCommPort(0);
    QCOMPARE(comm.CommPort(), 1);
    comm.SetCommPort(7);
    // Repeated from a port other than 1: the check above would also pass if zero simply reset the
    // selection to 1.
    comm.SetCommPort(0);
    QCOMPARE(comm.CommPort(), 7);
    QCOMPARE(comm.DevicePath(), FSim->PortPath(7));
}

void TestComm::hangUpStopsTheReaderWithoutSpinning()
{
    auto &module = FSim->Start(1);
    TRecordingComm comm;
    comm.SetPortOpen(true);

    // CPU time is measured, not elapsed time. A reader spinning on the dead line would use up to
    // about 0.8 s during the two waits of 200 and 600 ms, while a blocked one uses next to
    // nothing, so 0.3 s tells them apart.
    const double cpuBefore = ProcessCpuSeconds();
    module.HangUp();
    QTest::qWait(200);
    comm.Output("\xAA\xFA\xAA"); // a write to a line that is gone
    QTest::qWait(600);
    const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    QVERIFY2(cpuUsed < 0.3, qPrintable(QString::number(cpuUsed)));
    QVERIFY(comm.Received.Chunks.isEmpty());

    QElapsedTimer closing;
    closing.start();
    // Closing must also finish on a dead line; the two-second limit catches a close that gets
    // stuck there.
    comm.SetPortOpen(false);
    QVERIFY(!comm.PortOpen());
    QVERIFY(closing.elapsed() < 2000);

    // A new module takes the same port, and the same TComm must open it, so nothing of the dead
    // line may remain in the component.
    FSim->Start(1).SetPaced(false);
    comm.SetPortOpen(true);
    QVERIFY(comm.PortOpen());
}

void TestComm::bytesWaitingBeforeOpenAreDiscarded()
{
    auto &module = FSim->Start(1);
    module.SetPaced(false);
    const auto before = module.LastByteSent();
    module.Send("stale bytes from before");
    // Without this wait the bytes might reach the line after the port has opened, and would then
    // count as ordinary input.
    QVERIFY(SentSince(module, before)); // waiting in the line before the port opens
    TRecordingComm comm;
    comm.SetPortOpen(true);
    QTest::qWait(300);
    QVERIFY(comm.Received.Chunks.isEmpty());
}

void TestComm::discardingWhileBytesArriveKeepsTheLine()
{
    auto &module = FSim->Start(1);
    TRecordingComm comm;
    comm.SetPortOpen(true);

    module.SetFlood(true);
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 1500) {
        // Discarding over and over while bytes stream in makes the calls fall at many different
        // moments of the reader's work.
        comm.DiscardInput();
        QCoreApplication::processEvents();
    }
    module.SetFlood(false);
    // Lets the tail of the flood arrive before the last discard; otherwise it could end up in
    // front of "still here".
    QTest::qWait(300);
    comm.DiscardInput();
    // Threads keeps its entries, so the two lists no longer match by index from here on; the test
    // looks at Chunks alone.
    comm.Received.Chunks.clear();
    module.Send("still here");
    QTRY_COMPARE(comm.Received.Chunks, QList<QByteArray>{"still here"});
}

void TestComm::lockFilesOfOwnersThatAreGoneAreTakenOver_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("opens");
    // An empty file names no owner, so its age decides: at 5 seconds it counts as abandoned, at 0
    // its owner may still be about to fill it in. With a pid the process decides: an ended one
    // frees the port even at age 0, a running one keeps it at age 5.
    QTest::newRow("empty, left by a kill -9") << "none" << 5 << true;
    QTest::newRow("the pid of a program that ended") << "ended" << 0 << true;
    QTest::newRow("a running program's pid") << "running" << 5 << false;
    QTest::newRow("empty, just created") << "none" << 0 << false;
}

void TestComm::lockFilesOfOwnersThatAreGoneAreTakenOver()
{
    QFETCH(QString, owner);
    QFETCH(int, ageSeconds);
    QFETCH(bool, opens);
    FSim->Start(1);
    QProcess program;
    // `true` ignores the argument and ends at once, while `sleep` outlasts the test.
    program.start(owner == "ended" ? "true" : "sleep", {"60"});
    QVERIFY(program.waitForStarted());
    // Read before waitForFinished, because QProcess reports 0 as the pid once the program has
    // ended.
    const QByteArray pid = QByteArray::number(program.processId());
    if (owner == "ended")
        QVERIFY(program.waitForFinished());
    const auto endProgram = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    const QString path = SerialLockFilePath(FSim->PortPath(1));
    QFile lock(path);
    // NewOnly makes this fail if the file already exists. The guard that removes it is set up
    // afterwards, so a lock that this test did not create is left alone.
    QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(path));
    const auto removeLock = qScopeGuard([&] { QFile::remove(path); });
    if (owner != "none") // as QLockFile writes it: pid, program, host
        lock.write(pid + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                     QFileDevice::FileModificationTime);
    lock.close();

    TComm comm;
    // The exception is swallowed because some rows expect it; the outcome is judged by PortOpen
    // below.
    try {
        comm.SetPortOpen(true);
    } catch (const ECommsError &) {
    }
    QCOMPARE(comm.PortOpen(), opens);
    if (!opens)
        QCOMPARE(comm.LastOpenFailure(), TOpenFailure::Busy); // the lock is the one Qt sees
}

void TestComm::portWithoutPermission()
{
    // Root gets past file modes, so the test has three paths: as an ordinary user it takes the
    // device's permissions away itself, as root it hands itself by name to RunAsNobody, and a run
    // given a probe folder checks that folder's port.
    if (!PermissionProbeFolder().isEmpty()) {
        qputenv("QUORVANE_PORT_DIR", PermissionProbeFolder());
        TComm comm;
        QVERIFY_THROWS_EXCEPTION(ECommsError, comm.SetPortOpen(true));
        QCOMPARE(comm.LastOpenFailure(), TOpenFailure::PermissionDenied);
        QVERIFY2(comm.LastOpenFailureText().contains("with mode"),
                 qPrintable(comm.LastOpenFailureText()));
        return;
    }
    auto &module = FSim->Start(1);
    if (::getuid() != 0) {
        // Mode 0 shuts out the owner too, so this works although the test's own user created the
        // terminal.
        QVERIFY(::chmod(module.DevicePath().c_str(), 0) == 0);
        TComm comm;
        QVERIFY_THROWS_EXCEPTION(ECommsError, comm.SetPortOpen(true));
        QCOMPARE(comm.LastOpenFailure(), TOpenFailure::PermissionDenied);
        return;
    }
    QByteArray output;
    const TProbe probe = RunAsNobody("portWithoutPermission", FSim->Folder(), output);
    if (probe == TProbe::Impossible)
        QSKIP("setpriv is missing: cannot switch to an unprivileged user");
    QVERIFY2(probe == TProbe::Passed, output.constData());
}

void TestComm::permissionsAreDescribed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<QString>("notAdvised");
    QTest::newRow("owner only") << 0600 << "with mode 0600"
                                << "usermod";
    // Members of the group could read but not write, so joining it would not help and must not be
    // advised.
    QTest::newRow("group may read only") << 0640 << "with mode 0640"
                                         << "usermod";
    QTest::newRow("group may read and write") << 0660 << "usermod -aG"
                                              << "udev";
}

// Joining a group is advised only where that group may read and write the device.
void TestComm::permissionsAreDescribed()
{
    QFETCH(int, mode);
    QFETCH(QString, advice);
    QFETCH(QString, notAdvised);
    QTemporaryDir folder;
    // An ordinary file is enough, since owner, group and mode are all that gets described.
    const QString device = folder.filePath("ttyTest");
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A group of users: as root the file's group would be root's, which no one joins.
    if (::getuid() == 0)
        QVERIFY(::chown(QFile::encodeName(device).constData(), 0, 65534) == 0);
    // Set explicitly because the umask would take bits away from the mode given at creation.
    QVERIFY(::chmod(QFile::encodeName(device).constData(), mode_t(mode)) == 0);
    const QString text =
        DescribeOpenFailure(TOpenFailure::PermissionDenied, DescribePermissions(device));
    QVERIFY2(text.contains(advice), qPrintable(text));
    QVERIFY2(!text.contains(notAdvised), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestComm)
#include "tst_comm.moc"
