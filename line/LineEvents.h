#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace quorvane::line {

// Where one port stands, as its tile or status line shows it.
enum class TPortState {
    Waiting,     // for a module: none there, or one taken out
    Identified,  // a module answered; it is read before anything is written
    Claimed,     // its NODE ID is committed in the journal
    Writing,     // the profile with that NODE ID goes to the module, and is read back
    Verified,    // written and read back the same: take it out
    Failed,      // written but not verified (refused, read-back differs, no answer)
    NotAModule,  // the device answered, not as a module does: nothing is written
    PortProblem, // the port cannot work: busy, not permitted, gone (Detail says why)
    Stopped,     // the run ended on this port
    // A module that holds the run's profile already, found by its block: nothing is written.
    Already,     // with a NODE ID the journal holds as verified
    Elsewhere,   // with a NODE ID the journal never gave (provisioned by another journal)
    Unverified,  // with a NODE ID claimed here but never verified: set it aside
    JournalWait, // the journal is busy or out of reach; nothing is claimed meanwhile
    Retrying,    // the port or its device could not be used just now (Detail says why)
};

// The states that end a module's turn on the port: what the person at the bench acts on.
bool IsVerdict(TPortState state);

struct TPortNews {
    QString Port; // as the user named it: "COM3"
    TPortState State = TPortState::Waiting;
    std::uint16_t NodeId = 0; // from Claimed on
    QString Model;
    QString Version;
    QString Detail; // why, in words, for Failed, NotAModule, PortProblem and Retrying
    // What a device that is no module answered, as text ("it answered: \"AT\", 4 bytes"):
    // long, and more for a tooltip or a terminal than for a tile read from a distance.
    QString Answer{};
    bool Ended = false; // the run ended on this port with this verdict still standing
    bool operator==(const TPortNews &) const = default;
};

// Where a port stands, in words a person acts on: a tile shows them, a terminal prints them
// (what a device that is no module answered too, unless `withAnswer` is false).
QString StateWords(const TPortNews &news, bool withAnswer = true);
// The states that name a module's NODE ID.
bool HasNodeId(TPortState state);
// The same without the NODE ID nor the answer: one short line beside the NODE ID shown large.
QString ShortStateWords(const TPortNews &news);

// The journal as one port meets it: facts, which each face says in its own words.
struct TJournalNews {
    enum class TState {
        Waiting,      // busy or out of reach: nothing is claimed or written meanwhile
        AnswersAgain, // after a wait
        Failed,       // for good: the port's run ends (Why says why)
    };
    enum class TFor {
        Claim,  // a NODE ID for the module in hand
        Record, // the result of a module written: the run ends only once it is recorded
        LookUp, // whether the journal gave the NODE ID a module holds
    };
    TState State = TState::Waiting;
    QString Port;
    TFor For = TFor::Claim;
    std::uint16_t NodeId = 0; // Record and LookUp
    QString Why;              // the database's words; empty where its server does not answer
    bool StopHeld = false;    // Record: a stop came meanwhile, and waits for the record
};

// What a provisioning run tells as it goes. Called from each port's own thread: an
// implementation is safe to call from several threads at once.
class TLineEvents
{
public:
    virtual ~TLineEvents() = default;
    virtual void PortChanged(const TPortNews &news) = 0;
    // A finished module's record (time, port, model, version, nodeId, result), once the
    // journal holds it or could not; false when it could not be reported, with `error`.
    virtual bool Reported(const QJsonObject &result, QString &error) = 0;
    // The journal waited for, answering again, or failing for good.
    virtual void JournalChanged(const TJournalNews &news) = 0;
    // News for the person watching that is no port's state nor the journal's: a port that
    // cannot work, the last NODE ID given, a NODE ID left unused.
    virtual void Said(const QString &message) = 0;
};

} // namespace quorvane::line
