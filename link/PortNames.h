#pragma once

#include <QString>

namespace quorvane {

// The device that serial port n opens. With QUORVANE_PORT_DIR set, "COMn" inside that
// folder (a link to any tty: a USB adapter, a pseudo-terminal); otherwise the platform's
// own numbering: COM1 is /dev/ttyS0 on Linux, COMn itself on Windows.
QString PortDevicePath(int portNumber);

} // namespace quorvane
