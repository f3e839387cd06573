#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <unistd.h>

// A PC as the kernel and udev present it, from their documented layouts, under one folder:
// - sys: class/tty and the device tree — each USB adapter's idVendor, idProduct, serial,
//   its interfaces' bInterfaceNumber and drivers, each tty's dev and uevent; the board
//   UARTs as the 8250 driver makes them (a pnp port, and platform nodes of type 0);
// - run/udev/data: udev's database entry for each tty (ID_VENDOR_ID, ID_SERIAL_SHORT…);
// - dev: each node, and udev's serial/by-id and by-path links to it.
// with-machine.sh runs a program in a mount namespace where these are the machine's own,
// each node bound to what it stands for (a simulated module's pseudo-terminal, or
// /dev/null): QSerialPortInfo, udev's library and the numbering see what they see on a PC.
//
// Each adapter is "NODE VID:PID SERIAL INTERFACE SOCKET [TARGET]": "-" for no serial,
// "\x20" for a space in it; a ttyACM node is its interface's own, a ttyUSB node a port
// below it, "00-port2" the third port of a multi-port adapter's interface 00 (its
// port_number, and udev's "-port2"); TARGET what the node reaches in the namespace.
class TMachine
{
public:
    // Readable by every user, as a PC's /sys and /dev are.
    TMachine()
    {
        QFile::setPermissions(FRoot.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther);
    }

    QString Root() const { return FRoot.path(); }
    QString Sys() const { return FRoot.filePath("sys"); }
    QString SerialFolder() const { return FRoot.filePath("dev/serial"); }
    QString Node(const QString &name) const { return FRoot.filePath("dev/" + name); }
    // Whether a usb-serial port says its index in /sys, as kernels since 3.x do.
    bool PortNumbers = true;

    // Exactly these adapters are plugged in now (board UARTs stay).
    bool Plug(const QStringList &adapters)
    {
        QDir(Sys() + "/devices/pci0000:00").removeRecursively();
        QDir(FRoot.filePath("dev/serial")).removeRecursively();
        QDir root(FRoot.path());
        for (const QFileInfo &tty : QDir(Sys() + "/class/tty").entryInfoList(QDir::System)) {
            if (!tty.fileName().startsWith("ttyS"))
                QFile::remove(tty.filePath());
        }
        for (const QFileInfo &node : QDir(FRoot.filePath("dev")).entryInfoList(QDir::Files)) {
            if (!node.fileName().startsWith("ttyS"))
                QFile::remove(node.filePath());
        }
        FNodes.clear();
        for (const QString &tty : FUdev.keys()) {
            if (!tty.startsWith("ttyS"))
                FUdev.remove(tty);
        }
        for (const char *folder : {"sys/class/tty", "sys/bus", "dev/serial/by-id",
                                   "dev/serial/by-path", "run/udev/data"})
            root.mkpath(folder);
        for (const QString &adapter : adapters) {
            if (!PlugOne(adapter.split(u' ')))
                return false;
        }
        return WriteNodes();
    }

    // One more plugged in beside those there.
    bool Add(const QString &adapter) { return PlugOne(adapter.split(u' ')) && WriteNodes(); }

    // One pulled out, the others left: its node, udev's names for it and its class entry go,
    // the node first, as the kernel removes it.
    bool Pull(const QString &node)
    {
        const QString path = QFileInfo(Node(node)).canonicalFilePath();
        bool done = QFile::remove(Node(node));
        for (const char *kind : {"/by-id", "/by-path"}) {
            for (const QFileInfo &link : QDir(SerialFolder() + kind).entryInfoList(QDir::System)) {
                if (link.isSymLink() && QFileInfo(link.symLinkTarget()).fileName() == node)
                    done = QFile::remove(link.filePath()) && done;
            }
        }
        FUdev.remove(node);
        FNodes.remove(node);
        return !path.isEmpty() && done && QFile::remove(Sys() + "/class/tty/" + node) &&
               WriteNodes();
    }

    // A device udev names in by-id whose node /sys does not reach (a sandbox that hides it):
    // its name is all that is known of it.
    bool NameOnly(const QString &node, const QString &byId)
    {
        QDir(FRoot.path()).mkpath("dev/serial/by-id");
        FNodes[node] = QStringLiteral("/dev/null");
        QFile::remove(SerialFolder() + "/by-id/" + byId);
        return Write(Node(node), {}) && Link(Node(node), SerialFolder() + "/by-id/" + byId) &&
               WriteNodes();
    }

    // ttyS0..ttyS31 as the 8250 driver makes them: a node each, of type 0 (no UART behind
    // it) but those given, which are ports the firmware reported (pnp). The nodes are the
    // system's own: only root may open them, as for a user outside dialout.
    bool BoardUarts(const QList<int> &real)
    {
        QDir(FRoot.path()).mkpath("sys/class/tty");
        QDir(FRoot.path()).mkpath("dev");
        for (int n = 0; n < 32; ++n) {
            const QString node = QStringLiteral("ttyS%1").arg(n);
            const QString parent = real.contains(n)
                                       ? QStringLiteral("sys/devices/pnp0/00:0%1").arg(n + 4)
                                       : QStringLiteral("sys/devices/platform/serial8250");
            const QString driver = real.contains(n) ? "pnp/drivers/serial"
                                                    : "platform/drivers/"
                                                      "serial8250";
            if (!Device(parent, driver, {}) ||
                !Tty(parent, node, 4, 64 + n, real.contains(n) ? "4" : "0") ||
                !Write(Node(node), {}) || !QFile(Node(node)).setPermissions(QFile::ReadOwner))
                return false;
            FUdev[node] = {};
        }
        return true;
    }

private:
    struct TModel {
        QString Ids, Vendor, Product, Driver;
    };

    static TModel ModelOf(const QString &ids)
    {
        static const QList<TModel> known{
            {"0403:6001", "FTDI", "FT232R_USB_UART", "ftdi_sio"},
            {"0403:6010", "FTDI", "Dual_RS232-HS", "ftdi_sio"},
            {"1a86:7523", "1a86", "USB_Serial", "ch341"},
            {"10c4:ea60", "Silicon_Labs", "CP2102_USB_to_UART_Bridge_Controller", "cp210x"},
            {"067b:2303", "Prolific_Technology_Inc.", "USB-Serial_Controller", "pl2303"},
            {"2341:0043", "Arduino__www.arduino.cc_", "0043", "cdc_acm"},
            {"9710:7840", "MosChip", "MCS7840", "mos7840"},
            {"110a:1410", "Moxa", "UPort_1410", "mxuport"}};
        for (const TModel &model : known) {
            if (model.Ids == ids)
                return model;
        }
        return {ids, "Vendor_" + ids.left(4), "Product_" + ids.mid(5), "usbserial_generic"};
    }

    static bool Write(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8() + '\n') > 0;
    }

    // A device folder with its uevent, and, where given, its driver and subsystem links.
    bool Device(const QString &folder, const QString &driver, const QString &uevent)
    {
        const QString at = FRoot.filePath(folder);
        const QString bus = driver.section(u'/', 0, 0);
        QDir(FRoot.path()).mkpath(folder);
        QDir(Sys()).mkpath("bus/" + driver);
        QFile::remove(at + "/driver");
        QFile::remove(at + "/subsystem");
        return Write(at + "/uevent",
                     uevent + (driver.isEmpty() ? "" : "DRIVER=" + driver.section(u'/', -1))) &&
               (driver.isEmpty() || (Link(Sys() + "/bus/" + driver, at + "/driver") &&
                                     Link(Sys() + "/bus/" + bus, at + "/subsystem")));
    }

    // The tty below `parent`: its class entry, numbers and type.
    bool Tty(const QString &parent, const QString &node, int major, int minor,
             const QString &type = {})
    {
        const QString at = FRoot.filePath(parent + "/tty/" + node);
        QDir(FRoot.path()).mkpath(parent + "/tty/" + node);
        const QString numbers = QStringLiteral("%1:%2").arg(major).arg(minor);
        FNumbers[node] = numbers;
        QFile::remove(at + "/subsystem");
        QFile::remove(at + "/device");
        QFile::remove(Sys() + "/class/tty/" + node);
        return Write(at + "/dev", numbers) &&
               Write(at + "/uevent", QStringLiteral("MAJOR=%1\nMINOR=%2\nDEVNAME=%3")
                                         .arg(major)
                                         .arg(minor)
                                         .arg(node)) &&
               (type.isEmpty() || Write(at + "/type", type)) &&
               Link(Sys() + "/class/tty", at + "/subsystem") &&
               Link(FRoot.filePath(parent), at + "/device") &&
               Link(at, Sys() + "/class/tty/" + node);
    }

    // A link as the kernel and udev make them: relative, so that it holds wherever the
    // tree is mounted.
    static bool Link(const QString &target, const QString &link)
    {
        return QFile::link(QFileInfo(link).dir().relativeFilePath(target), link);
    }

    bool PlugOne(const QStringList &words)
    {
        const QString node = words[0];
        const TModel model = ModelOf(words[1]);
        const QStringList ids = words[1].split(u':');
        const QString serial =
            words[2] == "-" ? QString() : QString(words[2]).replace("\\x20", " ");
        const QString interface = words[3].section("-port", 0, 0);
        const int index = words[3].section("-port", 1).toInt();
        const QString portSuffix = QStringLiteral("-port%1").arg(index);
        const QString socket = words[4];
        const bool acm = node.startsWith("ttyACM");
        const QString usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + socket;
        const QString served = usb + "/" + socket + ":1." + QString::number(interface.toInt());
        const QString port = acm ? served : served + "/" + node;
        const int minor = node.mid(6).toInt();
        bool done = Device(usb, "usb/drivers/usb", "DEVTYPE=usb_device\n") &&
                    Write(FRoot.filePath(usb + "/idVendor"), ids[0]) &&
                    Write(FRoot.filePath(usb + "/idProduct"), ids[1]) &&
                    (serial.isEmpty() || Write(FRoot.filePath(usb + "/serial"), serial)) &&
                    Device(served, "usb/drivers/" + model.Driver, "DEVTYPE=usb_interface\n") &&
                    Write(FRoot.filePath(served + "/bInterfaceNumber"), interface) &&
                    (acm || Device(port, "usb-serial/drivers/" + model.Driver, {})) &&
                    (acm || !PortNumbers ||
                     Write(FRoot.filePath(port + "/port_number"), QString::number(index))) &&
                    Tty(port, node, acm ? 166 : 188, minor);
        // udev's names: one by-id name for all adapters of a model and serial number (the
        // last plugged in has it), one by-path name per socket.
        const QString serialName = QString(serial).replace(u' ', u'_');
        const QString byId =
            QStringLiteral("usb-%1_%2%3-if%4%5")
                .arg(model.Vendor, model.Product, serial.isEmpty() ? QString() : "_" + serialName,
                     interface, acm ? QString() : portSuffix);
        const QString byPath = QStringLiteral("pci-0000:00:14.0-usb-0:%1:1.%2%3")
                                   .arg(socket.section(u'-', 1))
                                   .arg(interface.toInt())
                                   .arg(acm ? QString() : portSuffix);
        QFile::remove(SerialFolder() + "/by-id/" + byId);
        done = done && Write(Node(node), {}) &&
               Link(Node(node), SerialFolder() + "/by-id/" + byId) &&
               Link(Node(node), SerialFolder() + "/by-path/" + byPath);
        // What udev's rules put in its database for the tty, which QSerialPortInfo reads.
        QStringList properties{"ID_BUS=usb",
                               "ID_VENDOR=" + model.Vendor,
                               "ID_VENDOR_ID=" + ids[0],
                               "ID_MODEL=" + model.Product,
                               "ID_MODEL_ID=" + ids[1],
                               "ID_USB_INTERFACE_NUM=" + interface,
                               "ID_USB_DRIVER=" + model.Driver};
        if (!serial.isEmpty())
            properties << "ID_SERIAL_SHORT=" + serialName;
        FUdev[node] = properties;
        FNodes[node] = words.size() > 5 ? words[5] : QStringLiteral("/dev/null");
        return done;
    }

    // udev's database, and which node reaches what for with-machine.sh.
    bool WriteNodes()
    {
        QDir(FRoot.filePath("run/udev/data")).removeRecursively();
        QDir(FRoot.path()).mkpath("run/udev/data");
        bool done = true;
        for (auto entry = FUdev.cbegin(); entry != FUdev.cend(); ++entry) {
            QStringList lines{"I:1"};
            for (const QString &property : entry.value())
                lines << "E:" + property;
            done = done && Write(FRoot.filePath("run/udev/data/c" + FNumbers.value(entry.key())),
                                 lines.join(u'\n'));
        }
        QStringList nodes;
        for (auto node = FNodes.cbegin(); node != FNodes.cend(); ++node)
            nodes << node.key() + ' ' + node.value();
        return done && Write(FRoot.filePath("nodes"), nodes.join(u'\n'));
    }

    QTemporaryDir FRoot;
    QMap<QString, QStringList> FUdev; // tty → its udev properties
    QMap<QString, QString> FNumbers;  // tty → "188:0"
    QMap<QString, QString> FNodes;    // tty → what its node reaches
};

// Whether this process may give a program a mount namespace of its own.
inline bool CanMakeMountNamespaces()
{
    return ::geteuid() == 0 && QProcess::execute("unshare", {"--mount", "true"}) == 0;
}

// "unshare … with-machine.sh ROOT": put before a command, it runs there on `machine`.
inline QStringList OnMachine(const QString &root)
{
    return {"unshare", "--mount", "--propagation", "private", QStringLiteral(QUORVANE_WITH_MACHINE),
            root};
}

// The look-ups a program makes, counted from outside it: every build lists udev's by-id
// folder, then its by-path folder, exactly once per enumeration of the serial devices, and
// nothing else opens them, so the opens of by-path that inotify sees are its look-ups (by-id's
// opens between them keep inotify from merging two into one).
class TLookUpCounter
{
public:
    explicit TLookUpCounter(const QString &serialFolder)
        : FNotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(FNotify, QFile::encodeName(serialFolder + "/by-id").constData(),
                            IN_OPEN | IN_ONLYDIR);
        FCounted =
            ::inotify_add_watch(FNotify, QFile::encodeName(serialFolder + "/by-path").constData(),
                                IN_OPEN | IN_ONLYDIR);
    }
    ~TLookUpCounter() { ::close(FNotify); }
    TLookUpCounter(const TLookUpCounter &) = delete;
    TLookUpCounter &operator=(const TLookUpCounter &) = delete;

    // The look-ups so far.
    int Take()
    {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t length; (length = ::read(FNotify, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                FCount += event->wd == FCounted && (event->mask & IN_OPEN) != 0 && event->len == 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return FCount;
    }

private:
    int FNotify;
    int FCounted;
    int FCount = 0;
};
