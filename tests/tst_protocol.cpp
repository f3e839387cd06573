// The module protocol as values: hex text, the default block, list values, frequency,
// request frames and the four reply forms.

#include "Commands.h"
#include "ParamBlock.h"

#include <QTest>

using namespace quorvane;

namespace {

// Copies by explicit length, so zero bytes inside a frame or an identity survive the trip into
// QByteArray; stopping at the first zero would cut the four-byte "write LBT off" request to three.
QByteArray Bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The view borrows the array's storage, so the QByteArray must outlive it. Callers pass a local
// fetched at the top of the test, which stays in scope until the last comparison.
std::string_view View(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs them by name: a slot called
// name_data runs first and fills a table, then the slot called name runs once per row. Renaming
// one of a pair without the other leaves the test without its rows, and its QFETCH calls then
// fail.
class TestProtocol : public QObject
{
    Q_OBJECT
private slots:
    void defaultBlockIsItsWireBytes();
    void blockBytesFollowTheFieldLayout();

    void bufToHex_data();
    void bufToHex();
    void hexToBuf_data();
    void hexToBuf();

    void valueLists_data();
    void valueLists();

    void frequency_data();
    void frequency();
    void frequencyText_data();
    void frequencyText();

    void requestFrames_data();
    void requestFrames();
    void requestPayloadLengths();

    void identity_data();
    void identity();
    void visibleText_data();
    void visibleText();
    void acknowledgement_data();
    void acknowledgement();
    void blockFromPayload_data();
    void blockFromPayload();
    void lbtFromPayload_data();
    void lbtFromPayload();
};

void TestProtocol::defaultBlockIsItsWireBytes()
{
    // The braces zero the whole array, so after the eight leading values are copied in, the other
    // 25 of the 33 bytes are expected to be 0.
    TParamBytes expected{};
    const std::uint8_t head[] = {20, 1, 3, 7, 3, 2, 1, 1};
    std::copy(std::begin(head), std::end(head), expected.begin());
    QCOMPARE(ToBytes(GetDefaultParams()), expected);
}

void TestProtocol::blockBytesFollowTheFieldLayout()
{
    // The arrays are checked at both ends to pin their start and length: NetID fills bytes 8 to
    // 11, NodeID 12 and 13, and the 16-byte Key 17 to 32, the last index of the block. The three
    // single-byte fields sit between at 14, 15 and 16.
    TParamBlock block{};
    block.NetID = {0x01, 0x02, 0xAB, 0xCD};
    block.NodeID = {0x0F, 0xF0};
    block.MeshMode = 1;
    block.NodeRole = 2;
    block.Encrypt = 1;
    block.Key[0] = 0x11;
    block.Key[15] = 0xEE;
    const TParamBytes bytes = ToBytes(block);
    QCOMPARE(bytes[8], std::uint8_t(0x01));
    QCOMPARE(bytes[11], std::uint8_t(0xCD));
    QCOMPARE(bytes[12], std::uint8_t(0x0F));
    QCOMPARE(bytes[13], std::uint8_t(0xF0));
    QCOMPARE(bytes[14], std::uint8_t(1));
    QCOMPARE(bytes[15], std::uint8_t(2));
    QCOMPARE(bytes[16], std::uint8_t(1));
    QCOMPARE(bytes[17], std::uint8_t(0x11));
    QCOMPARE(bytes[32], std::uint8_t(0xEE));
    // The way back must restore the fields left at zero as well as those set above.
    QCOMPARE(FromBytes(bytes), block);
}

void TestProtocol::bufToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("NetID") << QByteArray("\x01\x02\xAB\xCD", 4) << "0102ABCD";
    QTest::newRow("NodeID") << QByteArray("\x0F\xF0", 2) << "0FF0";
    // Built from a count and a fill byte, because a literal of zeros passed without a length would
    // give an empty array. Leading zeros must be kept: four bytes make eight digits.
    QTest::newRow("zero bytes") << QByteArray(4, '\0') << "00000000";
    QTest::newRow("16-byte key") << QByteArray::fromHex("00112233445566778899AABBCCDDEEFF")
                                 << "00112233445566778899AABBCCDDEEFF";
}

void TestProtocol::bufToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    QCOMPARE(QString::fromStdString(BufToHex({data, std::size_t(bytes.size())})), text);
}

void TestProtocol::hexToBuf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected"); // buffer starts as 0xEE bytes
    QTest::addColumn<int>("stored");
    QTest::newRow("lower case") << "0102abcd" << 4 << QByteArray("\x01\x02\xAB\xCD", 4) << 4;
    // Digits are taken in pairs: "12" is stored as 0x12, the lone "3" has no partner and is
    // dropped, so the count is 1 and the second byte keeps its fill.
    QTest::newRow("odd length") << "123" << 2 << QByteArray("\x12\xEE", 2) << 1;
    QTest::newRow("empty") << "" << 2 << QByteArray("\xEE\xEE", 2) << 0;
    // 'G' and ':' directly follow 'F' and '9' in ASCII, so these two rows catch a digit range that
    // is one character too wide. Parsing ends there; the 4 behind is not picked up.
    QTest::newRow("G stops") << "12G4" << 2 << QByteArray("\x12\xEE", 2) << 1;
    QTest::newRow("colon stops") << "12:4" << 2 << QByteArray("\x12\xEE", 2) << 1;
    // Ten digits would make five bytes, but writing ends when the two-byte buffer is full.
    QTest::newRow("longer than buffer") << "1234567890" << 2 << QByteArray("\x12\x34", 2) << 2;
    // Leading blanks are not skipped, so nothing is stored.
    QTest::newRow("space stops") << " 123" << 2 << QByteArray("\xEE\xEE", 2) << 0;
    QTest::newRow("all F") << "FFFF" << 2 << QByteArray("\xFF\xFF", 2) << 2;
}

void TestProtocol::hexToBuf()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    QFETCH(int, stored);
    // Prefilling with 0xEE tells a byte that was never written from one written as zero.
    std::vector<std::uint8_t> buffer(std::size_t(size), 0xEE);
    QCOMPARE(int(HexToBuf(text.toStdString(), buffer)), stored);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), size), expected);
}

void TestProtocol::valueLists_data()
{
    // Rows hold pointers to the shared lists, not copies. The last column is the value of the
    // first entry, which is 1 or 0 depending on the list.
    QTest::addColumn<const TValueList *>("list");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<int>("firstValue");
    QTest::newRow("Channel") << &ChannelList << 40 << "01"
                             << "40" << 1;
    QTest::newRow("Band") << &BandList << 4 << "433"
                          << "915" << 1;
    QTest::newRow("DataRate") << &DataRateList << 10 << "91"
                              << "17353" << 0;
    QTest::newRow("Power") << &PowerList << 8 << "0"
                           << "7" << 0;
    QTest::newRow("BaudRate") << &BaudRateList << 10 << "1200"
                              << "115200" << 0;
    QTest::newRow("DataBits") << &DataBitsList << 3 << "7"
                              << "9" << 1;
    QTest::newRow("StopBits") << &StopBitsList << 2 << "1"
                              << "2" << 1;
    QTest::newRow("Parity") << &ParityList << 3 << "None"
                            << "Even" << 1;
    QTest::newRow("MeshMode") << &MeshModeList << 2 << "Non Mesh"
                              << "Mesh" << 0;
    QTest::newRow("NodeRole") << &NodeRoleList << 3 << "Node"
                              << "Node&Router" << 0;
}

void TestProtocol::valueLists()
{
    QFETCH(const TValueList *, list);
    QFETCH(int, count);
    QFETCH(QString, firstText);
    QFETCH(QString, lastText);
    QFETCH(int, firstValue);
    QCOMPARE(int(list->Texts.size()), count);
    QCOMPARE(QString::fromUtf8(list->Texts.front()), firstText);
    QCOMPARE(QString::fromUtf8(list->Texts.back()), lastText);
    QCOMPARE(list->IndexOf(std::uint8_t(firstValue)), 0);
    // Values run without gaps. Channel starts at 1 with 40 entries, so value 40 is index 39 and 41
    // is not found; Power starts at 0 with 8 entries, so 7 is index 7 and 8 is not found.
    QCOMPARE(list->IndexOf(std::uint8_t(firstValue + count - 1)), count - 1);
    QCOMPARE(list->IndexOf(std::uint8_t(firstValue + count)), -1);
    // 255 is what an empty selection yields in lists counted from 0, so it must map back to no
    // entry.
    QCOMPARE(list->IndexOf(255), -1);
    // No selection collects as 0 in lists counted from 1 and as 255 in those counted from 0.
    QCOMPARE(list->ValueOf(-1), std::uint8_t(firstValue == 1 ? 0 : 255));
    // Checked only for lists counted from 1, since in the others 0 is the first entry.
    if (firstValue == 1)
        QCOMPARE(list->IndexOf(0), -1);
}

void TestProtocol::frequency_data()
{
    QTest::addColumn<int>("bandIndex");
    QTest::addColumn<int>("channelIndex");
    QTest::addColumn<QString>("text");
    // Column 0 is the band text, the rest are the frequencies at the four channels below. Channels
    // step by 1 MHz, but the offset differs by band: 433 and 868 reach their own number at channel
    // 20, 915 at channel 21 and 470 at channel 1.
    const char *bands[][5] = {{"433", "414.92", "433.92", "434.92", "453.92"},
                              {"470", "470.92", "489.92", "490.92", "509.92"},
                              {"868", "849.92", "868.92", "869.92", "888.92"},
                              {"915", "895.92", "914.92", "915.92", "934.92"}};
    const int channels[] = {1, 20, 21, 40};
    for (int band = 0; band < 4; ++band) {
        for (int corner = 0; corner < 4; ++corner) {
            // The table counts channels from 1 while FrequencyMHz takes an index from 0, hence the
            // minus one; corner + 1 steps over the band text.
            QTest::addRow("%s ch %d", bands[band][0], channels[corner])
                << band << channels[corner] - 1 << QString(bands[band][corner + 1]) + " MHz";
        }
    }
    // A missing channel is still computed, as index -1: one step below channel 1, so 414.92
    // becomes 413.92. A missing band gives empty text instead.
    QTest::newRow("433 no channel") << 0 << -1 << "413.92 MHz";
    QTest::newRow("no band") << -1 << 19 << "";
}

void TestProtocol::frequency()
{
    QFETCH(int, bandIndex);
    QFETCH(int, channelIndex);
    QFETCH(QString, text);
    // Index -1 must not reach Texts, so the "no band" row passes an empty band text.
    const std::string_view bandText = bandIndex >= 0 ? BandList.Texts[bandIndex] : "";
    const auto mhz = FrequencyMHz(bandIndex, bandText, channelIndex);
    QCOMPARE(QString::fromStdString(FrequencyText(mhz, ".")), text);
}

void TestProtocol::frequencyText_data()
{
    QTest::addColumn<double>("mhz");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::newRow("point") << 433.92 << "."
                           << "433.92 MHz";
    QTest::newRow("comma") << 868.92 << ","
                           << "868,92 MHz";
    // An empty separator falls back to a point rather than running the digits together as 47092.
    QTest::newRow("no separator") << 470.92 << ""
                                  << "470.92 MHz";
    // Two decimals are kept even for a whole number.
    QTest::newRow("whole") << 915.0 << "."
                           << "915.00 MHz";
}

void TestProtocol::frequencyText()
{
    QFETCH(double, mhz);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FrequencyText(mhz, separator.toStdString())), text);
}

void TestProtocol::requestFrames_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");
    const auto frame = [](std::uint8_t code) { return Bytes(CommandFrame(code)); };
    QTest::newRow("identify") << frame(cmdIdentify) << QByteArray("\xAA\xFA\xAA");
    QTest::newRow("read params") << frame(cmdReadParams) << QByteArray("\xAA\xFA\x01");
    QTest::newRow("default") << frame(cmdDefaultParams) << QByteArray("\xAA\xFA\x02");
    QTest::newRow("read LBT") << frame(cmdReadLbt) << QByteArray("\xAA\xFA\x05");
    QTest::newRow("write LBT on") << Bytes(RequestWithByte(CommandFrame(cmdWriteLbt), 1))
                                  << QByteArray("\xAA\xFA\x06\x01");
    // The length is given because the frame ends in a zero byte, which the constructor without a
    // length would take as the end of the text.
    QTest::newRow("write LBT off") << Bytes(RequestWithByte(CommandFrame(cmdWriteLbt), 0))
                                   << QByteArray("\xAA\xFA\x06\x00", 4);
    // Three header bytes and the eight leading values of the default block make 11; 25 zeros bring
    // the frame to 36, which is 3 plus the 33-byte block.
    QByteArray writeDefaults("\xAA\xFA\x03\x14\x01\x03\x07\x03\x02\x01\x01", 11);
    writeDefaults.append(25, '\0');
    QTest::newRow("write default block")
        << Bytes(RequestWithBlock(CommandFrame(cmdWriteParams), GetDefaultParams()))
        << writeDefaults;
}

void TestProtocol::requestFrames()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex makes a failure print readable bytes.
    QCOMPARE(request.toHex(' '), expected.toHex(' '));
}

void TestProtocol::requestPayloadLengths()
{
    QCOMPARE(RequestPayloadLength(cmdIdentify), 0);
    QCOMPARE(RequestPayloadLength(cmdWriteParams), 33);
    QCOMPARE(RequestPayloadLength(cmdWriteLbt), 1);
    // -1 marks a code without a known request, distinct from 0, which means a request that carries
    // no payload.
    QCOMPARE(RequestPayloadLength(0x04), -1);
}

void TestProtocol::identity_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("version");
    // The model ends at the underscore, the three characters after it are skipped, and the version
    // is the rest: "M1", then "xyz" dropped, then "2.0".
    QTest::newRow("plain") << QByteArray("M1_xyz2.0") << QByteArray("M1") << QByteArray("2.0");
    QTest::newRow("first underscore splits")
        << QByteArray("A_bcdE_F") << QByteArray("A") << QByteArray("E_F");
    // Without an underscore the model is empty and the version starts at offset 3, as if the
    // underscore stood just before the text.
    QTest::newRow("no underscore") << QByteArray("ABCDEF") << QByteArray() << QByteArray("DEF");
    QTest::newRow("leading underscore") << QByteArray("_xyz1") << QByteArray() << QByteArray("1");
    // The version would start at offset 6 of a four-byte payload, so it comes out empty while the
    // model is still returned.
    QTest::newRow("version cut short") << QByteArray("AB_x") << QByteArray("AB") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("short, no underscore") << QByteArray("ABC") << QByteArray() << QByteArray();
    QTest::newRow("zero byte kept")
        << QByteArray("M\0_xyzV\0", 8) << QByteArray("M\0", 2) << QByteArray("V\0", 2);
}

void TestProtocol::identity()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, version);
    const TIdentity identity = SplitIdentity(View(payload));
    QCOMPARE(Bytes(identity.Model), model);
    QCOMPARE(Bytes(identity.Version), version);
}

void TestProtocol::visibleText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("QRF433 V1.0") << "QRF433 V1.0";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("control bytes") << QByteArray("A\0\r\n\x1B", 5) << "A\\x00\\x0D\\x0A\\x1B";
    // 0x7F is escaped too, although it lies below 0x80.
    QTest::newRow("high bytes") << QByteArray("\x7F\x80\xFF") << "\\x7F\\x80\\xFF";
    // The backslash itself is escaped, so a received "\x41" cannot be confused with the escape of
    // a single byte.
    QTest::newRow("backslash") << QByteArray("a\\x41") << "a\\x5Cx41";
    QTest::newRow("markup stays text") << QByteArray("<b>M</b>") << "<b>M</b>";
}

void TestProtocol::visibleText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(VisibleText(View(bytes))), shown);
}

void TestProtocol::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("passes");
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("Ok") << QByteArray("Ok") << true;
    QTest::newRow("oK") << QByteArray("oK") << true;
    QTest::newRow("ok") << QByteArray("ok") << true;
    // The match is on exactly two bytes, so even a trailing zero makes it fail.
    QTest::newRow("OK and a byte") << QByteArray("OK\0", 3) << false;
    QTest::newRow("OKK") << QByteArray("OKK") << false;
    QTest::newRow("single O") << QByteArray("O") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("ER") << QByteArray("ER") << false;
    // Only a-z fold: a byte that folds to 'O' or 'K' elsewhere must not pass.
    QTest::newRow("Latin-1 o") << QByteArray("\xF6K") << false;
}

void TestProtocol::acknowledgement()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, passes);
    QCOMPARE(IsAcknowledgement(View(payload)), passes);
}

void TestProtocol::blockFromPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("block");
    // Bytes 1 to 33 are all different and nonzero, so a shifted, lost or zeroed byte shows up.
    QByteArray block33;
    for (int i = 0; i < 33; ++i)
        block33.append(char(i + 1));
    QTest::newRow("33 bytes") << block33 << block33;
    // The seven bytes past the block are ignored.
    QTest::newRow("40 bytes") << block33 + QByteArray("\xFF\xFE\xFD\xFC\xFB\xFA\xF9") << block33;
    // A short payload is accepted and the missing 23 bytes read as zero.
    QTest::newRow("10 bytes") << block33.left(10) << block33.left(10) + QByteArray(23, '\0');
    QTest::newRow("empty") << QByteArray() << QByteArray(33, '\0');
    QTest::newRow("zero bytes inside")
        << QByteArray(5, '\0') + block33.mid(5) << QByteArray(5, '\0') + block33.mid(5);
}

void TestProtocol::blockFromPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, block);
    const TParamBytes bytes = ToBytes(BlockFromPayload(View(payload)));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), 33), block);
}

void TestProtocol::lbtFromPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("flag");
    QTest::newRow("on") << QByteArray("\x01") << 1;
    QTest::newRow("zero") << QByteArray(1, '\0') << 0;
    // The byte is passed on as received, not reduced to 0 or 1.
    QTest::newRow("two") << QByteArray("\x02") << 2;
    QTest::newRow("FF") << QByteArray("\xFF") << 255;
    // An empty payload reads the same as a zero flag.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("first of several") << QByteArray("\x01\x00\x00", 3) << 1;
}

void TestProtocol::lbtFromPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, flag);
    QCOMPARE(int(LbtFromPayload(View(payload))), flag);
}

// Runs the tests without creating an application object, which is enough as they need no event
// loop or widgets. The moc include below is required because a class with Q_OBJECT is defined in
// this source file.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
