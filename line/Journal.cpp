/*
 * Hands out NODE IDs to stations and keeps what became of each module, in an SQLite file or a
 * PostgreSQL database that several stations may share. Open connects and runs StartBatch, which
 * sets the station, profile digest, batch and first ID that Claim, Record and Known use later.
 * Claim takes the next ID inside a transaction opened by Begin, and Record stores the result under
 * that ID. Database errors are sorted into faults: passing ones tell the caller to wait and ask
 * again, lasting ones end the step. Journals opened to read or import skip StartBatch and so have
 * no batch of their own.
 */
#include "Journal.h"

#include "JournalConnection.h"
#include "JournalReport.h"
#include "JournalSchema.h"
#include "Output.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::line {

namespace {

constexpr int kClaimAttempts = 5; // a unique violation: another station took that ID first
constexpr qint64 kLockKey = 0x51564E4A; // the journal's advisory lock on PostgreSQL
constexpr int kLockWaitMs = 2000;       // then the station says it waits, and waits where Ctrl+C works

// Always UTC and always the same layout, so times from stations in different zones can be
// compared, even as text.
QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Claim uses this to tell an ID lost to another station, which is worth another attempt, from a
// real fault.
bool IsUniqueViolation(const QSqlError &error)
{
    // PostgreSQL's unique_violation; SQLite's primary-key and unique constraints
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("23505") || code == QLatin1String("1555") ||
           code == QLatin1String("2067");
}

} // namespace

TJournal::~TJournal()
{
    // The connections of this object carry its address in their names. The closing dash keeps
    // address 7f1 from matching the connections of an object at 7f10.
    const QString prefix = QStringLiteral("journal-%1-").arg(quintptr(this), 0, 16);
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(prefix))
            QSqlDatabase::removeDatabase(name);
    }
}

// Only connects: neither the tables nor a batch are looked at or made here. On failure the fault
// that Connect found is handed out before the object goes.
std::unique_ptr<TJournal> TJournal::OpenToImport(const QString &target, QString &error,
                                                 TJournalFault &problem)
{
    std::unique_ptr<TJournal> journal(
        new TJournal(IsDatabaseUrl(target) ? kPostgres : kSqlite, target));
    problem = TJournalFault::None;
    if (journal->Connect(error))
        return journal;
    problem = journal->FProblem;
    return nullptr;
}

// Busy and Storage share an exit code with a fault that was never named. Leaving out a default
// label lets the compiler point at this switch when a new fault is added.
TExit ExitFor(TJournalFault fault)
{
    switch (fault) {
    case TJournalFault::Refused:
        return TExit::BadInput;
    case TJournalFault::Unreachable:
        return TExit::JournalUnreachable;
    case TJournalFault::Denied:
        return TExit::JournalDenied;
    case TJournalFault::None: // failed, and the journal did not say why
    case TJournalFault::Busy: // held by another program past every wait
    case TJournalFault::Storage:
        break;
    }
    return TExit::JournalFailed;
}

std::unique_ptr<TJournal> TJournal::OpenToRead(const QString &target, QString &error,
                                               TJournalFault &problem, bool making)
{
    // Set first, so that a missing file and unfit tables count as the user's input unless the
    // database names another fault. The value means something only when null is returned: after a
    // success it still says Refused.
    problem = TJournalFault::Refused;
    if (!IsDatabaseUrl(target) && !QFileInfo::exists(target)) {
        error = ShownAddress(target) + ": no such journal";
        return nullptr;
    }
    std::unique_ptr<TJournal> journal(
        new TJournal(IsDatabaseUrl(target) ? kPostgres : kSqlite, target));
    journal->FReadOnly = true;
    if (!journal->Connect(error)) {
        problem = journal->FProblem;
        return nullptr;
    }
    QSqlDatabase database = journal->Database();
    // Open passes making so that an SQLite file with no tables yet is let through; any other
    // caller gets it judged by CheckJournalTables like the rest.
    if (making && !IsDatabaseUrl(target) && HoldsNoTables(database))
        return journal;
    QSqlError unread;
    if (const QString unfit = CheckJournalTables(database, !IsDatabaseUrl(target), unread);
        !unfit.isEmpty()) {
        // An error from the database means that the tables could not be looked at, which is not
        // the same as their being wrong, so the fault is taken from that error.
        if (unread.isValid())
            problem = journal->OpeningFaultOf(database, unread);
        error = journal->FShown + ": " + unfit;
        return nullptr;
    }
    return journal;
}

// Returns a journal ready for Claim, or null with error and problem set. The steps run from the
// harmless to the lasting: checks that need no file, a read-only look, and only then the
// connection that may write.
std::unique_ptr<TJournal> TJournal::Open(const QString &target, const QString &station,
                                         const QByteArray &profileDigest,
                                         std::optional<std::uint16_t> firstNodeId, bool newBatch,
                                         QString &error, TJournalFault &problem)
{
    const bool database = IsDatabaseUrl(target);
    problem = TJournalFault::Refused;
    // Refused before a file is made. Once made, a file is never removed again: another
    // station may have opened it meanwhile and be claiming in it.
    if (!database && !firstNodeId && !QFileInfo::exists(target)) {
        error = target + ": a new journal needs --node-id for its first module";
        return nullptr;
    }
    // Looked at read-only first: another program's database is refused as it is, not turned
    // into a write-ahead-logged one on the way. One with no table yet is being made by a
    // station starting at the same moment: its tables are made, or found, under the lock.
    if (!database && QFileInfo(target).size() > 0 && !OpenToRead(target, error, problem, true))
        return nullptr;
    std::unique_ptr<TJournal> journal(new TJournal(database ? kPostgres : kSqlite, target));
    // Takes back the Refused that stood for the checks above. From here the fault comes from
    // FProblem, which Connect and StartBatch set.
    problem = TJournalFault::None;
    if (journal->Connect(error) &&
        journal->StartBatch(station, profileDigest, firstNodeId, newBatch, error))
        return journal;
    problem = journal->FProblem;
    return nullptr;
}

// Serialises everyone who claims: SQLite takes its write lock at once, PostgreSQL an
// advisory lock held to the end of the transaction.
bool TJournal::Begin(QSqlDatabase &database, QSqlError &error)
{
    QSqlQuery query(database);
    if (FDriver == QLatin1String(kSqlite)) {
        // A plain BEGIN takes the write lock only at the first write. Two stations could then both
        // read the same highest ID before either had inserted its own.
        if (query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return true;
        error = query.lastError();
        return false;
    }
    if (!database.transaction()) {
        error = database.lastError();
        return false;
    }
    // Waited for briefly, as another station's claim takes milliseconds; a session that holds
    // it longer (a suspended station, an administrator's psql) must not hold this one where
    // neither Ctrl+C nor a message reaches it.
    if (query.exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(kLockWaitMs)) &&
        query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kLockKey)))
        return true;
    error = query.lastError();
    // Only the words are replaced. The native code is kept, so that the fault can still be told
    // from it.
    if (error.nativeErrorCode() == QLatin1String("55P03")) // lock_not_available
        error = QSqlError(QString(), QStringLiteral("another session holds the claim lock"),
                          QSqlError::TransactionError, error.nativeErrorCode());
    query.finish();
    database.rollback();
    return false;
}

// Makes or checks the tables, settles where the IDs start and which batch they go to, all in one
// transaction. Stations that start together therefore do this one after the other, and the second
// finds what the first has made.
bool TJournal::StartBatch(const QString &station, const QByteArray &profileDigest,
                          std::optional<std::uint16_t> firstNodeId, bool newBatch, QString &error)
{
    FStation = station;
    FDigest = profileDigest;
    QSqlDatabase database = Database();
    if (QSqlError failure; !Begin(database, failure)) {
        FProblem = OpeningFaultOf(database, failure);
        error = FShown + ": " + ErrorText(failure);
        return false;
    }
    // What is refused here is the user's input unless the database says another fault.
    const auto refuse = [&](const QString &why, const QSqlError &cause = {}) {
        FProblem = cause.isValid() ? OpeningFaultOf(database, cause) : TJournalFault::Refused;
        database.rollback();
        error = why;
        return false;
    };
    QSqlError unmade;
    if (const QString unfit =
            PrepareJournalTables(database, FDriver == QLatin1String(kSqlite), unmade);
        !unfit.isEmpty())
        return refuse(FShown + ": " + unfit, unmade);
    QSqlQuery query(database);
    // MAX over an empty table still gives one row, holding NULL. No row at all is therefore an
    // error, and NULL means that nothing is claimed yet.
    if (!query.exec(QStringLiteral("SELECT MAX(node_id) FROM claims")) || !query.next())
        return refuse(FShown + ": " + ErrorText(query.lastError()), query.lastError());
    std::optional<int> highest;
    // An ID that CheckedNodeId does not accept stops the start, as counting on from it would give
    // IDs outside the range.
    if (!query.value(0).isNull() && !(highest = CheckedNodeId(query.value(0))))
        return refuse(OutOfRange(FShown, query.value(0)));
    if (!query.exec(QStringLiteral("SELECT id, profile, first_id FROM batches ORDER BY id DESC "
                                   "LIMIT 1")))
        return refuse(FShown + ": " + ErrorText(query.lastError()), query.lastError());
    const bool hasBatch = query.next();
    const QByteArray lastDigest = hasBatch ? query.value(1).toString().toLatin1() : QByteArray();
    std::optional<int> lastFirst;
    if (hasBatch && !(lastFirst = CheckedNodeId(query.value(2))))
        return refuse(OutOfRange(FShown, query.value(2)));
    // The -1 is only a placeholder: without an earlier batch, a row is inserted below and its id
    // taken.
    FBatch = hasBatch ? query.value(0).toLongLong() : -1;

    // IDs programmed with another profile must not slip into the running batch, so a changed
    // digest needs the user's word.
    if (hasBatch && lastDigest != profileDigest && !newBatch)
        return refuse(FShown + ": " + QLatin1String(kAnotherProfile) +
                      "; give --new-batch to start a new batch with this one (its NODE IDs "
                      "continue after the journal's)");
    // With 20 the highest claimed, a first ID of 20 is refused and 21 is accepted. A gap is
    // allowed: 40 would leave 21 to 39 unused.
    if (firstNodeId && highest && *firstNodeId <= *highest)
        return refuse(QStringLiteral("%1: NODE IDs up to %2 %3, or none to continue after it")
                          .arg(FShown, NodeIdText(*highest), QLatin1String(kIdsClaimed)));
    if (!firstNodeId && !highest && !hasBatch)
        return refuse(FShown + ": " + QLatin1String(kNoFirstNodeId));
    // The ID given comes first, then the one after the highest claimed, then the first ID of the
    // last batch, which applies when that batch never claimed any. The refusals above make sure
    // that lastFirst is set whenever it is reached.
    FFirst = firstNodeId ? *firstNodeId : highest ? *highest + 1 : *lastFirst;
    if (FFirst > kLastNodeId)
        return refuse(FShown + ": every NODE ID up to FFFF is claimed in this journal; "
                                "start a new journal");

    // Starting again with the same profile and no ID carries on the last batch. A first ID always
    // gets a row of its own, which records where that run began.
    if (!hasBatch || lastDigest != profileDigest || firstNodeId) {
        query.prepare(QStringLiteral("INSERT INTO batches (profile, first_id, station, time) "
                                     "VALUES (?, ?, ?, ?) RETURNING id"));
        query.addBindValue(QString::fromLatin1(profileDigest));
        query.addBindValue(FFirst);
        query.addBindValue(FStation);
        query.addBindValue(Now());
        if (!query.exec() || !query.next())
            return refuse(FShown + ": " + ErrorText(query.lastError()), query.lastError());
        FBatch = query.value(0).toLongLong();
    }
    // Ends the statement that returned the id, so that it is not still open when the transaction
    // is committed.
    query.finish();
    if (!database.commit()) {
        FProblem = OpeningFaultOf(database, database.lastError());
        // The user's input has passed every check by now, so a failed commit must not be reported
        // as a refusal of it.
        if (FProblem == TJournalFault::Refused)
            FProblem = TJournalFault::Storage; // its own batch could not be kept
        error = FShown + ": " + ErrorText(database.lastError());
        return false;
    }
    return true;
}

// An SQLite journal replaced (an editor's save) or deleted under a running station: its
// claims would go where no other station looks.
bool TJournal::StillTheOpenedFile() const
{
    // With no file identity kept there is nothing to compare, and the answer is yes.
    if (!FFile)
        return true;
    struct stat info {};
    // The path is looked up anew each time. An open connection goes on using the old file after a
    // rename or removal, so only device and inode together show that the path leads elsewhere. A
    // path that is gone fails the stat and counts as replaced.
    return ::stat(QFile::encodeName(FTarget).constData(), &info) == 0 &&
           info.st_dev == FFile->Device && info.st_ino == FFile->Inode;
}

// Busy or out of reach: nothing was claimed; the caller waits and asks again. A lasting
// fault ends the claim with its own words.
TClaim TJournal::ClaimFailed(QSqlDatabase &database, const QSqlError &error)
{
    // The fault is worked out before the connection is closed, as it is judged from that
    // connection. An SQLite connection is left open here.
    const TJournalFault fault = FaultOf(database, error);
    if (fault == TJournalFault::Unreachable && FDriver == QLatin1String(kPostgres))
        database.close(); // opened again at the next claim
    return {Passes(fault) ? TClaim::TOutcome::Wait : TClaim::TOutcome::Failed, 0,
            FShown + ": " + ErrorText(error), fault};
}

// Takes the next free ID and commits it before anything is done with it, so a station that stops
// halfway leaves a claim without a result rather than an ID that can be given twice. Needs the
// batch and first ID from StartBatch. Apart from Claimed, no outcome carries an ID to use.
TClaim TJournal::Claim(const QString &port)
{
    QSqlDatabase database = Database();
    // Each round is a transaction of its own that reads the highest ID again, so an attempt after
    // a lost race counts on from the winner's claim.
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        QSqlError failure;
        // If the connection is not open, Begin is not run and failure stays empty; the reason is
        // then the connection's own last error.
        if (!database.isOpen() || !Begin(database, failure))
            return ClaimFailed(database, failure.isValid() ? failure : database.lastError());
        QSqlQuery query(database);
        // Looked at after the lock is taken and before the insert, so that no claim goes into a
        // file that the other stations no longer open.
        if (!StillTheOpenedFile()) {
            database.rollback();
            return {TClaim::TOutcome::Failed, 0,
                    FShown + ": the journal file was replaced or removed while this station "
                             "ran; other stations no longer see its claims. Start again on "
                             "the journal as it now is",
                    TJournalFault::Storage};
        }
        if (!query.exec(QStringLiteral("SELECT MAX(node_id) FROM claims")) || !query.next()) {
            // Copied before the rollback, which runs on the same connection.
            const QSqlError error = query.lastError();
            database.rollback();
            return ClaimFailed(database, error);
        }
        std::optional<int> highest;
        if (!query.value(0).isNull() && !(highest = CheckedNodeId(query.value(0)))) {
            database.rollback();
            return {TClaim::TOutcome::Failed, 0, OutOfRange(FShown, query.value(0)),
                    TJournalFault::Storage};
        }
        // With FFirst 20 and no claims this is max(20, 0) = 20. When another station has reached
        // 34 meanwhile, it is max(20, 35) = 35. FFirst only sets the floor; the table decides the
        // rest.
        const int next = std::max(FFirst, highest.value_or(-1) + 1);
        // Running out of IDs is an outcome of its own and not a fault, so it carries no error
        // text.
        if (next > kLastNodeId) {
            database.rollback();
            return {TClaim::TOutcome::UsedUp, 0, {}, TJournalFault::None};
        }
        query.prepare(QStringLiteral("INSERT INTO claims (node_id, batch, station, port, pid, "
                                     "time) VALUES (?, ?, ?, ?, ?, ?)"));
        query.addBindValue(next);
        query.addBindValue(FBatch);
        query.addBindValue(FStation);
        query.addBindValue(port);
        query.addBindValue(qint64(::getpid()));
        query.addBindValue(Now());
        const bool inserted = query.exec();
        // Kept before finish, which may reset what the query reports.
        const QSqlError error = inserted ? QSqlError() : query.lastError();
        query.finish();
        // The ID belongs to this station only once the commit has gone through; an insert alone is
        // not enough.
        if (inserted && database.commit())
            return {TClaim::TOutcome::Claimed, std::uint16_t(next), {}, TJournalFault::None};
        // Either the insert or the commit may have been turned down, and the error is taken from
        // the one that was.
        const QSqlError refused = inserted ? database.lastError() : error;
        database.rollback();
        if (IsUniqueViolation(refused))
            continue;
        return ClaimFailed(database, refused);
    }
    return {TClaim::TOutcome::Failed, 0,
            FShown + ": no NODE ID could be claimed in " + QString::number(kClaimAttempts) +
                " attempts",
            TJournalFault::None};
}

// Once: a result is keyed by its NODE ID, and an insert the server committed before the
// connection was lost is not a second row when it is tried again.
TRecorded TJournal::Record(const QJsonObject &result)
{
    QSqlDatabase database = Database();
    if (!database.isOpen()) // still out of reach since the last try
        return {TRecording::Wait, FShown + ": " + ErrorText(database.lastError()),
                TJournalFault::Unreachable};
    // A result and its module's passport are kept together or not at all.
    const QJsonObject passport = result.value("passport").toObject();
    QSqlError error;
    // A result without a passport is a single insert, which the database commits by itself. Only
    // the pair needs a transaction.
    if (!passport.isEmpty() && !Begin(database, error))
        return RecordFailed(database, error);
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT INTO results (node_id, result, model, version, time, "
                                 "written) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (node_id) DO "
                                 "NOTHING"));
    // The ID arrives as hex text: "0015" is stored as 21, the number that Claim put in the claims
    // table.
    const int nodeId = result.value("nodeId").toString().toInt(nullptr, 16);
    query.addBindValue(nodeId);
    query.addBindValue(result.value("result").toString());
    query.addBindValue(result.value("model").toString());
    query.addBindValue(result.value("version").toString());
    query.addBindValue(Now());
    query.addBindValue(result.value("written").toString(QStringLiteral(""))); // never NULL
    bool done = query.exec();
    error = done ? QSqlError() : query.lastError();
    query.finish();
    if (done && !passport.isEmpty()) {
        // The commit is tried only if the passport went in. If InsertPassport failed, error is
        // already set; if the commit did, the line below fetches its error.
        done = InsertPassport(database, nodeId, passport, error) && database.commit();
        if (!done && !error.isValid())
            error = database.lastError();
        if (!done)
            database.rollback();
    }
    // A row that was there already also ends up here, as ON CONFLICT DO NOTHING is a success.
    // Trying again after a lost answer is therefore reported as recorded.
    if (done)
        return {TRecording::Recorded, {}, TJournalFault::None};
    return RecordFailed(database, error.isValid() ? error : database.lastError());
}

// Runs inside the transaction that Record has opened and neither commits nor rolls back itself.
// The values are bound by position, so their order must follow the column list, also within the
// two loops.
bool TJournal::InsertPassport(QSqlDatabase &database, int nodeId, const QJsonObject &passport,
                              QSqlError &error)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT INTO passports (node_id, time, station, socket, operator, "
                                 "profile, attempts, before, before_key, written, written_key, "
                                 "read_back, read_back_key, lbt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                 "?, ?, ?, ?, ?, ?) ON CONFLICT (node_id) DO NOTHING"));
    query.addBindValue(nodeId);
    query.addBindValue(Now());
    query.addBindValue(FStation);
    for (const char *text : {"socket", "operator"})
        query.addBindValue(passport.value(QLatin1String(text)).toString(QStringLiteral("")));
    query.addBindValue(QString::fromLatin1(FDigest));
    // Without an "attempts" field one attempt is recorded; a missing "lbt" below becomes 0.
    query.addBindValue(passport.value("attempts").toInt(1));
    for (const char *text :
         {"before", "beforeKey", "written", "writtenKey", "readBack", "readBackKey"})
        query.addBindValue(passport.value(QLatin1String(text)).toString(QStringLiteral("")));
    query.addBindValue(passport.value("lbt").toInt());
    if (query.exec())
        return true;
    error = query.lastError();
    return false;
}

// The counterpart of ClaimFailed for results: Wait means that the same result may be handed to
// Record again, Failed that another try is not expected to help.
TRecorded TJournal::RecordFailed(QSqlDatabase &database, const QSqlError &error)
{
    const TJournalFault fault = FaultOf(database, error);
    if (fault == TJournalFault::Unreachable && FDriver == QLatin1String(kPostgres))
        database.close();
    return {Passes(fault) ? TRecording::Wait : TRecording::Failed, FShown + ": " + ErrorText(error),
            fault};
}

// Adds one row in a statement of its own, with no transaction here. Unlike Record it has no ON
// CONFLICT clause, so calling it twice with the same event is not folded into one row.
bool TJournal::RecordStationEvent(const TStationEvent &event, QString &error)
{
    QSqlDatabase database = Database();
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT INTO station_events (time, station, operator, event, "
                                 "profile_before, profile_after, detail) VALUES (?, ?, ?, ?, ?, ?, "
                                 "?)"));
    // An empty text is bound as NULL, which the table refuses: "" stands for none.
    const auto text = [](const QString &value) {
        return value.isNull() ? QStringLiteral("") : value;
    };
    query.addBindValue(Now());
    query.addBindValue(text(event.Station));
    query.addBindValue(text(event.Operator));
    query.addBindValue(text(event.Event));
    query.addBindValue(text(QString::fromLatin1(event.ProfileBefore)));
    query.addBindValue(text(QString::fromLatin1(event.ProfileAfter)));
    query.addBindValue(text(event.Detail));
    if (database.isOpen() && query.exec())
        return true;
    // Where the connection was not open the statement was not run, and the query may have no error
    // to give; the connection's own is used then.
    error = FShown + ": " +
            ErrorText(query.lastError().isValid() ? query.lastError() : database.lastError());
    return false;
}

// Tells whether an ID read from a module was given out by this journal and verified with the
// present profile. It only reads and takes no claim lock.
TKnown TJournal::Known(std::uint16_t nodeId)
{
    QSqlDatabase database = Database();
    if (!database.isOpen())
        return {TKnown::TOutcome::Wait, FShown + ": " + ErrorText(database.lastError()),
                TJournalFault::Unreachable};
    QSqlQuery query(database);
    // The LEFT JOIN keeps a claim that has no result yet. Such an ID comes back as Unverified,
    // while NeverGiven is left for one without any claim.
    query.prepare(QStringLiteral("SELECT b.profile, r.result FROM claims c JOIN batches b ON "
                                 "b.id = c.batch LEFT JOIN results r ON r.node_id = c.node_id "
                                 "WHERE c.node_id = ?"));
    query.addBindValue(int(nodeId));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        const TJournalFault fault = FaultOf(database, error);
        if (fault == TJournalFault::Unreachable && FDriver == QLatin1String(kPostgres))
            database.close();
        return {Passes(fault) ? TKnown::TOutcome::Wait : TKnown::TOutcome::Failed,
                FShown + ": " + ErrorText(error), fault};
    }
    if (!query.next())
        return {TKnown::TOutcome::NeverGiven, {}, TJournalFault::None};
    // Both must hold. A module verified in a batch with another profile is Unverified here, as its
    // digest is not the one this station works with.
    const bool verified = query.value(1).toString() == QLatin1String("verified") &&
                          query.value(0).toString().toLatin1() == FDigest;
    return {verified ? TKnown::TOutcome::Verified : TKnown::TOutcome::Unverified, {},
            TJournalFault::None};
}

// Gives -1 when nothing is claimed yet, and no value when the journal could not be read or its
// highest ID is not a valid one. Read without the lock, so another station may have claimed more
// by the time it is used.
std::optional<int> TJournal::HighestClaimed()
{
    QSqlDatabase database = Database();
    if (!database.isOpen())
        return std::nullopt;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT MAX(node_id) FROM claims")) || !query.next()) {
        if (FaultOf(database, query.lastError()) == TJournalFault::Unreachable &&
            FDriver == QLatin1String(kPostgres))
            database.close(); // opened again at the next look
        return std::nullopt;
    }
    return query.value(0).isNull() ? std::optional(-1) : CheckedNodeId(query.value(0));
}

QString TJournal::Report(TFormat format, QString &error, TJournalFault &problem)
{
    QSqlDatabase database = Database();
    QSqlError failure;
    const QString text = ReportJournal(database, FShown, format, error, failure);
    // Refused would blame the user's input, so it is replaced by Storage here. problem is set on
    // success too and means something only when the report failed.
    problem = TJournalFault::Storage; // a journal that cannot be read, unless the server says why
    if (const TJournalFault why =
            failure.isValid() ? OpeningFaultOf(database, failure) : TJournalFault::Refused;
        why != TJournalFault::Refused)
        problem = why;
    return text;
}

QString TJournal::Passport(std::uint16_t nodeId, bool json, QString &error, TJournalFault &problem)
{
    QSqlDatabase database = Database();
    QSqlError failure;
    const QString text = ReportPassport(database, FShown, nodeId, json, error, failure);
    // Without a database error the fault stays Refused, unlike in Report: what went wrong is then
    // not put down to the storage. A database error that would count as Refused is turned into
    // Storage.
    problem = failure.isValid() ? OpeningFaultOf(database, failure) : TJournalFault::Refused;
    if (failure.isValid() && problem == TJournalFault::Refused)
        problem = TJournalFault::Storage;
    return text;
}

} // namespace quorvane::line
