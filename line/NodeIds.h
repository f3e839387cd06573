#pragma once

#include "Profile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace quorvane::line {

enum class TExit : int;

// Why a journal could not do what was asked, and whether it may pass.
enum class TJournalFault {
    None,
    Refused,     // at the start: what was given stops it, in the error's words (a target that
                 // is no journal, another profile without a new batch, a first ID claimed)
    Busy,        // another station or session holds it for now
    Unreachable, // the server does not answer for now
    Denied,      // the server refused this station: its login, database or rights
    Storage,     // the journal cannot be written: full, read-only, damaged, a table gone
};

// What a claim came to. Wait: the journal is busy or out of reach for now (Error says why);
// nothing was claimed, and the same claim may be made again later. Each claim carries its
// own error: ports claim on threads of their own.
// Each way a journal fails has its own exit status, the same for every command.
TExit ExitFor(TJournalFault fault);

struct TClaim {
    enum class TOutcome { Claimed, UsedUp, Wait, Failed };
    TOutcome Outcome = TOutcome::Failed;
    std::uint16_t NodeId = 0;
    QString Error;
    TJournalFault Fault = TJournalFault::None;
};
enum class TRecording { Recorded, Wait, Failed };
// What the journal knows of a NODE ID found in a module that holds the run's profile.
struct TKnown {
    enum class TOutcome {
        Verified,  // given by this journal, and its module verified, with this profile
        Unverified, // claimed here, never verified (a failed read-back, a claim cut short)
        NeverGiven, // this journal never claimed it: provisioned elsewhere
        Wait,       // the journal is busy or out of reach for now (Error says why)
        Failed,
    };
    TOutcome Outcome = TOutcome::Failed;
    QString Error;
    TJournalFault Fault = TJournalFault::None;
};
struct TRecorded {
    TRecording Outcome = TRecording::Failed;
    QString Error;
    TJournalFault Fault = TJournalFault::None;
};

// Where provisioning gets each module's NODE ID. An ID is claimed before its module is
// written and never handed out again, verified or not: a gap is harmless, a duplicate
// is a network fault found only in the field. Safe to use from several threads.
class TNodeIds
{
public:
    static constexpr int kLastNodeId = 0xFFFF;

    virtual ~TNodeIds() = default;
    // The next free ID for the module in hand on `port`; UsedUp once FFFF was claimed.
    virtual TClaim Claim(const QString &port) = 0;
    // The outcome of writing the module that holds `nodeId` ("result": verified, refused,
    // mismatch, no answer; or unused, for a NODE ID whose module left before the write).
    // Recorded once: recording the same result again is no second record. "written", where
    // given, is what was written, in hex, without the key.
    virtual TRecorded Record(const QJsonObject &result) = 0;
    // Whether a module that holds the run's profile with this NODE ID is one this journal
    // provisioned: the line's memory, across runs, restarts and stations.
    virtual TKnown Known(std::uint16_t nodeId) = 0;
};

// Counting up in memory, for one run of one process, which is all it remembers.
class TCountedNodeIds : public TNodeIds
{
public:
    explicit TCountedNodeIds(std::uint16_t first) : FNext(first) {}
    TClaim Claim(const QString &port) override;
    TRecorded Record(const QJsonObject &result) override;
    TKnown Known(std::uint16_t nodeId) override;

private:
    std::mutex FMutex;
    int FNext;
    std::set<std::uint16_t> FClaimed;
    std::set<std::uint16_t> FVerified;
};

// A NODE ID as people and the journal write it: four upper-case hex digits.
QString NodeIdText(int id);
// A NODE ID as a person types it: 1 to 4 hexadecimal digits, nothing else (a fifth digit is
// refused, not cut).
std::optional<std::uint16_t> ParseNodeId(const QString &text);
// Why a station's name cannot be kept in the journal (empty, or holding a control or
// format character that would act on a terminal or fake a line), or nothing.
QString StationNameProblem(const QString &name);

// A profile's identity for the journal: SHA-256 of its parameters and LBT flag, the NODE
// ID left out (each module gets its own).
QByteArray ProfileDigest(const TProfile &profile);

} // namespace quorvane::line
