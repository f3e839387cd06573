#pragma once

#include "ModuleClient.h"
#include "NodeIds.h"
#include "Output.h"
#include "PortArgument.h"
#include "Profile.h"
#include "Signals.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::cli {

// What every adapter of one provisioning run shares: the profile, where the NODE IDs come
// from, how many modules to verify in all, the output and the held-back signals.
class TProvisionRun
{
public:
    TProvisionRun(const TProfile &profile, TNodeIds &ids, int count, TOutput &output,
                  TDeferredSignals &deferred)
        : Profile(profile), Ids(ids), Output(output), Signals(deferred), FCount(count)
    {}

    // A place for one more module; false once the count is reached (0: no count).
    bool Reserve();
    // Gives back a place whose module was not verified.
    void Release();
    bool Done();

    const TProfile Profile;
    TNodeIds &Ids;
    TOutput &Output;
    TDeferredSignals &Signals;

private:
    std::mutex FMutex;
    const int FCount;
    int FReserved = 0;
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

    TProvisioner(TModuleClient &client, TProvisionRun &run, const TPortArgument &port);

    // The process's exit code, without the signal's part (see Provision).
    int Run();

private:
    enum class TWait { Done, Interrupted, PortFailed };
    enum class TSeen { New, JustWritten, Unreadable };
    enum class TStep { Next, Stop, Failed };

    TStep ProvisionModule(const TIdentity &identity, int &exit);
    std::optional<std::uint16_t> ClaimNodeId(int &exit);
    bool RecordResult(const QJsonObject &line, int &exit);
    TWait WaitForModule(TIdentity &identity);
    TWait WaitForModuleToLeave();
    TSeen Recognise();
    QJsonObject ResultLine(const TIdentity &identity, std::uint16_t nodeId, TExit result) const;
    bool Stopping() { return FRun.Signals.Pending() != 0; }

    TModuleClient &FClient;
    TProvisionRun &FRun;
    TPortArgument FPort;
    QString FOpenedDevice; // what the port's path reached when it was opened
    std::optional<TParamBlock> FLastWritten;
};

// Provisions on every port at once, each in a thread of its own with its own link (a link
// waits by dispatching its own thread's events, so two must not share one). The exit code:
// 128 + a signal's number when one stopped it, else the first failure, else 0.
int Provision(const std::vector<TPortArgument> &ports, TProvisionRun &run, bool verbose);

} // namespace quorvane::cli
