/*
 * Converts the module's 33-byte parameter block between its fields, its wire bytes and the texts a
 * person reads. Each list ties stored values to texts through its first value, so IndexOf and
 * ValueOf undo each other for a listed entry. Byte fields go through BufToHex and HexToBuf
 * instead. FrequencyMHz works from list positions, not stored values, and its optional result fits
 * straight into FrequencyText. Only constant tables are shared, so the calls need no order.
 */
#include "ParamBlock.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace quorvane {

namespace {

// Order carries meaning: a text's position plus its list's first value is the stored byte, so
// inserting or moving an entry changes what existing blocks say.
constexpr std::string_view kChannelTexts[] = {
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14",
    "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28",
    "29", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40"};
constexpr std::string_view kBandTexts[] = {"433", "470", "868", "915"};
constexpr std::string_view kDataRateTexts[] = {"91",   "164",  "296",  "656",  "830",
                                               "1557", "2932", "4750", "9501", "17353"};
constexpr std::string_view kPowerTexts[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
constexpr std::string_view kBaudRateTexts[] = {"1200",  "2400",  "4800",  "9600",  "14400",
                                               "19200", "38400", "57600", "76800", "115200"};
constexpr std::string_view kDataBitsTexts[] = {"7", "8", "9"};
constexpr std::string_view kStopBitsTexts[] = {"1", "2"};
constexpr std::string_view kParityTexts[] = {"None", "Odd", "Even"};
constexpr std::string_view kMeshModeTexts[] = {"Non Mesh", "Mesh"};
constexpr std::string_view kNodeRoleTexts[] = {"Node", "Router", "Node&Router"};

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c)
{
    if (!IsHexDigit(static_cast<unsigned char>(c)))
        return -1;
    if (c <= '9')
        return c - '0';
    // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f' (0x66) and gives 15.
    return (c | 0x20) - 'a' + 10;
}

} // namespace

const TValueList ChannelList{"Channel", 1, kChannelTexts};
const TValueList BandList{"Band", 1, kBandTexts};
const TValueList DataRateList{"DataRate", 0, kDataRateTexts};
const TValueList PowerList{"Power", 0, kPowerTexts};
const TValueList BaudRateList{"BaudRate", 0, kBaudRateTexts};
const TValueList DataBitsList{"DataBits", 1, kDataBitsTexts};
const TValueList StopBitsList{"StopBits", 1, kStopBitsTexts};
const TValueList ParityList{"Parity", 1, kParityTexts};
const TValueList MeshModeList{"MeshMode", 0, kMeshModeTexts};
const TValueList NodeRoleList{"NodeRole", 0, kNodeRoleTexts};

int TValueList::IndexOf(std::uint8_t value) const
{
    // May go negative: a stored 0 in a list that counts from 1 gives -1, no entry.
    const int index = int(value) - FirstValue;
    return index >= 0 && index < int(Texts.size()) ? index : -1;
}

std::uint8_t TValueList::ValueOf(int index) const
{
    // No selection survives the round trip: -1 is stored as 255 in a list from 0 and as 0 in a
    // list from 1, and IndexOf finds neither.
    return std::uint8_t(index + FirstValue);
}

TParamBytes ToBytes(const TParamBlock &block)
{
    return std::bit_cast<TParamBytes>(block);
}

TParamBlock FromBytes(const TParamBytes &bytes)
{
    return std::bit_cast<TParamBlock>(bytes);
}

TParamBlock GetDefaultParams()
{
    // The braces zero every field not set below, so the mesh mode reads "Non Mesh" and the role
    // "Node". Band 1 is 433 and data rate 3 is 656; channel 20 on that band is 433.92 MHz.
    TParamBlock block{};
    block.Channel = 20;
    block.Band = 1;
    block.DataRate = 3;
    block.Power = 7;
    block.BaudRate = 3;
    block.DataBits = 2;
    block.StopBits = 1;
    block.Parity = 1;
    return block;
}

std::string BufToHex(std::span<const std::uint8_t> buffer)
{
    std::string text;
    text.reserve(buffer.size() * 2);
    for (const std::uint8_t byte : buffer) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

std::size_t HexToBuf(std::string_view text, std::span<std::uint8_t> buffer)
{
    std::size_t stored = 0;
    // Needs a whole pair, so an odd last digit is dropped: "0A1" stores only 0x0A.
    for (std::size_t pos = 0; pos + 1 < text.size() && stored < buffer.size(); pos += 2) {
        const int high = HexDigitValue(text[pos]);
        const int low = HexDigitValue(text[pos + 1]);
        if (high < 0 || low < 0)
            break;
        buffer[stored++] = std::uint8_t(high << 4 | low);
    }
    return stored;
}

std::optional<double> FrequencyMHz(int bandIndex, std::string_view bandText, int channelIndex)
{
    int bandMHz = 0;
    const auto [end, error] =
        std::from_chars(bandText.data(), bandText.data() + bandText.size(), bandMHz);
    // The whole text must be a number: "433 MHz" stops at the space and gives no frequency.
    if (bandIndex < 0 || error != std::errc{} || end != bandText.data() + bandText.size())
        return std::nullopt;

    const int band = bandIndex + 1;
    const int channel = channelIndex + 1; // no selection reads as channel 0
    // Channel 1 of the 470 band sits at 470.92; the 915 band's channel 21 at 915.92;
    // the other bands reach their own frequency at channel 20.
    const int offset = band == 2 ? 1 : band == 4 ? 21 : 20;
    return bandMHz + channel - offset + 0.92;
}

std::string FrequencyText(std::optional<double> mhz, std::string_view decimalSeparator)
{
    if (!mhz)
        return {};
    // Formatted by hand: printf would follow the process's C locale, not the one asked for.
    // Every band's frequencies are positive.
    const long long hundredths = std::llround(*mhz * 100.0);
    // 433.92 arrives as 43392 and splits into 433 and 92; writing both digits keeps 5 hundredths
    // as "05".
    const long long fraction = hundredths % 100;
    std::string text = std::to_string(hundredths / 100);
    text += decimalSeparator.empty() ? std::string_view(".") : decimalSeparator;
    text += char('0' + fraction / 10);
    text += char('0' + fraction % 10);
    text += " MHz";
    return text;
}

} // namespace quorvane
