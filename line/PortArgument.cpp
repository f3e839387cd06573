#include "PortArgument.h"

#include "PortRegistry.h"
#include "SerialDevices.h"
#include "TKVComm.h"

#include <QDir>

namespace quorvane::line {

std::optional<TPortArgument> ParsePortArgument(const QString &text)
{
    if (const std::optional<int> number = ComNumber(text)) {
        if (*number > TKVComm::kLastPort)
            return std::nullopt;
        return TPortArgument{*number, {}, text};
    }
    // Without a '/' Qt would look the name up in /dev, which is not what a path means here.
    if (!text.contains(u'/') || text.contains(QChar(u'\0')))
        return std::nullopt;
    return TPortArgument{0, QDir::cleanPath(QDir::current().absoluteFilePath(text)), text};
}

QString PortTarget(const TPortArgument &port)
{
    TPortRegistry ports;
    const QString path = port.Number != 0 ? LocatePort(ports, port.Number).Path : port.DevicePath;
    const QString target = CanonicalDevicePath(path);
    if (path.isEmpty()) // nothing connected as COMn: the number itself tells it apart
        return port.Text.toUpper();
    return target.isEmpty() ? path : target;
}

QString PortName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

QString PortName(const TPortArgument &port)
{
    return port.Number != 0 ? PortName(port.Number) : port.DevicePath;
}

} // namespace quorvane::line
