#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace quorvane::station {

// A line of news (the journal's state, the totals, the engine's messages): it wraps, and a
// word longer than the window (a path, a database's message) is cut at its edge rather than
// widening the window past the screen.
QLabel *MakeNewsLine(QWidget *parent, const char *name);
// The whole text goes to its tooltip and accessible name too, as plain text.
void ShowNewsLine(QLabel *line, const QString &text);

} // namespace quorvane::station
