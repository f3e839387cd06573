#include "PortWatcher.h"

#include "PortRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <map>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace {

// udev makes a device's node and its links one after another: one look-up for all that
// follows the first sign within this while. Never put off by what comes after, so that a
// change is told within it and a look-up, however busy the folders are.
constexpr int kGatherMs = 100;

bool SameReach(const TPortReach &a, const TPortReach &b)
{
    return a.Path == b.Path && a.Identity == b.Identity && a.Held == b.Held &&
           a.Description == b.Description;
}

// The device node's name a reach stands for, as the system names it in /dev, or "COMn" for
// a port folder's link.
QString NodeName(const TPortReach &reach)
{
    if (reach.Linked)
        return QStringLiteral("COM%1").arg(reach.Number);
    return QFileInfo(reach.Path.isEmpty() ? reach.LastPath : reach.Path).fileName();
}

} // namespace

// Lives on the watcher's thread: the registry, the folders watched, and the look-ups.
class TPortLookup : public QObject
{
    Q_OBJECT
public:
    TPortLookup(TPortWatcher &watcher, int count, TPortRegistry registry, QString serialFolder)
        : FWatcher(watcher), FCount(count), FRegistry(std::move(registry)),
          FSerialFolder(std::move(serialFolder))
    {}

    ~TPortLookup() override
    {
#ifdef Q_OS_LINUX
        if (FNotify >= 0)
            ::close(FNotify);
#endif
    }

    void Start()
    {
        FGather = new QTimer(this);
        FGather->setSingleShot(true);
        FGather->setInterval(kGatherMs);
        connect(FGather, &QTimer::timeout, this, &TPortLookup::Look);
#ifdef Q_OS_LINUX
        FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FNotify >= 0) {
            auto *notifier = new QSocketNotifier(FNotify, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, &TPortLookup::TakeEvents);
        }
#endif
        Look();
    }

    void Look()
    {
        FGather->stop();
        Watch(); // folders made since (the first adapter makes /dev/serial)
        const qsizetype before = FOrder.size();
        const std::vector<TPortReach> reaches = LocatePorts(FRegistry, FCount);
        // What came meanwhile may be in this look-up already: its names order it too, and
        // the next look-up, which it calls for.
        TakeEvents();
        const QList<int> changed = ChangedPorts(reaches);
        FLast = reaches;
        FOrder = FOrder.mid(before);
        // The problems of this look-up too.
        FWatcher.Take(reaches, FRegistry.Problems(), !FGather->isActive());
        emit FWatcher.Changed(changed);
    }

private:
    // Every port whose device differs from the last look-up's: those the system named, in
    // its order, then the others by number.
    QList<int> ChangedPorts(const std::vector<TPortReach> &reaches) const
    {
        std::multimap<std::size_t, int> ordered;
        const bool first = FLast.size() != reaches.size();
        for (std::size_t i = 0; i < reaches.size(); ++i) {
            if (!first && SameReach(FLast[i], reaches[i]))
                continue;
            if (first && !reaches[i].Held && reaches[i].Path.isEmpty())
                continue; // nothing there, nothing to tell
            std::size_t at = std::size_t(FOrder.size());
            for (const QString &name :
                 {NodeName(reaches[i]), first ? QString() : NodeName(FLast[i])}) {
                if (const qsizetype named = FOrder.indexOf(name); !name.isEmpty() && named >= 0)
                    at = std::min(at, std::size_t(named));
            }
            ordered.emplace(at, reaches[i].Number);
        }
        QList<int> ports;
        for (const auto &[at, number] : ordered)
            ports << number;
        return ports;
    }

    // Reads what the system said of the folders watched: the names, in its order, and a
    // look-up once the first sign has had its while.
    void TakeEvents()
    {
#ifdef Q_OS_LINUX
        alignas(inotify_event) char buffer[8192];
        bool any = false;
        for (ssize_t length; (length = ::read(FNotify, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                const QString name =
                    event->len > 0 ? QString::fromLocal8Bit(event->name) : QString();
                if (!name.isEmpty() && !FOrder.contains(name))
                    FOrder << name;
                any = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (any && !FGather->isActive()) {
            FWatcher.Unsettle();
            FGather->start();
        }
#endif
    }

    void Watch()
    {
        // /dev, where the kernel makes the nodes, is the serial folder's parent.
        QStringList folders{QFileInfo(FSerialFolder).path(), FSerialFolder,
                            QDir(FSerialFolder).filePath(QStringLiteral("by-id")),
                            QDir(FSerialFolder).filePath(QStringLiteral("by-path"))};
        if (const QString links = qEnvironmentVariable("QUORVANE_PORT_DIR"); !links.isEmpty())
            folders << links;
#ifdef Q_OS_LINUX
        if (FNotify < 0)
            return;
        for (const QString &folder : folders) {
            // A folder removed and made again is watched again: its watch went with it.
            const QByteArray path = QFile::encodeName(folder);
            ::inotify_add_watch(FNotify, path.constData(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                    IN_ONLYDIR);
        }
#endif
    }

    TPortWatcher &FWatcher;
    const int FCount;
    TPortRegistry FRegistry;
    const QString FSerialFolder;
    int FNotify = -1;
    QTimer *FGather = nullptr;
    std::vector<TPortReach> FLast;
    QStringList FOrder; // names the system changed since the last look-up, first first
};

TPortWatcher::TPortWatcher(int count, QObject *parent)
    : TPortWatcher(count, TPortRegistry::DefaultRecordFile(), QStringLiteral("/dev/serial"),
                   QStringLiteral("/sys"), parent)
{}

TPortWatcher::TPortWatcher(int count, const QString &recordFile, const QString &serialFolder,
                           const QString &sysRoot, QObject *parent)
    : QObject(parent),
      FLookup(new TPortLookup(*this, count, TPortRegistry(recordFile, serialFolder, sysRoot),
                              serialFolder))
{
    qRegisterMetaType<QList<int>>();
    FThread.setObjectName(QStringLiteral("COM numbers"));
    FLookup->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FLookup, &QObject::deleteLater);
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

bool TPortWatcher::Settled() const
{
    const QMutexLocker lock(&FMutex);
    return !FReaches.empty() && FSettled;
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

void TPortWatcher::Take(const std::vector<TPortReach> &reaches, const QStringList &problems,
                        bool settled)
{
    const QMutexLocker lock(&FMutex);
    FReaches = reaches;
    FProblems = problems;
    FSettled = settled;
}

void TPortWatcher::Unsettle()
{
    const QMutexLocker lock(&FMutex);
    FSettled = false;
}

} // namespace quorvane

#include "PortWatcher.moc"
