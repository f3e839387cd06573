#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <pwd.h>
#include <unistd.h>

// A PostgreSQL server of the test's own: a new cluster in a temporary folder, listening on
// a socket in that folder and on a free loopback port, trusting local connections. As root
// it runs as "nobody" (PostgreSQL refuses root), and dies with the test (pdeathsig).
class TPostgresServer
{
public:
    ~TPostgresServer() { Stop(); }

    // Empty once the server answers; otherwise why it cannot run here.
    QString Start()
    {
        const QStringList versions =
            QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (versions.isEmpty())
            return QStringLiteral("PostgreSQL is not installed (/usr/lib/postgresql)");
        FBin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.last());
        if (!FFolder.isValid())
            return QStringLiteral("no temporary folder");
        if (::getuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(QFile::encodeName(FFolder.path()).constData(), nobody->pw_uid,
                                   nobody->pw_gid) != 0)
                return QStringLiteral("cannot hand the data folder to nobody");
        }
        QProcess initdb;
        Prepare(initdb, FBin + "initdb",
                {"-D", DataFolder(), "-U", "quorvane", "--auth=trust", "-E", "UTF8", "--locale=C",
                 "--no-sync"});
        if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0)
            return "initdb failed: " + QString::fromLocal8Bit(initdb.readAllStandardError());
        for (int attempt = 0; attempt < 20; ++attempt) {
            FPort = 20000 + int(QRandomGenerator::global()->bounded(40000));
            if (Run())
                return {};
        }
        return QStringLiteral("postgres did not start");
    }

    // Stops the server and starts it again on the same data and port: a fast shutdown
    // (SIGINT), or an immediate one (SIGQUIT: no checkpoint, recovery at the next start, as
    // after a crash).
    void Stop(int how = SIGINT)
    {
        if (!FServer)
            return;
        ::kill(pid_t(FServer->processId()), how);
        if (!FServer->waitForFinished(30000))
            FServer->kill();
        FServer->waitForFinished(5000);
        FServer.reset();
    }
    bool Run()
    {
        FServer = std::make_unique<QProcess>();
        Prepare(*FServer, FBin + "postgres",
                {"-D", DataFolder(), "-p", QString::number(FPort), "-c",
                 "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + FFolder.path(),
                 "-c", "fsync=off", "-c", "max_connections=200"});
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && FServer->state() != QProcess::NotRunning) {
            QProcess ready;
            ready.start(FBin + "pg_isready", {"-h", "127.0.0.1", "-p", QString::number(FPort)});
            if (ready.waitForFinished(10000) && ready.exitCode() == 0)
                return true;
            QTest::qWait(200);
        }
        Stop();
        return false;
    }

    // Runs SQL on a database as the administrator; true when psql succeeded. `value`: what
    // it printed, unaligned, without headers.
    bool Sql(const QString &database, const QString &sql, QString *value = nullptr)
    {
        QProcess psql;
        psql.start(FBin + "psql", {"-h", "127.0.0.1", "-p", QString::number(FPort), "-U",
                                   "quorvane", "-d", database, "-v", "ON_ERROR_STOP=1", "-Atc",
                                   sql});
        const bool ran = psql.waitForFinished(30000) && psql.exitCode() == 0;
        if (value)
            *value = QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
        return ran;
    }

    // A psql session of the administrator's on a database, left open to hold what it took.
    void StartSession(QProcess &psql, const QString &database)
    {
        psql.start(FBin + "psql", {"-h", "127.0.0.1", "-p", QString::number(FPort), "-U",
                                   "quorvane", "-d", database, "-q"});
        psql.waitForStarted();
    }

    int Port() const { return FPort; }

    // Stops (SIGSTOP) or resumes (SIGCONT) the server and every backend: a server that stops
    // answering after its stations connected.
    void Signal(int signal)
    {
        if (!FServer)
            return;
        const pid_t server = pid_t(FServer->processId());
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(server));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().split(' '))
                if (child.trimmed().toInt() > 0)
                    ::kill(pid_t(child.trimmed().toInt()), signal);
        }
        ::kill(server, signal);
    }

    // A new, empty database; its address for quorvane-cli.
    QString CreateDatabase()
    {
        const QString name = QStringLiteral("journal%1").arg(++FDatabases);
        QProcess psql;
        psql.start(FBin + "psql", {"-h", "127.0.0.1", "-p", QString::number(FPort), "-U",
                                   "quorvane", "-d", "postgres", "-c", "CREATE DATABASE " + name});
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
            return {};
        return QStringLiteral("postgresql://quorvane@127.0.0.1:%1/%2").arg(FPort).arg(name);
    }

private:
    QString DataFolder() const { return FFolder.filePath("data"); }

    void Prepare(QProcess &process, const QString &program, const QStringList &arguments)
    {
        QStringList command{program};
        command += arguments;
        if (::getuid() == 0)
            command = QStringList{"setpriv",        "--reuid=nobody",   "--regid=nogroup",
                                  "--clear-groups", "--pdeathsig=KILL", "--"} +
                      command;
        process.setWorkingDirectory(FFolder.path());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(command.takeFirst(), command);
    }

    QTemporaryDir FFolder;
    QString FBin;
    int FPort = 0;
    int FDatabases = 0;
    std::unique_ptr<QProcess> FServer;
};
