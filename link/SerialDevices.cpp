#include "SerialDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <map>

#include <unistd.h>

namespace quorvane {

namespace {

constexpr int kBoardUarts = 32;

QString Canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0" as words.
QString DescriptionFromId(const QString &name)
{
    static const QRegularExpression bus(QStringLiteral("^[a-z]+-"));
    static const QRegularExpression interface(QStringLiteral("-if[0-9]+(-port[0-9]+)?$"));
    QString words = name;
    words.remove(bus).remove(interface).replace(u'_', u' ');
    return words.simplified();
}

// n for /dev/ttySn, else -1.
int BoardUartIndex(const QString &path)
{
    static const QRegularExpression uart(QStringLiteral("^/dev/ttyS([0-9]{1,2})$"));
    const QRegularExpressionMatch match = uart.match(path);
    const int index = match.hasMatch() ? match.captured(1).toInt() : -1;
    return index < kBoardUarts ? index : -1;
}

TSerialDevice BoardUart(const QString &path, const QString &description)
{
    return {path,
            {},
            description.isEmpty() ? QStringLiteral("board serial port") : description,
            BoardUartIndex(path) + 1};
}

// What the system says of a device beside its name, for listings.
void AddSystemDetails(TSerialDevice &device, const QSerialPortInfo &info)
{
    device.Manufacturer = info.manufacturer();
    device.SerialNumber = info.serialNumber();
    device.VidPid = VidPid(info);
}

// The system lists a board UART only after asking it what it is, which needs the right to
// open it: one the user may not open is taken as real, so that the window can say why it
// will not open instead of calling it empty.
void AddClosedBoardUarts(std::vector<TSerialDevice> &devices)
{
    for (int n = 0; n < kBoardUarts; ++n) {
        const QString path = QStringLiteral("/dev/ttyS%1").arg(n);
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const auto &device) { return device.Path == path; });
        if (!listed && QFile::exists(path) &&
            ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES)
            devices.push_back(BoardUart(path, {}));
    }
}

void AddStableNames(std::map<QString, TDeviceNames> &named, const QString &serialFolder)
{
    for (const char *kind : {"by-id", "by-path"}) {
        const QDir folder(QDir(serialFolder).filePath(QString::fromLatin1(kind)));
        for (const QFileInfo &link : folder.entryInfoList(
                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString target = Canonical(link.filePath());
            if (!link.isSymLink() || target.isEmpty())
                continue; // only udev's links to a device that is there
            TDeviceNames &names = named[target];
            names.Path = target;
            (qstrcmp(kind, "by-id") == 0 ? names.ById : names.ByPath).append(link.fileName());
        }
    }
}

} // namespace

QString VidPid(const QSerialPortInfo &info)
{
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
        return {};
    return QStringLiteral("%1:%2")
        .arg(info.vendorIdentifier(), 4, 16, QChar(u'0'))
        .arg(info.productIdentifier(), 4, 16, QChar(u'0'));
}

QString StableIdentity(const TDeviceNames &names)
{
    if (!names.ById.isEmpty() && !names.NoSerialNumber)
        return QStringLiteral("id:") + names.ById.first();
    if (!names.ByPath.isEmpty())
        return QStringLiteral("path:") + names.ByPath.first();
    if (!names.ById.isEmpty())
        return QStringLiteral("id:") + names.ById.first();
    return QStringLiteral("dev:") + QFileInfo(names.Path).fileName();
}

std::vector<TSerialDevice> FindSerialDevices(const QString &serialFolder)
{
    std::vector<TSerialDevice> devices;
    std::map<QString, TDeviceNames> named;
    std::map<QString, QSerialPortInfo> infos;
    AddStableNames(named, serialFolder);
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString path = Canonical(info.systemLocation());
        if (path.isEmpty())
            continue;
        if (BoardUartIndex(path) >= 0) { // whatever names udev gave it
            devices.push_back(BoardUart(path, info.description()));
            AddSystemDetails(devices.back(), info);
            named.erase(path);
            continue;
        }
        TDeviceNames &names = named[path];
        names.Path = path;
        names.NoSerialNumber = info.hasVendorIdentifier() && info.serialNumber().isEmpty();
        infos.emplace(path, info);
    }
    AddClosedBoardUarts(devices);
    for (const auto &[path, names] : named) {
        TSerialDevice device{path, StableIdentity(names), {}, 0};
        if (const auto info = infos.find(path); info != infos.end()) {
            device.Description = info->second.description();
            AddSystemDetails(device, info->second);
        }
        if (device.Description.isEmpty() && !names.ById.isEmpty())
            device.Description = DescriptionFromId(names.ById.first());
        devices.push_back(device);
    }
    // ttyUSB2 before ttyUSB10: a shorter name first, then by name.
    std::sort(devices.begin(), devices.end(), [](const auto &a, const auto &b) {
        return std::pair(a.Path.size(), a.Path) < std::pair(b.Path.size(), b.Path);
    });
    return devices;
}

} // namespace quorvane
