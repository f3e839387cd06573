#include "OpenFailure.h"

namespace quorvane {

QString DescribeOpenFailure(TOpenFailure failure, const QString &detail)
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
    case TOpenFailure::IsFolder:
        return QStringLiteral("The path is a folder, not a serial port.");
    case TOpenFailure::LinkLoop:
        return QStringLiteral("The path is a loop of symbolic links.");
    case TOpenFailure::Other:
        return detail.isEmpty() ? QStringLiteral("The port could not be opened.")
                                : QStringLiteral("The port could not be opened: %1.").arg(detail);
    }
    return {};
}

} // namespace quorvane
