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
        const std::lock_guard lock(FMutex);
        FPressed = true;
    }
    FPressedNow.notify_all();
}

int TStopButton::Pending() const
{
    return FPressed ? 1 : 0;
}

bool TStopButton::Sleep(int ms) const
{
    std::unique_lock lock(FMutex);
    return !FPressedNow.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return FPressed.load(); });
}

TStationRun::TStationRun(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<line::TPortNews>();
}

TStationRun::~TStationRun()
{
    FStop.Press();
    if (FOpening)
        FOpening->wait();
    if (FWatching)
        FWatching->wait();
    for (const auto &[name, port] : FPorts)
        port->wait();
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
        QMetaObject::invokeMethod(
            this, [this, opened = journal.release(), error] { TakeJournal(opened, error); });
    }));
    FOpening->start();
}

void TStationRun::TakeJournal(line::TJournal *journal, const QString &error)
{
    FOpening->wait();
    FOpening.reset();
    FJournal.reset(journal);
    if (!FJournal)
        return emit Refused(error);
    line::TLineEvents &events = *this;
    FRun = std::make_unique<line::TProvisionRun>(FSetup.Profile, *FJournal, 0, events, FStop);
    emit Opened(FJournal->First());
    WatchOtherStations();
}

void TStationRun::WatchOtherStations()
{
    FWatching.reset(QThread::create([this] {
        do {
            if (const std::optional<int> highest = FJournal->HighestClaimed(); highest)
                emit HighestClaimed(*highest); // queued to the window's thread
        } while (FStop.Sleep(kLookForOtherStationsMs));
    }));
    StartCounted(*FWatching);
}

void TStationRun::StartCounted(QThread &thread)
{
    connect(&thread, &QThread::finished, this, [this] {
        --FThreadsRunning;
        FinishIfStopped();
    });
    ++FThreadsRunning;
    thread.start();
}

void TStationRun::AddPort(const QString &port)
{
    const std::optional<int> number = ComNumber(port);
    if (!FRun || FStopping || !number)
        return;
    std::unique_ptr<QThread> &thread = FPorts[port];
    if (thread && !thread->isFinished())
        return; // running: a port that ended by itself (no module there) starts again
    if (thread)
        thread->wait();
    thread.reset(QThread::create([this, port, number] {
        line::TModuleClient client(false, false); // made in the thread that uses it
        line::TProvisioner(client, *FRun, line::TPortArgument{*number, {}, port}).Run();
    }));
    StartCounted(*thread);
}

void TStationRun::Stop()
{
    if (!FRun || FStopping)
        return;
    FStopping = true;
    FStop.Press();
    FinishIfStopped(); // with nothing running, it ends now
}

void TStationRun::FinishIfStopped()
{
    if (!FStopping || FThreadsRunning > 0)
        return;
    for (const auto &[name, port] : FPorts)
        port->wait(); // each has said it finished
    FPorts.clear();
    if (FWatching)
        FWatching->wait(); // has said it finished
    FWatching.reset();
    FRun.reset();
    FJournal.reset();
    FStopping = false;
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

void TStationRun::Said(const QString &message)
{
    emit Told(message);
}

} // namespace quorvane::station
