#pragma once

#include <QString>

#include <optional>

namespace quorvane::line {

// What --port names: a numbered port, reached as the window reaches it, or a device path.
struct TPortArgument {
    int Number = 0;     // 1..255 for COM<n>, else 0
    QString DevicePath; // absolute, for a path
    QString Text;       // as given, for messages and output lines
    QString Socket{};   // the bench's name for it ("B-2"), where it has one
};

// "COM1".."COM255" (any case) or a path with a '/' (relative to the current folder);
// nothing else, so that no typing slip reaches another port.
std::optional<TPortArgument> ParsePortArgument(const QString &text);

// The device a port argument reaches now, links followed; its path where it reaches none, or
// the COMn itself where nothing is connected as it.
QString PortTarget(const TPortArgument &port);

// The port as the history of writes names it, whoever gave it: "COM3" however COMn was typed
// (the window's list says "Com21"), a device path as it is.
QString PortName(const TPortArgument &port);
QString PortName(int number);

} // namespace quorvane::line
