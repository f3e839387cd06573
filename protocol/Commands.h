#pragma once

#include "ParamBlock.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// A counted byte string: requests and replies may hold zero bytes.
using ByteString = std::string;

inline constexpr std::uint8_t cmdIdentify = 0xAA;
inline constexpr std::uint8_t cmdReadParams = 0x01;
inline constexpr std::uint8_t cmdDefaultParams = 0x02;
inline constexpr std::uint8_t cmdWriteParams = 0x03;
inline constexpr std::uint8_t cmdReadLbt = 0x05;
inline constexpr std::uint8_t cmdWriteLbt = 0x06;

inline constexpr std::uint8_t kPrefix1 = 0xAA;
inline constexpr std::uint8_t kPrefix2 = 0xFA;
inline constexpr std::size_t kCommandLength = 3;

// The three-byte command: the two prefix bytes and the code.
ByteString CommandFrame(std::uint8_t code);
ByteString RequestWithBlock(const ByteString &command, const TParamBlock &block);
ByteString RequestWithByte(const ByteString &command, std::uint8_t value);

// Bytes that follow the command for a code the module knows, -1 for any other code.
int RequestPayloadLength(std::uint8_t code);

struct TIdentity {
    std::string Model;
    std::string Version;
};

// Model is the text before the first '_'; the '_' and the three characters after it are
// skipped; the rest is the version. Without a '_' the version starts at the fourth character.
TIdentity SplitIdentity(std::string_view text);

// What the command line, which writes unattended, takes for a module's identity: printable
// text of at most kMaxIdentityLength characters whose model, before the first '_', is not
// empty. The window judges nothing; this tells a module from a GPS or a modem on the port.
inline constexpr std::size_t kMaxIdentityLength = 64;
bool IsModuleIdentity(std::string_view payload);

// Every reply ends with these two bytes.
inline constexpr std::string_view kReplyTrailer = "\r\n";

// Device text made safe to show: printable ASCII stays, every other byte becomes \xHH, so
// control bytes and bytes of no known encoding are visible instead of acting on the display.
std::string VisibleText(std::string_view bytes);

// Exactly "OK" with a-z folded to capitals; nothing else passes.
bool IsAcknowledgement(std::string_view payload);

// The first 33 payload bytes, zero-filled when the payload is shorter.
TParamBlock BlockFromPayload(std::string_view payload);

// The first payload byte; an empty payload reads as 0 (off).
std::uint8_t LbtFromPayload(std::string_view payload);

} // namespace quorvane
