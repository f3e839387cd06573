#include "SerialDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <map>

namespace quorvane {

namespace {

constexpr int kBoardUarts = 32;

QString ReadAttribute(const QDir &folder, const QString &name)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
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

// n for every /dev/ttySn the system lists.
std::vector<int> ListedBoardUarts(const QList<QSerialPortInfo> &infos)
{
    std::vector<int> listed;
    for (const QSerialPortInfo &info : infos) {
        if (const int n = BoardUartIndex(CanonicalDevicePath(info.systemLocation())); n >= 0)
            listed.push_back(n);
    }
    return listed;
}

// Board UARTs the system does not list, because the user may not open them to ask what
// they are: the window says why they will not open instead of calling them empty.
void AddClosedBoardUarts(std::vector<TSerialDevice> &devices, const std::vector<int> &present)
{
    for (const int n : present) {
        const QString path = QStringLiteral("/dev/ttyS%1").arg(n);
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const auto &device) { return device.Path == path; });
        if (!listed)
            devices.push_back(BoardUart(path, {}));
    }
}

// Who else reports this adapter's serial number: clones of one model all say "0001". The
// other ports of one multi-port adapter are not clones: their index tells them apart.
bool SerialShared(const TUsbAdapter &adapter, const std::map<QString, TUsbAdapter> &adapters)
{
    if (adapter.Serial.isEmpty())
        return false;
    return std::count_if(adapters.begin(), adapters.end(), [&](const auto &other) {
               return other.second.VendorId == adapter.VendorId &&
                      other.second.ProductId == adapter.ProductId &&
                      other.second.Serial == adapter.Serial &&
                      other.second.Interface == adapter.Interface &&
                      other.second.Port == adapter.Port;
           }) > 1;
}

// The port's index that udev put at the end of a stable name, "…-if00-port2": for a kernel
// that does not say it in /sys.
QString PortInName(const TDeviceNames &names)
{
    static const QRegularExpression port(QStringLiteral("-port([0-9]{1,3})$"));
    for (const QString &name : names.ById + names.ByPath) {
        if (const QRegularExpressionMatch match = port.match(name); match.hasMatch())
            return QString::number(match.captured(1).toInt());
    }
    return {};
}

void AddStableNames(std::map<QString, TDeviceNames> &named, const QString &serialFolder)
{
    for (const char *kind : {"by-id", "by-path"}) {
        const QDir folder(QDir(serialFolder).filePath(QString::fromLatin1(kind)));
        for (const QFileInfo &link : folder.entryInfoList(
                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString target = CanonicalDevicePath(link.filePath());
            if (!link.isSymLink() || target.isEmpty())
                continue; // only udev's links to a device that is there
            TDeviceNames &names = named[target];
            names.Path = target;
            (qstrcmp(kind, "by-id") == 0 ? names.ById : names.ByPath).append(link.fileName());
        }
    }
}

} // namespace

QString CanonicalDevicePath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

std::optional<TUsbAdapter> UsbAdapterOf(const QString &sysRoot, const QString &node)
{
    const QDir root(sysRoot);
    QDir at(QFileInfo(root.filePath(QStringLiteral("class/tty/%1/device").arg(node)))
                .canonicalFilePath());
    const QString top = root.canonicalPath();
    if (top.isEmpty() || !at.exists() || at.path() == QStringLiteral("."))
        return std::nullopt;
    // usb-serial's port below the interface says its index there; a ttyACM is the interface.
    const QString port = ReadAttribute(at, QStringLiteral("port_number"));
    // Up from the tty: the USB interface that serves it, then the adapter that has it.
    QString interface;
    for (; at.absolutePath().startsWith(top + u'/');
         at.setPath(QFileInfo(at.absolutePath()).path())) {
        if (interface.isEmpty()) {
            interface = ReadAttribute(at, QStringLiteral("bInterfaceNumber"));
            continue;
        }
        const QString vendor = ReadAttribute(at, QStringLiteral("idVendor"));
        if (vendor.isEmpty())
            continue;
        return TUsbAdapter{vendor,
                           ReadAttribute(at, QStringLiteral("idProduct")),
                           ReadAttribute(at, QStringLiteral("serial")),
                           interface,
                           QFileInfo(at.absolutePath()).fileName(),
                           port};
    }
    return std::nullopt;
}

QString EscapeIdentity(const QString &text)
{
    QString escaped;
    for (const char byte : text.toUtf8()) {
        const auto code = static_cast<unsigned char>(byte);
        if (code > ' ' && code < 0x7f && code != '\\')
            escaped += QChar::fromLatin1(byte);
        else
            escaped += QStringLiteral("\\x%1").arg(code, 2, 16, QChar(u'0'));
    }
    return escaped;
}

QString AdapterIdentity(const TUsbAdapter &adapter, bool serialShared)
{
    const QString model =
        QStringLiteral("usb:%1:%2:")
            .arg(EscapeIdentity(adapter.VendorId), EscapeIdentity(adapter.ProductId));
    QString served = EscapeIdentity(adapter.Interface);
    if (!adapter.Port.isEmpty() && adapter.Port != QStringLiteral("0"))
        served += QStringLiteral("-port") + EscapeIdentity(adapter.Port);
    if (!adapter.Serial.isEmpty() && !serialShared)
        return model + EscapeIdentity(adapter.Serial) + u':' + served;
    return model + u':' + served + u'@' + EscapeIdentity(adapter.Socket);
}

std::vector<int> BoardUartsPresent(const QString &sysRoot, const std::vector<int> &listed)
{
    std::vector<int> present;
    for (int n = 0; n < kBoardUarts; ++n) {
        const QDir tty(QDir(sysRoot).filePath(QStringLiteral("class/tty/ttyS%1").arg(n)));
        const QString type = ReadAttribute(tty, QStringLiteral("type"));
        const bool told = !type.isEmpty();
        if (told ? type != QStringLiteral("0")
                 : std::find(listed.begin(), listed.end(), n) != listed.end())
            present.push_back(n);
    }
    return present;
}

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
        return QStringLiteral("id:") + EscapeIdentity(names.ById.first());
    if (!names.ByPath.isEmpty())
        return QStringLiteral("path:") + EscapeIdentity(names.ByPath.first());
    if (!names.ById.isEmpty())
        return QStringLiteral("id:") + EscapeIdentity(names.ById.first());
    return QStringLiteral("dev:") + EscapeIdentity(QFileInfo(names.Path).fileName());
}

std::vector<TSerialDevice> FindSerialDevices(const QString &serialFolder, const QString &sysRoot)
{
    std::vector<TSerialDevice> devices;
    std::map<QString, TDeviceNames> named;
    std::map<QString, QSerialPortInfo> infos;
    AddStableNames(named, serialFolder);
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    const std::vector<int> boards = BoardUartsPresent(sysRoot, ListedBoardUarts(available));
    for (const QSerialPortInfo &info : available) {
        const QString path = CanonicalDevicePath(info.systemLocation());
        if (path.isEmpty())
            continue;
        if (const int n = BoardUartIndex(path); n >= 0) { // whatever names udev gave it
            if (std::find(boards.begin(), boards.end(), n) != boards.end()) {
                devices.push_back(BoardUart(path, info.description()));
                AddSystemDetails(devices.back(), info);
            }
            named.erase(path);
            continue;
        }
        TDeviceNames &names = named[path];
        names.Path = path;
        names.NoSerialNumber = info.hasVendorIdentifier() && info.serialNumber().isEmpty();
        infos.emplace(path, info);
    }
    AddClosedBoardUarts(devices, boards);
    // A board UART named under /dev/serial is a board UART all the same, or no port at all.
    std::erase_if(named, [](const auto &entry) { return BoardUartIndex(entry.first) >= 0; });
    std::map<QString, TUsbAdapter> adapters;
    for (const auto &[path, names] : named) {
        if (auto adapter = UsbAdapterOf(sysRoot, QFileInfo(path).fileName())) {
            if (adapter->Port.isEmpty())
                adapter->Port = PortInName(names);
            adapters.emplace(path, *adapter);
        }
    }
    for (const auto &[path, names] : named) {
        const auto adapter = adapters.find(path);
        // Pulled out while this look-up read: the kernel removes the node before the rest, so
        // a device /sys no longer shows is no device at all once its node is gone too, not
        // one to number by its name.
        if (adapter == adapters.end() && !QFileInfo::exists(path))
            continue;
        TSerialDevice device{path, StableIdentity(names), {}, 0};
        if (adapter != adapters.end()) {
            const bool shared = SerialShared(adapter->second, adapters);
            device.FormerIdentity = device.Identity; // what an older record knows it by
            device.Identity = AdapterIdentity(adapter->second, shared);
            device.Socket = EscapeIdentity(adapter->second.Socket);
            device.SocketIdentity = AdapterIdentity(adapter->second, true);
            if (!adapter->second.Serial.isEmpty())
                device.SerialIdentity = AdapterIdentity(adapter->second, false);
        }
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
