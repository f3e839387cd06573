#include "PortWatcher.h"

#include "PortRegistry.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QTimer>

namespace quorvane {

namespace {
// udev makes a device's node and its links one after another: one look-up for them all.
constexpr int kSettleMs = 200;
} // namespace

// Lives on the watcher's thread: the registry, the folders watched, and the look-ups.
class TPortLookup : public QObject
{
    Q_OBJECT
public:
    TPortLookup(int count, TPortRegistry registry, QString serialFolder)
        : FCount(count), FRegistry(std::move(registry)), FSerialFolder(std::move(serialFolder))
    {}

    void Start()
    {
        FWatcher = new QFileSystemWatcher(this);
        FSettle = new QTimer(this);
        FSettle->setSingleShot(true);
        FSettle->setInterval(kSettleMs);
        connect(FSettle, &QTimer::timeout, this, &TPortLookup::Look);
        connect(FWatcher, &QFileSystemWatcher::directoryChanged, FSettle,
                qOverload<>(&QTimer::start));
        Look();
    }

    void Look()
    {
        Watch(); // folders made since (the first adapter makes /dev/serial)
        const std::vector<TPortReach> reaches = LocatePorts(FRegistry, FCount);
        emit Looked(reaches, FRegistry.Problems()); // the problems of this look-up too
    }

signals:
    void Looked(const std::vector<quorvane::TPortReach> &reaches, const QStringList &problems);

private:
    void Watch()
    {
        QStringList folders{QStringLiteral("/dev"), FSerialFolder,
                            QDir(FSerialFolder).filePath(QStringLiteral("by-id")),
                            QDir(FSerialFolder).filePath(QStringLiteral("by-path"))};
        if (const QString links = qEnvironmentVariable("QUORVANE_PORT_DIR"); !links.isEmpty())
            folders << links;
        for (const QString &folder : folders) {
            if (QDir(folder).exists() && !FWatcher->directories().contains(folder))
                FWatcher->addPath(folder);
        }
    }

    const int FCount;
    TPortRegistry FRegistry;
    const QString FSerialFolder;
    QFileSystemWatcher *FWatcher = nullptr;
    QTimer *FSettle = nullptr;
};

TPortWatcher::TPortWatcher(int count, QObject *parent)
    : TPortWatcher(count, TPortRegistry::DefaultRecordFile(), QStringLiteral("/dev/serial"),
                   QStringLiteral("/sys"), parent)
{}

TPortWatcher::TPortWatcher(int count, const QString &recordFile, const QString &serialFolder,
                           const QString &sysRoot, QObject *parent)
    : QObject(parent), FLookup(new TPortLookup(
                           count, TPortRegistry(recordFile, serialFolder, sysRoot), serialFolder))
{
    qRegisterMetaType<std::vector<quorvane::TPortReach>>();
    FThread.setObjectName(QStringLiteral("COM numbers"));
    FLookup->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FLookup, &QObject::deleteLater);
    connect(FLookup, &TPortLookup::Looked, this, &TPortWatcher::Take, Qt::QueuedConnection);
    FThread.start();
    QMetaObject::invokeMethod(FLookup, &TPortLookup::Start, Qt::QueuedConnection);
}

// A look-up under way is finished first (a lock waited for ends within seconds).
TPortWatcher::~TPortWatcher()
{
    FThread.quit();
    FThread.wait();
}

void TPortWatcher::LookAgain()
{
    QMetaObject::invokeMethod(FLookup, &TPortLookup::Look, Qt::QueuedConnection);
}

bool TPortWatcher::Known() const
{
    const QMutexLocker lock(&FMutex);
    return !FReaches.empty();
}

TPortReach TPortWatcher::Reach(int number) const
{
    const QMutexLocker lock(&FMutex);
    if (number < 1 || number > int(FReaches.size()))
        return {number, {}, {}, {}, {}, false};
    return FReaches[std::size_t(number - 1)];
}

QStringList TPortWatcher::Problems() const
{
    const QMutexLocker lock(&FMutex);
    return FProblems;
}

void TPortWatcher::Take(const std::vector<TPortReach> &reaches, const QStringList &problems)
{
    {
        const QMutexLocker lock(&FMutex);
        FReaches = reaches;
        FProblems = problems;
    }
    emit Changed();
}

} // namespace quorvane

#include "PortWatcher.moc"
