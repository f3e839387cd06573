#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorvane {

// COM1 and COM2 are the board's own ports: adapters are numbered from COM3 up, as on Windows.
constexpr int kFirstAdapterPort = 3;
constexpr int kLastNumberedPort = 255;
// The window lists COM1 to COM30: a new adapter is numbered within them while it can be.
constexpr int kLastListedPort = 30;

// n for "COMn" (any case, n from 1 to 255); none for anything else.
std::optional<int> ComNumber(const QString &name);

// A serial device that is there now.
struct TSerialDevice {
    QString Path;     // its device node, links followed: /dev/ttyUSB0
    QString Identity; // how it is known again ("id:…", "path:…", "dev:…"); empty for a board UART
    QString Description; // what it is, for people; may be empty
    int BoardPort = 0;   // n+1 for the board UART /dev/ttySn, 0 for any other device
    // What the system says beside, where it says anything: for listings.
    QString Manufacturer{};
    QString SerialNumber{};
    QString VidPid{}; // "10c4:ea60"
    // A USB adapter's socket ("1-1.2"), and the other forms a record may know it by: its
    // stable link's (an older record), its serial number's (where it reports one) and its
    // socket's. A clone is known by its socket while its twin is there, by its serial number
    // when alone: its entry keeps the form it was numbered under, and is found by either.
    QString Socket{};
    QString FormerIdentity{};
    QString SerialIdentity{};
    QString SocketIdentity{};
    bool operator==(const TSerialDevice &) const = default;
};

// A number given to a device, kept while the device is away.
struct TPortEntry {
    int Number = 0;
    QString Identity;
    QString LastPath;    // where it was last seen, for people only: never opened
    QString Description; // what it was last seen as
    QString Socket{};    // the USB socket it was last seen in, where it has one
    QString LastSeen{};  // when the record was last kept while it was there (UTC, ISO 8601)
    bool operator==(const TPortEntry &) const = default;
};

// What COMn reaches now.
struct TPortReach {
    int Number = 0;
    QString Path;        // the device to open; empty when nothing is connected as COMn
    QString Description; // of the device present, or of the absent holder
    QString Identity;    // of the device present, or of the absent holder
    QString LastPath;    // of the absent holder
    bool Held = false;   // a device, present or away, holds the number
    bool Linked = false; // a COMn link in QUORVANE_PORT_DIR: Path the link, Description its target
};

// The machine's COM numbers: the record kept for them, and the rules that give and move them.
class TPortRecord
{
public:
    // Lines that cannot be read are kept as comments and listed in `unreadable`; the devices
    // they named are numbered afresh.
    static TPortRecord Parse(const QString &text, QStringList &unreadable);
    QString Format() const;
    // How every record this program writes begins.
    static QString HeaderStart();

    // Gives every present device that holds no number the lowest free one from COM3 up (what
    // a present board UART, or any entry, holds is not free); a device whose number a board
    // UART now holds is numbered afresh. Where the free one would be past COM30 while an
    // absent device holds one up to it, the device seen longest ago gives its number up.
    // Refreshes what the present ones were last seen as. True when anything changed.
    bool NumberDevices(const std::vector<TSerialDevice> &present);
    // Numbers given up or moved by NumberDevices, as "COM5 is given to …", for people.
    const QStringList &GivenUp() const { return FGivenUp; }
    // Stamps the present devices as seen `now` (ISO 8601) where their stamp is of an earlier
    // day: a record is written at most once a day for it. True when any stamp changed.
    bool MarkSeen(const std::vector<TSerialDevice> &present, const QString &now);

    enum class TAssign { Done, HeldByPresent, HeldByBoardPort, BoardPort, OutOfRange };
    // Pins the device with this identity to a number; an absent holder loses it. `holder`
    // names what holds the number: the present device that refused it, or the absent one
    // that lost it.
    TAssign Assign(int number, const TSerialDevice &device,
                   const std::vector<TSerialDevice> &present, QString &holder);

    TPortReach Reach(int number, const std::vector<TSerialDevice> &present) const;
    const TPortEntry *FindIdentity(const QString &identity) const;
    // The entry that holds a present device's number, under any form it is known by; none
    // for a device not numbered yet. Never the same entry for two devices.
    const TPortEntry *EntryOf(const TSerialDevice &device,
                              const std::vector<TSerialDevice> &present) const;
    const std::vector<TPortEntry> &Entries() const { return FEntries; }

private:
    // The present device an entry stands for, where one is there.
    const TSerialDevice *DeviceOf(const TPortEntry &entry,
                                  const std::vector<TSerialDevice> &present) const;
    // The kept entry's number, or, for one an older record put past the window's list, the
    // lowest free one (said in GivenUp).
    int NumberWithinReach(const TPortEntry &kept, const TSerialDevice &device,
                          const std::vector<TSerialDevice> &present);
    const TPortEntry *FindNumber(int number) const;
    int LowestFree(const std::vector<TSerialDevice> &present) const;
    // The number for a new device: the lowest free one, or one an absent device gives up.
    int NumberForNewDevice(const std::vector<TSerialDevice> &present, const TSerialDevice &device);
    void Sort();

    std::vector<TPortEntry> FEntries; // by number
    QStringList FKeptLines;           // comments standing for lines that could not be read
    QStringList FGivenUp;
};

// How a device is told by people: its description and node, or its stable identity.
QString DescribeDevice(const QString &description, const QString &path);

} // namespace quorvane
