// quorvane-cli as a script and a production line use it, against simulated modules: profiles
// round-trip, bad input sends nothing, every outcome has its exit code, the key stays
// private, signals wait for the module in hand, and provisioning writes each module once.

#include "CliRun.h"
#include "Commands.h"
#include "SimFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvane;
using quorvane::sim::TFault;
using TSetUp = std::function<void(QProcess &)>;

namespace {

// The profile that most tests start from and change with With(). Its values are texts, numbers
// included, while Encrypt and Lbt are JSON booleans; the rows of badProfileSendsNothing_data()
// break that typing on purpose, for example Band as the number 433 or Lbt as 1.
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

// Takes the profile by value and returns the changed copy, so calls can be nested and the caller's
// object stays as it was. QJsonValue::Undefined as the value removes the field: With(profile,
// "Power", QJsonValue::Undefined) gives a profile without Power.
QJsonObject With(QJsonObject profile, const QString &field, const QJsonValue &value)
{
    if (value.isUndefined())
        profile.remove(field);
    else
        profile.insert(field, value);
    return profile;
}

// toJson() without a format indents and puts a space after each colon. The row "a field twice"
// searches for the exact text "Power": "7" in this output, so a change to the compact format would
// leave that row with a valid profile.
QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Encryption on and a key whose digits are easy to find. The tests for masking, file modes and
// comparing search the output for these digits, in the plain form or as bytes separated by spaces.
QJsonObject ProfileWithKey()
{
    return With(With(DefaultProfile(), "Encrypt", true), "Key", "00112233445566778899AABBCCDDEEFF");
}

using Replies = std::vector<std::optional<std::string>>;

// Joins two scripts of replies in the order in which the module will give them. The first is taken
// by value, so neither operand changes.
Replies operator+(Replies first, const Replies &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::string BlockBytes(const TParamBlock &block)
{
    // The bytes get a name because both iterators below must come from the same object; two calls
    // of ToBytes() would give iterators into two temporaries. Building the string from a range
    // also keeps zero bytes, at which a C string would end.
    const TParamBytes bytes = ToBytes(block);
    return {bytes.begin(), bytes.end()};
}

// How a module answers the identify, read and LBT read that come before every write.
Replies ModuleAnswers(const quorvane::sim::TSimulatedModule &module)
{
    // The block and the LBT flag are those of the moment of the call, so call this after
    // SetBlock() if the test sets a block. The flag becomes a string of length 1 even when it is
    // 0, a reply that differs from the empty one used by the row "empty LBT reply".
    return {module.IdentityText(), BlockBytes(module.Block()), std::string(1, char(module.Lbt()))};
}

} // namespace

// Qt Test runs the private slots as tests, in the order of their declaration. A slot ending in
// _data fills the table for the slot of the same name, which then runs once for each row, with
// init() before it and cleanup() after it. The _data slots run before init(), so they cannot use
// FSim; where a row needs a path from the fixture it holds a placeholder such as PROFILE or PORT1,
// which the test replaces.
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
    void badArgumentsSendNothing_data();
    void badArgumentsSendNothing();
    void failuresHaveTheirExitCodes_data();
    void failuresHaveTheirExitCodes();
    void readOutsideTheListsIsReportedRaw();
    void relativePathsAreTheCurrentFolders_data();
    void relativePathsAreTheCurrentFolders();
    void outputThatCannotBeWrittenFails_data();
    void outputThatCannotBeWrittenFails();
    void outputWithTheKeyIsOwnerOnly_data();
    void outputWithTheKeyIsOwnerOnly();
    void verboseMasksTheKey_data();
    void verboseMasksTheKey();
    void signalsWaitForTheModuleInHand_data();
    void signalsWaitForTheModuleInHand();
    void provisionsModuleAfterModule();
    void provisioningWritesAModuleOnceThoughItMissesReads_data();
    void provisioningWritesAModuleOnceThoughItMissesReads();
    void provisioningStopsAfterTheLastNodeId();
    void provisioningRefusesPortsThatCannotWork_data();
    void provisioningRefusesPortsThatCannotWork();
    void signalsEndARunWithNoModuleInHand_data();
    void signalsEndARunWithNoModuleInHand();
    void signalsIgnoredAtStartStayIgnored_data();
    void signalsIgnoredAtStartStayIgnored();
    void aFailureIsToldBeforeTheSignal();
    void onlyModulesAreWrittenTo_data();
    void onlyModulesAreWrittenTo();
    void simulatorOptionsAreChecked_data();
    void simulatorOptionsAreChecked();
    void simulatorReplacesOnlyTheLinkOfADeadSimulator();
    void programsAnswerHelpAndVersionWithoutADisplay_data();
    void programsAnswerHelpAndVersionWithoutADisplay();
    void compareSaysWhetherTwoWouldTalk_data();
    void compareSaysWhetherTwoWouldTalk();

private:
    // Runs the tool to its end and returns exit code and output. Tests that send a signal or
    // change the module while the tool runs use a QProcess of their own instead.
    TRun Cli(const QStringList &arguments, const TSetUp &setUp = {});
    TRun Shell(const QString &script);
    QString WriteProfile(const QJsonObject &profile);
    QString WriteFile(const QString &name, const QByteArray &content);
    void StartProvisioning(QProcess &provision, const QStringList &options);

    // Held by pointer so that init() can make a new one for each row; it is null while a _data
    // slot runs.
    std::unique_ptr<TSimFixture> FSim;
};

void TestCli::init()
{
    // A new fixture for each row: the tests compare absolute numbers of requests, such as exactly
    // one write, which requests from an earlier row would spoil.
    FSim = std::make_unique<TSimFixture>();
}

void TestCli::cleanup()
{
    // Also reached when a check failed and left the test early. By then the test's own QProcess
    // has been destroyed, which kills a tool still running, so no tool outlives the simulated
    // modules it talks to.
    FSim.reset();
}

TRun TestCli::Cli(const QStringList &arguments, const TSetUp &setUp)
{
    QProcess process;
    process.setProgram(QStringLiteral(QUORVANE_CLI));
    process.setArguments(arguments);
    // The hook comes after the program and its arguments are set and before the start, so it may
    // replace either, as Shell() does. The test for null is needed because calling an empty
    // std::function throws.
    if (setUp)
        setUp(process);
    process.start();
    return Finish(process, 30000);
}

// For redirections: the script finds the command line tool as "$CLI".
TRun TestCli::Shell(const QString &script)
{
    // Goes through Cli() with no arguments and lets the hook put sh in place of the tool. The
    // environment starts as a copy of the test's own because setProcessEnvironment() replaces all
    // of it; with CLI alone, sh would lose PATH and the rest.
    return Cli({}, [&](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CLI", QStringLiteral(QUORVANE_CLI));
        process.setProcessEnvironment(environment);
        process.setProgram("sh");
        process.setArguments({"-c", script});
    });
}

QString TestCli::WriteFile(const QString &name, const QByteArray &content)
{
    // Files go into the fixture's folder, and a second call with the same name replaces the first
    // file. The QFile is closed on return, so the content has left its buffer before a tool is
    // started on the path.
    const QString path = FSim->Folder() + '/' + name;
    QFile file(path);
    // qFatal() ends the whole test program. QVERIFY cannot be used here: it leaves the function
    // with a plain return, and this one has to return a path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
}

QString TestCli::WriteProfile(const QJsonObject &profile)
{
    // One fixed name, so each call overwrites the profile written before it. A test that needs two
    // profiles at once names the files itself, as the compare test does with a.json and b.json.
    return WriteFile("profile.json", Json(profile));
}

void TestCli::StartProvisioning(QProcess &provision, const QStringList &options)
{
    // The process belongs to the caller, who signals it, waits for it and reads its output. It
    // runs on COM1 with the default profile; the options follow the profile on the command line.
    provision.start(QStringLiteral(QUORVANE_CLI),
                    QStringList{"--port", "COM1", "provision", WriteProfile(DefaultProfile())} +
                        options);
    // If this fails, the test is marked as failed, but only this helper returns; the caller goes
    // on with its next line.
    QVERIFY(provision.waitForStarted());
}

void TestCli::profileRoundTrips_data()
{
    QTest::addColumn<QJsonObject>("profile");
    QTest::newRow("defaults") << DefaultProfile();
    // All fifteen fields get a value other than the default. A field that writing or reading
    // dropped would come back with another value and show in the comparison.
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
    // A profile has one role, so the third one needs a row of its own: the defaults cover Node and
    // the row above covers Node&Router.
    QTest::newRow("router") << With(With(DefaultProfile(), "MeshMode", "Mesh"), "NodeRole",
                                    "Router");
}

// Writes the profile with one run of the tool and reads it back with another, so that what is
// compared has been through the module and both conversions, from JSON to bytes and back.
void TestCli::profileRoundTrips()
{
    QFETCH(QJsonObject, profile);
    auto &module = FSim->Start(1);
    const TRun write = Cli({"--port", "COM1", "write", WriteProfile(profile)});
    QVERIFY2(write.Exit == 0, write.Err.constData());

    // Without --show-key the key would come back as asterisks and could not equal the one written.
    const TRun read = Cli({"--port", "COM1", "read", "--json", "--show-key"});
    QCOMPARE(read.Exit, 0);
    // Compares parsed objects, so the order of the fields and the white space do not matter.
    // Output that is not JSON parses to an empty object and fails here too.
    QCOMPARE(QJsonDocument::fromJson(read.Out).object(), profile);
    // The flag is also checked in the module itself: it is not part of the parameter block but has
    // its own write and read.
    QCOMPARE(module.Lbt(), std::uint8_t(profile.value("Lbt").toBool() ? 1 : 0));
}

// Each row spoils one thing in an otherwise valid profile, so the complaint can only be about
// that. The second column is a part of the message, mostly the name of the field, which has to
// lead the user to the right place.
void TestCli::badProfileSendsNothing_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("complaint");
    const QJsonObject profile = DefaultProfile();
    QTest::newRow("channel 41") << Json(With(profile, "Channel", "41")) << "Channel";
    QTest::newRow("band as a number") << Json(With(profile, "Band", 433)) << "Band";
    QTest::newRow("power missing")
        << Json(With(profile, "Power", QJsonValue::Undefined)) << "Power: missing";
    QTest::newRow("raw mesh mode")
        << Json(With(profile, "MeshMode", QJsonObject{{"raw", 5}})) << "MeshMode";
    QTest::newRow("short NetID") << Json(With(profile, "NetID", "0102ABC")) << "NetID";
    QTest::newRow("NodeID with G") << Json(With(profile, "NodeID", "12G4")) << "NodeID";
    // Eight characters, the right length, the last of them a decimal digit in Unicode but not a
    // hexadecimal one in ASCII. The length check passes, so the row shows that the digits
    // themselves are checked. The two rows after it do the same with full-width and Devanagari
    // digits.
    QTest::newRow("NetID with an Arabic-Indic digit")
        << Json(With(profile, "NetID", QString::fromUtf8("C0FFEE0\u0663"))) << "NetID";
    QTest::newRow("NodeID in full-width digits")
        << Json(With(profile, "NodeID", QString::fromUtf8("\uFF11\uFF12\uFF13\uFF14"))) << "NodeID";
    QTest::newRow("key in Devanagari digits")
        << Json(With(profile, "Key", QString(32, QChar(0x0966)))) << "Key";
    // As a text, 12345678 would be a good NetID, so only the JSON type is at fault. The message
    // has to show the digits as written; a double formatted with Qt's default six digits would
    // read 1.23457e+07.
    QTest::newRow("number in a hex field is echoed as written")
        << Json(With(profile, "NetID", 12345678)) << "NetID: 12345678 is not";
    // The literal is split after \0 because "\034" would be read as one octal escape. The length 5
    // is given since fromUtf8() would otherwise stop at the NUL: the characters are 1, 2, NUL, 3
    // and 4.
    QTest::newRow("NUL inside a value is shown, not cut at") << Json(With(profile, "NodeID",
                                                                          QString::fromUtf8("12\0"
                                                                                            "34",
                                                                                            5)))
                                                             << R"("12\u000034" is not 4)";
    // Eight asterisks are what read prints for the key when --show-key is not given. Output saved
    // that way must not be written back as if it held a key.
    QTest::newRow("masked key") << Json(With(profile, "Key", "********")) << "masked";
    QTest::newRow("key missing") << Json(With(profile, "Key", QJsonValue::Undefined))
                                 << "Key: missing";
    QTest::newRow("encrypt yes") << Json(With(profile, "Encrypt", "yes")) << "Encrypt";
    QTest::newRow("LBT as 1") << Json(With(profile, "Lbt", 1)) << "Lbt";
    // A QJsonObject cannot hold a name twice, so the second Power is put into the text. If the
    // search text were not found, the profile would stay valid and the row would fail on its exit
    // code.
    QTest::newRow("a field twice")
        << QByteArray(Json(profile))
               .replace("\"Power\": \"7\"", "\"Power\": \"7\", \"Power\": \"5\"")
        << R"("Power" appears more than once)";
    // Spaces after the object are valid JSON, so nothing but the length can be refused: 70000
    // bytes are more than 64 KiB, which is 65536.
    QTest::newRow("longer than 64 KiB")
        << QByteArray(Json(profile)).append(QByteArray(70000, ' ')) << "too long";
    QTest::newRow("not JSON") << QByteArray("Channel=20") << "not a JSON object";
    // The correct NetID is still there, so the profile is complete. The row shows that an extra
    // name is refused and not skipped, and that names are compared with regard to case.
    QTest::newRow("a misspelt field beside the right one")
        << Json(With(profile, "netid", "12345678")) << R"(unknown field "netid"; the fields)";
    // A key with one digit missing is still nearly the whole key, so the message gives its length,
    // 31, in place of the text. The check for 0011223344 in the test below watches over this row.
    QTest::newRow("a key one digit short is not echoed")
        << Json(With(profile, "Key", "0011223344556677889900AABBCCDDE"))
        << "Key: a text of 31 characters is not 32 hexadecimal digits";
}

// Exit code 2 stands for input that the tool refuses by itself. The module is running and would
// answer, so an empty list of requests proves that the profile was judged before anything was
// sent.
void TestCli::badProfileSendsNothing()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, complaint);
    auto &module = FSim->Start(1);
    const TRun write = Cli({"--port", "COM1", "write", WriteFile("bad.json", profile)});
    QCOMPARE(write.Exit, 2);
    QVERIFY2(write.Err.contains(complaint.toUtf8()), write.Err.constData());
    QVERIFY2(!write.Err.contains("0011223344"), "a key's digits were echoed");
    QVERIFY(module.Requests().empty());
}

void TestCli::badArgumentsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");
    // A command that writes to the module: should one of these port names be taken for COM1, where
    // the simulated module sits, the request would be seen.
    const auto lbtOn = [](const QString &port) {
        return QStringList{"--port", port, "lbt", "set", "on"};
    };
    // The numbers are chosen for what an eight-bit port number would make of them: 257 and 513
    // both leave 1 after division by 256, which is the module's own port, and 256 leaves 0. The
    // row with forty ones is too long for any integer type.
    QTest::newRow("COM257") << lbtOn("COM257") << R"(--port "COM257")";
    QTest::newRow("COM256") << lbtOn("COM256") << "COM256";
    QTest::newRow("COM513") << lbtOn("COM513") << "COM513";
    QTest::newRow("a very long number") << lbtOn("COM" + QString(40, u'1')) << "COM111";
    QTest::newRow("COM0") << lbtOn("COM0") << "COM0";
    QTest::newRow("empty port") << QStringList{"--port", "", "default"} << R"(--port "")";
    QTest::newRow("a name without a folder") << lbtOn("ttyS0") << "ttyS0";
    QTest::newRow("port given twice")
        << QStringList{"--port", "COM1", "--port", "COM2", "default"} << "once";
    QTest::newRow("an escape sequence and a line break in a port")
        << lbtOn("COM1\x1b[2J\nquorvane-cli: done") << R"(--port "COM1\u001b[2J\u000aquorvane)";
    const auto provisionOn = [](const QString &first, const QString &second) {
        return QStringList{"--port",    first,     "--port",    second,
                           "provision", "PROFILE", "--node-id", "1"};
    };
    QTest::newRow("one adapter given twice, in two spellings")
        << provisionOn("COM1", "com1") << R"(--port "COM1" and --port "com1" are the same port)";
    // PORT1 becomes the module's device path in the test. The two names share no text, so the tool
    // has to find out that both lead to the same device.
    QTest::newRow("one adapter given by its name and its path")
        << provisionOn("COM1", "PORT1") << "are the same port";
    QTest::newRow("unknown option")
        << QStringList{"--port", "COM1", "--bogus", "default"} << "bogus";
    // The option has to come last here; any word after it would be taken as its value.
    QTest::newRow("missing option value") << QStringList{"default", "--port"} << "--port";
    QTest::newRow("unknown command") << QStringList{"--port", "COM1", "erase"} << "--help";
    // The count is joined to its option with an equals sign, so that an empty text and -1 reach
    // the tool as values and not as a missing value or another option.
    const auto provision = [](const QString &nodeId, const QString &count) {
        return QStringList{"--port",    "COM1", "provision",       "PROFILE",
                           "--node-id", nodeId, "--count=" + count};
    };
    // The number is hexadecimal with up to four digits and no prefix: 0x10 is refused although 10
    // is fine, and 10000 has a digit too many.
    QTest::newRow("node id XYZ") << provision("XYZ", "1") << "--node-id";
    QTest::newRow("node id 0x10") << provision("0x10", "1") << "--node-id";
    QTest::newRow("node id of five digits") << provision("10000", "1") << "--node-id";
    QTest::newRow("node id in full-width digits")
        << provision(QString::fromUtf8("\uFF11\uFF10"), "1") << "--node-id";
    // Letters, nothing, a fraction, a trailing letter, a number beyond 32 bits and a negative one:
    // a parser that stops at the first odd character would take 1.5 as 1 and 2x as 2.
    for (const char *count : {"abc", "", "1.5", "2x", "99999999999", "-1"})
        QTest::addRow("count \"%s\"", count) << provision("10", count) << "--count";
    // From FFF0 to FFFF there are 16 numbers. The 17th module would need 10000, which does not fit
    // into four digits, so the run is refused before the first module.
    QTest::newRow("count past FFFF") << provision("FFF0", "17") << "past FFFF";
    QTest::newRow("a new batch without a journal")
        << QStringList{"--port", "COM1", "provision", "PROFILE", "--node-id", "1", "--new-batch"}
        << "give --journal too";
    QTest::newRow("no NODE ID and no journal")
        << QStringList{"--port", "COM1", "provision", "PROFILE"} << "provision needs --node-id";
    // This file never ends, so the tool must stop reading at its limit; reading to the end first
    // and checking the length afterwards would never come back.
    QTest::newRow("profile from /dev/zero")
        << QStringList{"--port", "COM1", "write", "/dev/zero"} << "too long";
}

void TestCli::badArgumentsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);
    auto &module = FSim->Start(1);
    // The rows were made before the fixture existed, so the real paths are put in only now.
    // replaceInStrings() also replaces inside a longer text and leaves rows without the
    // placeholder as they are.
    arguments.replaceInStrings("PROFILE", WriteProfile(DefaultProfile()));
    arguments.replaceInStrings("PORT1", QString::fromStdString(module.DevicePath()));
    const TRun run = Cli(arguments);
    QVERIFY2(run.Exit == 2, run.Err.constData());
    QVERIFY2(run.Err.contains(complaint.toUtf8()), run.Err.constData());
    QVERIFY(module.Requests().empty());
}

// The codes told apart here: 3 when the port cannot be opened, 4 when no module answers or what
// answers is not one, 5 when the module refuses, 6 when the block read back differs from the one
// written. Scripts rely on these numbers. The situation column is a name that the test turns into
// a fault of the simulated module.
void TestCli::failuresHaveTheirExitCodes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("complaint");
    const QStringList write{"write", "PROFILE"};
    const QStringList defaults{"default"};
    const QStringList lbtSet{"lbt", "set", "on"};
    QTest::newRow("refused write") << "refuse" << write << 5 << R"(answered "ER")";
    QTest::newRow("refused default") << "refuse" << defaults << 5 << "refused";
    QTest::newRow("refused LBT") << "refuse" << lbtSet << 5 << "refused";
    QTest::newRow("read-back differs") << "changed" << write << 6 << "differ";
    QTest::newRow("silent identify") << "silent" << QStringList{"identify"} << 4 << "no module";
    QTest::newRow("silent write") << "silent" << write << 4 << "no module answers";
    QTest::newRow("silent default") << "silent" << defaults << 4 << "no module answers";
    QTest::newRow("silent LBT set") << "silent" << lbtSet << 4 << "no module answers";
    QTest::newRow("noise to a default") << "garbage" << defaults << 4 << "not a module";
    QTest::newRow("flooding module") << "flood" << defaults << 4 << "not a module";
    // A refusal is exactly ER. Three letters are no refusal but an unknown answer, so the code is
    // 4 and not 5; with CR LF the reply has 5 bytes.
    QTest::newRow("refusal of 3 bytes")
        << "long refusal" << defaults << 4 << R"(it answered: "ERR\x0D\x0A", 5 bytes)";
    QTest::newRow("hung up during a write") << "hang-up" << write << 4 << "no module answers";
    // The simulator puts CR LF after a queued reply, so the sizes in the messages are two more
    // than those queued below: 19 bytes are reported as 21, OK as 4 and the empty LBT reply as 2.
    QTest::newRow("block of 19 bytes") << "short block" << QStringList{"read"} << 4
                                       << "21 bytes; a parameter block is 33 bytes and CR LF";
    QTest::newRow("OK to a read") << "OK to read" << QStringList{"read"} << 4
                                  << R"(not a module (it answered: "OK\x0D\x0A", 4 bytes)";
    QTest::newRow("empty LBT reply") << "empty LBT" << QStringList{"lbt", "get"} << 4
                                     << "2 bytes; an LBT flag is 1 byte and CR LF";
    QTest::newRow("missing port") << "missing" << QStringList{"read"} << 3 << "No such device";
}

void TestCli::failuresHaveTheirExitCodes()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit);
    QFETCH(QString, complaint);
    // For "missing" no module is started, so there is no COM1 to open.
    if (situation != "missing") {
        auto &module = FSim->Start(1);
        const std::string ok = "OK";
        if (situation == "refuse")
            module.SetFault(TFault::RefuseWrites);
        if (situation == "silent")
            module.SetFault(TFault::Silent);
        if (situation == "garbage")
            module.SetFault(TFault::Garbage);
        if (situation == "flood")
            module.SetFlood(true);
        if (situation == "hang-up")
            module.HangUpOnNextRequest(0);
        if (situation == "short block")
            module.QueueReplies({std::string(19, '\x11')});
        if (situation == "OK to read")
            module.QueueReplies({ok});
        if (situation == "empty LBT")
            module.QueueReplies({std::string()});
        // The three requests before the write get normal answers, so the odd reply falls on the
        // write itself. Queued alone, it would answer the identify.
        if (situation == "long refusal")
            module.QueueReplies(ModuleAnswers(module) + Replies{"ERR"});
        // The queue follows the order of a complete write: identify, block and LBT read first,
        // then OK to the parameter write, OK to the LBT write, the block read back and the flag
        // read back. Only the power in the block read back is off, 6 where the profile has 7, so
        // both writes succeed and the comparison alone can fail.
        if (situation == "changed") {
            TParamBlock changed = GetDefaultParams();
            changed.Power = 6;
            module.QueueReplies(ModuleAnswers(module) +
                                Replies{ok, ok, BlockBytes(changed), std::string(1, '\0')});
        }
    }
    arguments.replaceInStrings("PROFILE", WriteProfile(DefaultProfile()));
    const TRun run = Cli(QStringList{"--port", "COM1"} + arguments);
    QVERIFY2(run.Exit == exit, run.Err.constData());
    QVERIFY2(run.Err.contains(complaint.toUtf8()), run.Err.constData());
}

void TestCli::readOutsideTheListsIsReportedRaw()
{
    auto &module = FSim->Start(1);
    // Two codes that have no name in the profile's lists, and a key that would appear as a row of
    // ABAB if it slipped through. Reading still succeeds: the codes come out as objects such as
    // {"raw": 12}. The row "raw mesh mode" above shows that such an object is refused when
    // written.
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

void TestCli::relativePathsAreTheCurrentFolders_data()
{
    QTest::addColumn<bool>("relativeFolder");
    // FOLDER stands for the last part of the fixture's folder, since the test starts the tool in
    // the folder above it.
    QTest::addColumn<QString>("port");
    QTest::newRow("relative --port") << false << "FOLDER/COM1";
    QTest::newRow("relative QUORVANE_PORT_DIR") << true << "COM1";
}

void TestCli::relativePathsAreTheCurrentFolders()
{
    QFETCH(bool, relativeFolder);
    QFETCH(QString, port);
    FSim->Start(1);
    const QFileInfo folder(FSim->Folder());
    // absolutePath() of a QFileInfo is the folder that holds the entry, fileName() its last part.
    // Started there, the tool can reach the port only by joining the relative path to its working
    // directory, either from --port itself or, in the second row, from the variable that says
    // where COM1 is looked up.
    const TRun run = Cli(
        {"--port", port.replace("FOLDER", folder.fileName()), "identify"}, [&](QProcess &process) {
            process.setWorkingDirectory(folder.absolutePath());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (relativeFolder)
                environment.insert("QUORVANE_PORT_DIR", folder.fileName());
            process.setProcessEnvironment(environment);
        });
    QVERIFY2(run.Exit == 0, run.Err.constData());
    QVERIFY(run.Out.contains("QRF433"));
}

void TestCli::outputThatCannotBeWrittenFails_data()
{
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QString>("complaint");
    // Linux fails every write to /dev/full with the error for a full disk.
    QTest::newRow("full device") << "> /dev/full"
                                 << "No space left on device";
    // The shell starts the tool without descriptor 1. The next file a program opens gets the
    // lowest free number, so without care the port would become standard output and the JSON would
    // go to the module.
    QTest::newRow("closed") << ">&-"
                            << "standard output is closed";
}

void TestCli::outputThatCannotBeWrittenFails()
{
    QFETCH(QString, redirection);
    QFETCH(QString, complaint);
    auto &module = FSim->Start(1);
    const TRun run = Shell(R"("$CLI" --port COM1 read --json --show-key )" + redirection);
    QCOMPARE(run.Exit, 7);
    QVERIFY2(run.Err.contains(complaint.toUtf8()), run.Err.constData());
    // Above all, a closed standard output never became the port: only the two reads reached it.
    const auto requests = module.Requests();
    // The number is checked first because a failed QCOMPARE leaves the test, so the two lines
    // below do not reach past the end of a shorter list.
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(ToQByteArray(requests[0].Bytes), QByteArray("\xAA\xFA\x01"));
    QCOMPARE(ToQByteArray(requests[1].Bytes), QByteArray("\xAA\xFA\x05"));
}

void TestCli::outputWithTheKeyIsOwnerOnly_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("redirection");
    QTest::newRow("JSON") << "read --json --show-key"
                          << "> '%1'";
    QTest::newRow("table") << "read --show-key"
                           << "> '%1'";
    // Here the key leaves through the other stream, as bytes in the request trace, so standard
    // error is the one saved and its file must be restricted too.
    QTest::newRow("--verbose on standard error") << "--verbose --show-key write '%2'"
                                                 << "> /dev/null 2> '%1'";
}

void TestCli::outputWithTheKeyIsOwnerOnly()
{
    QFETCH(QString, command);
    QFETCH(QString, redirection);
    FSim->Start(1);
    const QString path = FSim->Folder() + "/saved";
    const QString profile = WriteProfile(ProfileWithKey());
    // Filled in two steps. The first puts in the command and the redirection, which themselves
    // contain '%1' and '%2'; the second replaces those with the paths. With umask 022 the shell
    // creates the file readable by everyone, mode 0644, so only the tool can have narrowed it.
    const TRun run = Shell(QStringLiteral(R"(umask 022; "$CLI" --port COM1 %1 %2)")
                               .arg(command, redirection)
                               .arg(path, profile));
    QCOMPARE(run.Exit, 0);
    // The User flags tell what the current user may do and repeat the owner's rights here, so they
    // are masked out. What is left must be exactly read and write for the owner, with nothing for
    // the group or others.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

void TestCli::verboseMasksTheKey_data()
{
    QTest::addColumn<bool>("showKey");
    QTest::newRow("masked") << false;
    QTest::newRow("--show-key") << true;
}

void TestCli::verboseMasksTheKey()
{
    QFETCH(bool, showKey);
    FSim->Start(1);
    QStringList arguments{"--port", "COM1", "--verbose", "write", WriteProfile(ProfileWithKey())};
    if (showKey)
        arguments << "--show-key";
    const TRun run = Cli(arguments);
    QVERIFY2(run.Exit == 0, run.Err.constData());
    const QByteArray key = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    // In the write request and the block read back; masked also in the block read first,
    // which holds the module's old key.
    QCOMPARE(run.Err.count(key), showKey ? 2 : 0);
    // count() also counts overlapping matches, so a run of 16 masked bytes counts once and a run
    // of 17 twice. A total of 3 therefore also says that no byte beside the key was masked.
    QCOMPARE(run.Err.count(QByteArray(" **").repeated(16)), showKey ? 0 : 3);
    // With --show-key nothing may be masked, the module's old key included.
    QVERIFY(!showKey || !run.Err.contains("**"));
}

void TestCli::signalsWaitForTheModuleInHand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");
    // Each signal that a terminal or a system shutdown may send is tried against write.
    // Provisioning repeats two of them, as it has its own loop around the same work.
    for (const auto &[name, signal] : std::initializer_list<std::pair<const char *, int>>{
             {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}})
        QTest::addRow("write, %s", name) << "write" << signal;
    QTest::newRow("provision, SIGHUP") << "provision" << SIGHUP;
    QTest::newRow("provision, SIGQUIT") << "provision" << SIGQUIT;
}

void TestCli::signalsWaitForTheModuleInHand()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Delay, 150); // time to be interrupted in the middle
    // LBT on, so that the write after the signal leaves a mark in the module. A tool that stopped
    // at the signal would leave the new parameters with the old flag, a module set up by half.
    const QJsonObject profile = With(ProfileWithKey(), "Lbt", true);
    QProcess cli;
    QStringList arguments{"--port", "COM1", command, WriteProfile(profile)};
    // No --count is given, so provisioning would go on to wait for the next module; after the
    // verified one it is the signal that ends the run.
    if (command == "provision")
        arguments << "--node-id"
                  << "0000";
    cli.start(QStringLiteral(QUORVANE_CLI), arguments);
    QVERIFY(cli.waitForStarted());
    // Between the parameter write and the LBT write.
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdWriteParams) == 1, 10000);
    ::kill(pid_t(cli.processId()), signal);

    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit); // ended by itself, once verified
    // The code a shell reports for a death by signal, returned here by a normal exit: 130 for
    // SIGINT, which is 2, and 129 for SIGHUP, which is 1.
    QCOMPARE(cli.exitCode(), 128 + signal);
    QCOMPARE(CountRequests(module, cmdWriteLbt), 1);
    QCOMPARE(CountRequests(module, cmdReadParams), 2); // read before writing, and verified
    QCOMPARE(module.Lbt(), std::uint8_t(1));
    QCOMPARE(BufToHex(module.Block().Key), std::string("00112233445566778899AABBCCDDEEFF"));
    // The record of the finished module is still printed, so the line's log agrees with what was
    // written.
    if (command == "provision")
        QVERIFY(cli.readAllStandardOutput().contains(R"("result":"verified")"));
}

void TestCli::provisionsModuleAfterModule()
{
    // A pointer and not a reference, because each pass of the loop moves on to the module that
    // replaces the one before.
    auto *module = &FSim->Start(1);
    QProcess provision;
    StartProvisioning(provision, {"--node-id", "0010", "--count", "3"});
    // The loop checks the first two modules only. Its last pass puts in the third, after which the
    // count of 3 is reached and the tool ends by itself; that module is checked below.
    for (const std::uint8_t nodeId : {0x10, 0x11}) {
        // Verified (read before the write and after), then watched while it stays: its block
        // read again and again, never written again.
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(*module, cmdReadParams) >= 4, 15000);
        QCOMPARE(CountRequests(*module, cmdWriteParams), 1);
        QCOMPARE(module->Block().NodeID, (std::array<std::uint8_t, 2>{0, nodeId}));
        // The counts of requests belong to the module, so the next pass again expects exactly one
        // write, now for 0011.
        module = &FSim->Start(1); // the next module takes its place
    }
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    QVERIFY(provision.state() == QProcess::NotRunning || provision.waitForFinished(15000));
    QCOMPARE(provision.exitStatus(), QProcess::NormalExit);
    QCOMPARE(provision.exitCode(), 0);
    QCOMPARE(module->Block().NodeID, (std::array<std::uint8_t, 2>{0, 0x12}));
    // One JSON object for each module. Without trimmed() the last line break would add an empty
    // fourth entry.
    const QList<QByteArray> lines = provision.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        // Four digits in base 16, filled with zeros: 0x10 + 2 gives "0012".
        QCOMPARE(line.value("nodeId").toString(),
                 QStringLiteral("%1").arg(0x10 + i, 4, 16, QChar(u'0')));
        QCOMPARE(line.value("result").toString(), "verified");
        QCOMPARE(line.value("model").toString(), "QRF433");
    }
}

void TestCli::provisioningWritesAModuleOnceThoughItMissesReads_data()
{
    // How many replies in a row the module leaves out once it has been written. One is taken as
    // noise on the line, three as the module having been removed; in both cases the same module
    // must not be given a second NODE ID.
    QTest::addColumn<int>("missed");
    QTest::newRow("one missed read: still there") << 1;
    QTest::newRow("three missed reads: gone, back, recognised") << 3;
}

void TestCli::provisioningWritesAModuleOnceThoughItMissesReads()
{
    QFETCH(int, missed);
    auto &module = FSim->Start(1);
    QProcess provision;
    StartProvisioning(provision, {"--node-id", "0010", "--count", "2"});
    // The flag is read once before the write and once to verify it. The second read ends the work
    // on the module, so the silence queued next falls into the watching and not into the write.
    QTRY_COMPARE_WITH_TIMEOUT(CountRequests(module, cmdReadLbt), 2, 15000); // verified
    // Empty optionals, each standing for a request that gets no reply. The constructor takes a
    // count, so there are as many as the row says.
    module.QueueReplies(std::vector<std::optional<std::string>>(std::size_t(missed)));

    // Past the missed replies and three answered reads more (two were the write's own).
    const int reads = 2 + missed + 3;
    // The total to wait for is 6 after one missed read and 8 after three. Stopping earlier could
    // end the test before the tool had met the module again, and the count of one write would say
    // little.
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdReadParams) >= reads, 20000);
    QCOMPARE(CountRequests(module, cmdWriteParams), 1);
    // Still 0x10: had it been taken for a new module, it would hold 0x11. The tool was asked for
    // two modules and is still waiting for the second, so it has to be ended with a signal.
    QCOMPARE(module.Block().NodeID[1], std::uint8_t(0x10));
    ::kill(pid_t(provision.processId()), SIGTERM);
    QVERIFY(provision.waitForFinished(10000));
    QCOMPARE(ShellStatus(provision), 128 + SIGTERM);
    QCOMPARE(provision.readAllStandardOutput().count("verified"), 1);
}

// No --count limits the run. After FFFF there is no number left to give, so the tool says so and
// ends with 0 instead of waiting for another module or starting again at 0000.
void TestCli::provisioningStopsAfterTheLastNodeId()
{
    auto &module = FSim->Start(1);
    QProcess provision;
    StartProvisioning(provision, {"--node-id", "FFFF"});
    QVERIFY(provision.waitForFinished(15000));
    QCOMPARE(provision.exitCode(), 0);
    QVERIFY(provision.readAllStandardError().contains("FFFF was the last"));
    QCOMPARE(provision.readAllStandardOutput().count("verified"), 1);
    QCOMPARE(module.Block().NodeID, (std::array<std::uint8_t, 2>{0xFF, 0xFF}));
    QCOMPARE(CountRequests(module, cmdWriteParams), 1);
}

// Provisioning waits for a port that is not there yet, as an adapter may be plugged in later.
// These three things exist and will not turn into a serial port, so waiting for them would never
// end.
void TestCli::provisioningRefusesPortsThatCannotWork_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("regular file") << "file"
                                  << "not a serial port";
    QTest::newRow("folder") << "folder"
                            << "is a folder";
    QTest::newRow("loop of links") << "loop"
                                   << "loop of symbolic links";
}

void TestCli::provisioningRefusesPortsThatCannotWork()
{
    QFETCH(QString, kind);
    QFETCH(QString, complaint);
    const QString port = FSim->Folder() + "/port";
    if (kind == "file")
        WriteFile("port", "not a tty");
    if (kind == "folder")
        QVERIFY(QDir(FSim->Folder()).mkdir("port"));
    // A link that points to itself: following it never reaches a file, and the system reports that
    // as an error of its own, different from a missing file.
    if (kind == "loop")
        QVERIFY(QFile::link(port, port));
    QProcess provision;
    // Started directly and not through StartProvisioning(), which always uses COM1.
    provision.start(
        QStringLiteral(QUORVANE_CLI),
        {"--port", port, "provision", WriteProfile(DefaultProfile()), "--node-id", "1"});
    QVERIFY2(provision.waitForFinished(10000), "still waiting for a port that can never work");
    QCOMPARE(provision.exitCode(), 3);
    QVERIFY(provision.readAllStandardError().contains(complaint.toUtf8()));
}

void TestCli::signalsEndARunWithNoModuleInHand_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("waiting for a module that never answers") << "silent module";
    QTest::newRow("its record stuck in a full pipe") << "full pipe";
}

void TestCli::signalsEndARunWithNoModuleInHand()
{
    QFETCH(QString, situation);
    auto &module = FSim->Start(1);
    if (situation == "silent module")
        module.SetFault(TFault::Silent);
    // The guard below closes both ends even when a check leaves the test early. It is declared
    // before the process, so it runs after the process has been destroyed. The reading end stays
    // open all the time: with no reader the tool's write would fail and not block.
    int pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the tool from inheriting these two descriptors. The copy that dup2() makes
    // as its standard output does not carry the flag and stays open.
    QVERIFY(::pipe2(pipe, O_CLOEXEC) == 0);
    const auto closePipe = qScopeGuard([&] {
        ::close(pipe[0]);
        ::close(pipe[1]);
    });
    QProcess provision;
    // Writing without blocking lets the loop end when the pipe is full; a blocking write would
    // hang the test itself. The flag belongs to the open pipe, which the tool will share, so it is
    // cleared again: the tool's own write must block.
    if (situation == "full pipe") {
        // A reader that stopped reading: nothing more fits into the pipe.
        ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
        const QByteArray filler(4096, 'x');
        while (::write(pipe[1], filler.constData(), std::size_t(filler.size())) > 0) {
        }
        ::fcntl(pipe[1], F_SETFL, 0);
        // Runs in the child between fork and exec, so it must be set before the start and may only
        // make calls that are allowed there, such as dup2().
        provision.setChildProcessModifier([&pipe] { ::dup2(pipe[1], STDOUT_FILENO); });
    }
    StartProvisioning(provision, {"--node-id", "1"});
    if (situation == "full pipe")
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdReadLbt) >= 2, 10000); // verified
    else
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdIdentify) >= 1, 5000);
    // The module is finished at this point and the tool goes on to print its record. The pause
    // gives it time to get stuck in that write, or, with the silent module, to be well into its
    // waiting.
    QTest::qWait(300);
    QCOMPARE(provision.state(), QProcess::Running);
    ::kill(pid_t(provision.processId()), SIGINT);
    QVERIFY2(provision.waitForFinished(5000), "Ctrl+C was held with no module in hand");
    // 128 + 2, the number of SIGINT.
    QCOMPARE(ShellStatus(provision), 130);
    // With the full pipe the module had been written and verified before the signal, so it keeps
    // its NODE ID; the silent one never identified itself and got no write.
    if (situation == "full pipe")
        QCOMPARE(module.Block().NodeID, (std::array<std::uint8_t, 2>{0, 1}));
    else
        QCOMPARE(CountRequests(module, cmdWriteParams), 0);
}

void TestCli::signalsIgnoredAtStartStayIgnored_data()
{
    QTest::addColumn<QString>("trap");
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP under nohup") << "HUP" << SIGHUP;
    QTest::newRow("SIGINT in a script's background job") << "INT" << SIGINT;
    QTest::newRow("SIGQUIT in a script's background job") << "QUIT" << SIGQUIT;
}

void TestCli::signalsIgnoredAtStartStayIgnored()
{
    QFETCH(QString, trap);
    QFETCH(int, signal);
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Delay, 150);
    QProcess provision;
    // An empty trap makes the shell ignore the signal, and a program started by exec inherits
    // that. exec also keeps the process number, so the signals below reach the tool and not a
    // shell around it. The arguments after the script become $0 and $1, which spares quoting the
    // paths inside it.
    provision.start("sh", {"-c",
                           QStringLiteral("trap '' %1; exec \"$0\" --port COM1 provision "
                                          "\"$1\" --node-id 1")
                               .arg(trap),
                           QStringLiteral(QUORVANE_CLI), WriteProfile(DefaultProfile())});
    QVERIFY(provision.waitForStarted());
    // The first request shows that the tool is past its start and has set up its signal handling.
    // A signal sent before that would test only what the shell left behind.
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdIdentify) >= 1, 5000);
    ::kill(pid_t(provision.processId()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdReadLbt) >= 2, 10000); // went on
    // SIGTERM was not ignored at the start, so it must still end the run; otherwise a tool started
    // this way could not be stopped politely.
    QCOMPARE(provision.state(), QProcess::Running);
    ::kill(pid_t(provision.processId()), SIGTERM);
    QVERIFY(provision.waitForFinished(10000));
    QCOMPARE(ShellStatus(provision), 128 + SIGTERM);
    QVERIFY(provision.readAllStandardOutput().contains(R"("result":"verified")"));
}

// A write the module refuses, Ctrl+C pressed while the refusal was on its way.
void TestCli::aFailureIsToldBeforeTheSignal()
{
    auto &module = FSim->Start(1);
    // Normal answers to the three reads, then the refusal for the write. With 300 ms before each
    // reply, the signal arrives after the write was received and before its answer.
    module.QueueReplies(ModuleAnswers(module) + Replies{"ER"});
    module.SetFault(TFault::Delay, 300);
    QProcess cli;
    cli.start(QStringLiteral(QUORVANE_CLI),
              {"--port", "COM1", "write", WriteProfile(DefaultProfile())});
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CountRequests(module, cmdWriteParams) == 1, 10000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    // The refusal's 5 and not the 130 of the signal: the caller must learn that the module was not
    // written, which the code for an interruption would hide.
    QCOMPARE(ShellStatus(cli), 5);
    QVERIFY(cli.readAllStandardError().contains("refused"));
}

// Devices that answer, but not as a module does, receive nothing that writes: judged by the
// bytes that reached them.
void TestCli::onlyModulesAreWrittenTo_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("command");
    // Everything that writes. Provisioning gets a journal so that the test can also check that
    // nothing was recorded there.
    const QList<QStringList> commands{
        {"write", "PROFILE"},
        {"default"},
        {"lbt", "set", "on"},
        {"provision", "PROFILE", "--journal", "JOURNAL", "--node-id", "0100"}};
    // The devices fail at different steps: the first five at the identify, the next two at the
    // block and the last at the LBT flag. A writing command makes all three reads, so each device
    // is tried with each of these commands.
    for (const char *device :
         {"NMEA talker", "bare CR LF", "3000 bytes", "flood", "identity ending XY",
          "block without CR LF", "block ending XY", "LBT flag of 2 bytes"}) {
        for (const QStringList &command : commands)
            QTest::addRow("%s, %s", device, qPrintable(command.first())) << device << command;
    }
    // The commands that only read are paired with devices that go wrong within the requests such a
    // command makes.
    for (const char *device : {"NMEA talker", "bare CR LF", "3000 bytes", "identity ending XY"})
        QTest::addRow("%s, identify", device) << device << QStringList{"identify"};
    for (const char *device : {"block without CR LF", "block ending XY"})
        QTest::addRow("%s, read", device) << device << QStringList{"read"};
}

void TestCli::onlyModulesAreWrittenTo()
{
    QFETCH(QString, device);
    QFETCH(QStringList, command);
    auto &module = FSim->Start(1);
    // A key that must never be shown: a block one byte off is still the module's block.
    TParamBlock keyed = module.Block();
    // Exactly 16 characters, the size of the key, so the text fills it and its final NUL is not
    // copied.
    std::memcpy(keyed.Key.data(), "SECRETKEY1234567", keyed.Key.size());
    module.SetBlock(keyed);
    const std::string block = BlockBytes(module.Block());
    std::jthread talker;
    if (device == "NMEA talker") {
        // The simulator itself stays quiet, so the sentences sent by the thread are all that the
        // tool hears.
        module.SetFault(TFault::Silent);
        talker = std::jthread([&module](const std::stop_token &stop) {
            while (!stop.stop_requested()) {
                module.Send("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"
                            "\r\n");
                // Often enough that a loaded machine still puts a sentence in the reply's
                // 510 ms window.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // A raw reply goes out as it is, without the CR LF that queued replies get. That is why the
    // lines below add their own ending, or XY in its place.
    if (device == "bare CR LF")
        module.SetRawReply("\r\n");
    if (device == "3000 bytes")
        module.SetRawReply(std::string(3000, 'A') + "\r\n");
    if (device == "flood")
        module.SetFlood(true);
    if (device == "identity ending XY")
        module.SetRawReply(module.IdentityText() + "XY");
    if (device == "block without CR LF" || device == "block ending XY") {
        module.QueueReplies({module.IdentityText()}); // then the raw reply, every time
        module.SetRawReply(block + (device == "block ending XY" ? "XY" : ""));
    }
    if (device == "LBT flag of 2 bytes") { // as often as provisioning asks
        // The flag's reply has the right ending but one byte too many. The three answers are
        // queued twice because a queue that ran out would give way to the module's normal answers,
        // and it would then pass as a module.
        const Replies answers{module.IdentityText(), block, std::string(2, '\0')};
        module.QueueReplies(answers + answers);
    }
    const QString journal = FSim->Folder() + "/journal.db";
    command.replaceInStrings("PROFILE", WriteProfile(DefaultProfile()));
    command.replaceInStrings("JOURNAL", journal);
    const TRun run = Cli(QStringList{"--port", "COM1"} + command);
    // Assigning an empty thread asks the old one to stop and waits for it, so nothing is sent to
    // the module while the checks run.
    talker = {};
    module.SetFlood(false);
    QVERIFY2(run.Exit == 4, run.Err.constData());
    QVERIFY2(run.Err.contains("not a module (it answered: "), run.Err.constData());
    // The message quotes what the device answered, and for a block one byte off that includes the
    // key. Both its beginning and its end are searched for, in case only part of it was masked.
    QVERIFY2(!run.Err.contains("SECRET") && !run.Err.contains("1234567"), run.Err.constData());
    for (const std::uint8_t writes : {cmdWriteParams, cmdDefaultParams, cmdWriteLbt})
        QCOMPARE(CountRequests(module, writes), 0);
    // No record on standard output and none in the journal: a device that was refused does not use
    // up a NODE ID.
    if (command.first() == "provision") {
        QVERIFY(run.Out.isEmpty());
        const TRun recorded = Cli({"journal", journal, "--json"});
        QVERIFY2(recorded.Exit == 0 && recorded.Out.isEmpty(), recorded.Out.constData());
    }
}

void TestCli::simulatorOptionsAreChecked_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("a fault and a delay")
        << QStringList{"--fault", "silent", "--delay", "100"} << "only one";
    QTest::newRow("a delay and a split")
        << QStringList{"--delay", "100", "--split", "50"} << "only one";
    QTest::newRow("delay abc") << QStringList{"--delay", "abc"} << "--delay";
    QTest::newRow("negative split") << QStringList{"--split=-5"} << "--split";
    QTest::newRow("port 0") << QStringList{"--port", "0"} << "--port";
    QTest::newRow("port 256") << QStringList{"--port", "256"} << "--port";
    QTest::newRow("port 1x") << QStringList{"--port", "1x"} << "--port";
    QTest::newRow("unknown fault") << QStringList{"--fault", "loud"} << "--fault";
    QTest::newRow("unknown option") << QStringList{"--loud"} << "loud";
}

void TestCli::simulatorOptionsAreChecked()
{
    QFETCH(QStringList, options);
    QFETCH(QString, complaint);
    // A simulator that accepts its options runs until it is stopped, so a timeout means that the
    // options were not refused. The result is kept first so that the process can be killed before
    // the check leaves the test.
    QProcess simulator;
    simulator.start(QStringLiteral(QUORVANE_MODSIM),
                    QStringList{"--dir", FSim->Folder(), "--port", "3"} + options);
    const bool finished = simulator.waitForFinished(5000);
    if (!finished)
        simulator.kill();
    QVERIFY2(finished, "the simulator started instead of refusing its options");
    QCOMPARE(simulator.exitCode(), 2);
    QVERIFY(simulator.readAllStandardError().contains(complaint.toUtf8()));
    // The options are refused before the port is created, so no link is left behind for COM3.
    QVERIFY(!QFileInfo::exists(FSim->PortPath(3)));
}

void TestCli::simulatorReplacesOnlyTheLinkOfADeadSimulator()
{
    // What a simulator killed with -9 leaves: a link to a pseudo-terminal it no longer has.
    QVERIFY(QFile::link("/dev/null", FSim->PortPath(5)));
    QProcess first;
    first.start(QStringLiteral(QUORVANE_MODSIM), {"--dir", FSim->Folder(), "--port", "5"});
    // The simulator prints once it is serving, so after its first output the link can be read. It
    // must now lead to a pseudo-terminal in place of /dev/null, and the tool must find a module
    // behind it.
    QVERIFY(first.waitForReadyRead(5000));
    const QString device = QFileInfo(FSim->PortPath(5)).symLinkTarget();
    QVERIFY2(device.startsWith("/dev/pts/"), qPrintable(device));
    QCOMPARE(Cli({"--port", "COM5", "identify"}).Exit, 0);

    // The same port while the first simulator is alive: now the link is in use, so the second one
    // must give up and leave the link pointing to the same device as before.
    QProcess second;
    second.start(QStringLiteral(QUORVANE_MODSIM), {"--dir", FSim->Folder(), "--port", "5"});
    QVERIFY(second.waitForFinished(5000));
    QVERIFY(second.exitCode() != 0);
    QVERIFY(second.readAllStandardError().contains("served by another simulator"));
    QCOMPARE(QFileInfo(FSim->PortPath(5)).symLinkTarget(), device);

    // terminate() sends SIGTERM, which gives the simulator the chance to remove its link and lock
    // file, unlike the kill imitated at the beginning.
    first.terminate();
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(!QFileInfo::exists(FSim->PortPath(5)));
    QVERIFY2(!QFileInfo::exists(FSim->Folder() + "/.COM5.lock"), "its lock file goes with it");
}

void TestCli::programsAnswerHelpAndVersionWithoutADisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says"); // on stdout for 0, on stderr otherwise
    const QString version = QStringLiteral(QUORVANE_VERSION);
    for (const auto &[name, path] : std::initializer_list<std::pair<const char *, QString>>{
             {"quorvane", QUORVANE_BINARY},
             {"quorvane-cli", QUORVANE_CLI},
             {"quorvane-modsim", QUORVANE_MODSIM}}) {
        QTest::addRow("%s --help", name) << path << QStringList{"--help"} << 0 << "Usage:";
        QTest::addRow("%s --version", name)
            << path << QStringList{"--version"} << 0 << QString(name) + ' ' + version;
        QTest::addRow("%s --bogus", name) << path << QStringList{"--bogus"} << 2 << "bogus";
    }
}

// Answered before any window or port is touched: no display is needed.
void TestCli::programsAnswerHelpAndVersionWithoutADisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit);
    QFETCH(QString, says);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // This one goes too, because a value such as offscreen would let the graphical program start
    // without a display and the test would prove nothing.
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exit);
    // Help and version are results and belong on standard output; a complaint belongs on standard
    // error, where it does not mix with output that a script reads.
    const QByteArray shown =
        exit == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    QVERIFY2(shown.contains(says.toUtf8()), shown.constData());
}

void TestCli::compareSaysWhetherTwoWouldTalk_data()
{
    // A side: "file" (a profile file), "port" (a module holding it), "defaults" or "nothing"
    // (a port with nothing connected).
    QTest::addColumn<QString>("aSide");
    QTest::addColumn<QJsonObject>("a");
    QTest::addColumn<QString>("bSide");
    QTest::addColumn<QJsonObject>("b");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("said");
    // The two differ only in NODE ID, because equal ones count as a clash with exit code 11. Each
    // row changes one of them further, so the answer depends on that change alone.
    const QJsonObject one = With(DefaultProfile(), "NodeID", "0001");
    const QJsonObject two = With(DefaultProfile(), "NodeID", "0002");
    const QJsonObject keyed = With(ProfileWithKey(), "NodeID", "0002");
    QTest::newRow("the same network") << "file" << one << "file" << two << 0
                                      << "They would talk to each other.";
    QTest::newRow("channel differs")
        << "file" << one << "file" << With(two, "Channel", "21") << 11
        << "They would not talk to each other: Channel 20 on a.json, 21 on b.json.";
    QTest::newRow("keys differ, encryption on")
        << "file" << With(keyed, "NodeID", "0001") << "file"
        << With(keyed, "Key", QString(32, u'F')) << 11
        << "They would not talk to each other: Encryption on with different keys.";
    // The same difference in keys as in the row above, but with encryption off the keys are not
    // used and do not keep the two apart.
    QTest::newRow("keys differ, encryption off: they talk")
        << "file" << one << "file" << With(two, "Key", QString(32, u'F')) << 0
        << "They would talk to each other.";
    QTest::newRow("power and role do not decide")
        << "file" << With(one, "Power", "0") << "file" << With(two, "NodeRole", "Router") << 0
        << "They would talk to each other.";
    QTest::newRow("the same NODE ID") << "file" << one << "file" << one << 11
                                      << "NODE ID 0001 on both: a clash.";
    QTest::newRow("a profile and a port")
        << "file" << With(one, "NetID", "0102ABCD") << "port" << two << 11
        << "They would not talk to each other: NET ID 0102ABCD on a.json, 00000000 on COM2.";
    QTest::newRow("the defaults and a port")
        << "defaults" << DefaultProfile() << "port" << With(one, "NodeID", "0007") << 0
        << "They would talk to each other.";
    // The asterisks are no key, so nothing can be said about a difference. The answer is still 0,
    // with a note that the comparison left the keys out.
    QTest::newRow("a profile saved without its key")
        << "file" << With(keyed, "Key", "********") << "port" << With(keyed, "NodeID", "0003")
        << 0 << "Note: the keys were not compared: a.json was saved without its key.";
    QTest::newRow("a port with nothing connected")
        << "defaults" << DefaultProfile() << "nothing" << QJsonObject() << 3
        << "quorvane-cli: COM9: No such device.\n"; // the port named once
}

// Two ports, profiles or the defaults: the table and whether two modules set up so would
// share a network, with its own exit code; a module compared is read, never written.
void TestCli::compareSaysWhetherTwoWouldTalk()
{
    QFETCH(QString, aSide);
    QFETCH(QJsonObject, a);
    QFETCH(QString, bSide);
    QFETCH(QJsonObject, b);
    QFETCH(int, exit);
    QFETCH(QString, said);
    std::vector<sim::TSimulatedModule *> modules;
    // Turns one side of a row into the argument for compare. For "port" it starts a module and
    // writes the profile into it with the tool itself, so the module holds what the tool makes of
    // the profile. The file names a.json and b.json matter because the expected messages contain
    // them.
    const auto side = [&](const QString &kind, const QJsonObject &profile, int port,
                          const QString &file) -> QString {
        if (kind == "defaults")
            return kind;
        if (kind == "nothing")
            return QStringLiteral("COM9");
        const QString path = WriteFile(file, Json(profile));
        if (kind == "file")
            return path;
        modules.push_back(&FSim->Start(port));
        const QString name = QStringLiteral("COM%1").arg(port);
        // Only a warning, as QVERIFY cannot leave a function that returns a value. A module that
        // was not written shows up afterwards in the result of the comparison.
        if (Cli({"--port", name, "write", path}).Exit != 0)
            qWarning("%s not written", qPrintable(name));
        return name;
    };
    const QString first = side(aSide, a, 1, "a.json");
    const QString second = side(bSide, b, 2, "b.json");
    // Counted after the modules were prepared, since that already took a write each. The loop at
    // the end compares with these numbers and not with 0.
    std::vector<int> writes;
    for (const sim::TSimulatedModule *module : modules)
        writes.push_back(CountRequests(*module, cmdWriteParams));
    const TRun run = Cli({"compare", first, second});
    QVERIFY2(run.Exit == exit, run.Out + run.Err);
    QVERIFY2((run.Out + run.Err).contains(said.toUtf8()), (run.Out + run.Err).constData());
    QVERIFY(!run.Out.contains("00112233445566778899AABBCCDDEEFF")); // the key without --show-key
    for (std::size_t i = 0; i < modules.size(); ++i) // read, never written
        QCOMPARE(CountRequests(*modules[i], cmdWriteParams), writes[i]);
}

// Runs the tests with a QCoreApplication, so they need no display. The include after it brings in
// the code that moc generates for a class with Q_OBJECT declared in a .cpp file; it has to follow
// the class.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
