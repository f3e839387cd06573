// The request-reply link against a simulated module on a pseudo-terminal: replies within
// the wait, the full wait without one, reply framing, re-entry, opening and late answers.

#include "LineClock.h"
#include "SimFixture.h"
#include "TKVComm.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

// CommandFrame builds this once for the whole file; the tests reuse it wherever the kind of
// request does not matter.
const ByteString kIdentify = CommandFrame(cmdIdentify);

// Byte i is 7·i mod 256. As 7 is odd, no value repeats within 256 bytes, so in the lengths used
// here, up to 150, a chunk cut or joined at the wrong offset cannot compare equal. For instance
// byte 36 is 252 and byte 37 wraps to 3.
QByteArray Pattern(int length)
{
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes.append(char((i * 7) % 256)); // zero bytes included
    return bytes;
}

// Flattens a block to its 33 bytes so that QCOMPARE can compare two blocks, padding included, as
// plain byte arrays.
QByteArray BlockBytes(const TParamBlock &block)
{
    const TParamBytes bytes = ToBytes(block);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), 33);
}

} // namespace

// Each test starts a simulated module on a port of FSim, sets how it answers, opens a link to the
// same port number and then checks both ends: what the link reports and, where it matters, what
// the module received. QTest calls a slot ending in _data first and then runs the slot of the same
// name once for each row.
class TestKVComm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void replyWithinTheWait();
    void replyForms_data();
    void replyForms();
    void noReplyWaitsOutTheFullWait_data();
    void noReplyWaitsOutTheFullWait();
    void longAnswerEndsWithItsFirstChunk();
    void pauseInsideAnAnswerGivesTwoReplies();
    void exchangeStartedInsideAnotherFailsAtOnce();
    void lateAnswerIsNeverTakenForTheNextReply();
    void chunkHandedOverBetweenExchangesIsCleared();
    void answerStillOnTheLineIsNotTheNextReply_data();
    void answerStillOnTheLineIsNotTheNextReply();
    void lineClockTellsAnswersThatCameTooSoon_data();
    void lineClockTellsAnswersThatCameTooSoon();
    void requestsGoOutWhole_data();
    void requestsGoOutWhole();
    void openPort_data();
    void openPort();
    void openPortWhileOpenClosesTheFirstPort();
    void portZeroReopensTheLastPort();
    void portNumbersBeyondAByteOpenNothing_data();
    void portNumbersBeyondAByteOpenNothing();
    void moduleHangingUpMidExchange_data();
    void moduleHangingUpMidExchange();

private:
    // Made anew by init before each test or data row and dropped by cleanup, so ports, faults and
    // recorded requests do not carry over. References returned by Start must not outlive it.
    std::unique_ptr<TSimFixture> FSim;
};

void TestKVComm::init()
{
    FSim = std::make_unique<TSimFixture>();
}

void TestKVComm::cleanup()
{
    FSim.reset();
}

void TestKVComm::replyWithinTheWait()
{
    auto &module = FSim->Start(1);
    module.SetIdentity("QRF868", "V2.3");
    TKVComm link;
    QVERIFY(link.OpenPort(1));

    // The time tells which way the exchange ended. At least 100 ms means the quiet time was waited
    // for; less than 450 ms stays clear of the 510 ms a request without a reply takes, so the link
    // did not simply sit out its wait.
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(link.SendCommand(kIdentify));
    // 3 + 18 bytes on a 9600-baud line, then the 100 ms quiet time.
    QVERIFY2(elapsed.elapsed() >= 100 && elapsed.elapsed() < 450,
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray("QRF868_100V2.3"));
    QVERIFY(!link.FBusy());
}

// The last two bytes of a chunk are dropped and the rest is the payload. It can be read in three
// ways: as text of its own length, as a block cut or zero-filled to 33 bytes, and as its first
// byte, or 0 if there is none. Pattern starts with a zero byte, so its rows expect 0 as the byte
// too.
void TestKVComm::replyForms_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("byte");

    const QByteArray block35 = Pattern(35);
    QTest::newRow("35 bytes: block and two dropped")
        << block35 << block35.left(33) << block35.left(33) << int(quint8(block35[0]));
    QTest::newRow("OK and two bytes") << QByteArray("OK\r\n") << QByteArray("OK")
                                      << QByteArray("OK") + QByteArray(31, '\0') << int('O');
    const QByteArray block22 = Pattern(22);
    // 22 bytes less two leave a payload of 20, and 13 zeros fill the block up to 33.
    QTest::newRow("22 bytes: block zero-filled")
        << block22 << block22.left(20) << block22.left(20) + QByteArray(13, '\0') << 0;
    QTest::newRow("2 bytes: empty payload")
        << QByteArray("\x01\x02") << QByteArray() << QByteArray(33, '\0') << 0;
    // Shorter than the two bytes to be dropped: the payload must come out empty, not with a length
    // below zero. The exchange still counts as answered.
    QTest::newRow("1 byte: empty payload")
        << QByteArray("\x01") << QByteArray() << QByteArray(33, '\0') << 0;
    // The length is given because the literal starts with a zero byte; without it the array would
    // end there and be empty.
    const QByteArray zeros("\0\x01\0\x02\0\0", 6);
    QTest::newRow("zero bytes survive")
        << zeros << zeros.left(4) << zeros.left(4) + QByteArray(29, '\0') << 0;
    // A payload of 40 bytes is longer than a block: the text keeps all 40, the block only the
    // first 33.
    const QByteArray long42 = Pattern(42);
    QTest::newRow("40-byte payload") << long42 << long42.left(40) << long42.left(33) << 0;
}

void TestKVComm::replyForms()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, block);
    QFETCH(int, byte);

    auto &module = FSim->Start(1);
    module.SetRawReply(chunk.toStdString());
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    QVERIFY(link.SendCommand(CommandFrame(cmdReadParams)));
    QCOMPARE(ToQByteArray(link.GetReplyText()), text);
    QCOMPARE(BlockBytes(link.GetReplyBlock()), block);
    QCOMPARE(int(link.GetReplyByte()), byte);
}

void TestKVComm::noReplyWaitsOutTheFullWait_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("silent module") << "silent";
    QTest::newRow("port not open") << "closed";
    QTest::newRow("empty request") << "empty";
}

void TestKVComm::noReplyWaitsOutTheFullWait()
{
    QFETCH(QString, situation);
    auto &module = FSim->Start(1);
    // Silent in all three rows, so no reply can end the wait early. In the "closed" row the module
    // runs but the link is never opened.
    module.SetFault(TFault::Silent);
    TKVComm link;
    if (situation != "closed")
        QVERIFY(link.OpenPort(1));

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!link.SendCommand(situation == "empty" ? ByteString() : kIdentify));
    // An exchange that cannot even be sent takes as long as one that gets no answer: 510 ms is the
    // least in each row. The upper bound leaves room for a slow machine.
    QVERIFY2(elapsed.elapsed() >= 510 && elapsed.elapsed() < 1500,
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray());
    QCOMPARE(BlockBytes(link.GetReplyBlock()), QByteArray(33, '\0'));
    QCOMPARE(link.GetReplyByte(), std::uint8_t(0));
    QVERIFY(!link.FBusy());
    // Only the silent module was sent a request. With a closed port or an empty request nothing
    // may reach the line.
    if (situation != "silent")
        QVERIFY(module.Requests().empty());
}

// The link hands over at most 128 bytes as one chunk, and the exchange ends with it. Of 150 bytes
// the first 128 give a text of 126; the other 22 form a second chunk, whose text is the 20 bytes
// from offset 128.
void TestKVComm::longAnswerEndsWithItsFirstChunk()
{
    auto &module = FSim->Start(1);
    const QByteArray answer = Pattern(150);
    module.SetRawReply(answer.toStdString());
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    QVERIFY(link.SendCommand(kIdentify));
    QCOMPARE(ToQByteArray(link.GetReplyText()), answer.left(126));

    // 100 ms after the last byte the rest arrives and replaces the reply.
    QTRY_COMPARE(ToQByteArray(link.GetReplyText()), answer.mid(128, 20));
}

void TestKVComm::pauseInsideAnAnswerGivesTwoReplies()
{
    auto &module = FSim->Start(1);
    // The pause of 180 ms is longer than the 100 ms of quiet that end a chunk, so the ten bytes
    // arrive as ABCDE and FGHIJ. Each part loses its last two bytes, which leaves ABC and FGH.
    module.SetFault(TFault::Split, 180);
    module.SetRawReply("ABCDEFGHIJ");
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    QVERIFY(link.SendCommand(kIdentify));
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray("ABC"));
    QTRY_COMPARE(ToQByteArray(link.GetReplyText()), QByteArray("FGH"));
}

void TestKVComm::exchangeStartedInsideAnotherFailsAtOnce()
{
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Delay, 200);
    TKVComm link;
    QVERIFY(link.OpenPort(1));

    // The starting values are the failing ones: if the timer never fires during the exchange, the
    // checks below fail instead of passing unnoticed.
    bool innerResult = true;
    bool busyInside = false;
    qint64 innerMs = -1;
    // The timer can fire only because SendCommand runs the event loop while it waits. At 50 ms the
    // outer request has left and its answer, delayed by 200 ms, has not come, so the inner call
    // meets a busy link.
    QTimer::singleShot(50, [&] {
        busyInside = link.FBusy();
        QElapsedTimer inner;
        inner.start();
        innerResult = link.SendCommandByte(CommandFrame(cmdWriteLbt), 1);
        innerMs = inner.elapsed();
    });
    QVERIFY(link.SendCommand(kIdentify));
    QVERIFY(busyInside);
    QVERIFY(!innerResult);
    QVERIFY2(innerMs >= 0 && innerMs < 50, qPrintable(QString::number(innerMs)));
    // The refused inner exchange must leave the outer one alone: its reply still arrives whole.
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray("QRF433_100V1.0"));
    QCOMPARE(module.Requests().size(), std::size_t(1)); // the inner one sent nothing
}

void TestKVComm::lateAnswerIsNeverTakenForTheNextReply()
{
    auto &module = FSim->Start(1);
    // 600 ms is beyond the 510 ms wait, so the first exchange fails and its answer comes
    // afterwards.
    module.SetFault(TFault::Delay, 600);
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    // Read before the request is sent, so that an arrival at any later moment shows as a higher
    // count.
    const std::uint64_t before = link.InputArrivals();
    QVERIFY(!link.SendCommand(CommandFrame(cmdReadParams)));

    // The late answer arrives and, after the line's 100 ms of quiet, waits undispatched.
    QDeadlineTimer deadline(5000);
    // Sleeps instead of running the event loop. A QTRY macro would dispatch the waiting chunk
    // here, and the next exchange would no longer start with it still queued, which is the case
    // under test.
    while (link.InputArrivals() == before && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY2(link.InputArrivals() > before, "the late answer never became a chunk");
    // With the module silent, the old chunk is the only thing that could make the next exchange
    // succeed.
    module.SetFault(TFault::Silent);
    QVERIFY(!link.SendCommand(kIdentify));
    QCOMPARE(BlockBytes(link.GetReplyBlock()), QByteArray(33, '\0'));

    module.SetFault(TFault::None);
    QVERIFY(link.SendCommand(kIdentify));
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray("QRF433_100V1.0"));
}

void TestKVComm::chunkHandedOverBetweenExchangesIsCleared()
{
    auto &module = FSim->Start(1);
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    module.Send("noise!\r\n");
    // No exchange is running, yet the event loop inside QTRY_COMPARE hands the chunk over and it
    // becomes the reply text. The failed exchange that follows must not leave that text standing.
    QTRY_COMPARE(ToQByteArray(link.GetReplyText()), QByteArray("noise!"));
    module.SetFault(TFault::Silent);
    QVERIFY(!link.SendCommand(kIdentify));
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray());
}

// The module answers a request so late that its answer is still on the line when the next
// request leaves. Nothing then tells the two answers apart but the line's speed: bytes read
// sooner than the next request and its reply could have crossed the line are the late
// answer's. The next exchange may fail; it must never succeed with the late answer.
void TestKVComm::answerStillOnTheLineIsNotTheNextReply_data()
{
    QTest::addColumn<bool>("write");
    // A block answer of 35 bytes takes about 36 ms at 9600 baud. Started 490 ms after its request
    // arrived, it runs until about 526 ms and so past the end of the wait at 510 ms.
    QTest::addColumn<int>("delayMs");
    // The first request's answer starts this long after the request reached the module; the
    // wait ends 510 ms after it was sent, and the next request leaves at once.
    QTest::newRow("a block's last half on the line") << false << 490;
    QTest::newRow("a block's last bytes on the line") << false << 500;
    // A write request itself needs about 37 ms to reach the module. With a delay of 480 ms its OK
    // therefore starts some 7 ms after the next write has begun to leave, long before that write
    // is complete.
    QTest::newRow("an OK while the next write leaves") << true << 480;
    QTest::newRow("an OK as the next write ends") << true << 495;
}

void TestKVComm::answerStillOnTheLineIsNotTheNextReply()
{
    QFETCH(bool, write);
    QFETCH(int, delayMs);
    auto &module = FSim->Start(1);
    // The blocks differ in NetID, so a reply shows which of the two it carries.
    TParamBlock first = GetDefaultParams();
    first.NetID = {1, 1, 1, 1};
    TParamBlock second = GetDefaultParams();
    second.NetID = {2, 2, 2, 2};
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    module.SetBlock(first);
    module.SetFault(TFault::Delay, delayMs);
    const bool answered = write ? link.SendCommandBlock(CommandFrame(cmdWriteParams), first)
                                : link.SendCommand(CommandFrame(cmdReadParams));
    QVERIFY(!answered);

    module.SetFault(TFault::None);
    if (write) {
        module.SetFault(TFault::RefuseWrites); // its own answer would be "ER"
        // Failure is accepted here and in the branch below; only a success is checked, and it must
        // carry the second request's own answer.
        if (link.SendCommandBlock(CommandFrame(cmdWriteParams), second))
            QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray("ER"));
    } else {
        module.SetBlock(second);
        if (link.SendCommand(CommandFrame(cmdReadParams)))
            QCOMPARE(BlockBytes(link.GetReplyBlock()), BlockBytes(second));
    }
    // Whatever that exchange made of it, the line is clean for the next.
    module.SetFault(TFault::None);
    // Tried again until it succeeds, as rests of the earlier answers may still spoil the first
    // attempts. The text is then checked, since success alone would not show whose answer it was.
    QTRY_VERIFY(link.SendCommand(kIdentify));
    QCOMPARE(ToQByteArray(link.GetReplyText()), QByteArray("QRF433_100V1.0"));
}

void TestKVComm::lineClockTellsAnswersThatCameTooSoon_data()
{
    // Bytes read at moments after a request left, at 9600 baud (1.04 ms a byte): whether the
    // last read brought more than a reply could have put on the line by then.
    QTest::addColumn<int>("requestBytes");
    QTest::addColumn<QList<int>>("readBytes");
    QTest::addColumn<QList<double>>("readAtMs");
    QTest::addColumn<bool>("tooSoon");
    // With a start and a stop bit a byte is 10 bits. The request's 5 bytes and the reply's 35 make
    // 40 byte times, or 41.7 ms, the earliest moment for the whole block.
    QTest::newRow("a block at line speed") << 5 << QList{35} << QList{41.7} << false;
    // 41.7 ms divided by 1.03 is about 40.5 ms, so the clock has to allow for a module running
    // slightly fast.
    QTest::newRow("a block from a module 3% fast") << 5 << QList{35} << QList{40.5} << false;
    QTest::newRow("a block the moment after") << 5 << QList{35} << QList{2.0} << true;
    QTest::newRow("a block read late") << 5 << QList{35} << QList{500.0} << false;
    // The request alone takes 5.2 ms, so at 4.0 ms not even one byte of its reply can have come.
    QTest::newRow("one byte before the request is over") << 5 << QList{1} << QList{4.0} << true;
    QTest::newRow("an OK while a write is on the line") << 38 << QList{4} << QList{30.0} << true;
    // 38 and 4 bytes take 43.75 ms, just under the 44.0 ms at which they are read.
    QTest::newRow("an OK after a write") << 38 << QList{4} << QList{44.0} << false;
    // The first 20 bytes are in time: 25 byte times are 26.04 ms. By 30.0 ms the total is 35
    // bytes, which need 41.7 ms. Judged alone, the second read's 15 bytes would pass, so the count
    // has to run on from the request.
    QTest::newRow("counted across reads") << 5 << QList{20, 15} << QList{26.1, 30.0} << true;
    QTest::newRow("read as they came") << 5 << QList{20, 15} << QList{26.1, 41.7} << false;
}

void TestKVComm::lineClockTellsAnswersThatCameTooSoon()
{
    QFETCH(int, requestBytes);
    QFETCH(QList<int>, readBytes);
    QFETCH(QList<double>, readAtMs);
    QFETCH(bool, tooSoon);
    using namespace std::chrono;
    TLineClock clock(9600, QSerialPort::Data8, QSerialPort::OneStop);
    // Times are made up from a fixed point and handed to the clock, so no row depends on real
    // waiting.
    const TLineClock::Clock::time_point sent{hours(1)};
    QVERIFY(!clock.TooSoon(100, sent)); // nothing is judged before a request
    clock.RequestSent(sent, std::size_t(requestBytes));
    bool last = false;
    for (qsizetype i = 0; i < readBytes.size(); ++i) {
        const auto at = sent + duration_cast<TLineClock::Clock::duration>(
                                   duration<double, std::milli>(readAtMs[i]));
        // Only the verdict on the last read is kept; the earlier reads matter for the bytes they
        // add to the count.
        last = clock.TooSoon(std::size_t(readBytes[i]), at);
    }
    QCOMPARE(last, tooSoon);
    // After Forget there is no request to measure from: 100 bytes after 1 ms, far too many
    // otherwise, are not judged.
    clock.Forget();
    QVERIFY(!clock.TooSoon(100, sent + milliseconds(1)));
}

void TestKVComm::requestsGoOutWhole_data()
{
    QTest::addColumn<QByteArray>("request");
    TParamBlock block = GetDefaultParams();
    // Zero bytes at the start and end of the NetID would cut short a request handled as a
    // zero-terminated string. The "write LBT 0" row does the same with a payload that is a single
    // zero.
    block.NetID = {0x00, 0xAA, 0xFA, 0x00};
    block.Key[15] = 0xFF;
    QTest::newRow("write params") << ToQByteArray(
        RequestWithBlock(CommandFrame(cmdWriteParams), block));
    QTest::newRow("write LBT 0") << ToQByteArray(RequestWithByte(CommandFrame(cmdWriteLbt), 0));
    QTest::newRow("read LBT") << ToQByteArray(CommandFrame(cmdReadLbt));
}

void TestKVComm::requestsGoOutWhole()
{
    QFETCH(QByteArray, request);
    auto &module = FSim->Start(1);
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    // The expected bytes are taken apart again: three of command, whose third is the code that
    // picks the method, then the payload. The link has to put them together to the same request.
    const auto command = request.left(3).toStdString();
    const quint8 code = quint8(request[2]);
    bool ok = false;
    if (code == cmdWriteParams)
        ok = link.SendCommandBlock(command, BlockFromPayload(request.mid(3).toStdString()));
    else if (code == cmdWriteLbt)
        ok = link.SendCommandByte(command, quint8(request[3]));
    else
        ok = link.SendCommand(command);
    QVERIFY(ok);
    const auto requests = module.Requests();
    QCOMPARE(requests.size(), std::size_t(1));
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(ToQByteArray(requests[0].Bytes).toHex(' '), request.toHex(' '));
}

void TestKVComm::openPort_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("missing port") << "missing";
    QTest::newRow("held by another link") << "held";
    QTest::newRow("not a serial port") << "null";
}

void TestKVComm::openPort()
{
    QFETCH(QString, device);
    // Declared outside the branch so that in the "held" row it keeps port 1 for the whole test.
    TKVComm holder;
    if (device == "held") {
        FSim->Start(1);
        QVERIFY(holder.OpenPort(1));
    } else if (device == "null") {
        // The port's path exists and can be opened, but what lies behind it cannot be set up as a
        // serial line.
        QVERIFY(QFile::link("/dev/null", FSim->PortPath(1)));
    }
    TKVComm link;
    QVERIFY(!link.OpenPort(1));
    QVERIFY(!link.IsOpen());
    // The refused attempt must not cost the first link its port.
    if (device == "held")
        QVERIFY(holder.IsOpen());
}

void TestKVComm::openPortWhileOpenClosesTheFirstPort()
{
    FSim->Start(1);
    auto &second = FSim->Start(2);
    TKVComm link;
    QVERIFY(link.OpenPort(1));
    QVERIFY(link.OpenPort(2));
    QVERIFY(link.SendCommand(kIdentify));
    QCOMPARE(second.Requests().size(), std::size_t(1));

    // A port held by one link is refused to another, so this succeeds only if opening port 2 let
    // go of port 1. The first link is still alive here and has not been closed.
    TKVComm other;
    QVERIFY2(other.OpenPort(1), "port 1 was released");
}

void TestKVComm::portZeroReopensTheLastPort()
{
    auto &third = FSim->Start(3);
    TKVComm link;
    QVERIFY(link.OpenPort(3));
    link.ClosePort();
    // Port 0 stands for the number opened last, here 3, and that number outlasts ClosePort.
    QVERIFY(link.OpenPort(0));
    QVERIFY(link.SendCommand(kIdentify));
    QCOMPARE(third.Requests().size(), std::size_t(1));
}

// Cut down to a byte, 256 would be 0 and reopen the last port, while 257 and 513 would be 1. The
// number must be checked before it is narrowed.
void TestKVComm::portNumbersBeyondAByteOpenNothing_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("256, 0 as a byte") << 256;
    QTest::newRow("257, 1 as a byte") << 257;
    QTest::newRow("513, 1 as a byte") << 513;
    QTest::newRow("-1") << -1;
}

void TestKVComm::portNumbersBeyondAByteOpenNothing()
{
    QFETCH(int, port);
    auto &first = FSim->Start(1);
    TKVComm link;
    // Opened and closed first so that port 1 is both present and the last one used. A narrowed
    // number would then open it and the checks below would fail.
    QVERIFY(link.OpenPort(1));
    link.ClosePort();
    QVERIFY(!link.OpenPort(port));
    QVERIFY(!link.IsOpen());
    QVERIFY(!link.SendCommand(kIdentify));
    QVERIFY(first.Requests().empty());
}

void TestKVComm::moduleHangingUpMidExchange_data()
{
    QTest::addColumn<int>("bytesBeforeHangUp");
    QTest::newRow("before the reply") << 0;
    QTest::newRow("after a few bytes") << 5;
    // The text of 14 characters and the two dropped bytes make 16: the answer is complete, but the
    // line breaks before the 100 ms of quiet have passed, and the exchange must still fail.
    QTest::newRow("inside the quiet time") << 16;
}

void TestKVComm::moduleHangingUpMidExchange()
{
    QFETCH(int, bytesBeforeHangUp);
    auto &module = FSim->Start(1);
    module.HangUpOnNextRequest(std::size_t(bytesBeforeHangUp));
    TKVComm link;
    QVERIFY(link.OpenPort(1));

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!link.SendCommand(kIdentify));
    // Only an upper bound: a broken line may end the exchange before the full wait, but must never
    // leave it hanging.
    QVERIFY(elapsed.elapsed() < 1500);
    QVERIFY(module.HungUp());
    QVERIFY(!link.SendCommand(kIdentify)); // the reader is gone until the port is reopened
    link.ClosePort();

    // Puts a new module on the same port number. The link was closed first and works again after a
    // plain OpenPort, with no new TKVComm object; the old module reference is not used from here
    // on.
    FSim->Start(1);
    QVERIFY(link.OpenPort(1));
    QVERIFY(link.SendCommand(kIdentify));
}

QTEST_GUILESS_MAIN(TestKVComm)
#include "tst_kvcomm.moc"
