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
    bool Ended = false; // the run ended on this port with this verdict still standing
    bool operator==(const TPortNews &) const = default;
};

// Where a port stands, in words a person acts on: a tile shows them, a terminal prints them.
QString StateWords(const TPortNews &news);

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
    // News for the person watching that is no port's state: the journal waited for, a
    // port that cannot work.
    virtual void Said(const QString &message) = 0;
};

} // namespace quorvane::line
