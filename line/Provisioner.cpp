#include "Provisioner.h"

#include "PortWatcher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <span>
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

std::uint16_t NodeIdOf(const TParamBlock &block)
{
    return std::uint16_t((block.NodeID[0] << 8) | block.NodeID[1]);
}

TParamBlock WithNodeId(TParamBlock block, std::uint16_t nodeId)
{
    block.NodeID = {std::uint8_t(nodeId >> 8), std::uint8_t(nodeId)};
    return block;
}

// What the journal keeps of a written block: every field before the key, in hex.
QString WrittenText(const TParamBlock &block)
{
    const TParamBytes bytes = ToBytes(block);
    return QString::fromStdString(BufToHex(std::span(bytes).first(offsetof(TParamBlock, Key))));
}

// A key kept only as its SHA-256 digest: a passport tells which key went in, never the key.
QString KeyDigest(const TParamBlock &block)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(block.Key.data()),
                                                qsizetype(block.Key.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

} // namespace

bool RetryWhileWaiting(const TStopRequests &stop,
                       const std::function<std::optional<QString>()> &attempt, bool &waited,
                       const std::function<void(const QString &)> &say,
                       const std::function<void()> &onStop)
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
        if (!onStop)
            return false;
        if (!std::exchange(stopSaid, true))
            onStop();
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

TProvisioner::TProvisioner(TModuleClient &client, TProvisionRun &run, const TPortArgument &port,
                           const TStopRequests *stop)
    : FClient(client), FRun(run), FStop(stop ? *stop : run.Stop), FPort(port)
{
    FNews.Port = port.Text;
    FNews.State = TPortState::Stopped; // so that the first wait is told
    FClient.SetPortWatcher(run.PortWatcher());
}

// Told once per change: a port that waits polls every few hundred milliseconds, and its
// tile must not be told so each time.
void TProvisioner::Tell(TPortState state, const QString &detail, const QString &answer)
{
    const TPortNews told = FNews;
    FNews.State = state;
    FNews.Detail = detail;
    FNews.Answer = answer;
    if (state == TPortState::Waiting || state == TPortState::PortProblem ||
        state == TPortState::Retrying) {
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
    // A verdict stays shown: the module it speaks of may still be in its socket.
    if (IsVerdict(FNews.State)) {
        FNews.Ended = true;
        FRun.Events.PortChanged(FNews);
    } else {
        Tell(TPortState::Stopped);
    }
    return exit;
}

// `answer`: what a device that is no module answered; the port's news carries it apart from
// the words, so that a tile can leave it to its tooltip.
bool TProvisioner::TryAgainLater(TPortState state, const QString &why, const QString &answer)
{
    const QString detail = answer.isEmpty() ? why : QStringLiteral("not a module");
    const bool again =
        FNews.State == TPortState::Retrying && FNews.Detail == detail && FNews.Answer == answer;
    if (!again) // said once, not at every try
        FRun.Events.Said(FPort.Text + ": " + why + "; nothing was written");
    if (!FRun.Rules.KeepTrying) {
        Tell(state, detail, answer);
        return false;
    }
    Tell(TPortState::Retrying, detail, answer);
    return PauseBeforeRetry();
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
        TProfile held;
        ++FReads;
        const TSeen seen = found == TWait::NotAModule ? TSeen::NotAModule : Recognise(held, exit);
        if (seen == TSeen::Interrupted || seen == TSeen::JournalFailed)
            return exit;
        if (seen == TSeen::NotAModule && ++FNotAModuleAnswers >= kNotAModuleAfterAnswers) {
            FNotAModuleAnswers = 0;
            if (!TryAgainLater(TPortState::NotAModule, FClient.LastError(), FClient.LastAnswer()))
                return FStop.Pending() != 0 ? exit : int(TExit::NoModule);
            continue;
        }
        if (seen == TSeen::Unreadable || seen == TSeen::NotAModule) { // never written blind
            if (!PauseBeforeRetry())
                return exit;
            continue;
        }
        FNotAModuleAnswers = 0;
        const auto nextModule = qScopeGuard([this] { FReads = 0; });
        // What was written, or found, stays in the socket until it leaves or another module
        // takes its place; a module whose write failed is watched from its first read.
        std::optional<TParamBlock> left = held.Block;
        if (seen == TSeen::New) {
            const TStep step = ProvisionModule(identity, held, exit, left);
            if (step == TStep::NoPlace) { // other ports hold the last places: one may fail
                if (!PauseBeforeRetry())
                    return exit;
                continue;
            }
            if (step == TStep::Changed)
                continue;
            if (step != TStep::Next)
                return exit;
        } else if (!ReportRecognised(seen, identity, NodeIdOf(held.Block), exit)) {
            return exit;
        }
        if (Stopping() || WaitForModuleToLeave(left) == TWait::Interrupted)
            break;
    }
    return exit;
}

// The port is closed meanwhile: a swapped adapter comes back as a new device.
bool TProvisioner::PauseBeforeRetry()
{
    FClient.Close();
    return FStop.Sleep(kRetryMs);
}

void TProvisioner::TellJournal(TJournalNews::TState state, TJournalNews::TFor what,
                               std::uint16_t nodeId, const QString &why, bool stopHeld)
{
    FRun.Events.JournalChanged({state, FPort.Text, what, nodeId, why, stopHeld});
}

std::function<void(const QString &)> TProvisioner::Teller(TJournalNews::TFor what,
                                                          std::uint16_t nodeId)
{
    return [this, what, nodeId](const QString &why) {
        if (what != TJournalNews::TFor::Record) // a record's module is written: its tile stays
            Tell(TPortState::JournalWait);
        TellJournal(TJournalNews::TState::Waiting, what, nodeId, why);
    };
}

// Runs one call to the journal; if it has not returned after a while (a server stopped, a
// network gone quiet) says so once, so that no wait goes unexplained.
template <typename Call>
auto TProvisioner::TellingASlowJournal(TJournalNews::TFor what, std::uint16_t nodeId, Call call)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    const std::jthread teller([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::milliseconds(kSlowJournalMs),
                               [&] { return done; }))
            TellJournal(TJournalNews::TState::Waiting, what, nodeId);
    });
    auto result = call();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    return result;
}

// Claims the next NODE ID, waiting while the journal is busy or out of reach: nothing is
// written without a committed claim, and Ctrl+C ends the wait (nothing was claimed yet). A
// claim belongs to a module that is there: one that leaves during the wait ends it (`left`).
std::optional<std::uint16_t> TProvisioner::ClaimNodeId(int &exit, bool &waited, bool &left)
{
    using TFor = TJournalNews::TFor;
    std::optional<std::uint16_t> nodeId;
    left = false;
    const auto claimOnce = [&]() -> std::optional<QString> {
        const TClaim claim = TellingASlowJournal(TFor::Claim, 0,
                                                 [this] { return FRun.Ids.Claim(FPort.Text); });
        switch (claim.Outcome) {
        case TClaim::TOutcome::Claimed:
            nodeId = claim.NodeId;
            break;
        case TClaim::TOutcome::UsedUp:
            FRun.Events.Said("NODE ID FFFF was the last one; provisioning stops here");
            break;
        case TClaim::TOutcome::Failed:
            TellJournal(TJournalNews::TState::Failed, TFor::Claim, 0, claim.Error);
            exit = int(ExitFor(claim.Fault));
            break;
        case TClaim::TOutcome::Wait:
            if (TIdentity there; FClient.Identify(there) != TExit::Success) {
                left = true;
                break;
            }
            return claim.Error;
        }
        return std::nullopt;
    };
    if (RetryWhileWaiting(FStop, claimOnce, waited, Teller(TFor::Claim)) && waited && nodeId)
        TellJournal(TJournalNews::TState::AnswersAgain, TFor::Claim, 0);
    return nodeId;
}

// A result is recorded while the module is still in hand, before its line is printed: what
// the journal says never lags what the module holds. One that is out of reach is waited for.
bool TProvisioner::RecordResult(const QJsonObject &line, int &exit)
{
    using TFor = TJournalNews::TFor;
    const auto inHand = FStop.Hold(); // a verified module is not left unrecorded
    const auto nodeId = std::uint16_t(line.value("nodeId").toString().toUInt(nullptr, 16));
    TRecorded recorded;
    const auto recordOnce = [&]() -> std::optional<QString> {
        recorded = TellingASlowJournal(TFor::Record, nodeId,
                                       [&] { return FRun.Ids.Record(line); });
        if (recorded.Outcome != TRecording::Wait)
            return std::nullopt;
        return recorded.Error;
    };
    // The module holds its NODE ID already: a signal does not end this wait, or the journal
    // would lag the module. Only a journal lost for good does.
    bool waited = false;
    RetryWhileWaiting(FStop, recordOnce, waited, Teller(TFor::Record, nodeId), [&] {
        TellJournal(TJournalNews::TState::Waiting, TFor::Record, nodeId, {}, true);
    });
    if (recorded.Outcome == TRecording::Recorded) {
        if (waited)
            TellJournal(TJournalNews::TState::AnswersAgain, TFor::Record, nodeId);
        return true;
    }
    TellJournal(TJournalNews::TState::Failed, TFor::Record, nodeId, recorded.Error);
    exit = int(ExitFor(recorded.Fault));
    return false;
}

// The module read before the claim is the one in the socket still, holding what it held.
bool TProvisioner::StillHolds(const TProfile &held)
{
    TProfile now;
    return FClient.Read(now) == TExit::Success && now == held;
}

TProvisioner::TStep TProvisioner::GiveUpClaim(const TIdentity &identity, std::uint16_t nodeId,
                                              int &exit)
{
    FRun.Release();
    FRun.Events.Said(FPort.Text + ": NODE ID " + NodeIdText(nodeId) +
                     " was not used: the module in the socket left or changed before it was "
                     "written");
    Tell(TPortState::Waiting);
    return RecordResult(ResultLine(identity, nodeId, QStringLiteral("unused")), exit)
               ? TStep::Changed
               : TStep::Failed;
}

// Claims the next NODE ID, writes the module, reads it back and records the outcome, then
// prints its line. Signals are held back while the module is in hand, not while its line
// is printed: a reader that stopped reading must not keep Ctrl+C from ending the run, and
// the line is then the one thing lost; the journal is the record.
TProvisioner::TStep TProvisioner::ProvisionModule(const TIdentity &identity, const TProfile &held,
                                                  int &exit, std::optional<TParamBlock> &leftWith)
{
    leftWith.reset();
    if (!FRun.Reserve())
        return TStep::NoPlace;
    // Not held: until the claim is committed nothing is in hand, and a journal that does not
    // answer must not keep Ctrl+C from ending the run. A claim committed just before a
    // signal is a gap in the IDs, never a duplicate.
    QElapsedTimer claiming;
    claiming.start();
    bool waited = false;
    bool left = false;
    const std::optional<std::uint16_t> nodeId = ClaimNodeId(exit, waited, left);
    if (!nodeId) {
        FRun.Release();
        return exit != 0 ? TStep::Failed : left ? TStep::Changed : TStep::Stop;
    }
    waited = waited || claiming.elapsed() > kSlowJournalMs;
    FNews.NodeId = *nodeId;
    Tell(TPortState::Claimed);
    QJsonObject line;
    bool recorded = false;
    {
        const auto inHand = FStop.Hold();
        // After a wait the module may have left, and another taken its place (the one just
        // verified, put back): nothing is written on an identify alone.
        if (waited && !StillHolds(held))
            return GiveUpClaim(identity, *nodeId, exit);
        Tell(TPortState::Writing);
        const TParamBlock written = WithNodeId(FRun.Profile.Block, *nodeId);
        const TExit result = WriteModule(written);
        line = ResultLine(identity, *nodeId, QString::fromLatin1(Outcome(result)));
        QJsonObject withWritten = line;
        if (result == TExit::Success) {
            leftWith = written;
            TProfile writtenProfile = FRun.Profile;
            writtenProfile.Block = written;
            withWritten.insert("passport", Passport(held, writtenProfile));
            Tell(TPortState::Verified);
        } else {
            Tell(TPortState::Failed, FClient.LastError());
        }
        withWritten.insert("written", WrittenText(written));
        recorded = RecordResult(withWritten, exit);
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

TExit TProvisioner::WriteModule(const TParamBlock &block)
{
    TProfile profile = FRun.Profile;
    profile.Block = block;
    const TExit result = FClient.Write(profile);
    if (result == TExit::Success)
        FRun.Verified();
    else
        FRun.Release();
    return result;
}

// Waits for a device on the port that answers who it is. A port that is missing, or busy
// once the run is under way (a probe from another terminal), is tried again; one that
// cannot work, or is held by another program from the start, ends the run on this port
// unless the run keeps trying (then only a port that cannot work at all ends it).
TProvisioner::TWait TProvisioner::WaitForModule(TIdentity &identity)
{
    if (FNews.State != TPortState::Retrying)
        Tell(TPortState::Waiting);
    while (!Stopping()) {
        if (!DevicesSettled()) {
            if (!FStop.Sleep(kRetryMs))
                break;
            continue;
        }
        const bool firstTry = !std::exchange(FTriedToOpen, true);
        if (FClient.Open(FPort) == TExit::Success) {
            if (FClient.Identify(identity) == TExit::Success)
                return TWait::Done;
            if (FClient.AnsweredNotAsAModule())
                return TWait::NotAModule;
            if (FNews.State == TPortState::Retrying)
                Tell(TPortState::Waiting);
        } else if (const TOpenFailure failure = FClient.LastOpenFailure();
                   failure != TOpenFailure::NoSuchPort &&
                   failure != TOpenFailure::NothingConnected &&
                   (failure != TOpenFailure::Busy || firstTry)) {
            const bool mayPass = failure == TOpenFailure::Busy;
            if (!mayPass || !FRun.Rules.KeepTrying) {
                FRun.Events.Said(FClient.LastError());
                Tell(TPortState::PortProblem, FClient.LastOpenFailureText());
                return TWait::PortFailed;
            }
            if (FNews.State != TPortState::Retrying)
                FRun.Events.Said(FClient.LastError());
            Tell(TPortState::Retrying, FClient.LastOpenFailureText());
        } else if (FNews.State == TPortState::Retrying) {
            Tell(TPortState::Waiting);
        }
        FClient.Close(); // a swapped adapter comes back as a new device
        if (!FStop.Sleep(kRetryMs))
            break;
    }
    return TWait::Interrupted;
}

// While devices come and go the watcher's answer may be a moment old: a numbered port is
// opened only once it has caught up, so that it never opens a device that is another's now.
bool TProvisioner::DevicesSettled() const
{
    const TPortWatcher *ports = FRun.PortWatcher();
    return FPort.Number == 0 || !ports || ports->Settled();
}

// Gone: its port disappeared or now reaches another device (a swapped adapter, a new
// simulated module), it missed several reads in a row over a while, or it answers with
// another block: a module swapped in, however quickly, is a new one. One missed reply is a
// busy or noisy module, not a new one. `left`: the block it was left with, where known.
TProvisioner::TWait TProvisioner::WaitForModuleToLeave(std::optional<TParamBlock> left)
{
    int silent = 0;
    QElapsedTimer silence;
    for (;;) {
        if (!FClient.StillReachesOpenedDevice() || FRun.Complete())
            break;
        QElapsedTimer asked;
        asked.start();
        TParamBlock block;
        if (FClient.ReadBlock(block) == TExit::Success) {
            if (left && block != *left)
                break; // another module
            left = block;
            silent = 0;
        } else if (silent++ == 0) {
            silence = asked;
        }
        if (silent >= kGoneAfterSilentIdentifies && silence.elapsed() >= kGoneAfterSilentMs)
            break;
        // A read that went unanswered has waited its while already: the next look follows at
        // once, so that a module put in during the silence is seen as soon as it answers.
        if (silent > 0 ? FStop.Pending() != 0 : !FStop.Sleep(kRetryMs))
            return TWait::Interrupted;
    }
    FClient.Close();
    return Stopping() ? TWait::Interrupted : TWait::Done;
}

bool TProvisioner::HoldsRunProfile(const TParamBlock &block) const
{
    TParamBlock asRun = block;
    asRun.NodeID = FRun.Profile.Block.NodeID;
    return asRun == FRun.Profile.Block;
}

// Read before anything is written: the read tells a module from a device that only
// answered an identify, and a module that holds the run's profile already from one that
// is to be written. The factory's NODE ID 0000 is no NODE ID given: a profile may be the
// factory settings.
TProvisioner::TSeen TProvisioner::Recognise(TProfile &held, int &exit)
{
    if (FClient.Read(held) != TExit::Success)
        return FClient.AnsweredNotAsAModule() ? TSeen::NotAModule : TSeen::Unreadable;
    const std::uint16_t nodeId = NodeIdOf(held.Block);
    if (!HoldsRunProfile(held.Block) || nodeId == 0)
        return TSeen::New;
    return Remembered(nodeId, exit);
}

TProvisioner::TSeen TProvisioner::Remembered(std::uint16_t nodeId, int &exit)
{
    using TFor = TJournalNews::TFor;
    TKnown known;
    const auto lookUp = [&]() -> std::optional<QString> {
        known = TellingASlowJournal(TFor::LookUp, nodeId,
                                    [&] { return FRun.Ids.Known(nodeId); });
        if (known.Outcome != TKnown::TOutcome::Wait)
            return std::nullopt;
        return known.Error;
    };
    bool waited = false;
    if (!RetryWhileWaiting(FStop, lookUp, waited, Teller(TFor::LookUp, nodeId)))
        return TSeen::Interrupted;
    if (waited)
        TellJournal(TJournalNews::TState::AnswersAgain, TFor::LookUp, nodeId);
    switch (known.Outcome) {
    case TKnown::TOutcome::Verified:
        return TSeen::Already;
    case TKnown::TOutcome::Unverified:
        return TSeen::Unverified;
    case TKnown::TOutcome::NeverGiven:
        return FRun.Rules.RewriteElsewhere ? TSeen::New : TSeen::Elsewhere;
    case TKnown::TOutcome::Wait:
    case TKnown::TOutcome::Failed:
        break;
    }
    TellJournal(TJournalNews::TState::Failed, TFor::LookUp, nodeId, known.Error);
    exit = int(ExitFor(known.Fault));
    return TSeen::JournalFailed;
}

// A module found already provisioned is told and reported as such, counted apart from the
// modules written: it is never verified, nor labelled, twice.
bool TProvisioner::ReportRecognised(TSeen seen, const TIdentity &identity, std::uint16_t nodeId,
                                    int &exit)
{
    FNews.NodeId = nodeId;
    const auto [state, result] =
        seen == TSeen::Already     ? std::pair(TPortState::Already, "already")
        : seen == TSeen::Elsewhere ? std::pair(TPortState::Elsewhere, "elsewhere")
                                   : std::pair(TPortState::Unverified, "unverified");
    Tell(state);
    if (QString error; !FRun.Events.Reported(
            ResultLine(identity, nodeId, QString::fromLatin1(result)), error)) {
        FRun.Events.Said(error);
        exit = int(TExit::OutputFailed);
        return false;
    }
    return true;
}

QJsonObject TProvisioner::ResultLine(const TIdentity &identity, std::uint16_t nodeId,
                                     const QString &result) const
{
    return QJsonObject{{"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                       {"port", FPort.Text},
                       {"model", ShownText(identity.Model)},
                       {"version", ShownText(identity.Version)},
                       {"nodeId", NodeIdText(nodeId)},
                       {"result", result}};
}

QString LoginName()
{
    for (const char *variable : {"USER", "LOGNAME"}) {
        if (const QString name = qEnvironmentVariable(variable); !name.isEmpty())
            return name;
    }
    const passwd *account = ::getpwuid(::getuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString();
}

QJsonObject TProvisioner::Passport(const TProfile &held, const TProfile &written) const
{
    const TProfile readBack = FClient.LastReadBack().value_or(written);
    return QJsonObject{{"socket", FPort.Socket},
                       {"operator", FRun.Operator()},
                       {"attempts", std::max(1, FReads)},
                       {"before", WrittenText(held.Block)},
                       {"beforeKey", KeyDigest(held.Block)},
                       {"written", WrittenText(written.Block)},
                       {"writtenKey", KeyDigest(written.Block)},
                       {"readBack", WrittenText(readBack.Block)},
                       {"readBackKey", KeyDigest(readBack.Block)},
                       {"lbt", int(written.Lbt)}};
}

int Provision(const std::vector<TPortArgument> &ports, TProvisionRun &run, bool verbose)
{
    // One watcher for every numbered port: sockets that wait for modules all shift look
    // nothing up until a device comes or goes.
    int highest = 0;
    for (const TPortArgument &port : ports)
        highest = std::max(highest, port.Number);
    std::unique_ptr<TPortWatcher> watcher;
    if (highest != 0 && !run.PortWatcher()) {
        watcher = std::make_unique<TPortWatcher>(highest);
        run.SetPortWatcher(watcher.get());
    }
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
