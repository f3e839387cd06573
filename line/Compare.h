#pragma once

#include "Profile.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace quorvane::line {

// One side of a comparison: a module read, a profile file or the factory defaults.
struct TCompared {
    QString Name; // as people named it: "COM3", "board-433.json", "defaults", "here"
    TProfile Profile;
    bool KeyKnown = true; // false for a profile saved without its key
    bool Here = false;    // the window's own fields: said "here", not "on <name>"
};

struct TFieldComparison {
    QString Field;
    QString A; // each side's value as a profile file writes it; the key masked unless shown
    QString B;
    bool Differs = false;
};

// Field by field, in the profile's order; a key not known on either side is not compared.
std::vector<TFieldComparison> CompareFields(const TCompared &a, const TCompared &b,
                                            bool showKey);

// The fields `after` changes from `before`, as people read them (A before, B after); the key
// named, never shown.
std::vector<TFieldComparison> Changes(const TProfile &before, const TProfile &after);
// "Channel 20 → 21, Key changed", or "nothing changed".
QString ChangesText(const TProfile &before, const TProfile &after);

// Whether two modules set up so would share a radio network: the same band, channel, data
// rate, working mode and NET ID, encryption the same (on only where Encrypt is 1) and, when
// on, the same key; and different NODE IDs. The role, power, LBT and the module's own serial
// settings do not decide it.
struct TTalk {
    bool Talk = true;
    QStringList Reasons; // why not, each in words: "Channel 20 on COM1, 21 on COM2"
    QStringList Notes;   // what was not judged: a key not known
};
TTalk WillTheyTalk(const TCompared &a, const TCompared &b);

// For people: the table and the verdict.
QString CompareText(const TCompared &a, const TCompared &b, bool showKey);
// For scripts: {"a", "b", "fields": [{field, a, b, differs}], "talk", "reasons", "notes"}.
QJsonObject CompareJson(const TCompared &a, const TCompared &b, bool showKey);

} // namespace quorvane::line
