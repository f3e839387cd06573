#include "PortList.h"

#include "Commands.h"
#include "ModuleClient.h"
#include "PortNames.h"
#include "TKVComm.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <vector>

namespace quorvane::cli {

namespace {

struct TPort {
    QString Device; // as found: a system device, or a COMn link
    QString Description;
    QString Manufacturer;
    QString SerialNumber;
    QString VidPid;
    QString Name;  // COMn that reaches it; empty when none does
    QString Free;  // where none does: a free COMn in the port folder to link it as
    QString Probe; // "module", "no answer", "busy", or why it did not open
    QString Model;
    QString Version;
};

QString Canonical(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// COMn links in QUORVANE_PORT_DIR, by the device each reaches.
std::map<QString, QString> LinksByDevice()
{
    std::map<QString, QString> links;
    const QString folder = qEnvironmentVariable("QUORVANE_PORT_DIR");
    if (folder.isEmpty())
        return links;
    for (int n = TKVComm::kLastPort; n >= 1; --n) {
        const QString link = PortDevicePath(n);
        if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
            links[Canonical(link)] = QStringLiteral("COM%1").arg(n); // the lowest n wins
    }
    return links;
}

QString NameWithoutFolder(const QString &device)
{
    for (int n = 1; n <= TKVComm::kLastPort; ++n) {
        if (PortDevicePath(n) == device)
            return QStringLiteral("COM%1").arg(n);
    }
    return {};
}

// The stable name of a USB adapter, where udev made one.
QString StableName(const QString &device)
{
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files)) {
        if (Canonical(link.filePath()) == Canonical(device))
            return link.filePath();
    }
    return device;
}

std::vector<TPort> FindPorts()
{
    const std::map<QString, QString> links = LinksByDevice();
    std::vector<TPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        TPort port;
        port.Device = info.systemLocation();
        port.Description = info.description();
        port.Manufacturer = info.manufacturer();
        port.SerialNumber = info.serialNumber();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            port.VidPid = QStringLiteral("%1:%2")
                              .arg(info.vendorIdentifier(), 4, 16, QChar(u'0'))
                              .arg(info.productIdentifier(), 4, 16, QChar(u'0'));
        const auto link = links.find(Canonical(port.Device));
        port.Name = link != links.end() ? link->second : NameWithoutFolder(port.Device);
        ports.push_back(port);
    }
    for (const auto &[device, name] : links) {
        TPort port;
        port.Device = PortDevicePath(name.mid(3).toInt());
        port.Description = QStringLiteral("link to %1").arg(device);
        port.Name = name;
        ports.push_back(port);
    }
    // COM1, COM2, ... first, in order; then the ports no COMn reaches.
    std::stable_sort(ports.begin(), ports.end(), [](const TPort &a, const TPort &b) {
        const int first = a.Name.isEmpty() ? INT_MAX : a.Name.mid(3).toInt();
        const int second = b.Name.isEmpty() ? INT_MAX : b.Name.mid(3).toInt();
        return first < second;
    });
    return ports;
}

// One identify, nothing else; each port in a thread of its own, so that silent ports
// cost one wait in all.
void ProbeAll(std::vector<TPort> &ports)
{
    std::vector<std::unique_ptr<QThread>> probes;
    std::map<QString, TPort *> byDevice; // a device reached twice is probed once
    for (TPort &port : ports) {
        if (byDevice.emplace(Canonical(port.Device), &port).second) {
            probes.emplace_back(QThread::create([&port] {
                TKVComm link;
                if (!link.OpenDevice(port.Device)) {
                    port.Probe = link.LastOpenFailure() == TOpenFailure::Busy
                                     ? QStringLiteral("busy")
                                     : link.LastOpenFailureText();
                    return;
                }
                if (!link.SendCommand(CommandFrame(cmdIdentify))) {
                    port.Probe = QStringLiteral("no answer");
                    return;
                }
                const TIdentity identity = SplitIdentity(link.GetReplyText());
                port.Probe = QStringLiteral("module");
                port.Model = ShownText(identity.Model);
                port.Version = ShownText(identity.Version);
            }));
            probes.back()->start();
        }
    }
    for (const auto &probe : probes)
        probe->wait();
    for (TPort &port : ports) {
        const TPort *probed = byDevice.at(Canonical(port.Device));
        port.Probe = probed->Probe;
        port.Model = probed->Model;
        port.Version = probed->Version;
    }
}

// The folder of COMn links: QUORVANE_PORT_DIR, or ~/ports to suggest one.
QString PortFolder(bool shown)
{
    const QString folder = qEnvironmentVariable("QUORVANE_PORT_DIR");
    if (!folder.isEmpty())
        return folder;
    return shown ? QStringLiteral("~/ports") : QDir::home().filePath(QStringLiteral("ports"));
}

// A different free COMn for each port that none reaches, the lowest first.
void FindFreeNames(std::vector<TPort> &ports)
{
    const QDir folder(PortFolder(false));
    int n = 1;
    for (TPort &port : ports) {
        if (!port.Name.isEmpty())
            continue;
        const auto taken = [&folder](int number) {
            const QFileInfo link(folder.filePath(QStringLiteral("COM%1").arg(number)));
            return link.exists() || link.isSymLink();
        };
        while (n < TKVComm::kLastPort && taken(n))
            ++n;
        port.Free = QStringLiteral("COM%1").arg(n++);
    }
}

QString Recipe(const TPort &port)
{
    return QStringLiteral("not reachable as COMn: mkdir -p %1 && ln -s %2 %1/%3, then "
                          "QUORVANE_PORT_DIR=%1")
        .arg(PortFolder(true), StableName(port.Device), port.Free);
}

QJsonObject ToJson(const TPort &port, bool probe)
{
    QJsonObject json{{"device", port.Device},
                     {"name", port.Name.isEmpty() ? QJsonValue() : QJsonValue(port.Name)},
                     {"description", port.Description},
                     {"manufacturer", port.Manufacturer},
                     {"serialNumber", port.SerialNumber},
                     {"vidPid", port.VidPid}};
    if (probe) {
        json.insert("probe", port.Probe);
        if (port.Probe == "module") {
            json.insert("model", port.Model);
            json.insert("version", port.Version);
        }
    }
    return json;
}

QString ToLine(const TPort &port, bool probe)
{
    QStringList details;
    for (const QString &detail :
         {port.Description, port.Manufacturer, port.SerialNumber, port.VidPid})
        if (!detail.isEmpty())
            details << detail;
    QString line = port.Name.leftJustified(7) + port.Device;
    if (!details.isEmpty())
        line += "  (" + details.join(", ") + ')';
    if (probe)
        line += "  " + (port.Probe == "module" ? port.Model + ' ' + port.Version : port.Probe);
    if (port.Name.isEmpty())
        line += "\n       " + Recipe(port);
    return line + '\n';
}

} // namespace

QString ListPorts(bool probe, bool json)
{
    std::vector<TPort> ports = FindPorts();
    FindFreeNames(ports);
    if (probe)
        ProbeAll(ports);
    if (json) {
        QJsonArray array;
        for (const TPort &port : ports)
            array.append(ToJson(port, probe));
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    }
    QString text;
    for (const TPort &port : ports)
        text += ToLine(port, probe);
    return text.isEmpty() ? QStringLiteral("No serial ports.\n") : text;
}

} // namespace quorvane::cli
