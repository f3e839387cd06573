#include "PortNames.h"

#include <QDir>

namespace quorvane {

QString PortDevicePath(int portNumber)
{
    const QString name = QStringLiteral("COM%1").arg(portNumber);
    const QString folder = qEnvironmentVariable("QUORVANE_PORT_DIR");
    if (!folder.isEmpty())
        return QDir(folder).absoluteFilePath(name); // a relative folder is the current one's
#ifdef Q_OS_WIN
    return name;
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

} // namespace quorvane
