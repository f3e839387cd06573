/*
 * Turns each module command into one exchange over FLink and its outcome into a TExit. A command
 * goes through Send, SendBlock or SendByte, which build the frame and hand the actual sending to
 * Logged; the calling method then takes the reply out of FLink before it sends anything else. For
 * the reading commands a missing reply means NoModule, while the writing ones report both silence
 * and a reply that is no acknowledgement as Refused.
 */
#include "ModuleClient.h"

#include "OpenFailure.h"

#include <QRegularExpression>

#include <cstdio>

namespace quorvane::cli {

namespace {

QByteArray HexBytes(const ByteString &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toHex(' ').toUpper();
}

} // namespace

TExit TModuleClient::Open(const QString &port)
{
    // The whole text must match: "com12" opens port 12, but "COM0" and "COM07" do not match and
    // are tried as device paths.
    static const QRegularExpression numbered(QStringLiteral("^COM([1-9][0-9]*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = numbered.match(port);
    const bool opened =
        match.hasMatch() ? FLink.OpenPort(match.captured(1).toInt()) : FLink.OpenDevice(port);
    if (opened)
        return TExit::Success;
    FOpenError = FLink.DevicePath() + ": " + DescribeOpenFailure(FLink.LastOpenFailure());
    return TExit::PortUnavailable;
}

bool TModuleClient::Logged(const ByteString &request, const std::function<bool()> &send)
{
    if (FVerbose)
        std::fprintf(stderr, "> %s\n", HexBytes(request).constData());
    // The exchange runs whether or not it is logged, and the reply is fetched for logging only if
    // one came.
    const bool replied = send();
    if (FVerbose && replied)
        std::fprintf(stderr, "< %s\n", HexBytes(FLink.GetReplyText()).constData());
    else if (FVerbose)
        std::fprintf(stderr, "< (no reply)\n");
    return replied;
}

bool TModuleClient::Send(std::uint8_t code)
{
    const ByteString command = CommandFrame(code);
    return Logged(command, [&] { return FLink.SendCommand(command); });
}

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

bool TModuleClient::Acknowledged(bool replied)
{
    return replied && IsAcknowledgement(FLink.GetReplyText());
}

TExit TModuleClient::Identify(TIdentity &identity)
{
    if (!Send(cmdIdentify))
        return TExit::NoModule;
    identity = SplitIdentity(FLink.GetReplyText());
    return TExit::Success;
}

TExit TModuleClient::Read(TProfile &profile)
{
    if (!Send(cmdReadParams))
        return TExit::NoModule;
    // Taken before ReadLbt sends its own command over the same link. If that one fails, the
    // caller's profile already holds the new block beside its old flag.
    profile.Block = FLink.GetReplyBlock();
    return ReadLbt(profile.Lbt);
}

TExit TModuleClient::Write(const TProfile &profile)
{
    // A refused block ends the write here, before the LBT flag is sent.
    if (!Acknowledged(SendBlock(cmdWriteParams, profile.Block)))
        return TExit::Refused;
    if (!Acknowledged(SendByte(cmdWriteLbt, profile.Lbt)))
        return TExit::Refused;
    TProfile readBack;
    if (const TExit read = Read(readBack); read != TExit::Success)
        return read;
    return readBack == profile ? TExit::Success : TExit::Mismatch;
}

TExit TModuleClient::RestoreDefaults()
{
    return Acknowledged(Send(cmdDefaultParams)) ? TExit::Success : TExit::Refused;
}

TExit TModuleClient::ReadLbt(std::uint8_t &flag)
{
    if (!Send(cmdReadLbt))
        return TExit::NoModule;
    flag = FLink.GetReplyByte();
    return TExit::Success;
}

TExit TModuleClient::WriteLbt(std::uint8_t flag)
{
    return Acknowledged(SendByte(cmdWriteLbt, flag)) ? TExit::Success : TExit::Refused;
}

} // namespace quorvane::cli
