#pragma once

#include "ChunkQueue.h"
#include "CommWorker.h"
#include "OpenFailure.h"
#include "PortRegistry.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QThread;

namespace quorvane {

class TComm;
class TPortWatcher;

// Raised when a port cannot be opened.
class ECommsError : public std::runtime_error
{
public:
    ECommsError(TOpenFailure cause, const QString &device);
    TOpenFailure Cause() const { return FCause; }

private:
    TOpenFailure FCause;
};

using TReceiveDataEvent =
    std::function<void(TComm *Sender, const std::uint8_t *Buffer, std::uint16_t BufferLength)>;

// The serial port component: opens a numbered port at fixed line settings, writes requests
// off the user-interface thread and hands each received chunk to the thread that created
// it, in order, only when that thread dispatches its events.
class TComm : public QObject
{
    Q_OBJECT
public:
    static constexpr int kInBufferSize = 2048;

    explicit TComm(QObject *parent = nullptr);
    ~TComm() override;

    void SetBaudRate(qint32 baudRate) { FSettings.BaudRate = baudRate; }
    void SetByteSize(QSerialPort::DataBits byteSize) { FSettings.ByteSize = byteSize; }
    void SetStopBits(QSerialPort::StopBits stopBits) { FSettings.StopBits = stopBits; }
    // Accepted only up to the input buffer's size.
    void SetInputLen(int inputLen);

    // Port 0 is ignored: the port selected before stays selected.
    void SetCommPort(std::uint8_t portNumber);
    // A device by its path instead of a port number, until a port number is selected.
    void SetDevicePath(const QString &devicePath) { FDevicePath = devicePath; }
    int CommPort() const { return FCommPort; }
    // Where given, a numbered port is found in the watcher's last answer instead of by a
    // look at every device: a port that waits for its device costs nothing while none comes.
    // It must outlive this component.
    void SetPortWatcher(const TPortWatcher *watcher) { FWatcher = watcher; }
    // While open, the path it was opened with; else the device the selected port reaches
    // now, empty when nothing is connected as it.
    QString DevicePath() const;
    // The device the last open tried, empty where the port reached none.
    QString AttemptedPath() const { return FAttemptedPath; }
    // Whether the path it was opened with reaches the same device still (a COMn link
    // re-pointed, a node gone with its adapter do not), without looking every device up.
    bool StillReachesOpenedDevice() const;
    // What the selected port reaches, or what it was given to.
    TPortReach LocateCommPort() const;

    // Opening raises ECommsError when the device cannot be opened. A device that opens but
    // is no serial port is closed again without an error: PortOpen() tells.
    void SetPortOpen(bool open);
    bool PortOpen() const { return FWorker != nullptr; }
    TOpenFailure LastOpenFailure() const { return FLastOpenFailure; }
    QString LastOpenFailureText() const
    {
        return DescribeOpenFailure(FLastOpenFailure, FLastOpenDetail);
    }

    // A copy goes to the I/O thread; returns at once. Nothing is sent with no port open.
    void Output(const QByteArray &data);

    // Drops everything received and not yet handed over, partial chunk included.
    void DiscardInput();
    // Drops what was received as DiscardInput does, then writes the request, in one step of
    // the I/O thread; returns once it is written. What then comes sooner than an answer
    // could is dropped as a late answer to an earlier request.
    void SendRequest(const QByteArray &request);

    // Sleeps up to ms, less when a chunk arrives after the count `seen` was taken.
    std::uint64_t InputArrivals() const { return FQueue->Arrivals(); }
    void WaitForInput(std::uint64_t seen, int ms) const;

    TReceiveDataEvent OnReceiveData;

private:
    void Open();
    [[noreturn]] void FailAsAbsent(const TPortReach &reach);
    void Close();
    // Waits, bounded, for the I/O thread that was asked to quit.
    void StopThread();
    void HandOverChunks();

    TLineSettings FSettings;
    int FCommPort = 1;
    QString FDevicePath;
    QString FOpenedPath;   // as opened: a COMn link, a node
    QString FOpenedDevice; // the device it reached then, links followed
    QString FAttemptedPath;
    const TPortWatcher *FWatcher = nullptr;
    // Reads the record and the devices at every look-up: an adapter may be plugged in or
    // moved between two opens. Mutable: looking up is no change of the component.
    mutable TPortRegistry FPorts;
    TOpenFailure FLastOpenFailure = TOpenFailure::None;
    QString FLastOpenDetail;
    std::shared_ptr<TChunkQueue> FQueue;
    std::unique_ptr<QThread> FThread;
    std::unique_ptr<TCommWorker> FWorker;
};

} // namespace quorvane
