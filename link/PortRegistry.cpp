#include "PortRegistry.h"

#include "SerialDevices.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <algorithm>

namespace quorvane {

namespace {

constexpr int kLockWaitMs = 5000;
constexpr int kLockRetryMs = 10;
constexpr qint64 kLongestRecord = 1 << 20; // far more than 255 lines: anything longer is not ours

QString PortFolderLink(const QString &folder, int number)
{
    return QDir(folder).absoluteFilePath(QStringLiteral("COM%1").arg(number));
}

// Each holder keeps the lock for a few milliseconds, but QLockFile's own wait doubles its
// pauses up to seconds: with ten programs starting at once, one could look six times in five
// seconds, find it held each time and give up. A short, steady pause never falls so far behind.
bool TakeLock(QLockFile &lock)
{
    const QDeadlineTimer due(kLockWaitMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || due.hasExpired())
            return false;
        QThread::msleep(kLockRetryMs);
    }
    return true;
}

} // namespace

TPortRegistry::TPortRegistry() : TPortRegistry(DefaultRecordFile(), QStringLiteral("/dev/serial"))
{}

TPortRegistry::TPortRegistry(QString recordFile, QString serialFolder, QString sysRoot)
    : FRecordFile(std::move(recordFile)), FSerialFolder(std::move(serialFolder)),
      FSysRoot(std::move(sysRoot))
{}

QString TPortRegistry::DefaultRecordFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) { // a relative one is to be ignored, as the standard says
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return {}; // not "/": a record there would be every user's
        state = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    return QDir(state).filePath(QStringLiteral("quorvane/ports"));
}

void TPortRegistry::Refresh()
{
    FDevices = FindSerialDevices(FSerialFolder, FSysRoot);
    if (FRecordFile.isEmpty()) {
        Tell(QStringLiteral("no home folder to keep COM numbers in: they hold for this run only"));
        FRecord.NumberDevices(FDevices);
        return;
    }
    FRecord = ReadRecord(true);
    // The usual case, a device seen before where it was before today already, needs
    // neither lock nor write.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    TPortRecord numbered = FRecord;
    if (!numbered.NumberDevices(FDevices) && !numbered.MarkSeen(FDevices, now))
        return;
    QStringList givenUp;
    const bool kept = Update([&](TPortRecord &record) {
        const bool numberedNow = record.NumberDevices(FDevices);
        givenUp = record.GivenUp();
        return record.MarkSeen(FDevices, now) || numberedNow;
    });
    if (!kept) {
        FRecord = numbered; // not kept, but the numbers hold for this process
        givenUp = numbered.GivenUp();
    }
    for (const QString &change : givenUp)
        Tell(change);
    TellPastTheList();
}

// The window lists COM1 to COM30: a device numbered past them is reached from the command
// line only, and the user is told how to bring it in.
void TPortRegistry::TellPastTheList()
{
    for (const TPortEntry &entry : FRecord.Entries()) {
        if (entry.Number <= kLastListedPort)
            continue;
        const TPortReach reach = Reach(entry.Number);
        if (reach.Path.isEmpty())
            continue; // away: nothing to bring in now
        Tell(QStringLiteral("COM%1 (%2) is past COM%3, the last the window lists: "
                            "quorvane-cli ports --assign COMn %4 gives it a number it shows")
                 .arg(entry.Number)
                 .arg(DescribeDevice(reach.Description, reach.Path))
                 .arg(kLastListedPort)
                 .arg(reach.Path));
    }
}

QString TPortRegistry::Assign(int number, const QString &device, QString &displaced)
{
    Refresh();
    const TSerialDevice *found = FindDevice(device);
    if (!found)
        return QStringLiteral("%1 is not a serial device that is connected now").arg(device);
    const TSerialDevice chosen = *found;
    TPortRecord::TAssign outcome = TPortRecord::TAssign::Done;
    QString holder;
    const bool kept = Update([&](TPortRecord &record) {
        outcome = record.Assign(number, chosen, FDevices, holder);
        return outcome == TPortRecord::TAssign::Done;
    });
    switch (outcome) {
    case TPortRecord::TAssign::Done:
        displaced = holder;
        return kept ? QString()
                    : QStringLiteral("the record %1 could not be written").arg(FRecordFile);
    case TPortRecord::TAssign::HeldByPresent:
        return QStringLiteral("COM%1 is held by %2, which is connected: give it another number "
                              "first")
            .arg(number)
            .arg(holder);
    case TPortRecord::TAssign::HeldByBoardPort:
        return QStringLiteral("COM%1 is a board's own serial port, %2: no other device can "
                              "have it")
            .arg(number)
            .arg(holder);
    case TPortRecord::TAssign::BoardPort:
        return QStringLiteral("%1 is a board's own serial port: it is always COM%2")
            .arg(chosen.Path)
            .arg(chosen.BoardPort);
    case TPortRecord::TAssign::OutOfRange:
        break;
    }
    return QStringLiteral("give a number from COM1 to COM%1").arg(kLastNumberedPort);
}

bool TPortRegistry::Update(const std::function<bool(TPortRecord &)> &change)
{
    const QString folder = QFileInfo(FRecordFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        Tell(QStringLiteral("the folder %1 cannot be made: COM numbers given now are not kept")
                 .arg(folder));
        return false;
    }
    // A link is the user's own doing: never written through, nor replaced.
    if (QFileInfo(FRecordFile).isSymLink()) {
        Tell(QStringLiteral("%1 is a symbolic link: not written through it; COM numbers given "
                            "now are not kept")
                 .arg(FRecordFile));
        return false;
    }
    QLockFile lock(FRecordFile + QStringLiteral(".lock"));
    if (!TakeLock(lock)) {
        Tell(lock.error() == QLockFile::LockFailedError
                 ? QStringLiteral("%1 is locked by another program: COM numbers given now are "
                                  "not kept")
                       .arg(FRecordFile)
                 : QStringLiteral("%1 cannot be written in: COM numbers given now are not kept")
                       .arg(folder));
        return false;
    }
    RemoveLeftovers();
    // Read again under the lock: another process may have numbered a device meanwhile, and
    // what was read here is this process's view from now on, changed or not.
    TPortRecord record = ReadRecord(false);
    FRecord = record;
    if (!change(record))
        return true;
    if (!Save(record))
        return false;
    FRecord = record;
    return true;
}

TPortRecord TPortRegistry::ReadRecord(bool tell)
{
    QFile file(FRecordFile);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (tell)
            Tell(QStringLiteral("%1 cannot be read: every device is numbered afresh")
                     .arg(FRecordFile));
        return {};
    }
    const QByteArray contents = file.read(kLongestRecord + 1);
    QStringList unreadable;
    TPortRecord record = TPortRecord::Parse(QString::fromUtf8(contents), unreadable);
    if (!IsRecord(contents, record)) {
        // Not ours: never overwritten. Moved aside once the lock is held, told once.
        if (!tell)
            MoveAside();
        else
            Tell(QStringLiteral("%1 is not a record of COM numbers: every device is numbered "
                                "afresh, and it is moved aside when they are kept")
                     .arg(FRecordFile));
        return {};
    }
    if (tell && !unreadable.isEmpty()) {
        Tell(QStringLiteral("%1: %2 could not be read and %3 kept as comments; the devices "
                            "named there are numbered afresh")
                 .arg(FRecordFile,
                      unreadable.size() == 1 ? QStringLiteral("1 line")
                                             : QStringLiteral("%1 lines").arg(unreadable.size()),
                      unreadable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        // Written back at once with those lines as comments, so they are told only once.
        Update([](TPortRecord &) { return true; });
    }
    return record;
}

// Ours is text of a size a record can have, that begins as a record does or holds an entry.
bool TPortRegistry::IsRecord(const QByteArray &contents, const TPortRecord &parsed)
{
    if (contents.size() > kLongestRecord || contents.contains('\0'))
        return false;
    const QString text = QString::fromUtf8(contents);
    if (text.contains(QChar::ReplacementCharacter))
        return false;
    return text.trimmed().isEmpty() || text.startsWith(TPortRecord::HeaderStart()) ||
           !parsed.Entries().empty();
}

void TPortRegistry::MoveAside()
{
    const QString aside = FRecordFile + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(FRecordFile, aside))
        Tell(QStringLiteral("%1 was not a record of COM numbers: moved aside as %2")
                 .arg(FRecordFile, aside));
}

// A writer killed before it renamed its copy into place leaves it behind; under the lock no
// other writer is at work, so every such copy is a leftover.
void TPortRegistry::RemoveLeftovers()
{
    const QFileInfo record(FRecordFile);
    const QRegularExpression copy(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(record.fileName())));
    for (const QFileInfo &file : record.dir().entryInfoList(QDir::Files | QDir::Hidden)) {
        if (copy.match(file.fileName()).hasMatch() && !file.isSymLink())
            QFile::remove(file.filePath());
    }
}

bool TPortRegistry::Save(const TPortRecord &record)
{
    QSaveFile file(FRecordFile);
    if (file.open(QIODevice::WriteOnly) && file.write(record.Format().toUtf8()) >= 0 &&
        file.commit())
        return true;
    Tell(QStringLiteral("%1 cannot be written (%2): COM numbers given now are not kept")
             .arg(FRecordFile, file.errorString()));
    return false;
}

const TSerialDevice *TPortRegistry::FindDevice(const QString &device) const
{
    QString path = CanonicalDevicePath(device);
    if (const std::optional<int> number = ComNumber(device))
        path = Reach(*number).Path;
    // A stable name alone, as `ports` lists it: the link udev made under /dev/serial.
    for (const char *kind : {"by-id", "by-path"}) {
        if (path.isEmpty() && !device.contains(u'/'))
            path = CanonicalDevicePath(
                QDir(FSerialFolder).filePath(QString::fromLatin1(kind) + u'/' + device));
    }
    const auto found = std::find_if(FDevices.begin(), FDevices.end(), [&](const auto &candidate) {
        return candidate.Identity == device || (!path.isEmpty() && candidate.Path == path);
    });
    return found != FDevices.end() ? &*found : nullptr;
}

void TPortRegistry::Tell(const QString &problem)
{
    if (FTold.contains(problem))
        return;
    FTold.insert(problem);
    FProblems << problem;
    qWarning("%s", qPrintable(problem));
}

namespace {

TPortReach LinkedPort(const QString &folder, int number)
{
    const QFileInfo link(PortFolderLink(folder, number));
    TPortReach reach{number,
                     link.filePath(),
                     link.canonicalFilePath(),
                     {},
                     {},
                     link.exists() || link.isSymLink()};
    reach.Linked = true;
    return reach;
}

} // namespace

TPortReach LocatePort(TPortRegistry &ports, int number)
{
    const QString folder = qEnvironmentVariable("QUORVANE_PORT_DIR");
    if (!folder.isEmpty())
        return LinkedPort(folder, number);
#ifdef Q_OS_WIN
    return {number, QStringLiteral("COM%1").arg(number), {}, {}, {}, true};
#else
    ports.Refresh();
    return ports.Reach(number);
#endif
}

std::vector<TPortReach> LocatePorts(TPortRegistry &ports, int count)
{
    std::vector<TPortReach> reaches;
    const QString folder = qEnvironmentVariable("QUORVANE_PORT_DIR");
#ifdef Q_OS_WIN
    const bool registry = false;
#else
    const bool registry = folder.isEmpty();
#endif
    if (registry)
        ports.Refresh();
    for (int number = 1; number <= count; ++number)
        reaches.push_back(registry ? ports.Reach(number) : LocatePort(ports, number));
    return reaches;
}

QString DescribeHolderAway(const TPortReach &reach)
{
    return QStringLiteral("given to %1, last seen as %2")
        .arg(reach.Description.isEmpty() ? reach.Identity : reach.Description, reach.LastPath);
}

QString DescribeReach(const TPortReach &reach)
{
    const QString name = QStringLiteral("COM%1: ").arg(reach.Number);
    if (reach.Linked) // what the link reaches, not the link: its folder is the user's own
        return name + (reach.Description.isEmpty() ? QStringLiteral("nothing connected")
                                                   : reach.Description);
    if (!reach.Path.isEmpty())
        return name + DescribeDevice(reach.Description, reach.Path);
    if (reach.Held && !reach.Identity.isEmpty())
        return name + QStringLiteral("nothing connected (%1)").arg(DescribeHolderAway(reach));
    return name + QStringLiteral("nothing connected");
}

QString BriefReach(const TPortReach &reach)
{
    if (reach.Path.isEmpty() || (reach.Linked && reach.Description.isEmpty()))
        return QStringLiteral("nothing connected");
    // A link's description is its target's path, which says nothing to a listener.
    if (reach.Linked || reach.Description.isEmpty())
        return QStringLiteral("connected");
    return reach.Description;
}

} // namespace quorvane
