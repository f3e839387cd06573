/*
 * Turns the text record of COM numbers into entries and back, and decides which number a present
 * device holds, gets or gives up. Parse builds the entries, NumberDevices and Assign change them,
 * MarkSeen stamps them, and Format writes them out; reading and saving the file is the caller's
 * work. Everything rests on EntryOf, which matches a device to its entry through the several
 * identities it may be known by, and on DeviceOf, which runs that match backwards. Both hand out
 * pointers into the entry list, so these hold only until an entry is added, erased or sorted.
 * MarkSeen belongs after NumberDevices, so that newly numbered devices are stamped too.
 */
#include "PortRecord.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

constexpr qsizetype kLongestField = 255;
// Begins with '#' so that a kept line reads as a comment, but Parse must test for it before it
// skips comments, or the line would be lost at the next write.
const QString kUnreadable = QStringLiteral("# unreadable: ");

// Parse skips these lines as comments. The first one also identifies the file: if its words
// change, a record without entries written under the old words is no longer recognised.
const char kHeader[] =
    "# Quorvane's COM numbers for this machine's serial devices. A number, once given to a\n"
    "# device, stays with it while the device is away, as Windows keeps them. One device a\n"
    "# line, its fields separated by tabs: COMn, how the device is known again, and where\n"
    "# and what it was last seen. To move a device: quorvane-cli ports --assign COMn DEVICE\n";

// A field as one line of plain text: no tab, line break or other control character.
QString PlainField(const QString &text)
{
    // Cut before trimming, so that a blank at the cut, or one that replaced a control character at
    // either end, goes too.
    QString plain = text.left(kLongestField);
    for (QChar &c : plain) {
        // Tabs and line breaks are control characters; the two Unicode separators have categories
        // of their own and need their own test.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return plain.trimmed();
}

// A line as a hand edit may leave it: a Windows line end or blanks after the last field.
QString WithoutTrailingBlanks(const QString &line)
{
    // Tabs count as blanks, so empty fields at the end vanish as well. A leading blank stays, and
    // makes the line unreadable.
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

std::optional<TPortEntry> ParseEntry(const QString &line)
{
    static const QRegularExpression identity(QStringLiteral("^(usb|id|path|dev):[!-~]{1,255}$"));
    static const QRegularExpression socket(QStringLiteral("^[!-~]{0,255}$"));
    // An entry written with no path, description, socket or stamp ends in two tabs; trimmed, it
    // splits into two fields, which is why two are enough. value() gives an empty string for each
    // field left out.
    const QStringList fields = WithoutTrailingBlanks(line).split(u'\t');
    if (fields.size() < 2 || fields.size() > 6)
        return std::nullopt;
    // ComNumber takes any case, but the record takes capitals only: "com3" makes the line
    // unreadable.
    const std::optional<int> number =
        fields[0] == fields[0].toUpper() ? ComNumber(fields[0]) : std::nullopt;
    // Identity and socket are compared for equality later, so a malformed one refuses the line,
    // while the fields meant for people are merely cleaned.
    if (!number || !identity.match(fields[1]).hasMatch() ||
        !socket.match(fields.value(4)).hasMatch())
        return std::nullopt;
    return TPortEntry{*number,
                      fields[1],
                      PlainField(fields.value(2)),
                      PlainField(fields.value(3)),
                      fields.value(4),
                      PlainField(fields.value(5))};
}

const TSerialDevice *PresentWith(const std::vector<TSerialDevice> &present, const QString &identity)
{
    // Board UARTs have an empty identity, so an empty one must match nothing.
    const auto found = std::find_if(present.begin(), present.end(), [&](const auto &device) {
        return !device.Identity.isEmpty() && device.Identity == identity;
    });
    return found != present.end() ? &*found : nullptr;
}

// An entry under a serial number's form stands for the adapter in the socket it was kept in
// (a clone joined by its twin) or, where nothing else claims the adapter, wherever it is.
bool KeptInSocket(const TPortEntry &entry, const TSerialDevice &device)
{
    // Two devices without a USB socket both have an empty one, which must not count as the same
    // socket.
    return !entry.Socket.isEmpty() && entry.Socket == device.Socket;
}

const TSerialDevice *BoardPortAt(const std::vector<TSerialDevice> &present, int number)
{
    if (number == 0)
        return nullptr; // 0 is every other device's
    const auto found = std::find_if(present.begin(), present.end(),
                                    [&](const auto &device) { return device.BoardPort == number; });
    return found != present.end() ? &*found : nullptr;
}

} // namespace

std::optional<int> ComNumber(const QString &name)
{
    // The pattern refuses zero and leading zeros, so "COM07" fails here; "COM256" passes and is
    // refused by the range check below.
    static const QRegularExpression numbered(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = numbered.match(name);
    if (!match.hasMatch() || match.captured(1).toInt() > kLastNumberedPort)
        return std::nullopt;
    return match.captured(1).toInt();
}

QString DescribeDevice(const QString &description, const QString &path)
{
    if (description.isEmpty())
        return path;
    return path.isEmpty() ? description : description + QStringLiteral(", ") + path;
}

TPortRecord TPortRecord::Parse(const QString &text, QStringList &unreadable)
{
    TPortRecord record;
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(kUnreadable)) {
            record.FKeptLines.append(line); // told when it was first found, not again
            continue;
        }
        // Ordinary comments are dropped, the header among them, since Format writes a new one: a
        // user's own comment does not survive a rewrite.
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const std::optional<TPortEntry> entry = ParseEntry(line);
        // A number or device given twice is a slip of a hand edit: the first line holds.
        if (!entry || record.FindNumber(entry->Number) || record.FindIdentity(entry->Identity)) {
            unreadable.append(line);
            // The caller gets the line as it stood; the kept copy is cut to the field length and
            // has its tabs turned into spaces.
            record.FKeptLines.append(kUnreadable + PlainField(line));
            continue;
        }
        record.FEntries.push_back(*entry);
    }
    record.Sort();
    return record;
}

QString TPortRecord::HeaderStart()
{
    return QString::fromLatin1(kHeader).section(u'\n', 0, 0);
}

QString TPortRecord::Format() const
{
    QString text = QString::fromLatin1(kHeader);
    for (const TPortEntry &entry : FEntries) {
        // The number is filled in first, then the three texts in one call, so that a "%1" inside a
        // description is not taken for a place to fill.
        QString line =
            QStringLiteral("COM%1\t%2\t%3\t%4")
                .arg(entry.Number)
                .arg(entry.Identity, PlainField(entry.LastPath), PlainField(entry.Description));
        // A stamp without a socket still gets an empty fifth field, or the stamp would be read
        // back as the socket.
        if (!entry.Socket.isEmpty() || !entry.LastSeen.isEmpty())
            line += u'\t' + entry.Socket;
        if (!entry.LastSeen.isEmpty())
            line += u'\t' + entry.LastSeen;
        text += line + u'\n';
    }
    for (const QString &line : FKeptLines)
        text += line + u'\n';
    return text;
}

const TPortEntry *TPortRecord::EntryOf(const TSerialDevice &device,
                                       const std::vector<TSerialDevice> &present) const
{
    if (device.Identity.isEmpty())
        return nullptr; // a board UART's number is its own
    // True when the device goes by its serial number. Say COM3 is kept under that number in socket
    // 1-1, and COM4 under the socket form of 1-2. With both twins there, the one in 1-1 finds COM3
    // through its serial number and socket, the one in 1-2 finds COM4 directly. When the first
    // leaves, the other goes by the serial number too; COM3 is passed over because its socket
    // differs, and the socket form still finds COM4.
    const bool alone = device.Identity == device.SerialIdentity;
    const TPortEntry *own = FindIdentity(device.Identity);
    if (own && (!alone || own->Socket.isEmpty() || KeptInSocket(*own, device)))
        return own;
    // A clone beside its twin, numbered under its serial number while it was alone here.
    if (const TPortEntry *serial =
            device.SerialIdentity.isEmpty() ? nullptr : FindIdentity(device.SerialIdentity);
        serial && !alone && KeptInSocket(*serial, device))
        return serial;
    // Alone now, numbered as a clone in this socket while its twin was there: the socket's
    // number before its serial number's kept elsewhere (the twin that left has that one).
    if (const TPortEntry *socket = device.SocketIdentity == device.Identity
                                       ? nullptr
                                       : FindIdentity(device.SocketIdentity))
        return socket;
    if (own)
        return own; // alone, moved to another socket
    // Numbered by a record that knew it by its stable link, unless that is another's now.
    const TPortEntry *former = FindIdentity(device.FormerIdentity);
    if (former && !PresentWith(present, former->Identity))
        return former;
    return nullptr;
}

const TSerialDevice *TPortRecord::DeviceOf(const TPortEntry &entry,
                                           const std::vector<TSerialDevice> &present) const
{
    // Compares addresses, so the entry must be an element of this record: a copy never matches.
    // Going through EntryOf also finds a device whose entry is kept under another of its forms.
    const auto found = std::find_if(present.begin(), present.end(), [&](const auto &device) {
        return EntryOf(device, present) == &entry;
    });
    return found != present.end() ? &*found : nullptr;
}

int TPortRecord::NumberWithinReach(const TPortEntry &kept, const TSerialDevice &device,
                                   const std::vector<TSerialDevice> &present)
{
    // Only an entry of an older record moves: it may have been pushed past COM30 by board
    // ports that never were (nodes the kernel makes without a UART). One this version
    // made past COM30 was given there on purpose (--assign), and stays.
    const bool older = !device.FormerIdentity.isEmpty() && kept.Identity == device.FormerIdentity &&
                       device.FormerIdentity != device.Identity;
    if (!older || kept.Number <= kLastListedPort)
        return kept.Number;
    // An entry at COM35 moves to COM5 if that is the lowest free number; with COM3 to COM30 all
    // held it stays at COM35. The entry itself is changed by NumberDevices.
    const int free = LowestFree(present);
    if (free == 0 || free > kLastListedPort)
        return kept.Number;
    FGivenUp << QStringLiteral("COM%1 is now COM%2 for %3: the window lists COM1 to COM%4")
                    .arg(kept.Number)
                    .arg(free)
                    .arg(DescribeDevice(device.Description, device.Path))
                    .arg(kLastListedPort);
    return free;
}

bool TPortRecord::NumberDevices(const std::vector<TSerialDevice> &present)
{
    FGivenUp.clear();
    // Both must hold. With a board UART at COM3, a present adapter's entry there is erased and the
    // loop below gives it COM4 if that is free; an absent device's entry stays, though Reach then
    // answers with the board's port.
    const auto displaced = [&](const TPortEntry &entry) {
        return DeviceOf(entry, present) && BoardPortAt(present, entry.Number);
    };
    const auto removed = std::remove_if(FEntries.begin(), FEntries.end(), displaced);
    bool changed = removed != FEntries.end();
    FEntries.erase(removed, FEntries.end());

    for (const TSerialDevice &device : present) {
        if (device.Identity.isEmpty())
            continue; // a board UART's number is its own
        // The number is filled in once one is found, and the stamp is left to MarkSeen.
        const TPortEntry seen{0,
                              device.Identity,
                              PlainField(device.Path),
                              PlainField(device.Description),
                              device.Socket,
                              {}};
        if (const TPortEntry *known = EntryOf(device, present)) {
            // The entry lies in this record's own list, which this method may change; only
            // EntryOf's return type is const.
            TPortEntry *kept = const_cast<TPortEntry *>(known);
            const int number = NumberWithinReach(*kept, device, present);
            // Kept under the form it was numbered by, one of the device's own; a stable
            // link's from an older record gives way to the device's identity.
            const QString identity =
                kept->Identity == device.FormerIdentity ? seen.Identity : kept->Identity;
            // Only a real difference counts as a change, because the caller takes the result as
            // the reason to write the file.
            if (number != kept->Number || kept->Identity != identity ||
                kept->LastPath != seen.LastPath || kept->Description != seen.Description ||
                kept->Socket != seen.Socket) {
                *kept = TPortEntry{number,           identity,    seen.LastPath,
                                   seen.Description, seen.Socket, kept->LastSeen};
                // Sorting may move other entries to where `kept` points, so it is not used after
                // this.
                Sort();
                changed = true;
            }
            continue;
        }
        // This may erase an absent device's entry, so it comes before the new one is added.
        const int number = NumberForNewDevice(present, device);
        if (number == 0)
            continue; // every number is held: the device stays unnumbered, and says so
        FEntries.push_back(seen);
        FEntries.back().Number = number;
        Sort();
        changed = true;
    }
    return changed;
}

TPortRecord::TAssign TPortRecord::Assign(int number, const TSerialDevice &device,
                                         const std::vector<TSerialDevice> &present, QString &holder)
{
    // Every refusal comes before the first change, so a refused call leaves the record as it was.
    if (number < 1 || number > kLastNumberedPort)
        return TAssign::OutOfRange;
    if (device.Identity.isEmpty())
        return TAssign::BoardPort;
    if (const TSerialDevice *board = BoardPortAt(present, number)) {
        holder = DescribeDevice(board->Description, board->Path);
        return TAssign::HeldByBoardPort;
    }
    const TPortEntry *own = EntryOf(device, present);
    // A device that already holds the number is no conflict: its entry is simply renewed, and
    // `holder` is not set.
    if (const TPortEntry *entry = FindNumber(number); entry && entry != own) {
        if (const TSerialDevice *other = DeviceOf(*entry, present)) {
            holder = DescribeDevice(other->Description, other->Path);
            return TAssign::HeldByPresent;
        }
        holder = DescribeDevice(entry->Description.isEmpty() ? entry->Identity : entry->Description,
                                entry->LastPath);
    }
    // Copied, because erasing shifts the entries and `own` would then point at another one.
    const QString ownIdentity = own ? own->Identity : device.Identity;
    // The device may have an entry under its present identity besides the one EntryOf chose. Left
    // in, it would give that identity twice, and Parse would refuse the second line.
    std::erase_if(FEntries, [&](const TPortEntry &entry) {
        return entry.Number == number || entry.Identity == ownIdentity ||
               entry.Identity == device.Identity;
    });
    FEntries.push_back({number,
                        device.Identity,
                        PlainField(device.Path),
                        PlainField(device.Description),
                        device.Socket,
                        {}});
    Sort();
    return TAssign::Done;
}

TPortReach TPortRecord::Reach(int number, const std::vector<TSerialDevice> &present) const
{
    // The board's port comes first, since an absent device's entry may still have the same number.
    if (const TSerialDevice *board = BoardPortAt(present, number))
        return {number, board->Path, board->Description, {}, {}, true};
    const TPortEntry *entry = FindNumber(number);
    if (!entry)
        return {number, {}, {}, {}, {}, false};
    if (const TSerialDevice *device = DeviceOf(*entry, present))
        return {number, device->Path, device->Description, device->Identity, {}, true};
    // The empty path says that nothing is connected; Held tells an absent holder from a number
    // nobody has.
    return {number, {}, entry->Description, entry->Identity, entry->LastPath, true};
}

const TPortEntry *TPortRecord::FindIdentity(const QString &identity) const
{
    // An empty identity finds nothing, as no entry is made with one; EntryOf relies on this for
    // the forms a device lacks.
    const auto found = std::find_if(FEntries.begin(), FEntries.end(),
                                    [&](const auto &entry) { return entry.Identity == identity; });
    return found != FEntries.end() ? &*found : nullptr;
}

const TPortEntry *TPortRecord::FindNumber(int number) const
{
    const auto found = std::find_if(FEntries.begin(), FEntries.end(),
                                    [&](const auto &entry) { return entry.Number == number; });
    return found != FEntries.end() ? &*found : nullptr;
}

int TPortRecord::NumberForNewDevice(const std::vector<TSerialDevice> &present,
                                    const TSerialDevice &device)
{
    // With COM3 to COM30 all held this gives 31 or more, or 0 when nothing is free. An absent
    // device's number is then taken, and the free one is used only if every listed holder is
    // present.
    const int free = LowestFree(present);
    if (free != 0 && free <= kLastListedPort)
        return free;
    // Seen longest ago: the earliest stamp, a device never stamped before any.
    const auto away = [&](const TPortEntry &entry) {
        // A number past the list would gain nothing, and one a board UART has now cannot be given
        // away.
        return entry.Number >= kFirstAdapterPort && entry.Number <= kLastListedPort &&
               !DeviceOf(entry, present) && !BoardPortAt(present, entry.Number);
    };
    auto oldest = FEntries.end();
    for (auto entry = FEntries.begin(); entry != FEntries.end(); ++entry) {
        // Stamps in one ISO format sort as text in order of time, and an empty one sorts first.
        // Among equal stamps the lowest number is taken, as the entries are in order.
        if (away(*entry) && (oldest == FEntries.end() || entry->LastSeen < oldest->LastSeen))
            oldest = entry;
    }
    if (oldest == FEntries.end())
        return free;
    const int number = oldest->Number;
    FGivenUp << QStringLiteral("COM%1 is given to %2; %3 gave it up, last seen %4")
                    .arg(number)
                    .arg(DescribeDevice(device.Description, device.Path),
                         DescribeDevice(oldest->Description.isEmpty() ? oldest->Identity
                                                                      : oldest->Description,
                                        oldest->LastPath),
                         oldest->LastSeen.isEmpty() ? QStringLiteral("long ago")
                                                    : oldest->LastSeen);
    FEntries.erase(oldest);
    return number;
}

bool TPortRecord::MarkSeen(const std::vector<TSerialDevice> &present, const QString &now)
{
    // The first ten characters of an ISO stamp are its date, so the time kept is that of the day's
    // first stamp.
    const auto sameDay = [](const QString &a, const QString &b) {
        return a.left(10) == b.left(10);
    };
    bool changed = false;
    for (TPortEntry &entry : FEntries) {
        if (DeviceOf(entry, present) && !sameDay(entry.LastSeen, now)) {
            entry.LastSeen = now;
            changed = true;
        }
    }
    return changed;
}

int TPortRecord::LowestFree(const std::vector<TSerialDevice> &present) const
{
    // Searches past the window's list up to COM255; the callers decide whether a number beyond
    // COM30 will do.
    for (int number = kFirstAdapterPort; number <= kLastNumberedPort; ++number) {
        if (!FindNumber(number) && !BoardPortAt(present, number))
            return number;
    }
    return 0;
}

void TPortRecord::Sort()
{
    // Needed after each change of numbers: Format writes the entries in this order, and
    // NumberForNewDevice settles equal stamps by it.
    std::sort(FEntries.begin(), FEntries.end(),
              [](const TPortEntry &a, const TPortEntry &b) { return a.Number < b.Number; });
}

} // namespace quorvane
