/*
 * Runs a shift's provisioning on threads of its own and reports by signals. Open has a thread open
 * the journal and hand it to TakeJournal, which builds the run that the port threads then share;
 * until that run exists, AddPort and Stop do nothing. The port threads and the one watching for
 * other stations are counted in FThreadsRunning. Stop presses the shared stop button, and
 * FinishIfStopped takes everything down once that count is zero, leaving the object ready for
 * another Open.
 */
#include "StationRun.h"

#include "Journal.h"
#include "ModuleClient.h"
#include "NodeIds.h"
#include "PortArgument.h"
#include "PortRecord.h"
#include "Provisioner.h"

#include <QMetaObject>

#include <chrono>

namespace quorvane::station {

namespace {

constexpr int kLookForOtherStationsMs = 3000;

} // namespace

void TStopButton::Press()
{
    {
        // Set under the mutex, so that a sleeper that has just found the flag unset is already
        // waiting when the notify comes.
        const std::lock_guard lock(FMutex);
        FPressed = true;
    }
    FPressedNow.notify_all();
}

int TStopButton::Pending() const
{
    return FPressed ? 1 : 0;
}

// True when the whole time passed, false as soon as the button is pressed, or at once if it
// already was.
bool TStopButton::Sleep(int ms) const
{
    std::unique_lock lock(FMutex);
    return !FPressedNow.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return FPressed.load(); });
}

// Whoever sets `also` must call Wake afterwards, or the sleeper may notice it only when the time
// is up.
bool TStopButton::SleepUnless(int ms, const std::atomic<bool> &also) const
{
    std::unique_lock lock(FMutex);
    return !FPressedNow.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return FPressed.load() || also.load(); });
}

void TStopButton::Wake() const
{
    {
        const std::lock_guard lock(FMutex); // not between a sleeper's look and its wait
    }
    FPressedNow.notify_all();
}

TStationRun::TStationRun(const TPortWatcher *ports, QObject *parent)
    : QObject(parent), FPortWatcher(ports)
{
    // Needed for queued signals, which copy these types into an event to cross threads.
    qRegisterMetaType<line::TPortNews>();
    qRegisterMetaType<line::TJournalNews>();
}

TStationRun::~TStationRun()
{
    // Station events still waiting are written first; then the press ends the sleeps, and each
    // thread is waited for because its code uses this object.
    FNotes.waitForDone();
    FStop.Press();
    if (FOpening)
        FOpening->wait();
    if (FWatching)
        FWatching->wait();
    for (const auto &[name, port] : FPorts)
        port.Thread->wait();
}

qint64 TStationRun::Batch() const
{
    return FJournal ? FJournal->Batch() : -1;
}

void TStationRun::Open(const TStationSetup &setup)
{
    FSetup = setup;
    // A journal's server may take its time to answer: never on the window's thread.
    FOpening.reset(QThread::create([this, setup] {
        QString error;
        line::TJournalFault fault = line::TJournalFault::None;
        std::unique_ptr<line::TJournal> journal =
            line::TJournal::Open(setup.Journal, setup.Station, line::ProfileDigest(setup.Profile),
                                 setup.FirstNodeId, setup.NewBatch, error, fault);
        // Runs TakeJournal on this object's thread. The journal travels as a bare pointer, which
        // TakeJournal takes back into ownership.
        QMetaObject::invokeMethod(
            this, [this, opened = journal.release(), error] { TakeJournal(opened, error); });
    }));
    FOpening->start();
}

void TStationRun::TakeJournal(line::TJournal *journal, const QString &error)
{
    // The opening thread posts this call as its last act and may still be ending; a QThread must
    // not be destroyed while it runs.
    FOpening->wait();
    FOpening.reset();
    FJournal.reset(journal);
    if (!FJournal)
        return emit Refused(error);
    line::TLineEvents &events = *this;
    // A station's sockets see modules come and go all shift: a device that is no module, or
    // a port busy for a while, is tried again rather than left.
    FRun = std::make_unique<line::TProvisionRun>(
        FSetup.Profile, *FJournal, 0, events, FStop,
        line::TRunRules{.RewriteElsewhere = FSetup.RewriteElsewhere, .KeepTrying = true});
    FRun->SetPortWatcher(FPortWatcher);
    if (!FSetup.Operator.isEmpty())
        FRun->SetOperator(FSetup.Operator);
    emit Opened(FJournal->First());
    WatchOtherStations();
}

void TStationRun::RecordStationEvent(const QString &journal, const line::TStationEvent &event)
{
    FNotes.setMaxThreadCount(1); // in order
    FNotes.start([this, journal, event] {
        QString error;
        line::TJournalFault problem = line::TJournalFault::None;
        // Opened apart from FJournal, so an event can be recorded with no run open. Failing to
        // open and failing to record both end in the signal below.
        const std::unique_ptr<line::TJournal> opened =
            line::TJournal::OpenToImport(journal, error, problem);
        if (opened && opened->RecordStationEvent(event, error))
            return;
        emit StationEventNotRecorded(
            QStringLiteral("Not in the journal: %1 (%2)").arg(event.Event, error));
    });
}

void TStationRun::WatchOtherStations()
{
    FWatching.reset(QThread::create([this] {
        // Looks once straight away, then every three seconds until the stop button cuts the sleep
        // short.
        do {
            if (const std::optional<int> highest = FJournal->HighestClaimed(); highest)
                emit HighestClaimed(*highest); // queued to the window's thread
        } while (FStop.Sleep(kLookForOtherStationsMs));
    }));
    StartCounted(*FWatching);
}

void TStationRun::StartCounted(QThread &thread)
{
    // Connected before the start, so that no end is missed; with `this` as context the count goes
    // down on this object's thread.
    connect(&thread, &QThread::finished, this, [this] {
        --FThreadsRunning;
        FinishIfStopped();
    });
    ++FThreadsRunning;
    thread.start();
}

void TStationRun::AddPort(const QString &port, const QString &socket)
{
    if (!FRun || FStopping || !ComNumber(port))
        return;
    // Kept even when the port is still running: the running thread has its own copy of the old
    // name, and a restart reads this one.
    FSocketOf[port] = socket;
    TPort &running = FPorts[port];
    if (running.Thread && !running.Thread->isFinished()) {
        // Running: left as it is, unless it was switched off and is finishing its module.
        running.StartAgain = running.Stop->Pending() != 0;
        return;
    }
    StartPort(port, running);
}

void TStationRun::StartPort(const QString &port, TPort &running)
{
    // The old thread holds a bare pointer to the old Stop, so it must be over before that is
    // replaced.
    if (running.Thread)
        running.Thread->wait();
    running.Stop = std::make_unique<TPortStop>(FStop);
    running.StartAgain = false;
    // AddPort lets in only names that ComNumber can read, so there is a number here.
    const int number = *ComNumber(port);
    TPortStop *stop = running.Stop.get();
    const QString socket = FSocketOf[port];
    running.Thread.reset(QThread::create([this, port, number, stop, socket] {
        line::TModuleClient client(false, false); // made in the thread that uses it
        line::TProvisioner(client, *FRun, line::TPortArgument{number, {}, port, socket}, stop)
            .Run();
    }));
    connect(running.Thread.get(), &QThread::finished, this, [this, port] {
        // Once every slot of this thread's end has run: it is then let go.
        QMetaObject::invokeMethod(
            this,
            [this, port] {
                const auto again = FPorts.find(port);
                if (again != FPorts.end() && again->second.StartAgain && !FStopping && FRun)
                    StartPort(port, again->second);
            },
            Qt::QueuedConnection);
    });
    StartCounted(*running.Thread);
}

void TStationRun::RemovePort(const QString &port)
{
    const auto running = FPorts.find(port);
    if (running == FPorts.end() || !running->second.Stop)
        return;
    // Cancels a restart asked for while the port was finishing: removed, added and removed again,
    // it stays off.
    running->second.StartAgain = false;
    running->second.Stop->Press();
}

void TStationRun::Stop()
{
    if (!FRun || FStopping)
        return;
    // Set before the press, so that a port finishing now isn't started again.
    FStopping = true;
    FStop.Press();
    FinishIfStopped(); // with nothing running, it ends now
}

void TStationRun::FinishIfStopped()
{
    if (!FStopping || FThreadsRunning > 0)
        return;
    // Order matters from here: the port threads use the run and the watcher reads the journal, so
    // threads end first, then the run, which refers to the journal, then the journal.
    for (const auto &[name, port] : FPorts)
        port.Thread->wait(); // each has said it finished
    FPorts.clear();
    if (FWatching)
        FWatching->wait(); // has said it finished
    FWatching.reset();
    FRun.reset();
    FJournal.reset();
    FStopping = false;
    // Released only now that no thread is left to see it, and before Finished, whose listeners
    // find the object ready to open again.
    FStop.Reset();
    emit Finished();
}

void TStationRun::PortChanged(const line::TPortNews &news)
{
    emit PortNews(news); // queued: from the port's thread to the window's
}

bool TStationRun::Reported(const QJsonObject &result, QString &)
{
    emit ModuleReported(result);
    return true;
}

void TStationRun::JournalChanged(const line::TJournalNews &news)
{
    emit JournalNews(news); // queued, as a port's news
}

void TStationRun::Said(const QString &message)
{
    emit Told(message);
}

} // namespace quorvane::station
