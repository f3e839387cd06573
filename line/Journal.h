#pragma once

#include "ModuleClient.h"
#include "NodeIds.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>

namespace quorvane::line {

// The provisioning journal, a database: an SQLite file on one PC, or a PostgreSQL server
// (postgresql://[user@]host[:port]/dbname[?option=value...]) shared by any number of
// stations. A NODE ID is unique in it by the database's own constraint, and each claim is a
// transaction committed before its module is written. One connection per thread.
// The journal's address as messages name it: a database address without its options.
QString ShownAddress(const QString &target);

// Refusals a window asks the user about instead of showing: Open's error holds these words.
inline constexpr char kAnotherProfile[] = "the journal's batch has another profile";
inline constexpr char kNoFirstNodeId[] = "a new journal needs --node-id for its first module";
inline constexpr char kIdsClaimed[] = "are claimed in the journal; give a higher --node-id";

// What the station did with its set-up, kept with the time and the station's name: a lock, an
// unlock, an unlock refused, a change.
struct TStationEvent {
    QString Station;
    QString Event; // "locked", "unlocked", "unlock refused", "set-up changed"
    QString Operator;
    QByteArray ProfileBefore; // digests, as batches keep them
    QByteArray ProfileAfter;
    QString Detail;
};

class TJournal : public TNodeIds
{
public:
    ~TJournal() override;

    // Opens or creates the journal for a profile (by its digest).
    static std::unique_ptr<TJournal> Open(const QString &target, const QString &station,
                                          const QByteArray &profileDigest,
                                          std::optional<std::uint16_t> firstNodeId, bool newBatch,
                                          QString &error, TJournalFault &problem);
    // A connection named `name` to the journal at `target`, set up as the journal's own
    // connections are; not opened yet.
    static QSqlDatabase AddConnection(const QString &target, const QString &name,
                                      bool readOnly = false);
    // Opens a journal to carry another record into: made where there is none yet.
    static std::unique_ptr<TJournal> OpenToImport(const QString &target, QString &error,
                                                  TJournalFault &problem);
    // This thread's connection, the transaction every claim runs in, and the address as
    // messages show it: for the code that carries a record over.
    QSqlDatabase Connection() { return Database(); }
    bool BeginClaiming(QSqlDatabase &database, QSqlError &error) { return Begin(database, error); }
    const QString &Shown() const { return FShown; }
    // Opens an existing journal only to read it. `making`: an SQLite file with no table yet
    // passes too (a station is making it).
    static std::unique_ptr<TJournal> OpenToRead(const QString &target, QString &error,
                                                TJournalFault &problem, bool making = false);

    TClaim Claim(const QString &port) override;
    TRecorded Record(const QJsonObject &result) override;
    TKnown Known(std::uint16_t nodeId) override;
    // False, with `error`, where the journal did not take it.
    bool RecordStationEvent(const TStationEvent &event, QString &error);
    // The highest NODE ID any station has claimed: -1 for none yet, nullopt when the journal
    // does not answer now.
    std::optional<int> HighestClaimed();
    // The lowest ID this process may claim.
    int First() const { return FFirst; }
    // The batch this process claims in.
    qint64 Batch() const { return FBatch; }

    // For people: a summary (batches, results per station, the highest claim, claims that
    // have no verified result), or every module one line as JSON or CSV.
    enum class TFormat { Summary, Json, Csv };
    // Empty, with `error` set, where the journal cannot be read.
    QString Report(TFormat format, QString &error, TJournalFault &problem);
    // One module's claim, result and passport, in words or as JSON; empty, with `error`,
    // where the journal cannot be read or never gave the NODE ID (then `problem` is Refused).
    QString Passport(std::uint16_t nodeId, bool json, QString &error, TJournalFault &problem);

private:
    struct TFileId {
        dev_t Device = 0;
        ino_t Inode = 0;
    };

    TJournal(QString driver, QString target)
        : FDriver(std::move(driver)), FTarget(std::move(target)), FShown(ShownAddress(FTarget))
    {}
    bool Connect(QString &error);
    QSqlDatabase Database();
    bool StartBatch(const QString &station, const QByteArray &profileDigest,
                    std::optional<std::uint16_t> firstNodeId, bool newBatch, QString &error);
    bool Begin(QSqlDatabase &database, QSqlError &error);
    TJournalFault FaultOf(const QSqlDatabase &database, const QSqlError &error) const;
    // At the start: a fault that is no journal's own is the user's input (Refused).
    TJournalFault OpeningFaultOf(const QSqlDatabase &database, const QSqlError &error) const;
    bool StillTheOpenedFile() const;
    TClaim ClaimFailed(QSqlDatabase &database, const QSqlError &error);
    TRecorded RecordFailed(QSqlDatabase &database, const QSqlError &error);
    bool InsertPassport(QSqlDatabase &database, int nodeId, const QJsonObject &passport,
                        QSqlError &error);

    QString FDriver;
    QString FTarget;
    QString FShown; // what messages name: the address without its options
    bool FReadOnly = false; // reading only: an SQLite file is opened read-only, left as it is
    QString FStation;
    QByteArray FDigest; // the run's profile
    std::optional<TFileId> FFile; // SQLite: the file opened, to notice it replaced
    qint64 FBatch = -1;
    TJournalFault FProblem = TJournalFault::Refused; // why Open failed
    int FFirst = 0;
};

} // namespace quorvane::line
