#pragma once

#include "ParamBlock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvane::line {

// A module's whole configuration as the command line handles it: the parameter block and
// the LBT flag.
struct TProfile {
    TParamBlock Block{};
    std::uint8_t Lbt = 0;

    friend bool operator==(const TProfile &, const TProfile &) = default;
};

inline constexpr char kMaskedKey[] = "********";

// List fields carry the text the window shows; a value outside its list is {"raw": N}.
QJsonObject ToJson(const TProfile &profile, bool showKey);

struct TProfileResult {
    std::optional<TProfile> Profile;
    QString Error;          // names the field and what it allows
    bool KeyMasked = false; // saved without its key: the profile's key is no key (zeros)
};

// Whether a profile saved without its key is taken: only where the key is not written nor
// judged by (a comparison that says it did not compare the keys).
enum class TMaskedKey { Refused, Allowed };

// Every value is checked; nothing is guessed, defaulted or mapped.
TProfileResult FromJson(const QJsonObject &json, TMaskedKey masked = TMaskedKey::Refused);

// A profile is well under this; anything longer is refused unread.
inline constexpr qint64 kMaxProfileBytes = 64 * 1024;

// The text of a profile file: one JSON object with each key once, then FromJson.
TProfileResult ParseProfile(const QByteArray &text, TMaskedKey masked = TMaskedKey::Refused);
// What a profile may be read from. The command line reads pipes too (`write <(…)`); a
// window takes regular files only: a FIFO dropped on it, or chosen, would block the read until
// something writes to it, and hold the window or its closing for as long.
enum class TProfileSource { AnyFile, RegularFile };

// Reads at most kMaxProfileBytes (+1, to tell a longer file) from path; errors name it.
TProfileResult LoadProfile(const QString &path, TMaskedKey masked = TMaskedKey::Refused,
                           TProfileSource source = TProfileSource::AnyFile);

// Writes the profile as `read --json` prints it, whole or not at all; with the key, the file is
// its owner's alone before a byte of it is written. False, with `error`, where it could not.
bool SaveProfile(const QString &path, const TProfile &profile, bool showKey, QString &error);

// The profile's field names, in the order people read them.
QStringList ProfileFields();

// "Channel     20" lines, for people.
QString ToTable(const TProfile &profile, bool showKey);

} // namespace quorvane::line
