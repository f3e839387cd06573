#pragma once

#include <QString>

#include <mutex>

namespace quorvane::cli {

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

    // Output that holds the key goes into a file readable by its owner only.
    void MakeOwnerOnly();

private:
    bool FClosedAtStart = false;
    QString FError;
    std::mutex FMutex;
};

// A message for the person or script watching, on standard error: "quorvane-cli: ...".
void Complain(const QString &message);

} // namespace quorvane::cli
