#pragma once

#include "Commands.h"
#include "Profile.h"
#include "TKVComm.h"

#include <QString>

#include <functional>

namespace quorvane::cli {

// What a script can rely on.
enum class TExit : int {
    Success = 0,
    BadInput = 2,
    PortUnavailable = 3,
    NoModule = 4,
    Refused = 5,
    Mismatch = 6,
    Interrupted = 130,
};

// The module's commands over the request-reply link, each with the outcome a script needs.
class TModuleClient
{
public:
    explicit TModuleClient(bool verbose) : FVerbose(verbose) {}

    // "COM<n>" as the window names ports, or a device path.
    TExit Open(const QString &port);
    void Close() { FLink.ClosePort(); }
    QString OpenError() const { return FOpenError; }

    TExit Identify(TIdentity &identity);
    TExit Read(TProfile &profile);
    // Writes parameters and LBT flag, then reads back: success only when every byte matches.
    TExit Write(const TProfile &profile);
    TExit RestoreDefaults();
    TExit ReadLbt(std::uint8_t &flag);
    TExit WriteLbt(std::uint8_t flag);

private:
    bool Send(std::uint8_t code);
    bool SendBlock(std::uint8_t code, const TParamBlock &block);
    bool SendByte(std::uint8_t code, std::uint8_t value);
    // Shows the request and its reply on standard error with --verbose.
    bool Logged(const ByteString &request, const std::function<bool()> &send);
    bool Acknowledged(bool replied);

    TKVComm FLink;
    bool FVerbose;
    QString FOpenError;
};

} // namespace quorvane::cli
