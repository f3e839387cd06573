#include "Journal.h"
#include "JournalConnection.h"
#include "Output.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>

#include <sys/stat.h>

namespace quorvane::line {

namespace {

constexpr int kBusyMs = 250; // then the caller says it waits, and waits where Ctrl+C works
constexpr QByteArrayView kSqliteHeader("SQLite format 3\0", 16);

} // namespace

bool IsDatabaseUrl(const QString &target)
{
    return target.startsWith(QLatin1String("postgresql://")) ||
           target.startsWith(QLatin1String("postgres://"));
}

QString CheckJournalFile(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QFileInfo(path).isSymLink() ? path + ": a link to nothing" : QString();
    if (!S_ISREG(info.st_mode))
        return path + ": not a regular file; a journal is a file of its own or a "
                      "postgresql:// address";
    QFile file(path);
    if (info.st_size > 0 && (!file.open(QIODevice::ReadOnly) || file.read(16) != kSqliteHeader))
        return path + ": not a journal (a journal is an SQLite database; is it a profile?)";
    return {};
}

// A journal is written beside its file too (SQLite's write-ahead log): its folder must take
// new files, whether or not the journal is there yet.
QString CheckJournalFolder(const QString &path)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir())
        return path + ": there is no folder " + folder.filePath();
    if (!folder.isWritable())
        return path + ": the folder " + folder.filePath() +
               " cannot be written, and a journal writes beside its file";
    return {};
}

// SQLite's primary result codes: busy or locked pass; a file that cannot be written does not.
TJournalFault SqliteFault(const QSqlError &error)
{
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
    const auto in = [&state](std::initializer_list<const char *> codes) {
        return std::any_of(codes.begin(), codes.end(), [&state](const char *code) {
            return state.startsWith(QLatin1String(code));
        });
    };
    if (in({"28", "3D000", "42501"}))
        return TJournalFault::Denied;
    if (in({"55P03", "40001", "40P01"}))
        return TJournalFault::Busy;
    if (in({"08", "57P", "57014"}))
        return TJournalFault::Unreachable;
    if (in({"53", "58", "25006", "42P01", "XX"}))
        return TJournalFault::Storage;
    if (!state.isEmpty() && database.isOpen())
        return TJournalFault::None;
    const QString text = error.databaseText();
    for (const char *refusal : {"password authentication failed", "no pg_hba.conf entry",
                                "does not exist", "permission denied", "password supplied"}) {
        if (text.contains(QLatin1String(refusal)))
            return TJournalFault::Denied;
    }
    return TJournalFault::Unreachable;
}

bool Passes(TJournalFault fault)
{
    return fault == TJournalFault::Busy || fault == TJournalFault::Unreachable;
}

QString ErrorText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // libpq's words come on several lines, and a message is one; Qt's driver adds an empty
    // "()" where the server gave no code.
    QString line = text.simplified();
    if (line.endsWith(QLatin1String(" ()")))
        line.chop(3);
    return line;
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

QString ShownAddress(const QString &target)
{
    if (!IsDatabaseUrl(target))
        return target;
    // Its options may hold what only the server should read.
    return QUrl(target).toString(QUrl::RemoveQuery | QUrl::RemovePassword);
}

bool TJournal::Connect(QString &error)
{
    if (FDriver == QLatin1String(kSqlite)) {
        if (error = CheckJournalFile(FTarget); !error.isEmpty())
            return false;
        if (error = CheckJournalFolder(FTarget); !FReadOnly && !error.isEmpty())
            return false;
        error.clear();
    } else {
        const QUrl url(FTarget);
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
        FProblem = OpeningFaultOf(database, database.lastError());
        error = FShown + ": " + ErrorText(database.lastError());
        return false;
    }
    if (FDriver == QLatin1String(kSqlite)) {
        struct stat info {};
        if (::stat(QFile::encodeName(FTarget).constData(), &info) == 0)
            FFile = TFileId{info.st_dev, info.st_ino};
    }
    return true;
}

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
    if (url.port() > 0)
        database.setPort(url.port());
    database.setUserName(url.userName());
    database.setDatabaseName(url.path().mid(1));
    // Bounded unless the address says otherwise: a statement the server does not finish, and
    // a connection whose other end went quiet (a network gone), end in an error that the
    // station waits on and says, never in a wait without end.
    QStringList options;
    const QUrlQuery given(url);
    for (const auto &[key, value] :
         {std::pair{"connect_timeout", "5"}, std::pair{"keepalives", "1"},
          std::pair{"keepalives_idle", "10"}, std::pair{"keepalives_interval", "5"},
          std::pair{"keepalives_count", "3"}, std::pair{"options", "'-c statement_timeout=30000'"}}) {
        if (!given.hasQueryItem(QLatin1String(key)))
            options << QLatin1String(key) + u'=' + QLatin1String(value);
    }
    // Each value quoted as libpq reads it, so that a space in it starts no other setting.
    for (const auto &[key, value] : given.queryItems(QUrl::FullyDecoded)) {
        QString quoted = value;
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
    const QString name = QStringLiteral("journal-%1-%2")
                             .arg(quintptr(this), 0, 16)
                             .arg(quintptr(QThread::currentThread()), 0, 16);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase database = QSqlDatabase::database(name, false);
        if (!database.isOpen())
            database.open();
        return database;
    }
    QSqlDatabase database = AddConnection(FTarget, name, FReadOnly);
    if (QThread *thread = QThread::currentThread();
        thread != QCoreApplication::instance()->thread())
        QObject::connect(thread, &QThread::finished,
                         [name] { QSqlDatabase::removeDatabase(name); });
    if (database.open()) {
        QSqlQuery settings(database);
        if (FDriver == QLatin1String(kSqlite) && FReadOnly) {
            settings.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        } else if (FDriver == QLatin1String(kSqlite)) {
            settings.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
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

TJournalFault TJournal::OpeningFaultOf(const QSqlDatabase &database, const QSqlError &error) const
{
    const TJournalFault fault = FaultOf(database, error);
    return fault == TJournalFault::None ? TJournalFault::Refused : fault;
}

} // namespace quorvane::line
