#include "OpenFailure.h"

namespace quorvane {

QString DescribeOpenFailure(TOpenFailure failure)
{
    switch (failure) {
    case TOpenFailure::None:
        return {};
    case TOpenFailure::NoSuchPort:
        return QStringLiteral("No such device.");
    case TOpenFailure::PermissionDenied:
#ifdef Q_OS_LINUX
        return QStringLiteral("Permission denied: join the dialout group and log in again.");
#else
        return QStringLiteral("Permission denied.");
#endif
    case TOpenFailure::Busy:
        return QStringLiteral("The port is held by another program.");
    case TOpenFailure::NotSerialPort:
        return QStringLiteral("The device is not a serial port.");
    case TOpenFailure::Other:
        return QStringLiteral("The port could not be opened.");
    }
    return {};
}

} // namespace quorvane
