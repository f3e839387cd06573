/*
 * Builds the byte strings sent to the module and takes apart the payloads that come back. A
 * request starts with the three bytes of CommandFrame, to which a parameter block or a single byte
 * may be appended; the payload readers expect the reply's two-byte trailer to be gone already. The
 * functions keep no state between calls.
 */
#include "Commands.h"

#include <algorithm>

namespace quorvane {

ByteString CommandFrame(std::uint8_t code)
{
    return ByteString{char(kPrefix1), char(kPrefix2), char(code)};
}

ByteString RequestWithBlock(const ByteString &command, const TParamBlock &block)
{
    const TParamBytes bytes = ToBytes(block);
    ByteString request = command;
    // The explicit length keeps zero bytes, at which a plain C string would end.
    request.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return request;
}

ByteString RequestWithByte(const ByteString &command, std::uint8_t value)
{
    return command + char(value);
}

int RequestPayloadLength(std::uint8_t code)
{
    switch (code) {
    case cmdIdentify:
    case cmdReadParams:
    case cmdDefaultParams:
    case cmdReadLbt:
        return 0;
    case cmdWriteParams:
        return int(kParamBlockSize);
    case cmdWriteLbt:
        return 1;
    default:
        return -1;
    }
}

TIdentity SplitIdentity(std::string_view text)
{
    const std::size_t underscore = text.find('_');
    // In "AB12_XYZ1.0" the '_' is at 4, so the version starts at 8: "1.0".
    const std::size_t versionStart = underscore == std::string_view::npos ? 3 : underscore + 4;
    TIdentity identity;
    if (underscore != std::string_view::npos)
        identity.Model = text.substr(0, underscore);
    // substr throws when its start lies past the end, as with "AB_1"; the version then stays
    // empty.
    if (versionStart < text.size())
        identity.Version = text.substr(versionStart);
    return identity;
}

bool IsModuleIdentity(std::string_view payload)
{
    const bool printable = std::all_of(payload.begin(), payload.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    const std::size_t underscore = payload.find('_');
    // An empty payload counts as printable; the missing '_' is what refuses it.
    return printable && payload.size() <= kMaxIdentityLength &&
           underscore != std::string_view::npos && underscore > 0;
}

std::string VisibleText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            // A backslash is escaped too, so that what is shown reads back one way only.
            text += "\\x" + BufToHex({&byte, 1});
        }
    }
    return text;
}

bool IsAcknowledgement(std::string_view payload)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    // The size is tested first, so both indexes are valid.
    return payload.size() == 2 && upper(payload[0]) == 'O' && upper(payload[1]) == 'K';
}

TParamBlock BlockFromPayload(std::string_view payload)
{
    TParamBytes bytes{};
    std::copy_n(payload.begin(), std::min(payload.size(), bytes.size()), bytes.begin());
    return FromBytes(bytes);
}

std::uint8_t LbtFromPayload(std::string_view payload)
{
    // front() of an empty view is undefined, hence the test before it.
    return payload.empty() ? 0 : std::uint8_t(payload.front());
}

} // namespace quorvane
