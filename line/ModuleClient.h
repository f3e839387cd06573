#pragma once

#include "Commands.h"
#include "PortArgument.h"
#include "Profile.h"
#include "TKVComm.h"

#include <QString>

#include <memory>
#include <optional>

#include <functional>

namespace quorvane::line {

// Device text (model, version, an answer) as it may be shown: printable ASCII as it is,
// every other byte as \xHH.
QString ShownText(std::string_view bytes);

// What a script can rely on.
enum class TExit : int {
    Success = 0,
    BadInput = 2,
    PortUnavailable = 3,
    NoModule = 4, // no answer, or not a module's (see IsModuleIdentity and ExactReply)
    Refused = 5,  // an answer that is not "OK"
    Mismatch = 6,
    OutputFailed = 7,       // standard output could not be written
    JournalFailed = 8,      // the journal could not be written, or was replaced under the run
    JournalUnreachable = 9, // the journal's database server does not answer at the start
    JournalDenied = 10,     // the journal's database refused this station: login, database, rights
    WouldNotTalk = 11,      // compared: two modules set up so would not share a radio network
};

// The module's commands over the request-reply link, each with the outcome a script needs.
// Unlike the window, it takes only a module's answers, each an exact frame of its exact
// size: what it reads goes into files written back to modules later, and what it writes
// must reach nothing but a module.
class TModuleClient
{
public:
    // On a link of its own.
    TModuleClient(bool verbose, bool showKey)
        : FOwnLink(std::make_unique<TKVComm>()), FLink(*FOwnLink), FVerbose(verbose),
          FShowKey(showKey)
    {}
    // On a link opened by someone else (the window's), with the same checks.
    TModuleClient(TKVComm &link, bool verbose, bool showKey)
        : FLink(link), FVerbose(verbose), FShowKey(showKey)
    {}

    TExit Open(const TPortArgument &port);
    void Close() { FLink.ClosePort(); }
    // A numbered port is found in the watcher's last answer: see TComm::SetPortWatcher.
    void SetPortWatcher(const TPortWatcher *watcher) { FLink.SetPortWatcher(watcher); }
    // The port still reaches the device it was opened on: looked at on every poll, so no
    // look-up of every device.
    bool StillReachesOpenedDevice() const { return FLink.StillReachesOpenedDevice(); }
    TOpenFailure LastOpenFailure() const { return FLink.LastOpenFailure(); }
    QString LastOpenFailureText() const { return FLink.LastOpenFailureText(); }

    TExit Identify(TIdentity &identity);
    TExit Read(TProfile &profile);
    // The parameter block alone, without the LBT flag.
    TExit ReadBlock(TParamBlock &block);
    // Before anything is written: the device answers an identify, a read and an LBT read
    // as a module does.
    TExit ConfirmModule();
    // Writes parameters and LBT flag, then reads back: success only when every byte matches.
    TExit Write(const TProfile &profile);
    // What ConfirmModule found: who the module is and what it held, before anything is
    // written (what a write replaces).
    struct TConfirmed {
        TIdentity Identity;
        TProfile Held;
    };
    const std::optional<TConfirmed> &Confirmed() const { return FConfirmed; }
    // What the last Write read back, where it got that far.
    const std::optional<TProfile> &LastReadBack() const { return FReadBack; }
    TExit RestoreDefaults();
    TExit ReadLbt(std::uint8_t &flag);
    TExit WriteLbt(std::uint8_t flag);

    // Why the latest command failed, in words for stderr.
    QString LastError() const { return FError; }
    // Whether it failed on an answer that is not a module's (rather than on silence).
    bool AnsweredNotAsAModule() const { return FNotAModule; }
    // What it answered instead, as text ("it answered: \"AT\", 4 bytes"), while that holds.
    QString LastAnswer() const { return FNotAModule ? FAnswer : QString(); }

private:
    std::optional<TProfile> FReadBack;
    std::optional<TConfirmed> FConfirmed;
    bool Send(std::uint8_t code);
    bool SendBlock(std::uint8_t code, const TParamBlock &block);
    bool SendByte(std::uint8_t code, std::uint8_t value);
    // Shows the request and its reply on standard error with --verbose.
    bool Logged(const ByteString &request, const std::function<bool()> &send);
    QByteArray ShownHex(const ByteString &bytes, std::size_t keyOffset) const;
    TExit Acknowledged(bool replied);
    // `keyOffset`: where a key would stand in the reply, if it is a parameter block; it is
    // masked in the message unless the key may be shown.
    TExit ExactReply(bool replied, std::size_t size, const char *what,
                     std::size_t keyOffset = std::size_t(-1));
    TExit NotAModule(const QString &expected, std::size_t keyOffset = std::size_t(-1));
    bool FramedExactly(std::size_t size) const;
    TExit Failed(TExit exit, const QString &error);

    std::unique_ptr<TKVComm> FOwnLink;
    TKVComm &FLink;
    bool FVerbose;
    bool FShowKey;
    QString FError;
    bool FNotAModule = false;
    QString FAnswer;
};

// The profile a module on `port` holds, as a line takes its pattern from a module set up by
// hand: opened, identified and read, nothing written. `what`: the module's model and version,
// or why it could not be read (without the port's name, which the caller gives).
TExit ReadModuleProfile(const TPortArgument &port, TProfile &profile, QString &what);

} // namespace quorvane::line
