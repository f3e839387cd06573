/*
 * Keeps the journal of claimed NODE IDs, in an SQLite file or a PostgreSQL database, from which
 * several stations can draw at once. Opening checks the target, connects and, for a station that
 * claims, settles the batch and its first NODE ID in one transaction. Each claim then takes the
 * next free number under a lock and returns it after the commit, results are added as rows of
 * their own, and a report joins the two. Errors of both databases are sorted into a few faults,
 * which decide whether a caller waits and asks again or stops. Threads share the journal object
 * but each has its own connection, so the batch has to be started before the claims begin.
 */
#include "Journal.h"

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

namespace quorvane::cli {

namespace {

// The driver's name also tells the two kinds of storage apart: FDriver is compared with it
// wherever they need different handling.
constexpr char kSqlite[] = "QSQLITE";
constexpr char kPostgres[] = "QPSQL";
constexpr int kBusyMs = 250;      // then the caller says it waits, and waits where Ctrl+C works
constexpr int kClaimAttempts = 5; // a unique violation: another station took that ID first
// Stations exclude one another only while they all ask for this same number; a build with another
// value would claim alongside them.
constexpr qint64 kLockKey = 0x51564E4A; // the journal's advisory lock on PostgreSQL
// The length is given because the header's 16 bytes are 15 characters and a closing NUL, which a
// plain string comparison would drop.
constexpr QByteArrayView kSqliteHeader("SQLite format 3\0", 16);

// The match is case-sensitive, and whatever does not match is taken as a file path.
bool IsDatabaseUrl(const QString &target)
{
    return target.startsWith(QLatin1String("postgresql://")) ||
           target.startsWith(QLatin1String("postgres://"));
}

// UTC in a fixed-width form, so that times from stations in different zones compare, and still
// sort in order of time when compared as text. Report relies on that order to find a claim's last
// result.
QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Every NODE ID read from storage passes here, and only here.
std::optional<int> CheckedNodeId(const QVariant &value)
{
    // Read as 64 bits and checked before it is narrowed, so that a number too large for an int is
    // refused and not wrapped into the range: 65535 passes, 65536 and -1 do not.
    bool ok = false;
    const qlonglong id = value.toLongLong(&ok);
    if (!ok || id < 0 || id > TNodeIds::kLastNodeId)
        return std::nullopt;
    return int(id);
}

QString OutOfRange(const QString &target, const QVariant &value)
{
    return QStringLiteral("%1: the journal holds the NODE ID %2, outside 0000 to FFFF; it is "
                          "refused rather than counted from")
        .arg(target, value.toString());
}

// A journal file is a regular file that holds an SQLite database, or none yet.
QString CheckJournalFile(const QString &path)
{
    // stat follows links, so a link to a journal is judged by its target. A path where nothing
    // exists passes, since SQLite makes the file when it is opened for writing.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QFileInfo(path).isSymLink() ? path + ": a link to nothing" : QString();
    // Tested before the file is opened below, because opening a named pipe for reading would block
    // until something wrote to it.
    if (!S_ISREG(info.st_mode))
        return path + ": not a regular file; a journal is a file of its own or a "
                      "postgresql:// address";
    QFile file(path);
    // An empty file passes without a look at its header: SQLite takes it as a new database.
    if (info.st_size > 0 && (!file.open(QIODevice::ReadOnly) || file.read(16) != kSqliteHeader))
        return path + ": not a journal (a journal is an SQLite database; is it a profile?)";
    return {};
}

// SQLite's primary result codes: busy or locked pass; a file that cannot be written does not.
TJournalFault SqliteFault(const QSqlError &error)
{
    // The low byte of an extended result code is its primary code: 261, busy during recovery, is
    // 256 + 5 and so counts as 5. An error without a number gives 0 and ends as None.
    switch (error.nativeErrorCode().toInt() & 0xFF) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
        return TJournalFault::Busy;
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 11: // SQLITE_CORRUPT
    case 13: // SQLITE_FULL
    case 26: // SQLITE_NOTADB
        return TJournalFault::Storage;
    default:
        return TJournalFault::None;
    }
}

// PostgreSQL's SQLSTATE where the server gave one; libpq's words where the connection itself
// failed (a refused login, a missing database), which come without one.
TJournalFault PostgresFault(const QSqlDatabase &database, const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    // Codes are matched as prefixes: two characters stand for a whole SQLSTATE class, five for one
    // condition. "28" thus covers 28000 and 28P01.
    const auto in = [&state](std::initializer_list<const char *> codes) {
        return std::any_of(codes.begin(), codes.end(), [&state](const char *code) {
            return state.startsWith(QLatin1String(code));
        });
    };
    if (in({"28", "3D000", "42501"}))
        return TJournalFault::Denied;
    // 55P03 is also the code Begin puts into its own error when another session holds the claim
    // lock, so that case arrives here as Busy.
    if (in({"55P03", "40001", "40P01"}))
        return TJournalFault::Busy;
    // 57014 is a cancelled statement, which is how the statement_timeout set in AddConnection ends
    // one. Listed here, it makes the station wait and connect afresh instead of stopping.
    if (in({"08", "57P", "57014"}))
        return TJournalFault::Unreachable;
    if (in({"53", "58", "25006", "42P01", "XX"}))
        return TJournalFault::Storage;
    // The server answered and the connection stands, so a code from none of the lists concerns the
    // statement itself, such as a unique violation (23505).
    if (!state.isEmpty() && database.isOpen())
        return TJournalFault::None;
    const QString text = error.databaseText();
    // A refusal in words is told from a server out of reach because waiting does not cure a wrong
    // password or a missing database. Text that matches none of these, such as a refused
    // connection, counts as Unreachable.
    for (const char *refusal : {"password authentication failed", "no pg_hba.conf entry",
                                "does not exist", "permission denied", "password supplied"}) {
        if (text.contains(QLatin1String(refusal)))
            return TJournalFault::Denied;
    }
    return TJournalFault::Unreachable;
}

// The faults worth waiting for: Claim and Record answer Wait for these and Failed for the others.
bool Passes(TJournalFault fault)
{
    return fault == TJournalFault::Busy || fault == TJournalFault::Unreachable;
}

// The whole code is compared, not its low byte: 1555 is 6 * 256 + 19 and 2067 is 8 * 256 + 19, and
// 19 alone would take in every other constraint as well. Claim asks this before ClaimFailed, which
// would see no passing fault in it and end the claim.
bool IsUniqueViolation(const QSqlError &error)
{
    // PostgreSQL's unique_violation; SQLite's primary-key and unique constraints
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("23505") || code == QLatin1String("1555") ||
           code == QLatin1String("2067");
}

// The database's own words are preferred to Qt's combined text. They are trimmed because libpq
// ends its messages with a line break.
QString ErrorText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed();
}

// An option of the address is one of libpq's connection keywords and its value; the
// address itself gives host, port, user and database, and a password is never given in it.
// Qt hands the options over with every ';' made a separator, inside a quoted value too: a
// value with one is refused.
QString CheckAddressOptions(const QUrl &url)
{
    static const QStringList keywords{
        "application_name", "channel_binding", "client_encoding", "connect_timeout",
        "fallback_application_name", "gssencmode", "gsslib", "keepalives", "keepalives_count",
        "keepalives_idle", "keepalives_interval", "krbsrvname", "options", "passfile",
        "requirepeer", "service", "ssl_max_protocol_version", "ssl_min_protocol_version",
        "sslcert", "sslcompression", "sslcrl", "sslcrldir", "sslkey", "sslmode", "sslrootcert",
        "sslsni", "target_session_attrs", "tcp_user_timeout"};
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // The message names the key, quoted since it can be any text, but not its value, and
        // ShownAddress leaves the options out.
        if (!keywords.contains(key))
            return QStringLiteral("%1: %2 is not a connection option a journal's address may "
                                  "give (see the libpq documentation's parameter keywords)")
                .arg(ShownAddress(url.toString()), Quoted(key));
        if (value.contains(u';') || value.contains(QChar(u'\0')))
            return QStringLiteral("%1: the value of %2 holds a ';' or a NUL, which cannot be "
                                  "passed to the server as one value")
                .arg(ShownAddress(url.toString()), key);
    }
    return {};
}

// A name as a terminal shows it: as it is where it is plain text, quoted with its control
// characters escaped where it is not, so that no name clears or retitles the reader's screen.
QString ShownName(const QString &name)
{
    const QString quoted = Quoted(name);
    // Two characters more than the name means that quoting added its two marks and escaped
    // nothing: bench1 has 6 characters and 8 when quoted, so it is shown bare. An empty name or
    // one with a space keeps its marks, so that the reader sees where it begins and ends.
    const bool plain = quoted.size() == name.size() + 2 && !name.contains(u' ') && !name.isEmpty();
    return plain ? name : quoted;
}

// A field with a comma, a quote or a line break is put in quotes and its own quotes are doubled:
// a"b,c becomes "a""b,c". Other fields stay as they are.
QString CsvField(QString text)
{
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n'))
        text = u'"' + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + u'"';
    return text;
}

} // namespace

QString ShownAddress(const QString &target)
{
    if (!IsDatabaseUrl(target))
        return target;
    // Its options may hold what only the server should read.
    return QUrl(target).toString(QUrl::RemoveQuery | QUrl::RemovePassword);
}

TJournal::~TJournal()
{
    // The same start of the name as in Database(), so this finds the connections of this journal
    // whichever thread made them. The closing dash keeps apart two addresses of which one begins
    // with the other. Threads that used the journal must have ended by now, since a connection may
    // only be used in the thread that made it.
    const QString prefix = QStringLiteral("journal-%1-").arg(quintptr(this), 0, 16);
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(prefix))
            QSqlDatabase::removeDatabase(name);
    }
}

// Connects and does no more: the tables are not looked at and no batch is started, so a journal
// opened this way is not ready for Claim.
std::unique_ptr<TJournal> TJournal::OpenToImport(const QString &target, QString &error,
                                                 TProblem &problem)
{
    std::unique_ptr<TJournal> journal(
        new TJournal(IsDatabaseUrl(target) ? kPostgres : kSqlite, target));
    problem = TProblem::None;
    if (journal->Connect(error))
        return journal;
    problem = journal->FProblem;
    return nullptr;
}

// Problems without an exit code of their own, such as a refusal or a journal that is busy at the
// start, end as bad input.
TExit ExitFor(TJournal::TProblem problem)
{
    switch (problem) {
    case TJournal::TProblem::Unreachable:
        return TExit::JournalUnreachable;
    case TJournal::TProblem::Denied:
        return TExit::JournalDenied;
    case TJournal::TProblem::Storage:
        return TExit::JournalFailed;
    default:
        return TExit::BadInput;
    }
}

std::unique_ptr<TJournal> TJournal::OpenToRead(const QString &target, QString &error,
                                               TProblem &problem)
{
    // Stays the answer for a missing file and for tables that do not fit; only a failed Connect
    // replaces it.
    problem = TProblem::Refused;
    if (!IsDatabaseUrl(target) && !QFileInfo::exists(target)) {
        error = ShownAddress(target) + ": no such journal";
        return nullptr;
    }
    std::unique_ptr<TJournal> journal(
        new TJournal(IsDatabaseUrl(target) ? kPostgres : kSqlite, target));
    // Must be set before Connect, because Database() reads it when it makes this thread's
    // connection and does not look at it again for that connection.
    journal->FReadOnly = true;
    if (!journal->Connect(error)) {
        problem = journal->FProblem;
        return nullptr;
    }
    QSqlDatabase database = journal->Database();
    if (const QString unfit = CheckJournalTables(database, !IsDatabaseUrl(target));
        !unfit.isEmpty()) {
        error = journal->FShown + ": " + unfit;
        return nullptr;
    }
    return journal;
}

std::unique_ptr<TJournal> TJournal::Open(const QString &target, const QString &station,
                                         const QByteArray &profileDigest,
                                         std::optional<std::uint16_t> firstNodeId, bool newBatch,
                                         QString &error, TProblem &problem)
{
    const bool database = IsDatabaseUrl(target);
    problem = TProblem::Refused;
    // Refused before a file is made. Once made, a file is never removed again: another
    // station may have opened it meanwhile and be claiming in it.
    if (!database && !firstNodeId && !QFileInfo::exists(target)) {
        error = target + ": a new journal needs --node-id for its first module";
        return nullptr;
    }
    // From here the journal object holds the reason of a failure in FProblem; it is copied out
    // before the object goes.
    std::unique_ptr<TJournal> journal(new TJournal(database ? kPostgres : kSqlite, target));
    problem = TProblem::None;
    if (journal->Connect(error) &&
        journal->StartBatch(station, profileDigest, firstNodeId, newBatch, error))
        return journal;
    problem = journal->FProblem;
    return nullptr;
}

// Checks the target without touching the database, then makes the first connection. FProblem is
// set here only when that connection does not open; a refused file or address leaves it as it was.
bool TJournal::Connect(QString &error)
{
    if (FDriver == QLatin1String(kSqlite)) {
        if (error = CheckJournalFile(FTarget); !error.isEmpty())
            return false;
    } else {
        const QUrl url(FTarget);
        // The path includes its leading slash, so a size below 2 means that no database is named:
        // "/" is refused, "/j" is the shortest accepted.
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2) {
            error = FShown + ": give postgresql://[user@]host[:port]/dbname";
            return false;
        }
        if (!url.password().isEmpty() || QUrlQuery(url).hasQueryItem(QStringLiteral("password"))) {
            error = QStringLiteral("a password in the journal's address would show to every "
                                   "user in ps: use ~/.pgpass, PGPASSFILE or PGPASSWORD");
            return false;
        }
        if (error = CheckAddressOptions(url); !error.isEmpty())
            return false;
    }
    QSqlDatabase database = Database();
    if (!database.isOpen()) {
        FProblem = ProblemOf(database, database.lastError());
        error = FShown + ": " + ErrorText(database.lastError());
        return false;
    }
    if (FDriver == QLatin1String(kSqlite)) {
        // Taken after the opening, which may be what makes the file. StillTheOpenedFile compares
        // against this at each claim.
        struct stat info {};
        if (::stat(QFile::encodeName(FTarget).constData(), &info) == 0)
            FFile = TFileId{info.st_dev, info.st_ino};
    }
    return true;
}

// Sets a connection up but does not open it; the caller does, and sees the error.
QSqlDatabase TJournal::AddConnection(const QString &target, const QString &name, bool readOnly)
{
    if (!IsDatabaseUrl(target)) {
        QSqlDatabase database = QSqlDatabase::addDatabase(kSqlite, name);
        database.setDatabaseName(target);
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                       .arg(kBusyMs)
                                       .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY")
                                                     : QString()));
        return database;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(kPostgres, name);
    const QUrl url(target);
    database.setHostName(url.host());
    // QUrl gives -1 where the address has no port; the driver's default is then left in place.
    if (url.port() > 0)
        database.setPort(url.port());
    database.setUserName(url.userName());
    database.setDatabaseName(url.path().mid(1));
    // Bounded unless the address says otherwise: a statement the server does not finish, and
    // a connection whose other end went quiet (a network gone), end in an error that the
    // station waits on and says, never in a wait without end.
    QStringList options;
    const QUrlQuery given(url);
    // With these values a dead connection is noticed after about 25 seconds: 10 of silence, then 3
    // probes 5 seconds apart. A statement may run for 30 seconds.
    for (const auto &[key, value] :
         {std::pair{"connect_timeout", "5"}, std::pair{"keepalives", "1"},
          std::pair{"keepalives_idle", "10"}, std::pair{"keepalives_interval", "5"},
          std::pair{"keepalives_count", "3"}, std::pair{"options", "'-c statement_timeout=30000'"}}) {
        // An option in the address replaces the default as a whole: an address with its own
        // "options" has no statement_timeout unless it names one there.
        if (!given.hasQueryItem(QLatin1String(key)))
            options << QLatin1String(key) + u'=' + QLatin1String(value);
    }
    // Each value quoted as libpq reads it, so that a space in it starts no other setting.
    for (const auto &[key, value] : given.queryItems(QUrl::FullyDecoded)) {
        QString quoted = value;
        // Backslashes are doubled first. The other way round, the ones just put before the quotes
        // would be doubled too, and the quotes would end the value early.
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        options << key + QStringLiteral("='") + quoted + u'\'';
    }
    database.setConnectOptions(options.join(u';'));
    return database;
}

// This thread's connection (QtSql's rule), made on first use and opened again after a
// lost one. A provisioning thread's connection goes with its thread.
QSqlDatabase TJournal::Database()
{
    // The journal's address and the thread's together make the name, so two journals, or two
    // threads on one journal, do not share a connection.
    const QString name = QStringLiteral("journal-%1-%2")
                             .arg(quintptr(this), 0, 16)
                             .arg(quintptr(QThread::currentThread()), 0, 16);
    if (QSqlDatabase::contains(name)) {
        // false keeps QtSql from opening the connection by itself. A failed open is not reported
        // here: callers test isOpen() and read lastError().
        QSqlDatabase database = QSqlDatabase::database(name, false);
        if (!database.isOpen())
            database.open();
        return database;
    }
    QSqlDatabase database = AddConnection(FTarget, name, FReadOnly);
    // The main thread's connection stays until the destructor. For other threads the lambda has no
    // receiver object, so it runs in the thread that is ending, where its connection belongs.
    // Without the removal, a later thread at the same address would find the old name and take
    // over a connection that is not its own.
    if (QThread *thread = QThread::currentThread();
        thread != QCoreApplication::instance()->thread())
        QObject::connect(thread, &QThread::finished,
                         [name] { QSqlDatabase::removeDatabase(name); });
    if (database.open()) {
        QSqlQuery settings(database);
        // A read-only connection leaves the journal mode alone, since changing it writes to the
        // file.
        if (FDriver == QLatin1String(kSqlite) && FReadOnly) {
            settings.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        } else if (FDriver == QLatin1String(kSqlite)) {
            // With a write-ahead log a report can read while a station writes.
            settings.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // SQLite has foreign keys off by default and keeps the setting per connection, so each
            // new one turns them on.
            settings.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        } else {
            // "relation already exists, skipping" at every start is no news to a user.
            settings.exec(QStringLiteral("SET client_min_messages TO WARNING"));
        }
    }
    return database;
}

TJournalFault TJournal::FaultOf(const QSqlDatabase &database, const QSqlError &error) const
{
    return FDriver == QLatin1String(kSqlite) ? SqliteFault(error) : PostgresFault(database, error);
}

// At the start a fault that is no journal's own is the user's input: a path or a journal
// that is not one.
TJournal::TProblem TJournal::ProblemOf(const QSqlDatabase &database, const QSqlError &error) const
{
    switch (FaultOf(database, error)) {
    case TJournalFault::Busy:
        return TProblem::Busy;
    case TJournalFault::Unreachable:
        return TProblem::Unreachable;
    case TJournalFault::Denied:
        return TProblem::Denied;
    case TJournalFault::Storage:
        return TProblem::Storage;
    case TJournalFault::None:
        break;
    }
    return TProblem::Refused;
}

// Serialises everyone who claims: SQLite takes its write lock at once, PostgreSQL an
// advisory lock held to the end of the transaction.
bool TJournal::Begin(QSqlDatabase &database, QSqlError &error)
{
    QSqlQuery query(database);
    if (FDriver == QLatin1String(kSqlite)) {
        // IMMEDIATE takes the write lock before MAX(node_id) is read. With a plain BEGIN two
        // stations could read the same highest number, and one would fail only when it came to
        // write.
        if (query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return true;
        error = query.lastError();
        return false;
    }
    if (!database.transaction()) {
        error = database.lastError();
        return false;
    }
    // Tried, not waited for: a session that holds it (a suspended station, an administrator's
    // psql) must not hold this one where neither Ctrl+C nor a message reaches it.
    if (query.exec(QStringLiteral("SELECT pg_try_advisory_xact_lock(%1)").arg(kLockKey)) &&
        query.next() && query.value(0).toBool())
        return true;
    // A lock that was not granted is no error to the server, so one is made up with the code
    // 55P03, which PostgresFault reads as Busy.
    error = query.lastError().isValid()
                ? query.lastError()
                : QSqlError(QString(), QStringLiteral("another session holds the claim lock"),
                            QSqlError::TransactionError, QStringLiteral("55P03"));
    query.finish();
    database.rollback();
    return false;
}

bool TJournal::StartBatch(const QString &station, const QByteArray &profileDigest,
                          std::optional<std::uint16_t> firstNodeId, bool newBatch, QString &error)
{
    // Everything from here to the commit runs under the claim lock, so the highest NODE ID cannot
    // change between the checks and the new batch. Must have succeeded before Claim, which uses
    // FFirst, FBatch and FStation.
    FStation = station;
    QSqlDatabase database = Database();
    if (QSqlError failure; !Begin(database, failure)) {
        FProblem = ProblemOf(database, failure);
        error = FShown + ": " + ErrorText(failure);
        return false;
    }
    // What is refused here is the user's input unless the database says another fault.
    const auto refuse = [&](const QString &why, const QSqlError &cause = {}) {
        // The cause is judged before the rollback, which may change the connection's state and
        // last error.
        FProblem = cause.isValid() ? ProblemOf(database, cause) : TProblem::Refused;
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
    if (!query.exec(QStringLiteral("SELECT MAX(node_id) FROM claims")) || !query.next())
        return refuse(FShown + ": " + ErrorText(query.lastError()), query.lastError());
    // MAX over an empty table still returns a row, holding NULL: that means no claim yet and
    // leaves this empty, while a number out of range is refused.
    std::optional<int> highest;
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
    // -1 does not outlast a successful start: without a batch the insert below runs and sets the
    // real id.
    FBatch = hasBatch ? query.value(0).toLongLong() : -1;

    if (hasBatch && lastDigest != profileDigest && !newBatch)
        return refuse(FShown + ": the journal's batch has another profile; give --new-batch "
                                "to start a new batch with this one (its NODE IDs continue "
                                "after the journal's)");
    // With 0010 as the highest claim, --node-id 0010 is refused and 0011 accepted.
    if (firstNodeId && highest && *firstNodeId <= *highest)
        return refuse(QStringLiteral("%1: NODE IDs up to %2 are claimed in the journal; give a "
                                     "higher --node-id, or none to continue after it")
                          .arg(FShown, NodeIdText(*highest)));
    if (!firstNodeId && !highest && !hasBatch)
        return refuse(FShown + ": a new journal needs --node-id for its first module");
    // A given number wins; otherwise counting goes on after the highest claim, so 001F leads to
    // 0020. A batch that was started but has no claims yet gives its own first number again; the
    // check above makes sure there is one in that last case.
    FFirst = firstNodeId ? *firstNodeId : highest ? *highest + 1 : *lastFirst;
    if (FFirst > kLastNodeId)
        return refuse(FShown + ": every NODE ID up to FFFF is claimed in this journal; "
                                "start a new journal");

    // A station with the same profile and no --node-id joins the latest batch and adds no row.
    // --new-batch only permits another profile; with an unchanged one it starts nothing by itself.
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
    // The INSERT with RETURNING has been read for one row and is still active; SQLite does not
    // commit while a writing statement is unfinished.
    query.finish();
    if (!database.commit()) {
        FProblem = ProblemOf(database, database.lastError());
        if (FProblem == TProblem::Refused)
            FProblem = TProblem::Storage; // its own batch could not be kept
        error = FShown + ": " + ErrorText(database.lastError());
        return false;
    }
    return true;
}

// An SQLite journal replaced (an editor's save) or deleted under a running station: its
// claims would go where no other station looks.
bool TJournal::StillTheOpenedFile() const
{
    // Empty for PostgreSQL, where there is no file to compare.
    if (!FFile)
        return true;
    // A file saved by renaming a new one over it keeps its path but gets another inode, so the
    // path alone would not show the change.
    struct stat info {};
    return ::stat(QFile::encodeName(FTarget).constData(), &info) == 0 &&
           info.st_dev == FFile->Device && info.st_ino == FFile->Inode;
}

// Busy or out of reach: nothing was claimed; the caller waits and asks again. A lasting
// fault ends the claim with its own words.
TClaim TJournal::ClaimFailed(QSqlDatabase &database, const QSqlError &error)
{
    // Judged before the close below, since PostgresFault also asks whether the connection is open.
    const TJournalFault fault = FaultOf(database, error);
    if (fault == TJournalFault::Unreachable && FDriver == QLatin1String(kPostgres))
        database.close(); // opened again at the next claim
    return {Passes(fault) ? TClaim::TOutcome::Wait : TClaim::TOutcome::Failed, 0,
            FShown + ": " + ErrorText(error), fault};
}

// Takes the next NODE ID for the module on this port. Each attempt is a whole transaction, and
// every way out but a successful commit rolls it back, so no lock outlives the call.
TClaim TJournal::Claim(const QString &port)
{
    QSqlDatabase database = Database();
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        QSqlError failure;
        // A connection that is not open never reaches Begin and leaves failure empty; its own last
        // error then says why.
        if (!database.isOpen() || !Begin(database, failure))
            return ClaimFailed(database, failure.isValid() ? failure : database.lastError());
        QSqlQuery query(database);
        // Checked with the lock already held and before anything is written, so that a claim does
        // not go into a file that is no longer at the path.
        if (!StillTheOpenedFile()) {
            database.rollback();
            return {TClaim::TOutcome::Failed, 0,
                    FShown + ": the journal file was replaced or removed while this station "
                             "ran; other stations no longer see its claims. Start again on "
                             "the journal as it now is",
                    TJournalFault::Storage};
        }
        if (!query.exec(QStringLiteral("SELECT MAX(node_id) FROM claims")) || !query.next()) {
            // Copied before the rollback and before the query is used again, either of which could
            // replace it.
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
        // Without claims -1 + 1 gives 0 and FFirst decides. If FFirst is 0100 and another station
        // has reached 0120, this takes 0121. Numbers skipped below the highest claim are not gone
        // back to.
        const int next = std::max(FFirst, highest.value_or(-1) + 1);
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
        const QSqlError error = inserted ? QSqlError() : query.lastError();
        query.finish();
        // The number is handed out only once the commit has succeeded.
        if (inserted && database.commit())
            return {TClaim::TOutcome::Claimed, std::uint16_t(next), {}, TJournalFault::None};
        // A failed insert leaves its error on the query, a failed commit on the connection.
        const QSqlError refused = inserted ? database.lastError() : error;
        database.rollback();
        // The next attempt reads MAX again and so sees the number that was taken meanwhile.
        if (IsUniqueViolation(refused))
            continue;
        return ClaimFailed(database, refused);
    }
    return {TClaim::TOutcome::Failed, 0,
            FShown + ": no NODE ID could be claimed in " + QString::number(kClaimAttempts) +
                " attempts",
            TJournalFault::None};
}

// Adds one row per call and replaces none; Report picks the last one. It takes no claim lock,
// since a single insert is a transaction of its own and chooses no number.
TRecorded TJournal::Record(const QJsonObject &result)
{
    QSqlDatabase database = Database();
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT INTO results (node_id, result, model, version, time) "
                                 "VALUES (?, ?, ?, ?, ?)"));
    // The result carries the NODE ID as hexadecimal text, the table as a number: 00FF is stored as
    // 255.
    query.addBindValue(result.value("nodeId").toString().toInt(nullptr, 16));
    query.addBindValue(result.value("result").toString());
    query.addBindValue(result.value("model").toString());
    query.addBindValue(result.value("version").toString());
    query.addBindValue(Now());
    if (database.isOpen() && query.exec())
        return {TRecording::Recorded, {}, TJournalFault::None};
    const QSqlError error = query.lastError().isValid() ? query.lastError() : database.lastError();
    const TJournalFault fault = FaultOf(database, error);
    if (fault == TJournalFault::Unreachable && FDriver == QLatin1String(kPostgres))
        database.close();
    return {Passes(fault) ? TRecording::Wait : TRecording::Failed, FShown + ": " + ErrorText(error),
            fault};
}

QString TJournal::Report(TFormat format, QString &error, TProblem &problem)
{
    problem = TProblem::Storage; // a journal that cannot be read, unless the server says why
    QSqlDatabase database = Database();
    QSqlQuery query(database);
    // A claim's result is its last one, if it has any.
    if (!query.exec(QStringLiteral(
            "SELECT c.node_id, c.batch, c.station, c.port, c.pid, c.time, r.result, r.model, "
            "r.version, r.time FROM claims c LEFT JOIN results r ON r.node_id = c.node_id "
            "ORDER BY c.node_id, r.time"))) {
        error = FShown + ": " + ErrorText(query.lastError());
        if (const TProblem why = ProblemOf(database, query.lastError()); why != TProblem::Refused)
            problem = why;
        return {};
    }
    // Fields holds the ten columns for CSV and JSON; Station and Result are kept apart as well,
    // for the counts of the summary.
    struct TModule {
        QStringList Fields;
        QString Station;
        QString Result;
    };
    std::map<int, TModule> modules;
    while (query.next()) {
        const std::optional<int> id = CheckedNodeId(query.value(0));
        if (!id) {
            error = OutOfRange(FShown, query.value(0));
            return {};
        }
        QStringList fields{NodeIdText(*id)};
        for (int column = 1; column < 10; ++column)
            fields << query.value(column).toString();
        // A claim with several results comes up once for each, in order of time, and each row
        // overwrites the one before, so the last result stays. A claim without any has one row,
        // with empty result fields.
        modules[*id] = {fields, query.value(2).toString(), query.value(6).toString()};
    }
    // In the order of the SELECT's columns: the names are matched to Fields by position alone.
    const QStringList names{"nodeId",  "batch",  "station", "port",    "pid",
                            "claimed", "result", "model",   "version", "recorded"};
    QString text;
    if (format == TFormat::Csv)
        text = names.join(u',') + u'\n';
    if (format != TFormat::Summary) {
        for (const auto &[id, module] : modules) {
            if (format == TFormat::Csv) {
                QStringList fields;
                for (const QString &field : module.Fields)
                    fields << CsvField(field);
                text += fields.join(u',') + u'\n';
                continue;
            }
            // One compact object per line. Each value is a string, batch and pid included, and a
            // NULL column becomes an empty one.
            QJsonObject line;
            for (int column = 0; column < names.size(); ++column)
                line.insert(names[column], module.Fields[column]);
            text += QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + u'\n';
        }
        return text;
    }

    std::map<QString, std::pair<int, int>> byStation; // verified, not verified
    QStringList unverified;
    for (const auto &[id, module] : modules) {
        // A station seen for the first time starts at 0 and 0.
        auto &[verified, failed] = byStation[module.Station];
        if (module.Result == QLatin1String("verified")) {
            ++verified;
        } else {
            // A module without a result counts here too, and is listed by its NODE ID alone; one
            // with another result has it in brackets behind.
            ++failed;
            unverified << NodeIdText(id) +
                              (module.Result.isEmpty() ? QString() : " (" + module.Result + ')');
        }
    }
    int batches = 0;
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM batches")) && query.next())
        batches = query.value(0).toInt();
    text = QStringLiteral("Journal %1\nBatches: %2\n").arg(FShown).arg(batches);
    for (const auto &[station, counts] : byStation)
        text += QStringLiteral("Station %1: %2 verified, %3 not verified\n")
                    .arg(ShownName(station))
                    .arg(counts.first)
                    .arg(counts.second);
    // The map is sorted by NODE ID, so its last entry is the highest claim.
    text +=
        QStringLiteral("Highest claim: %1\n")
            .arg(modules.empty() ? QStringLiteral("none") : NodeIdText(modules.rbegin()->first));
    text += QStringLiteral("Claimed without a verified result: %1\n")
                .arg(unverified.isEmpty() ? QStringLiteral("none") : unverified.join(", "));
    return text;
}

} // namespace quorvane::cli
