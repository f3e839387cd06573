#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane {

// The module's whole configuration. Its layout in memory is its layout on the wire,
// so it is sent and received byte for byte.
#pragma pack(push, 1)
struct TParamBlock {
    std::uint8_t Channel;
    std::uint8_t Band;
    std::uint8_t DataRate;
    std::uint8_t Power;
    std::uint8_t BaudRate;
    std::uint8_t DataBits;
    std::uint8_t StopBits;
    std::uint8_t Parity;
    std::array<std::uint8_t, 4> NetID;
    std::array<std::uint8_t, 2> NodeID;
    std::uint8_t MeshMode;
    std::uint8_t NodeRole;
    std::uint8_t Encrypt;
    std::array<std::uint8_t, 16> Key;

    friend bool operator==(const TParamBlock &, const TParamBlock &) = default;
};
#pragma pack(pop)

inline constexpr std::size_t kParamBlockSize = 33;
using TParamBytes = std::array<std::uint8_t, kParamBlockSize>;

static_assert(sizeof(TParamBlock) == kParamBlockSize);
static_assert(std::is_trivially_copyable_v<TParamBlock>);
static_assert(offsetof(TParamBlock, Channel) == 0);
static_assert(offsetof(TParamBlock, Band) == 1);
static_assert(offsetof(TParamBlock, DataRate) == 2);
static_assert(offsetof(TParamBlock, Power) == 3);
static_assert(offsetof(TParamBlock, BaudRate) == 4);
static_assert(offsetof(TParamBlock, DataBits) == 5);
static_assert(offsetof(TParamBlock, StopBits) == 6);
static_assert(offsetof(TParamBlock, Parity) == 7);
static_assert(offsetof(TParamBlock, NetID) == 8);
static_assert(offsetof(TParamBlock, NodeID) == 12);
static_assert(offsetof(TParamBlock, MeshMode) == 14);
static_assert(offsetof(TParamBlock, NodeRole) == 15);
static_assert(offsetof(TParamBlock, Encrypt) == 16);
static_assert(offsetof(TParamBlock, Key) == 17);

TParamBytes ToBytes(const TParamBlock &block);
TParamBlock FromBytes(const TParamBytes &bytes);

// The configuration that the module's restore-defaults command brings back.
TParamBlock GetDefaultParams();

// One list-valued field: the texts the window offers, in order, and the value of the
// first entry (some fields count from 1, some from 0).
struct TValueList {
    std::string_view Field;
    int FirstValue;
    std::span<const std::string_view> Texts;

    // The list position of a stored value, or -1 when the value has no entry.
    int IndexOf(std::uint8_t value) const;
    // The stored value of a list position; -1 (no selection) wraps to its low 8 bits.
    std::uint8_t ValueOf(int index) const;
};

extern const TValueList ChannelList;
extern const TValueList BandList;
extern const TValueList DataRateList;
extern const TValueList PowerList;
extern const TValueList BaudRateList;
extern const TValueList DataBitsList;
extern const TValueList StopBitsList;
extern const TValueList ParityList;
extern const TValueList MeshModeList;
extern const TValueList NodeRoleList;

// Exactly the ASCII characters 0-9, A-F and a-f: digits of other scripts (full-width,
// Arabic-Indic...) are not hex digits, whatever a Unicode-aware test would say.
constexpr bool IsHexDigit(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
}

// Hexadecimal text of byte fields: two upper-case digits a byte, first byte first.
std::string BufToHex(std::span<const std::uint8_t> buffer);

// Decodes pairs of hex digits into buffer from its start; stops at the first pair that is
// not two hex digits, at the end of the text or when the buffer is full. Bytes not stored
// keep their content. Returns how many bytes were stored.
std::size_t HexToBuf(std::string_view text, std::span<std::uint8_t> buffer);

// Radio frequency in MHz of a band list position and its shown text and a channel list
// position (-1 = no selection). No band, no frequency.
std::optional<double> FrequencyMHz(int bandIndex, std::string_view bandText, int channelIndex);

// "433.92 MHz": two decimals behind the given separator ("." when it is empty).
// An absent frequency gives an empty text.
std::string FrequencyText(std::optional<double> mhz, std::string_view decimalSeparator);

} // namespace quorvane
