#pragma once

#include <QString>

namespace quorvane::cli {

// Every serial device the system has and every COMn link in QUORVANE_PORT_DIR, each with
// the COMn name that reaches it (or how to make one). With probe, each port that opens is
// sent one identify, all ports at once; a port held by another program is left alone.
// A text table, or a JSON array.
QString ListPorts(bool probe, bool json);

} // namespace quorvane::cli
