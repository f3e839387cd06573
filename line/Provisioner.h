#pragma once

#include "LineEvents.h"
#include "ModuleClient.h"
#include "NodeIds.h"
#include "PortArgument.h"
#include "Profile.h"
#include "StopRequests.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::line {

// Who is logged in: $USER, else $LOGNAME, else the account's name.
QString LoginName();

// How a run treats what it meets beyond fresh modules.
struct TRunRules {
    // A module that holds the profile with a NODE ID this journal never gave is written too
    // (by default it is left as it is: another line provisioned it).
    bool RewriteElsewhere = false;
    // A port whose device is no module, or cannot be opened, is tried again at the wait's
    // pace rather than left (a bench where modules come and go all shift). Only a port that
    // cannot work at all (no permission) ends.
    bool KeepTrying = false;
};

// What every adapter of one provisioning run shares: the profile, where the NODE IDs come
// from, how many modules to verify in all, where its news goes and what stops it.
class TProvisionRun
{
public:
    TProvisionRun(const TProfile &profile, TNodeIds &ids, int count, TLineEvents &events,
                  const TStopRequests &stop, TRunRules rules = {})
        : Profile(profile), Ids(ids), Events(events), Stop(stop), Rules(rules), FCount(count)
    {}

    // A place for one more module; false while the count's places are all taken (0: no
    // count). A place is given back if its module is not verified, or kept once it is.
    bool Reserve();
    void Release();
    void Verified();
    // The count of verified modules is reached: every port stops.
    bool Complete();
    // What the numbered ports reach, watched for the whole run: a port waiting for its
    // device asks there (none: it looks at the system's devices itself). Set before the
    // ports start; it outlives them.
    void SetPortWatcher(const TPortWatcher *watcher) { FPorts = watcher; }
    const TPortWatcher *PortWatcher() const { return FPorts; }
    // Who runs the line, for each verified module's passport: $USER unless given. Set
    // before the ports start.
    void SetOperator(const QString &name) { FOperator = name; }
    const QString &Operator() const { return FOperator; }

    const TProfile Profile;
    TNodeIds &Ids;
    TLineEvents &Events;
    const TStopRequests &Stop;
    const TRunRules Rules;

private:
    std::mutex FMutex;
    const TPortWatcher *FPorts = nullptr;
    QString FOperator = LoginName();
    const int FCount;
    int FReserved = 0;
    int FVerified = 0;
};

// Writes module after module on one port, each with the next NODE ID, and reports a record
// per module. Every module is read before anything is written, and one that holds the run's
// profile already is recognised through the journal, the line's memory: it is never written
// a second time, whichever run, station or restart wrote it.
class TProvisioner
{
public:
    static constexpr int kRetryMs = 300;
    // A call to the journal slower than this is said to wait, and a module read before it is
    // read again before it is written.
    static constexpr int kSlowJournalMs = 3000;
    static constexpr int kGoneAfterSilentIdentifies = 3;
    static constexpr int kGoneAfterSilentMs = 1500;
    // Answers that are not a module's, in a row, before the device is taken for no module:
    // one may be a module's reply cut short as it was swapped.
    static constexpr int kNotAModuleAfterAnswers = 2;

    // `stop`: what stops this port, where it is not the run's own (a socket switched off).
    TProvisioner(TModuleClient &client, TProvisionRun &run, const TPortArgument &port,
                 const TStopRequests *stop = nullptr);

    // The process's exit code, without the signal's part (see Provision).
    int Run();

private:
    enum class TWait { Done, Interrupted, PortFailed, NotAModule };
    enum class TSeen { New, Already, Elsewhere, Unverified, Unreadable, NotAModule, Interrupted,
                       JournalFailed };
    // Changed: the module in the socket is not the one read; it is looked at again.
    enum class TStep { Next, NoPlace, Stop, Failed, Changed };

    int Provisioned();

    // `leftWith`: the block the module was left with, where it is known (verified).
    TStep ProvisionModule(const TIdentity &identity, const TProfile &held, int &exit,
                          std::optional<TParamBlock> &leftWith);
    std::optional<std::uint16_t> ClaimNodeId(int &exit, bool &waited, bool &left);
    template <typename Call>
    auto TellingASlowJournal(TJournalNews::TFor what, std::uint16_t nodeId, Call call);
    // Writes the run's profile with this block (its NODE ID given) and reads it back.
    TExit WriteModule(const TParamBlock &block);
    // A claimed NODE ID whose module left, or changed, before the write: kept as unused.
    TStep GiveUpClaim(const TIdentity &identity, std::uint16_t nodeId, int &exit);
    bool RecordResult(const QJsonObject &line, int &exit);
    TWait WaitForModule(TIdentity &identity);
    bool DevicesSettled() const;
    TWait WaitForModuleToLeave(std::optional<TParamBlock> left);
    TSeen Recognise(TProfile &held, int &exit);
    TSeen Remembered(std::uint16_t nodeId, int &exit);
    bool HoldsRunProfile(const TParamBlock &block) const;
    bool ReportRecognised(TSeen seen, const TIdentity &identity, std::uint16_t nodeId, int &exit);
    bool StillHolds(const TProfile &held);
    QJsonObject ResultLine(const TIdentity &identity, std::uint16_t nodeId,
                           const QString &result) const;
    // A verified module's record: what it held, what was written and read back.
    QJsonObject Passport(const TProfile &held, const TProfile &written) const;
    bool Stopping() { return FStop.Pending() != 0 || FRun.Complete(); }
    void Tell(TPortState state, const QString &detail = {}, const QString &answer = {});
    // A device that is no module, or a port that cannot be opened now: said, then tried again
    // where the run keeps trying; false where this port ends.
    bool TryAgainLater(TPortState state, const QString &why, const QString &answer = {});
    // How a wait on the journal is told: the tile says it waits, and the journal's news why.
    std::function<void(const QString &)> Teller(TJournalNews::TFor what, std::uint16_t nodeId = 0);
    void TellJournal(TJournalNews::TState state, TJournalNews::TFor what, std::uint16_t nodeId,
                     const QString &why = {}, bool stopHeld = false);
    bool PauseBeforeRetry();

    TModuleClient &FClient;
    TProvisionRun &FRun;
    const TStopRequests &FStop;
    TPortArgument FPort;
    bool FTriedToOpen = false;
    int FNotAModuleAnswers = 0;
    TPortNews FNews; // what was told last
    int FReads = 0;  // of the module in the socket, until one was read: its passport's attempts
};

// Provisions on every port at once, each in a thread of its own with its own link (a link
// waits by dispatching its own thread's events, so two must not share one). The exit code:
// the first failure, else 128 + a signal's number when one stopped it, else 0.
int Provision(const std::vector<TPortArgument> &ports, TProvisionRun &run, bool verbose);

// The one loop for every wait on the journal: `attempt` says why it must wait, or nothing
// once it is done (or has failed for good). The first reason is said; a stop request ends
// the wait, and then it returns false. `waited`: whether it had to wait at all. Where
// `onStop` is given, a request does not end the wait: it is told once, and the wait goes
// on until the attempt is done.
bool RetryWhileWaiting(const TStopRequests &stop,
                       const std::function<std::optional<QString>()> &attempt, bool &waited,
                       const std::function<void(const QString &)> &say,
                       const std::function<void()> &onStop = {});

} // namespace quorvane::line
