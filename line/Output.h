#pragma once

#include <QString>

#include <mutex>

namespace quorvane::line {

// Standard output as a script reads it: every write is checked, because a record that
// never reached its file is a module nobody knows was configured.
class TOutput
{
public:
    // Call first thing: a closed descriptor 0, 1 or 2 is held on /dev/null, so that a port
    // opened later can never take its number and receive what was meant for the terminal.
    TOutput();

    // False when the text could not be written and flushed; Error() says why. Whole texts
    // from several threads never interleave.
    bool Print(const QString &text);
    QString Error()
    {
        const std::lock_guard lock(FMutex);
        return FError;
    }

private:
    bool FClosedAtStart = false;
    QString FError;
    std::mutex FMutex;
};

// Output that holds the key (standard output, or standard error with --verbose) goes into
// a file readable by its owner only; a terminal or a pipe is left as it is.
void MakeOwnerOnly(int descriptor);

// A message for the person or script watching, on standard error: "quorvane-cli: ...".
void Complain(const QString &message);

// Text from the user or a file as a message quotes it: in double quotes, control and format
// characters (a NUL, a terminal escape, a line break, a direction override) as \uXXXX, so
// that it cannot act on the terminal or fake a line.
QString Quoted(const QString &text);

} // namespace quorvane::line
