/*
 * Sends module commands over FLink and turns each outcome into a TExit. Send, SendBlock and
 * SendByte build a command frame and pass through Logged, which prints it in verbose mode and
 * performs the exchange. ExactReply, Acknowledged and Identify then judge the reply that the link
 * still holds, so a reply must be judged and copied out before the next command goes out. Failures
 * end in Failed or NotAModule, which keep the words and the flag that LastError,
 * AnsweredNotAsAModule and LastAnswer hand to the caller.
 */
#include "ModuleClient.h"

#include <algorithm>
#include <cstdio>

namespace quorvane::line {

namespace {

// Larger than any index, so the test keyOffset < frame.size() is false for it and nothing gets
// masked.
constexpr std::size_t kNoKey = std::size_t(-1);
constexpr std::size_t kKeyOffset = offsetof(TParamBlock, Key);
constexpr std::size_t kKeySize = sizeof(TParamBlock::Key);
constexpr std::size_t kAcknowledgementSize = 2; // "OK"; a refusal is as long
constexpr std::size_t kAnswerShown = 48;        // of a stream, enough to tell what it is

QString Bytes(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

} // namespace

QString ShownText(std::string_view bytes)
{
    return QString::fromStdString(VisibleText(bytes));
}

// Clears FNotAModule on each failure, so that an earlier wrong answer does not colour a later
// silence. Success does not come through here: FError keeps its old text, and is worth reading
// only after another outcome.
TExit TModuleClient::Failed(TExit exit, const QString &error)
{
    FError = error;
    FNotAModule = false;
    return exit;
}

TExit TModuleClient::Open(const TPortArgument &port)
{
    const bool opened =
        port.Number != 0 ? FLink.OpenPort(port.Number) : FLink.OpenDevice(port.DevicePath);
    if (opened)
        return TExit::Success;
    // COMn with the device it reached, so that a message names both the user's word and
    // the device behind it.
    const QString device = FLink.AttemptedPath(); // what the open found: no second look-up
    // A path shows as the device, a COMn that led to no device as the user's word alone, and
    // otherwise both, as in "COM3 (/dev/ttyUSB0)".
    const QString where = port.Number == 0  ? device
                          : device.isEmpty() ? port.Text
                                             : QStringLiteral("%1 (%2)").arg(port.Text, device);
    return Failed(TExit::PortUnavailable, where + ": " + FLink.LastOpenFailureText());
}

// The key's 16 bytes show as ** unless --show-key was given: --verbose output ends up in
// terminals' scroll-back and in logs.
QByteArray TModuleClient::ShownHex(const ByteString &bytes, std::size_t keyOffset) const
{
    QByteArrayList pairs;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool key =
            !FShowKey && keyOffset != kNoKey && i >= keyOffset && i < keyOffset + kKeySize;
        pairs.append(key ? QByteArray("**") : QByteArray(1, bytes[i]).toHex().toUpper());
    }
    return pairs.join(' ');
}

bool TModuleClient::Logged(const ByteString &request, const std::function<bool()> &send)
{
    // The command code is the third byte; a request too short to hold one counts as code 0. In a
    // write the block follows the command, so the key sits kCommandLength further on than it does
    // in a read's reply, which is the bare block.
    const std::uint8_t code = request.size() >= kCommandLength ? request[2] : 0;
    if (FVerbose)
        std::fprintf(
            stderr, "> %s\n",
            ShownHex(request, code == cmdWriteParams ? kCommandLength + kKeyOffset : kNoKey)
                .constData());
    // The request is printed before this call and the reply after it, so a module that stays
    // silent still leaves its request in the log.
    const bool replied = send();
    if (FVerbose && replied)
        std::fprintf(stderr, "< %s\n",
                     ShownHex(FLink.GetReplyText(), code == cmdReadParams ? kKeyOffset : kNoKey)
                         .constData());
    else if (FVerbose)
        std::fprintf(stderr, "< (no reply)\n");
    return replied;
}

bool TModuleClient::Send(std::uint8_t code)
{
    const ByteString command = CommandFrame(code);
    return Logged(command, [&] { return FLink.SendCommand(command); });
}

// The joined request serves the log; the link is given the command and the block separately. The
// two must describe the same bytes.
bool TModuleClient::SendBlock(std::uint8_t code, const TParamBlock &block)
{
    const ByteString command = CommandFrame(code);
    return Logged(RequestWithBlock(command, block),
                  [&] { return FLink.SendCommandBlock(command, block); });
}

bool TModuleClient::SendByte(std::uint8_t code, std::uint8_t value)
{
    const ByteString command = CommandFrame(code);
    return Logged(RequestWithByte(command, value),
                  [&] { return FLink.SendCommandByte(command, value); });
}

TExit TModuleClient::NotAModule(const QString &expected, std::size_t keyOffset)
{
    ByteString frame = FLink.GetReplyFrame();
    const std::size_t length = FLink.GetReplyFrameLength();
    // A block a byte off, or a block in answer to another command (a module that is busy
    // with the last read), is still the module's block: its key stays as secret as in a
    // good one.
    constexpr std::size_t kBlockGive = 2;
    const bool mayBeBlock = length >= kParamBlockSize &&
                            length <= kParamBlockSize + kReplyTrailer.size() + kBlockGive;
    if (keyOffset == kNoKey && mayBeBlock)
        keyOffset = kKeyOffset;
    // Masking comes before ShownText and the cut to 48 bytes, because \xHH escapes would shift the
    // offsets. The count is clamped to what the frame holds, so a reply that breaks off inside the
    // key is masked to its end and keeps its length.
    if (!FShowKey && keyOffset < frame.size())
        frame.replace(keyOffset, kKeySize, std::min(kKeySize, frame.size() - keyOffset), '*');
    QString shown = ShownText(std::string_view(frame).substr(0, kAnswerShown));
    if (length > kAnswerShown)
        shown += QStringLiteral("...");
    FAnswer = QStringLiteral("it answered: \"%1\", %2").arg(shown, Bytes(length));
    if (!expected.isEmpty())
        FAnswer += QStringLiteral("; %1").arg(expected);
    Failed(TExit::NoModule, QStringLiteral("not a module (%1)").arg(FAnswer));
    // Must follow Failed, which resets the flag.
    FNotAModule = true;
    return TExit::NoModule;
}

// The latest reply arrived as a payload of exactly this size and its CR LF, nothing else.
bool TModuleClient::FramedExactly(std::size_t size) const
{
    // Both tests are needed: the length finds extra or lost bytes, the ending finds a frame of the
    // right length that is not closed by CR LF. For size 2, "OK" and its trailer make 4 bytes.
    return FLink.GetReplyFrameLength() == size + kReplyTrailer.size() &&
           FLink.GetReplyFrame().ends_with(kReplyTrailer);
}

// Refused is a two-byte answer other than "OK"; anything else is not a module's answer.
TExit TModuleClient::Acknowledged(bool replied)
{
    // The size decides first: two bytes other than "OK" are a refusal, while five bytes are no
    // module's answer and give NoModule.
    if (const TExit answered = ExactReply(replied, kAcknowledgementSize, "an acknowledgement");
        answered != TExit::Success)
        return answered;
    const ByteString reply = FLink.GetReplyText();
    if (IsAcknowledgement(reply))
        return TExit::Success;
    return Failed(TExit::Refused,
                  QStringLiteral("the module refused: it answered \"%1\"").arg(ShownText(reply)));
}

// Silence and a wrong frame both return NoModule; AnsweredNotAsAModule tells them apart, false for
// silence and true for the wrong frame.
TExit TModuleClient::ExactReply(bool replied, std::size_t size, const char *what,
                                std::size_t keyOffset)
{
    if (!replied)
        return Failed(TExit::NoModule, "no module answers");
    if (FramedExactly(size))
        return TExit::Success;
    return NotAModule(QStringLiteral("%1 is %2 and CR LF").arg(what, Bytes(size)), keyOffset);
}

TExit TModuleClient::Identify(TIdentity &identity)
{
    if (!Send(cmdIdentify))
        return Failed(TExit::NoModule, "no module answers");
    const ByteString payload = FLink.GetReplyText();
    // An identity has no fixed size, so the frame is held against the payload's own length, then
    // the text against the identity's form. The caller's identity is left alone unless both pass.
    if (!FramedExactly(payload.size()) || !IsModuleIdentity(payload))
        return NotAModule(QStringLiteral("an identity is a model, '_' and a version, in at most "
                                         "%1 printable characters, and CR LF")
                              .arg(kMaxIdentityLength));
    identity = SplitIdentity(payload);
    return TExit::Success;
}

TExit TModuleClient::ConfirmModule()
{
    FConfirmed.reset();
    TIdentity identity;
    if (const TExit identified = Identify(identity); identified != TExit::Success)
        return identified;
    TProfile current;
    const TExit read = Read(current);
    // Stored only once identity, block and LBT flag have all been read, so Confirmed never holds a
    // half-read module or one from an earlier call.
    if (read == TExit::Success)
        FConfirmed = TConfirmed{identity, current};
    return read;
}

TExit TModuleClient::ReadBlock(TParamBlock &block)
{
    const TExit read =
        ExactReply(Send(cmdReadParams), kParamBlockSize, "a parameter block", kKeyOffset);
    if (read == TExit::Success)
        block = FLink.GetReplyBlock();
    return read;
}

// Two commands, so a failure at the LBT flag leaves the new block in the caller's profile. Use the
// profile only on Success.
TExit TModuleClient::Read(TProfile &profile)
{
    if (const TExit read = ReadBlock(profile.Block); read != TExit::Success)
        return read;
    return ReadLbt(profile.Lbt);
}

// Two separate writes: if the LBT flag is refused, the parameters have already been accepted and
// LastReadBack is empty. ConfirmModule is not called here; the caller does that first.
TExit TModuleClient::Write(const TProfile &profile)
{
    FReadBack.reset();
    if (const TExit written = Acknowledged(SendBlock(cmdWriteParams, profile.Block));
        written != TExit::Success)
        return written;
    if (const TExit written = Acknowledged(SendByte(cmdWriteLbt, profile.Lbt));
        written != TExit::Success)
        return written;
    TProfile readBack;
    if (const TExit read = Read(readBack); read != TExit::Success)
        return read;
    // Kept before the comparison, so that after a Mismatch LastReadBack shows what the module
    // holds.
    FReadBack = readBack;
    if (readBack != profile)
        return Failed(TExit::Mismatch,
                      "the module's parameters read back differ from those written");
    return TExit::Success;
}

// An acknowledgement is all that is checked. Confirmed and LastReadBack keep what they held before
// the reset.
TExit TModuleClient::RestoreDefaults()
{
    return Acknowledged(Send(cmdDefaultParams));
}

// The byte is passed on as it came, without a check for 0 or 1.
TExit TModuleClient::ReadLbt(std::uint8_t &flag)
{
    const TExit read = ExactReply(Send(cmdReadLbt), 1, "an LBT flag");
    if (read == TExit::Success)
        flag = FLink.GetReplyByte();
    return read;
}

TExit TModuleClient::WriteLbt(std::uint8_t flag)
{
    return Acknowledged(SendByte(cmdWriteLbt, flag));
}

TExit ReadModuleProfile(const TPortArgument &port, TProfile &profile, QString &what)
{
    // Not verbose and with the key hidden, so error text built from a reply goes through the
    // masking. Each step runs only if the one before succeeded, and the first failure is the one
    // returned.
    TModuleClient client(false, false);
    TIdentity identity;
    TExit exit = client.Open(port);
    if (exit == TExit::Success && (exit = client.Identify(identity)) == TExit::Success)
        exit = client.Read(profile);
    // Callers name the port themselves; an open failure's own message names it too.
    what = exit == TExit::Success
               ? QStringLiteral("%1 %2").arg(ShownText(identity.Model), ShownText(identity.Version))
           : exit == TExit::PortUnavailable ? client.LastOpenFailureText()
                                            : client.LastError();
    client.Close();
    return exit;
}

} // namespace quorvane::line
