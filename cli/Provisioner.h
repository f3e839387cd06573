#pragma once

#include "ModuleClient.h"
#include "NodeIds.h"
#include "Output.h"
#include "PortArgument.h"
#include "Profile.h"
#include "Signals.h"

#include <QString>

#include <cstdint>
#include <functional>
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

    // A place for one more module; false while the count's places are all taken (0: no
    // count). A place is given back if its module is not verified, or kept once it is.
    bool Reserve();
    void Release();
    void Verified();
    // The count of verified modules is reached: every port stops.
    bool Complete();

    const TProfile Profile;
    TNodeIds &Ids;
    TOutput &Output;
    TDeferredSignals &Signals;

private:
    std::mutex FMutex;
    const int FCount;
    int FReserved = 0;
    int FVerified = 0;
};

// Writes module after module on one port, each with the next NODE ID, and prints a record
// line per module. A module is written once: the tool then waits for it to leave, and one
// that comes back (a missed reply is not a new module) is recognised by its block.
class TProvisioner
{
public:
    static constexpr int kRetryMs = 300;
    // A call to the journal slower than this is said to wait, and a module identified
    // before it is identified again before it is written.
    static constexpr int kSlowJournalMs = 3000;
    static constexpr int kGoneAfterSilentIdentifies = 3;
    static constexpr int kGoneAfterSilentMs = 1500;
    // Answers that are not a module's, in a row, before the device is taken for no module:
    // one may be a module's reply cut short as it was swapped.
    static constexpr int kNotAModuleAfterAnswers = 2;

    TProvisioner(TModuleClient &client, TProvisionRun &run, const TPortArgument &port);

    // The process's exit code, without the signal's part (see Provision).
    int Run();

private:
    enum class TWait { Done, Interrupted, PortFailed, NotAModule };
    enum class TSeen { New, JustWritten, Unreadable, NotAModule };
    enum class TStep { Next, NoPlace, Stop, Failed };

    TStep ProvisionModule(const TIdentity &identity, int &exit);
    std::optional<std::uint16_t> ClaimNodeId(int &exit, bool &waited);
    template <typename Call> auto TellingASlowJournal(const QString &waiting, Call call);
    // Writes the run's profile with this NODE ID and reads it back.
    TExit WriteModule(std::uint16_t nodeId);
    bool RecordResult(const QJsonObject &line, int &exit);
    TWait WaitForModule(TIdentity &identity);
    TWait WaitForModuleToLeave();
    TSeen Recognise();
    QJsonObject ResultLine(const TIdentity &identity, std::uint16_t nodeId, TExit result) const;
    bool Stopping() { return FRun.Signals.Pending() != 0 || FRun.Complete(); }
    bool PauseBeforeRetry();

    TModuleClient &FClient;
    TProvisionRun &FRun;
    TPortArgument FPort;
    std::optional<TParamBlock> FLastWritten;
    bool FTriedToOpen = false;
    int FNotAModuleAnswers = 0;
};

// Provisions on every port at once, each in a thread of its own with its own link (a link
// waits by dispatching its own thread's events, so two must not share one). The exit code:
// the first failure, else 128 + a signal's number when one stopped it, else 0.
int Provision(const std::vector<TPortArgument> &ports, TProvisionRun &run, bool verbose);

// The one loop for every wait on the journal: `attempt` says why it must wait, or nothing
// once it is done (or has failed for good). The first reason is said; a signal ends the
// wait, and then it returns false. `waited`: whether it had to wait at all. Where
// `onSignal` is given, a signal does not end the wait: it is said once, and the wait goes
// on until the attempt is done.
bool RetryWhileWaiting(const TDeferredSignals &deferred,
                       const std::function<std::optional<QString>()> &attempt, bool &waited,
                       const QString &onSignal = {});

} // namespace quorvane::cli
