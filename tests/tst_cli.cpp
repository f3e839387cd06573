// quorvane-cli as a script uses it, against simulated modules: profiles round-trip, bad
// profiles send nothing, every failure has its exit code, and provisioning counts up.

#include "Commands.h"
#include "SimFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

struct TRun {
    int Exit = -1;
    QByteArray Out;
    QByteArray Err;
};

QJsonObject DefaultProfile()
{
    return QJsonObject{{"Channel", "20"},
                       {"Band", "433"},
                       {"DataRate", "656"},
                       {"Power", "7"},
                       {"BaudRate", "9600"},
                       {"DataBits", "8"},
                       {"StopBits", "1"},
                       {"Parity", "None"},
                       {"NetID", "00000000"},
                       {"NodeID", "0000"},
                       {"MeshMode", "Non Mesh"},
                       {"NodeRole", "Node"},
                       {"Encrypt", false},
                       {"Key", QString(32, u'0')},
                       {"Lbt", false}};
}

QJsonObject With(QJsonObject profile, const QString &field, const QJsonValue &value)
{
    if (value.isUndefined())
        profile.remove(field);
    else
        profile.insert(field, value);
    return profile;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void profileRoundTrips_data();
    void profileRoundTrips();
    void badProfileSendsNothing_data();
    void badProfileSendsNothing();
    void failuresHaveTheirExitCodes_data();
    void failuresHaveTheirExitCodes();
    void readOutsideTheListsIsReportedRaw();
    void profileFileIsReadableByItsOwnerOnly();
    void provisionsModuleAfterModule();
    void provisioningStopsOnCtrlC();

private:
    TRun Cli(const QStringList &arguments);
    QString WriteProfile(const QJsonObject &profile);

    std::unique_ptr<TSimFixture> FSim;
};

void TestCli::init()
{
    FSim = std::make_unique<TSimFixture>();
}

void TestCli::cleanup()
{
    FSim.reset();
}

TRun TestCli::Cli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_CLI), arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString TestCli::WriteProfile(const QJsonObject &profile)
{
    const QString path = FSim->Folder() + "/profile.json";
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(profile).toJson());
    return path;
}

void TestCli::profileRoundTrips_data()
{
    QTest::addColumn<QJsonObject>("profile");
    QTest::newRow("defaults") << DefaultProfile();
    QJsonObject everything = DefaultProfile();
    for (const auto &[field, value] : std::initializer_list<std::pair<QString, QJsonValue>>{
             {"Channel", "01"},
             {"Band", "915"},
             {"DataRate", "17353"},
             {"Power", "0"},
             {"BaudRate", "115200"},
             {"DataBits", "9"},
             {"StopBits", "2"},
             {"Parity", "Even"},
             {"NetID", "0102ABCD"},
             {"NodeID", "0FF0"},
             {"MeshMode", "Mesh"},
             {"NodeRole", "Node&Router"},
             {"Encrypt", true},
             {"Key", "00112233445566778899AABBCCDDEEFF"},
             {"Lbt", true}})
        everything.insert(field, value);
    QTest::newRow("every field changed") << everything;
    QTest::newRow("router") << With(With(DefaultProfile(), "MeshMode", "Mesh"), "NodeRole",
                                    "Router");
}

void TestCli::profileRoundTrips()
{
    QFETCH(QJsonObject, profile);
    auto &module = FSim->Start(1);
    module.SetPaced(false);
    const TRun write = Cli({"--port", "COM1", "write", WriteProfile(profile)});
    QVERIFY2(write.Exit == 0, write.Err.constData());

    const TRun read = Cli({"--port", "COM1", "read", "--json", "--show-key"});
    QCOMPARE(read.Exit, 0);
    QCOMPARE(QJsonDocument::fromJson(read.Out).object(), profile);
    QCOMPARE(module.Lbt(), std::uint8_t(profile.value("Lbt").toBool() ? 1 : 0));
}

void TestCli::badProfileSendsNothing_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("complaint");
    const auto json = [](const QJsonObject &object) { return QJsonDocument(object).toJson(); };
    QTest::newRow("channel 41") << json(With(DefaultProfile(), "Channel", "41")) << "Channel";
    QTest::newRow("band as a number") << json(With(DefaultProfile(), "Band", 433)) << "Band";
    QTest::newRow("power missing")
        << json(With(DefaultProfile(), "Power", QJsonValue::Undefined)) << "Power: missing";
    QTest::newRow("raw mesh mode")
        << json(With(DefaultProfile(), "MeshMode", QJsonObject{{"raw", 5}})) << "MeshMode";
    QTest::newRow("short NetID") << json(With(DefaultProfile(), "NetID", "0102ABC")) << "NetID";
    QTest::newRow("NodeID with G") << json(With(DefaultProfile(), "NodeID", "12G4")) << "NodeID";
    QTest::newRow("masked key") << json(With(DefaultProfile(), "Key", "********")) << "masked";
    QTest::newRow("key missing") << json(With(DefaultProfile(), "Key", QJsonValue::Undefined))
                                 << "Key: missing";
    QTest::newRow("encrypt yes") << json(With(DefaultProfile(), "Encrypt", "yes")) << "Encrypt";
    QTest::newRow("LBT as 1") << json(With(DefaultProfile(), "Lbt", 1)) << "Lbt";
    QTest::newRow("not JSON") << QByteArray("Channel=20") << "not a JSON object";
}

void TestCli::badProfileSendsNothing()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, complaint);
    auto &module = FSim->Start(1);
    const QString path = FSim->Folder() + "/bad.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(profile);
    file.close();

    const TRun write = Cli({"--port", "COM1", "write", path});
    QCOMPARE(write.Exit, 2);
    QVERIFY2(write.Err.contains(complaint.toUtf8()), write.Err.constData());
    QVERIFY(module.Requests().empty());
}

void TestCli::failuresHaveTheirExitCodes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit");
    const QStringList write{"write", "PROFILE"};
    QTest::newRow("refused write") << "refuse" << write << 5;
    QTest::newRow("read-back differs") << "changed" << write << 6;
    QTest::newRow("silent module") << "silent" << QStringList{"identify"} << 4;
    QTest::newRow("missing port") << "missing" << QStringList{"read"} << 3;
    QTest::newRow("refused default") << "refuse" << QStringList{"default"} << 5;
    QTest::newRow("refused LBT") << "refuse" << QStringList{"lbt", "set", "on"} << 5;
    QTest::newRow("unknown command") << "none" << QStringList{"erase"} << 2;
    QTest::newRow("bad node id") << "none"
                                 << QStringList{"provision", "PROFILE", "--node-id", "XYZ"} << 2;
}

void TestCli::failuresHaveTheirExitCodes()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit);
    if (situation != "missing") {
        auto &module = FSim->Start(1);
        if (situation == "refuse")
            module.SetFault(TFault::RefuseWrites);
        if (situation == "silent")
            module.SetFault(TFault::Silent);
        if (situation == "changed") {
            TParamBlock changed = GetDefaultParams();
            changed.Power = 6;
            const TParamBytes bytes = ToBytes(changed);
            module.QueueReplies(
                {"OK", "OK", std::string(bytes.begin(), bytes.end()), std::string(1, '\0')});
        }
    }
    arguments.replaceInStrings("PROFILE", WriteProfile(DefaultProfile()));
    const TRun run = Cli(QStringList{"--port", "COM1"} + arguments);
    QVERIFY2(run.Exit == exit, run.Err.constData());
}

void TestCli::readOutsideTheListsIsReportedRaw()
{
    auto &module = FSim->Start(1);
    TParamBlock odd = GetDefaultParams();
    odd.DataRate = 12;
    odd.Encrypt = 2;
    odd.Key.fill(0xAB);
    module.SetBlock(odd);
    const TRun read = Cli({"--port", "COM1", "read", "--json"});
    QCOMPARE(read.Exit, 0);
    const QJsonObject json = QJsonDocument::fromJson(read.Out).object();
    QCOMPARE(json.value("DataRate").toObject().value("raw").toInt(), 12);
    QCOMPARE(json.value("Encrypt").toObject().value("raw").toInt(), 2);
    QCOMPARE(json.value("Key").toString(), "********");
    QVERIFY(!read.Out.contains("ABAB"));
}

void TestCli::profileFileIsReadableByItsOwnerOnly()
{
    FSim->Start(1);
    const QString path = FSim->Folder() + "/saved.json";
    QProcess shell;
    shell.start("sh",
                {"-c", QStringLiteral("umask 022; '%1' --port COM1 read --json --show-key > '%2'")
                           .arg(QUORVANE_CLI, path)});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

void TestCli::provisionsModuleAfterModule()
{
    auto *module = &FSim->Start(1);
    QProcess provision;
    provision.start(QStringLiteral(QUORVANE_CLI),
                    {"--port", "COM1", "provision", WriteProfile(DefaultProfile()), "--node-id",
                     "0010", "--count", "3"});
    QVERIFY(provision.waitForStarted());
    for (const std::uint8_t nodeId : {0x10, 0x11, 0x12}) {
        // Written and read back: identify, write-params, write-LBT, read-params, read-LBT.
        QTRY_VERIFY_WITH_TIMEOUT(module->Requests().size() >= 5, 15000);
        QTest::qWait(50);
        const TParamBlock written = module->Block();
        QCOMPARE(written.NodeID[0], std::uint8_t(0));
        QCOMPARE(written.NodeID[1], nodeId);
        QTest::qWait(700); // the same module is not written again while it stays
        QCOMPARE(module->Requests().size() > 5 ? ToQByteArray(module->Requests()[5].Bytes)
                                               : QByteArray("\xAA\xFA\xAA"),
                 QByteArray("\xAA\xFA\xAA"));
        module = &FSim->Start(1); // the next module takes its place
    }
    // It may have finished already, while the test's event loop ran.
    QVERIFY(provision.state() == QProcess::NotRunning || provision.waitForFinished(15000));
    QCOMPARE(provision.exitStatus(), QProcess::NormalExit);
    QCOMPARE(provision.exitCode(), 0);
    const QList<QByteArray> lines = provision.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(line.value("nodeId").toString(),
                 QStringLiteral("%1").arg(0x10 + i, 4, 16, QChar(u'0')));
        QCOMPARE(line.value("result").toString(), "verified");
        QCOMPARE(line.value("model").toString(), "QRF433");
    }
}

void TestCli::provisioningStopsOnCtrlC()
{
    QProcess provision;
    provision.start(
        QStringLiteral(QUORVANE_CLI),
        {"--port", "COM1", "provision", WriteProfile(DefaultProfile()), "--node-id", "1"});
    QVERIFY(provision.waitForStarted());
    QTest::qWait(700); // waiting for a module that never comes; its port does not exist
    QCOMPARE(provision.state(), QProcess::Running);
    QVERIFY(provision.processId() > 0);
    ::kill(pid_t(provision.processId()), SIGINT);
    QVERIFY(provision.waitForFinished(5000));
    QCOMPARE(provision.exitStatus(), QProcess::NormalExit);
    QCOMPARE(provision.exitCode(), 130);
    QVERIFY(provision.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
