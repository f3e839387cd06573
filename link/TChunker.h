#pragma once

#include <QByteArray>
#include <QList>

namespace quorvane {

// Cuts the bytes read from the line into chunks: a chunk ends after InputLen bytes, or
// early when the line has been quiet (the caller's timer says when, and calls Flush).
class TChunker
{
public:
    explicit TChunker(int inputLen) : FInputLen(inputLen) {}

    // Returns the chunks that reached InputLen; the rest waits for more bytes or a flush.
    QList<QByteArray> Append(const QByteArray &bytes);
    // The partial chunk, ended by a quiet line; empty when there is none.
    QByteArray Flush();
    bool HasPending() const { return !FPending.isEmpty(); }
    void Clear() { FPending.clear(); }

private:
    int FInputLen;
    QByteArray FPending;
};

} // namespace quorvane
