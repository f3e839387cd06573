#pragma once

#include "Profile.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane::cli {

// Where provisioning gets each module's NODE ID. An ID is claimed before its module is
// written and never handed out again, verified or not: a gap is harmless, a duplicate
// is a network fault found only in the field. Safe to use from several threads.
class TNodeIds
{
public:
    static constexpr int kLastNodeId = 0xFFFF;

    virtual ~TNodeIds() = default;
    // The next free ID for the module in hand on `port`; nothing once FFFF was claimed.
    virtual std::optional<std::uint16_t> Claim(const QString &port) = 0;
    // The outcome of writing the module that holds `nodeId`.
    virtual bool Record(const QJsonObject &result) = 0;
    virtual QString Error() const = 0;
};

// Counting up in memory, for one run of one process.
class TCountedNodeIds : public TNodeIds
{
public:
    explicit TCountedNodeIds(std::uint16_t first) : FNext(first) {}
    std::optional<std::uint16_t> Claim(const QString &port) override;
    bool Record(const QJsonObject &) override { return true; }
    QString Error() const override { return {}; }

private:
    std::mutex FMutex;
    int FNext;
};

// The provisioning journal: JSON lines, one event each ("batch", "claim", "result"),
// appended under an exclusive flock and flushed to the disk before the next step, so that
// several adapters, several processes and a restart after a crash share one counter.
class TJournal : public TNodeIds
{
public:
    ~TJournal() override;

    // Opens or creates the journal for a profile (by its digest). The error names what
    // stops it: another profile without newBatch, a first ID already claimed, no first ID
    // for a new journal.
    static std::unique_ptr<TJournal> Open(const QString &path, const QByteArray &profileDigest,
                                          std::optional<std::uint16_t> firstNodeId, bool newBatch,
                                          QString &error);

    std::optional<std::uint16_t> Claim(const QString &port) override;
    bool Record(const QJsonObject &result) override;
    QString Error() const override { return FError; }
    // The lowest ID this process may claim.
    int First() const { return FFirst; }

private:
    struct TContent {
        std::optional<int> HighestClaimed;
        QByteArray LastDigest;
        int LastBatchFirst = -1;
    };

    TJournal(int file, QString path) : FFile(file), FPath(std::move(path)) {}
    TContent ReadLocked() const;
    bool AppendLocked(QJsonObject event);
    bool Lock() const;
    void Unlock() const;

    int FFile;
    QString FPath;
    int FFirst = 0;
    QString FError;
    // flock excludes other processes only: threads share this one open file.
    std::mutex FThreads;
};

// A NODE ID as people and the journal write it: four upper-case hex digits.
QString NodeIdText(int id);

// A profile's identity for the journal: SHA-256 of its parameters and LBT flag, the NODE
// ID left out (each module gets its own).
QByteArray ProfileDigest(const TProfile &profile);

} // namespace quorvane::cli
