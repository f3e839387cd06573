#pragma once

#include "ChunkQueue.h"
#include "LineClock.h"
#include "OpenFailure.h"
#include "TChunker.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <memory>

class QTimer;

namespace quorvane {

struct TLineSettings {
    qint32 BaudRate = 9600;
    QSerialPort::DataBits ByteSize = QSerialPort::Data8;
    QSerialPort::StopBits StopBits = QSerialPort::OneStop;
    int InputLen = 1;
    int ReadIntervalTimeout = 100;
};

// The port's I/O, living in the serial component's own thread: it writes the requests it is
// handed and cuts what it reads into chunks (at most InputLen bytes, ended by a quiet line).
class TCommWorker : public QObject
{
    Q_OBJECT
public:
    explicit TCommWorker(std::shared_ptr<TChunkQueue> queue);
    ~TCommWorker() override;

    // All of these run in the worker's thread.
    TOpenFailure Open(const QString &devicePath, const TLineSettings &settings);
    void Close();
    void Write(const QByteArray &data);
    void DiscardInput();
    // Drops what the line has brought so far and writes the request, in one step: nothing
    // can arrive unseen between the two. A first chunk with bytes read sooner than a reply
    // could be on the line is dropped whole.
    void SendRequest(const QByteArray &request);
    // The system's words for the latest failed open.
    QString OpenErrorText() const { return FOpenErrorText; }

signals:
    // Chunks wait in the queue: the receiver takes them when its thread dispatches.
    void ChunksQueued();

private:
    void ReadAvailable();
    void EndChunkOnQuietLine();
    void HandleError(QSerialPort::SerialPortError error);
    void EndChunk(QByteArray chunk);
    void Deliver(QByteArray chunk);
    void ApplySettings(const TLineSettings &settings);

    std::shared_ptr<TChunkQueue> FQueue;
    QSerialPort *FPort = nullptr;
    QTimer *FQuietTimer = nullptr;
    TChunker FChunker{1};
    TLineClock FLineClock{9600, QSerialPort::Data8, QSerialPort::OneStop};
    bool FChunkIsStale = false;
    QString FOpenErrorText;
};

} // namespace quorvane
