/*
 * Writes one profile to module after module on a single port, giving each new module the next node
 * ID and printing a JSON line for each write. Run waits for a module to answer, has Recognise tell
 * whether it is the one just written, writes it if not, then waits for it to leave. Signals are
 * deferred and looked at between these steps, so a write in progress is completed first; Finish
 * turns a pending signal into the exit code.
 */
#include "Provisioner.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace quorvane::cli {

namespace {

constexpr int kLastNodeId = 0xFFFF;

QString IdentityText(std::string_view text)
{
    return QString::fromStdString(VisibleText(text));
}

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

void Complain(const QString &message)
{
    std::fprintf(stderr, "quorvane-cli: %s\n", qPrintable(message));
}

} // namespace

TProvisioner::TProvisioner(TModuleClient &client, TOutput &output, TDeferredSignals &deferred,
                           const TProvisionJob &job)
    : FClient(client), FOutput(output), FSignals(deferred), FJob(job)
{}

int TProvisioner::Run()
{
    int nodeId = FJob.FirstNodeId;
    // A Count of 0 sets no limit. Only verified writes are counted, so failed modules do not use
    // up the count.
    for (int verified = 0; FJob.Count == 0 || verified < FJob.Count;) {
        TIdentity identity;
        if (const TWait found = WaitForModule(identity); found != TWait::Done)
            return found == TWait::PortFailed ? int(TExit::PortUnavailable) : Finish(0);
        const TSeen seen = Recognise();
        if (seen == TSeen::Unreadable) { // looked at again, never written blind
            if (!FSignals.Sleep(kRetryMs))
                return Finish(0);
            continue;
        }
        if (seen == TSeen::New) {
            TProfile profile = FJob.Profile;
            // High byte first: 258 is 0x0102 and is stored as 01 02.
            profile.Block.NodeID = {std::uint8_t(nodeId >> 8), std::uint8_t(nodeId)};
            const TExit result = FClient.Write(profile);
            if (!PrintLine(identity, profile, result))
                return Finish(int(TExit::OutputFailed));
            // Only a verified write uses up the number; after any other result the next new module
            // is offered the same one.
            if (result == TExit::Success) {
                FLastWritten = profile.Block;
                ++verified;
                // One more step would give 0x10000, whose low two bytes are 00 00.
                if (nodeId == kLastNodeId) {
                    Complain("NODE ID FFFF was the last one; provisioning stops here");
                    return Finish(0);
                }
                ++nodeId;
            }
        }
        // Checked before the wait below, so the run ends without the last module having to be
        // removed.
        if (FJob.Count != 0 && verified >= FJob.Count)
            break;
        if (FSignals.Pending() != 0 || WaitForModuleToLeave() == TWait::Interrupted)
            return Finish(0);
    }
    return Finish(0);
}

// A deferred signal, once the module in hand is finished, decides the exit code.
int TProvisioner::Finish(int exit)
{
    // Takes precedence over whatever exit code was passed in, a failed output included.
    if (const int signal = FSignals.Pending(); signal != 0)
        return kSignalExitBase + signal;
    return exit;
}

TProvisioner::TWait TProvisioner::WaitForModule(TIdentity &identity)
{
    while (FSignals.Pending() == 0) {
        if (FClient.Open(FJob.Port) == TExit::Success) {
            // Done leaves the port open for the Read and Write that follow. An open port with no
            // answer is closed and opened again on the next round.
            if (FClient.Identify(identity) == TExit::Success)
                return TWait::Done;
        } else if (FClient.LastOpenFailure() != TOpenFailure::NoSuchPort) {
            // Only an adapter not plugged in yet is worth waiting for.
            Complain(FClient.LastError());
            return TWait::PortFailed;
        }
        FClient.Close(); // a swapped adapter comes back as a new device
        if (!FSignals.Sleep(kRetryMs))
            break;
    }
    return TWait::Interrupted;
}

// Gone: its port disappeared, or it missed several identifies in a row over a while. One
// missed reply is a busy or noisy module, not a new one.
TProvisioner::TWait TProvisioner::WaitForModuleToLeave()
{
    int silent = 0;
    QElapsedTimer silence;
    for (;;) {
        if (!QFileInfo::exists(FClient.DevicePath()))
            break;
        QElapsedTimer identify;
        identify.start();
        TIdentity identity;
        if (FClient.Identify(identity) == TExit::Success) {
            silent = 0;
        } else if (silent++ == 0) {
            // Copies the timer started before this identify, so the silence includes the time
            // spent waiting for the first missed reply.
            silence = identify;
        }
        // Both limits must be met: quick failures alone could reach the count too early, and one
        // slow identify could use up the time. An answer in between resets the count.
        if (silent >= kGoneAfterSilentIdentifies && silence.elapsed() >= kGoneAfterSilentMs)
            break;
        if (!FSignals.Sleep(kRetryMs))
            return TWait::Interrupted;
    }
    FClient.Close();
    return FSignals.Pending() == 0 ? TWait::Done : TWait::Interrupted;
}

// The module just written, back after it missed replies, still holds that block.
TProvisioner::TSeen TProvisioner::Recognise()
{
    if (!FLastWritten)
        return TSeen::New;
    TProfile current;
    if (FClient.Read(current) != TExit::Success)
        return TSeen::Unreadable;
    // The whole block is compared, node ID included, so a module that differs only in its number
    // counts as new.
    return current.Block == *FLastWritten ? TSeen::JustWritten : TSeen::New;
}

// Called for failed writes too; nodeId is then the number that was tried, not one read back from
// the module.
bool TProvisioner::PrintLine(const TIdentity &identity, const TProfile &profile, TExit result)
{
    const QJsonObject line{
        {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"model", IdentityText(identity.Model)},
        {"version", IdentityText(identity.Version)},
        {"nodeId", QString::fromStdString(BufToHex(profile.Block.NodeID))},
        {"result", Outcome(result)}};
    if (FOutput.Print(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n'))
        return true;
    Complain(FOutput.Error());
    return false;
}

} // namespace quorvane::cli
