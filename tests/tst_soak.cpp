// Many exchanges against a module whose answer time is random, much of it around the end of
// the link's wait: a late answer must never be taken for a later request's reply. The module
// runs in this process, so on a loaded machine its own thread is late too and sends an
// answer due before the wait ended in one burst after the next request left: the link must
// tell it by the line's speed, not by when its reader thread ran.
// QUORVANE_SOAK_EXCHANGES sets the count (500 by default; 10000 for the long run, which also
// needs QTEST_FUNCTION_TIMEOUT raised above its 5 minutes).

#include "SimFixture.h"
#include "TKVComm.h"

#include <QTest>

#include <random>

using namespace quorvane;
using quorvane::sim::TFault;

class TestSoak : public QObject
{
    Q_OBJECT
private slots:
    void lateAnswersAreNeverTakenForAnotherRequest();
};

void TestSoak::lateAnswersAreNeverTakenForAnotherRequest()
{
    const int exchanges = qEnvironmentVariableIsSet("QUORVANE_SOAK_EXCHANGES")
                              ? qEnvironmentVariableIntValue("QUORVANE_SOAK_EXCHANGES")
                              : 500;
    TSimFixture ports;
    auto &module = ports.Start(1);
    TKVComm link;
    QVERIFY(link.OpenPort(1));

    // A 35-byte reply takes 36 ms on the line and is handed over 100 ms after its last byte;
    // the wait ends 510 ms after the request, so answers started near 374 ms are the ones
    // that just make it or just miss it.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> anyTime(0, 350);
    std::uniform_int_distribution<int> nearDeadline(354, 394);
    int answered = 0, late = 0, mismatched = 0;
    for (int number = 0; number < exchanges; ++number) {
        TParamBlock block = GetDefaultParams();
        block.NetID = {std::uint8_t(number >> 24), std::uint8_t(number >> 16),
                       std::uint8_t(number >> 8), std::uint8_t(number)};
        module.SetBlock(block);
        module.SetFault(TFault::Delay, number % 2 ? nearDeadline(random) : anyTime(random));
        if (!link.SendCommand(CommandFrame(cmdReadParams))) {
            ++late;
            continue;
        }
        ++answered;
        if (link.GetReplyBlock().NetID != block.NetID)
            ++mismatched;
    }
    qInfo("%d exchanges: %d answered, %d late (counted as failures), %d mismatched", exchanges,
          answered, late, mismatched);
    QCOMPARE(mismatched, 0);
    QCOMPARE(int(module.Requests().size()), exchanges);
    QVERIFY(answered > exchanges / 2);
    if (exchanges >= 100)
        QVERIFY2(late > 0, "some answers must miss the wait for the test to mean anything");
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
