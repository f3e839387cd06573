#pragma once

#include "ModuleClient.h"
#include "Output.h"
#include "PortArgument.h"
#include "Profile.h"
#include "Signals.h"

#include <cstdint>
#include <optional>

namespace quorvane::cli {

struct TProvisionJob {
    TPortArgument Port;
    TProfile Profile;
    std::uint16_t FirstNodeId = 0;
    int Count = 0; // 0: until interrupted, or until the last NODE ID
};

// Writes module after module on one port, each with the next NODE ID, and prints a record
// line per module. A module is written once: the tool then waits for it to leave, and one
// that comes back (a missed reply is not a new module) is recognised by its block.
class TProvisioner
{
public:
    static constexpr int kRetryMs = 300;
    static constexpr int kGoneAfterSilentIdentifies = 3;
    static constexpr int kGoneAfterSilentMs = 1500;

    TProvisioner(TModuleClient &client, TOutput &output, TDeferredSignals &deferred,
                 const TProvisionJob &job);

    // The process's exit code.
    int Run();

private:
    enum class TWait { Done, Interrupted, PortFailed };
    enum class TSeen { New, JustWritten, Unreadable };

    TWait WaitForModule(TIdentity &identity);
    TWait WaitForModuleToLeave();
    TSeen Recognise();
    bool PrintLine(const TIdentity &identity, const TProfile &profile, TExit result);
    int Finish(int exit);

    TModuleClient &FClient;
    TOutput &FOutput;
    TDeferredSignals &FSignals;
    TProvisionJob FJob;
    std::optional<TParamBlock> FLastWritten;
};

} // namespace quorvane::cli
