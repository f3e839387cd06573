#include "Provisioner.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::line {

namespace {

const char *Outcome(TExit result)
{
    switch (result) {
    case TExit::Success:
        return "verified";
    case TExit::Refused:
        return "refused";
    case TExit::Mismatch:
        return "mismatch";
    default:
        return "no answer";
    }
}

} // namespace

bool RetryWhileWaiting(const TStopRequests &stop,
                       const std::function<std::optional<QString>()> &attempt, bool &waited,
                       const std::function<void(const QString &)> &say, const QString &onStop)
{
    waited = false;
    bool stopSaid = false;
    for (;;) {
        const std::optional<QString> wait = attempt();
        if (!wait)
            return true;
        if (!waited)
            say(*wait);
        waited = true;
        if (stop.Sleep(TProvisioner::kRetryMs))
            continue;
        if (onStop.isEmpty())
            return false;
        if (!std::exchange(stopSaid, true))
            say(onStop);
        QThread::msleep(TProvisioner::kRetryMs); // a pending request no longer ends a sleep
    }
}

bool TProvisionRun::Reserve()
{
    const std::lock_guard lock(FMutex);
    if (FCount != 0 && FReserved >= FCount)
        return false;
    ++FReserved;
    return true;
}

void TProvisionRun::Release()
{
    const std::lock_guard lock(FMutex);
    --FReserved;
}

void TProvisionRun::Verified()
{
    const std::lock_guard lock(FMutex);
    ++FVerified;
}

bool TProvisionRun::Complete()
{
    const std::lock_guard lock(FMutex);
    return FCount != 0 && FVerified >= FCount;
}

TProvisioner::TProvisioner(TModuleClient &client, TProvisionRun &run, const TPortArgument &port)
    : FClient(client), FRun(run), FPort(port)
{
    FNews.Port = port.Text;
    FNews.State = TPortState::Stopped; // so that the first wait is told
}

// Told once per change: a port that waits polls every few hundred milliseconds, and its
// tile must not be told so each time.
void TProvisioner::Tell(TPortState state, const QString &detail)
{
    const TPortNews told = FNews;
    FNews.State = state;
    FNews.Detail = detail;
    if (state == TPortState::Waiting || state == TPortState::PortProblem) {
        FNews.NodeId = 0;
        FNews.Model.clear();
        FNews.Version.clear();
    }
    if (!(FNews == told))
        FRun.Events.PortChanged(FNews);
}

int TProvisioner::Run()
{
    const int exit = Provisioned();
    if (FNews.State != TPortState::NotAModule && FNews.State != TPortState::PortProblem)
        Tell(TPortState::Stopped);
    return exit;
}

int TProvisioner::Provisioned()
{
    int exit = 0;
    while (!Stopping()) {
        TIdentity identity;
        const TWait found = WaitForModule(identity);
        if (found == TWait::PortFailed)
            return int(TExit::PortUnavailable);
        if (found == TWait::Interrupted)
            return exit;
        if (found == TWait::Done) {
            FNews.Model = ShownText(identity.Model);
            FNews.Version = ShownText(identity.Version);
            Tell(TPortState::Identified);
        }
        const TSeen seen = found == TWait::NotAModule ? TSeen::NotAModule : Recognise();
        if (seen == TSeen::NotAModule && ++FNotAModuleAnswers >= kNotAModuleAfterAnswers) {
            FRun.Events.Said(FPort.Text + ": " + FClient.LastError() + "; nothing was written");
            Tell(TPortState::NotAModule, FClient.LastError());
            return int(TExit::NoModule);
        }
        if (seen == TSeen::Unreadable || seen == TSeen::NotAModule) { // never written blind
            if (!PauseBeforeRetry())
                return exit;
            continue;
        }
        FNotAModuleAnswers = 0;
        if (seen == TSeen::New) {
            const TStep step = ProvisionModule(identity, exit);
            if (step == TStep::NoPlace) { // other ports hold the last places: one may fail
                if (!PauseBeforeRetry())
                    return exit;
                continue;
            }
            if (step != TStep::Next)
                return exit;
        }
        if (Stopping() || WaitForModuleToLeave() == TWait::Interrupted)
            break;
    }
    return exit;
}

// The port is closed meanwhile: a swapped adapter comes back as a new device.
bool TProvisioner::PauseBeforeRetry()
{
    FClient.Close();
    return FRun.Stop.Sleep(kRetryMs);
}

// Claims the next NODE ID, waiting while the journal is busy or out of reach: nothing is
// written without a committed claim, and Ctrl+C ends the wait (nothing was claimed yet).
// Runs one call to the journal; if it has not returned after a while (a server stopped, a
// network gone quiet) says so once, so that no wait goes unexplained.
template <typename Call> auto TProvisioner::TellingASlowJournal(const QString &waiting, Call call)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    const std::jthread teller([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::milliseconds(kSlowJournalMs),
                               [&] { return done; }))
            FRun.Events.Said(FPort.Text + ": " + waiting);
    });
    auto result = call();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    return result;
}

std::optional<std::uint16_t> TProvisioner::ClaimNodeId(int &exit, bool &waited)
{
    std::optional<std::uint16_t> nodeId;
    const auto claimOnce = [&]() -> std::optional<QString> {
        const TClaim claim = TellingASlowJournal(
            QStringLiteral("waiting for the journal, whose server does not answer; Ctrl+C ends "
                           "the wait, nothing is claimed yet"),
            [this] { return FRun.Ids.Claim(FPort.Text); });
        switch (claim.Outcome) {
        case TClaim::TOutcome::Claimed:
            nodeId = claim.NodeId;
            break;
        case TClaim::TOutcome::UsedUp:
            FRun.Events.Said("NODE ID FFFF was the last one; provisioning stops here");
            break;
        case TClaim::TOutcome::Failed:
            FRun.Events.Said(claim.Error);
            exit = int(ExitFor(claim.Fault));
            break;
        case TClaim::TOutcome::Wait:
            return FPort.Text + ": waiting for the journal (" + claim.Error +
                   "); Ctrl+C ends the wait, nothing is claimed yet";
        }
        return std::nullopt;
    };
    if (RetryWhileWaiting(FRun.Stop, claimOnce, waited, Teller()) && waited && nodeId)
        FRun.Events.Said(FPort.Text + ": the journal answers again");
    return nodeId;
}

// A result is recorded while the module is still in hand, before its line is printed: what
// the journal says never lags what the module holds. One that is out of reach is waited for.
bool TProvisioner::RecordResult(const QJsonObject &line, int &exit)
{
    const auto inHand = FRun.Stop.Hold(); // a verified module is not left unrecorded
    const QString nodeId = line.value("nodeId").toString();
    TRecorded recorded;
    const auto recordOnce = [&]() -> std::optional<QString> {
        recorded = TellingASlowJournal("waiting to record NODE ID " + nodeId +
                                           " in the journal, whose server does not answer",
                                       [&] { return FRun.Ids.Record(line); });
        if (recorded.Outcome != TRecording::Wait)
            return std::nullopt;
        return FPort.Text + ": waiting to record NODE ID " + nodeId + " in the journal (" +
               recorded.Error + ")";
    };
    // The module holds its NODE ID already: a signal does not end this wait, or the journal
    // would lag the module. Only a journal lost for good does.
    bool waited = false;
    RetryWhileWaiting(FRun.Stop, recordOnce, waited, Teller(),
                      FPort.Text + ": NODE ID " + nodeId +
                          " is in the module; the run ends once the journal records it");
    if (recorded.Outcome == TRecording::Recorded) {
        if (waited)
            FRun.Events.Said(FPort.Text + ": the journal answers again");
        return true;
    }
    FRun.Events.Said(recorded.Error);
    exit = int(ExitFor(recorded.Fault));
    return false;
}

// Claims the next NODE ID, writes the module, reads it back and records the outcome, then
// prints its line. Signals are held back while the module is in hand, not while its line
// is printed: a reader that stopped reading must not keep Ctrl+C from ending the run, and
// the line is then the one thing lost; the journal is the record.
TProvisioner::TStep TProvisioner::ProvisionModule(const TIdentity &identity, int &exit)
{
    if (!FRun.Reserve())
        return TStep::NoPlace;
    // Not held: until the claim is committed nothing is in hand, and a journal that does not
    // answer must not keep Ctrl+C from ending the run. A claim committed just before a
    // signal is a gap in the IDs, never a duplicate.
    QElapsedTimer claiming;
    claiming.start();
    bool waited = false;
    const std::optional<std::uint16_t> nodeId = ClaimNodeId(exit, waited);
    if (!nodeId) {
        FRun.Release();
        return exit != 0 ? TStep::Failed : TStep::Stop;
    }
    waited = waited || claiming.elapsed() > kSlowJournalMs;
    FNews.NodeId = *nodeId;
    Tell(TPortState::Claimed);
    QJsonObject line;
    bool recorded = false;
    {
        const auto inHand = FRun.Stop.Hold();
        // After a wait for the journal the module may have left, and another taken its
        // place: it is written only if it still answers, and the same one.
        TIdentity now;
        const bool stillThere = !waited || (FClient.Identify(now) == TExit::Success &&
                                            FClient.StillReachesOpenedDevice());
        if (stillThere)
            Tell(TPortState::Writing);
        const TExit result = stillThere ? WriteModule(*nodeId) : TExit::NoModule;
        line = ResultLine(identity, *nodeId, result);
        if (result == TExit::Success)
            Tell(TPortState::Verified);
        else
            Tell(TPortState::Failed, stillThere
                                         ? FClient.LastError()
                                         : QStringLiteral("the module left before it was written"));
        if (!stillThere)
            FRun.Release();
        recorded = RecordResult(line, exit);
    }
    // Reported whether or not it was recorded: a journal that fails loses no report.
    if (QString error; !FRun.Events.Reported(line, error)) {
        FRun.Events.Said(error);
        exit = int(TExit::OutputFailed);
        return TStep::Failed;
    }
    if (!recorded)
        return TStep::Failed;
    if (*nodeId == TNodeIds::kLastNodeId) {
        FRun.Events.Said("NODE ID FFFF was the last one; provisioning stops here");
        return TStep::Stop;
    }
    return TStep::Next;
}

TExit TProvisioner::WriteModule(std::uint16_t nodeId)
{
    TProfile profile = FRun.Profile;
    profile.Block.NodeID = {std::uint8_t(nodeId >> 8), std::uint8_t(nodeId)};
    const TExit result = FClient.Write(profile);
    if (result == TExit::Success) {
        FLastWritten = profile.Block;
        FRun.Verified();
    } else {
        FRun.Release();
    }
    return result;
}

// Waits for a device on the port that answers who it is. A port that is missing, or busy
// once the run is under way (a probe from another terminal), is tried again; one that
// cannot work, or is held by another program from the start, ends the run on this port.
TProvisioner::TWait TProvisioner::WaitForModule(TIdentity &identity)
{
    Tell(TPortState::Waiting);
    while (!Stopping()) {
        const bool firstTry = !std::exchange(FTriedToOpen, true);
        if (FClient.Open(FPort) == TExit::Success) {
            if (FClient.Identify(identity) == TExit::Success)
                return TWait::Done;
            if (FClient.AnsweredNotAsAModule())
                return TWait::NotAModule;
        } else if (const TOpenFailure failure = FClient.LastOpenFailure();
                   failure != TOpenFailure::NoSuchPort &&
                   failure != TOpenFailure::NothingConnected &&
                   (failure != TOpenFailure::Busy || firstTry)) {
            FRun.Events.Said(FClient.LastError());
            Tell(TPortState::PortProblem, FClient.LastOpenFailureText());
            return TWait::PortFailed;
        }
        FClient.Close(); // a swapped adapter comes back as a new device
        if (!FRun.Stop.Sleep(kRetryMs))
            break;
    }
    return TWait::Interrupted;
}

// Gone: its port disappeared or now reaches another device (a swapped adapter, a new
// simulated module), or it missed several identifies in a row over a while. One missed
// reply is a busy or noisy module, not a new one.
TProvisioner::TWait TProvisioner::WaitForModuleToLeave()
{
    int silent = 0;
    QElapsedTimer silence;
    for (;;) {
        if (!FClient.StillReachesOpenedDevice() || FRun.Complete())
            break;
        QElapsedTimer identify;
        identify.start();
        TIdentity identity;
        if (FClient.Identify(identity) == TExit::Success) {
            silent = 0;
        } else if (silent++ == 0) {
            silence = identify;
        }
        if (silent >= kGoneAfterSilentIdentifies && silence.elapsed() >= kGoneAfterSilentMs)
            break;
        if (!FRun.Stop.Sleep(kRetryMs))
            return TWait::Interrupted;
    }
    FClient.Close();
    return Stopping() ? TWait::Interrupted : TWait::Done;
}

// Read before anything is written: the read tells a module from a device that only
// answered an identify, and recognises the module just written, back after it missed
// replies, by the block it still holds.
TProvisioner::TSeen TProvisioner::Recognise()
{
    TProfile current;
    if (FClient.Read(current) != TExit::Success)
        return FClient.AnsweredNotAsAModule() ? TSeen::NotAModule : TSeen::Unreadable;
    return FLastWritten && current.Block == *FLastWritten ? TSeen::JustWritten : TSeen::New;
}

QJsonObject TProvisioner::ResultLine(const TIdentity &identity, std::uint16_t nodeId,
                                     TExit result) const
{
    return QJsonObject{{"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                       {"port", FPort.Text},
                       {"model", ShownText(identity.Model)},
                       {"version", ShownText(identity.Version)},
                       {"nodeId", NodeIdText(nodeId)},
                       {"result", Outcome(result)}};
}

int Provision(const std::vector<TPortArgument> &ports, TProvisionRun &run, bool verbose)
{
    std::vector<int> exits(ports.size(), 0);
    const auto provisionOn = [&](std::size_t i) {
        TModuleClient client(verbose, false); // created in the thread that uses it
        exits[i] = TProvisioner(client, run, ports[i]).Run();
    };
    if (ports.size() == 1) {
        provisionOn(0);
    } else {
        // QThreads: each has the event dispatcher its link's waits rely on.
        std::vector<std::unique_ptr<QThread>> adapters;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            adapters.emplace_back(QThread::create(provisionOn, i));
            adapters.back()->start();
        }
        for (const auto &adapter : adapters)
            adapter->wait();
    }
    // A failure is told first: 128 + N promises that the modules in hand were verified.
    for (const int exit : exits) {
        if (exit != 0)
            return exit;
    }
    if (const int signal = run.Stop.Pending(); signal != 0)
        return kSignalExitBase + signal;
    return 0;
}

} // namespace quorvane::line
