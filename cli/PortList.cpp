#include "PortList.h"

#include "Commands.h"
#include "ModuleClient.h"
#include "PortRegistry.h"
#include "SerialDevices.h"
#include "TKVComm.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace quorvane::cli {

using namespace quorvane::line;

namespace {

struct TPort {
    QString Device; // as found: a system device, or a COMn link
    QString Target; // what it reaches, resolved once: ports that reach one device share it
    QString Description;
    QString Manufacturer;
    QString SerialNumber;
    QString VidPid;
    QString StableName;    // udev's name for it, where it made one: what a COMn link should name
    QString Identity;      // how the record knows it again
    bool Connected = true; // false for a device the record keeps a number for while it is away
    QString Name;  // COMn that reaches it; empty when none does
    QString Free;  // where none does: a free COMn in the port folder to link it as
    QString Probe; // "module", "no answer", "busy", ... or why it did not open
    QString Model;
    QString Version;
};

struct TProbe {
    QString Outcome;
    QString Model;
    QString Version;
};

QString Canonical(const QString &path)
{
    const QString canonical = CanonicalDevicePath(path);
    return canonical.isEmpty() ? path : canonical;
}

// What a COMn entry of the port folder is, in words: normally a link to a device.
QString DescribeLink(const QFileInfo &link, const QString &target)
{
    if (link.isSymLink())
        return QFileInfo::exists(target)
                   ? QStringLiteral("link to %1").arg(target)
                   : QStringLiteral("link to %1, which does not exist").arg(link.symLinkTarget());
    if (link.isDir())
        return QStringLiteral("a folder, not a link to a device");
    if (link.isFile())
        return QStringLiteral("a file, not a link to a device");
    return {}; // a device itself
}

bool PortFolderSet()
{
    return !qEnvironmentVariable("QUORVANE_PORT_DIR").isEmpty();
}

QString PortFolderLink(int number)
{
    return QDir(qEnvironmentVariable("QUORVANE_PORT_DIR"))
        .absoluteFilePath(QStringLiteral("COM%1").arg(number));
}

// Every COMn entry in QUORVANE_PORT_DIR, several of them reaching one device included.
std::vector<TPort> FindLinks()
{
    std::vector<TPort> links;
    for (int n = 1; n <= TKVComm::kLastPort; ++n) {
        const QFileInfo link(PortFolderLink(n));
        if (!link.isSymLink() && !link.exists())
            continue;
        TPort port;
        port.Device = link.filePath();
        port.Target = Canonical(port.Device);
        port.Description = DescribeLink(link, port.Target);
        port.Name = QStringLiteral("COM%1").arg(n);
        links.push_back(port);
    }
    return links;
}

// udev's stable name of each USB adapter, by the device it reaches: read once a listing.
QHash<QString, QString> StableNames()
{
    QHash<QString, QString> names;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (const QString target = Canonical(link.filePath()); !names.contains(target))
            names.insert(target, link.filePath());
    }
    return names;
}

// The lowest COMn link that reaches the device.
QString LinkName(const std::vector<TPort> &links, const QString &target)
{
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const TPort &port) { return port.Target == target; });
    return link != links.end() ? link->Name : QString();
}

// What the system says of a device beyond its name, where it says anything.
void AddDetails(TPort &port, const QSerialPortInfo &info)
{
    if (port.Description.isEmpty())
        port.Description = info.description();
    port.Manufacturer = info.manufacturer();
    port.SerialNumber = info.serialNumber();
    port.VidPid = VidPid(info);
}

// The folder's links, then the system's devices that a link reaches or could.
std::vector<TPort> FindLinkedPorts()
{
    std::vector<TPort> ports = FindLinks();
    const std::vector<TPort> links = ports;
    const QHash<QString, QString> stableNames = StableNames();
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        TPort port;
        port.Device = info.systemLocation();
        port.Target = Canonical(port.Device);
        port.StableName = stableNames.value(port.Target, port.Device);
        AddDetails(port, info);
        port.Name = LinkName(links, port.Target);
        ports.push_back(port);
    }
    return ports;
}

// Every device there now with the number the record gives it, then the numbers the record
// keeps for devices that are away.
std::vector<TPort> FindNumberedPorts()
{
    TPortRegistry registry;
    registry.Refresh(); // the system's devices, read once
    std::vector<TPort> ports;
    for (const TSerialDevice &device : registry.Devices()) {
        TPort port;
        port.Device = port.Target = device.Path;
        port.Description = device.Description;
        port.Manufacturer = device.Manufacturer;
        port.SerialNumber = device.SerialNumber;
        port.VidPid = device.VidPid;
        port.Identity = device.Identity;
        const TPortEntry *entry = registry.Record().EntryOf(device, registry.Devices());
        const int number = device.BoardPort != 0 ? device.BoardPort : entry ? entry->Number : 0;
        if (number != 0)
            port.Name = QStringLiteral("COM%1").arg(number);
        ports.push_back(port);
    }
    for (const TPortEntry &entry : registry.Record().Entries()) {
        if (registry.Reach(entry.Number).Path.isEmpty()) {
            TPort away;
            away.Name = QStringLiteral("COM%1").arg(entry.Number);
            away.Device = entry.LastPath;
            away.Description = entry.Description;
            away.Identity = entry.Identity;
            away.Connected = false;
            ports.push_back(away);
        }
    }
    return ports;
}

std::vector<TPort> FindPorts()
{
    std::vector<TPort> ports = PortFolderSet() ? FindLinkedPorts() : FindNumberedPorts();
    // COM1, COM2, ... first, in order; then the ports no COMn reaches.
    std::stable_sort(ports.begin(), ports.end(), [](const TPort &a, const TPort &b) {
        const int first = a.Name.isEmpty() ? INT_MAX : a.Name.mid(3).toInt();
        const int second = b.Name.isEmpty() ? INT_MAX : b.Name.mid(3).toInt();
        return first < second;
    });
    return ports;
}

TProbe ProbeOne(const QString &device)
{
    TModuleClient client(false, false);
    if (client.Open(TPortArgument{0, device, device}) != TExit::Success)
        return {client.LastOpenFailure() == TOpenFailure::Busy ? QStringLiteral("busy")
                                                               : client.LastOpenFailureText(),
                {},
                {}};
    TIdentity identity;
    if (client.Identify(identity) == TExit::Success)
        return {QStringLiteral("module"), ShownText(identity.Model), ShownText(identity.Version)};
    return {client.AnsweredNotAsAModule() ? QStringLiteral("answers, but not as a module")
                                          : QStringLiteral("no answer"),
            {},
            {}};
}

// How many probes may run at once: each holds a few descriptors (the port, its lock, two
// threads' event dispatchers), and all of them must fit under the open-file limit.
std::size_t ProbesAtOnce()
{
    constexpr std::size_t kDescriptorsPerProbe = 8;
    constexpr std::size_t kSpare = 32;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t open = QDir(QStringLiteral("/proc/self/fd")).count();
    const std::size_t free =
        limit.rlim_cur > open + kSpare ? std::size_t(limit.rlim_cur) - open - kSpare : 0;
    return std::max<std::size_t>(1, free / kDescriptorsPerProbe);
}

// One identify, nothing else, once per device however many names reach it; probes run
// side by side, so that silent ports cost one wait per batch.
void ProbeAll(std::vector<TPort> &ports)
{
    std::vector<QString> targets;
    std::vector<QString> devices; // one per target, the first name that reaches it
    std::vector<std::size_t> deviceOf;
    for (const TPort &port : ports) {
        if (!port.Connected) {
            deviceOf.push_back(std::size_t(-1)); // where it was last seen may be another now
            continue;
        }
        const auto seen = std::find(targets.begin(), targets.end(), port.Target);
        deviceOf.push_back(std::size_t(seen - targets.begin()));
        if (seen == targets.end()) {
            targets.push_back(port.Target);
            devices.push_back(port.Device);
        }
    }
    std::vector<TProbe> probes(devices.size());
    const std::size_t batch = ProbesAtOnce();
    for (std::size_t first = 0; first < devices.size(); first += batch) {
        std::vector<std::unique_ptr<QThread>> running;
        for (std::size_t i = first; i < std::min(first + batch, devices.size()); ++i) {
            running.emplace_back(
                QThread::create([&probes, &devices, i] { probes[i] = ProbeOne(devices[i]); }));
            running.back()->start();
        }
        for (const auto &probe : running)
            probe->wait();
    }
    const TProbe away{QStringLiteral("not connected"), {}, {}};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const TProbe &probe = deviceOf[i] < probes.size() ? probes[deviceOf[i]] : away;
        ports[i].Probe = probe.Outcome;
        ports[i].Model = probe.Model;
        ports[i].Version = probe.Version;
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
        while (n <= TKVComm::kLastPort && taken(n))
            ++n;
        if (n <= TKVComm::kLastPort)
            port.Free = QStringLiteral("COM%1").arg(n++);
    }
}

QString Recipe(const TPort &port)
{
    if (!PortFolderSet())
        return QStringLiteral("no COM number is free: quorvane-cli ports --assign COMn %1 "
                              "takes one from a device that is away")
            .arg(port.Device);
    if (port.Free.isEmpty())
        return QStringLiteral("not reachable as COMn, and COM1 to COM%1 are all taken in %2")
            .arg(TKVComm::kLastPort)
            .arg(PortFolder(true));
    return QStringLiteral("not reachable as COMn: mkdir -p %1 && ln -s %2 %1/%3, then "
                          "QUORVANE_PORT_DIR=%1")
        .arg(PortFolder(true), port.StableName.isEmpty() ? port.Device : port.StableName,
             port.Free);
}

QJsonObject ToJson(const TPort &port, bool probe)
{
    QJsonObject json{{"device", port.Device},
                     {"name", port.Name.isEmpty() ? QJsonValue() : QJsonValue(port.Name)},
                     {"description", port.Description},
                     {"manufacturer", port.Manufacturer},
                     {"serialNumber", port.SerialNumber},
                     {"vidPid", port.VidPid}};
    if (!PortFolderSet()) {
        json.insert("identity", port.Identity.isEmpty() ? QJsonValue() : QJsonValue(port.Identity));
        json.insert("connected", port.Connected);
    }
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
    if (!port.Connected)
        line = port.Name.leftJustified(7) + QStringLiteral("not connected, last seen as ") +
               port.Device;
    if (!details.isEmpty())
        line += "  (" + details.join(", ") + ')';
    if (!port.Identity.isEmpty())
        line += "  " + port.Identity;
    if (probe && port.Connected)
        line += "  " + (port.Probe == "module" ? port.Model + ' ' + port.Version : port.Probe);
    if (port.Name.isEmpty())
        line += "\n       " + Recipe(port);
    return line + '\n';
}

} // namespace

QString ListPorts(bool probe, bool json)
{
    std::vector<TPort> ports = FindPorts();
    if (PortFolderSet())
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
