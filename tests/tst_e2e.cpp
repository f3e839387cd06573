// The real program under Xvfb: with a simulated module as COM1, press OPEN and check that
// the module was identified, read and then polled.

#include "SimFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace quorvane;

namespace {

// Where OPEN sits in the window: its panel's place plus its own, to its middle.
constexpr int kOpenX = 488 + 8 + 57 / 2;
constexpr int kOpenY = 16 + 40 + 25 / 2;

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

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void openFindsReadsAndPollsTheModule();

private:
    QProcess FXvfb;
    QString FDisplay;
};

void TestEndToEnd::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("Xvfb or xdotool is not installed: no X server can start here");
    for (int number = 91; number < 120 && FDisplay.isEmpty(); ++number) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        FXvfb.start(xvfb, {QStringLiteral(":%1").arg(number), "-screen", "0", "1024x768x24",
                           "-nolisten", "tcp"});
        if (!FXvfb.waitForStarted(5000))
            break;
        // Ready once a client can talk to it.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (!Run("xdotool", {"getdisplaygeometry"}, QStringLiteral(":%1").arg(number))
                     .isEmpty()) {
                FDisplay = QStringLiteral(":%1").arg(number);
                break;
            }
            QTest::qWait(100);
        }
        if (FDisplay.isEmpty()) {
            FXvfb.kill();
            FXvfb.waitForFinished();
        }
    }
    if (FDisplay.isEmpty())
        QSKIP("no X server could be started");
}

void TestEndToEnd::cleanupTestCase()
{
    FXvfb.terminate();
    FXvfb.waitForFinished(5000);
}

void TestEndToEnd::openFindsReadsAndPollsTheModule()
{
    TSimFixture ports;
    auto &module = ports.Start(1);
    module.SetIdentity("QRF868", "V4.2");

    QProcess quorvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", FDisplay);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QUORVANE_PORT_DIR", ports.Folder());
    quorvane.setProcessEnvironment(environment);
    quorvane.start(QStringLiteral(QUORVANE_BINARY), {});
    QVERIFY(quorvane.waitForStarted(5000));

    const QString window =
        Run("xdotool", {"search", "--sync", "--onlyvisible", "--class", "quorvane"}, FDisplay)
            .section('\n', 0, 0);
    QVERIFY2(!window.isEmpty(), "the main window was mapped");
    QTest::qWait(300); // let it finish its first paint before the click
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

    quorvane.terminate();
    QVERIFY(quorvane.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
