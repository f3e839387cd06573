#pragma once

#include "Profile.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace quorvane::line {

// What one write replaced: the block the module held before (where known), the block
// written, with when, where and on what.
struct THistoryEntry {
    QDateTime Time;
    QString Port;
    QString Model;
    QString Version;
    QString Action; // "write", "default" or "undo"
    std::optional<TProfile> Before;
    TProfile Written;

    bool operator==(const THistoryEntry &) const = default;
};

// The writes made to modules, from the window and the command line, kept for undo and for
// people: one line of JSON an entry, each with its own check, in
// $XDG_STATE_HOME/quorvane/history (owner-only: it holds keys). An entry is appended whole or
// not at all as far as any reader goes: a line cut by a kill fails its check and is passed
// over, and the next append starts on a line of its own. Past kMaxBytes the older half is
// dropped, the file replaced whole.
class THistory
{
public:
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    explicit THistory(QString path = DefaultPath());
    static QString DefaultPath();
    const QString &Path() const { return FPath; }

    // False, with `error`, where it could not be kept.
    bool Append(const THistoryEntry &entry, QString &error) const;
    // Oldest first; lines that fail their check are passed over.
    std::vector<THistoryEntry> Entries(QString &error) const;
    // The last write made on `port`, if any.
    std::optional<THistoryEntry> LastOn(const QString &port, QString &error) const;

private:
    QString FPath;
};

// What the write changed ("Channel 20 → 21, Key changed"), the key named, never shown.
QString ChangesText(const THistoryEntry &entry);

// Why the last write on `port` cannot be undone now, or nothing where it can: there must be
// one, it must have kept what it replaced, and the module must still hold what it left
// (`held`: read just now).
QString WhyNotUndone(const QString &port, const std::optional<THistoryEntry> &last,
                     const std::optional<TProfile> &held);

// For `history --json` and the window: an entry as JSON, the keys shown only with showKey.
QJsonObject ToJson(const THistoryEntry &entry, bool showKey);

} // namespace quorvane::line
