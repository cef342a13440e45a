/*
 * Works out which serial device each COM number stands for on Linux, from a per-user folder of
 * comN links and from fixed number ranges for the usual device families. LinkTarget reads one
 * link. MapPorts lays the folder's links over NumberDevices' numbering of the devices no link
 * names, and ResolveComPort, DeviceOfPort and ListSerialPorts all go through it, so the list and
 * the opening of a port agree. PublishComLink and RemoveComLink change the folder with symlink,
 * rename and unlink, then call userfile::SyncFolder on it. DescribeSerialDevice hands the
 * description to C callers in CP1252.
 */
#include "portmap/portmap.h"

#include "engine/codepage.h"
#include "engine/rs232.h"
#include "files/userfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace portmap {

namespace {

std::string linkPath(int n)
{
    // The name is "com" and the plain decimal number, for example n = 3 gives ".../com3", the only
    // spelling MapPorts accepts.
    return LinkFolder() + "/com" + std::to_string(n);
}

// The canonical path, or the path itself when it cannot be resolved.
std::string canonical(const std::string &path)
{
    char resolved[PATH_MAX];
    // realpath follows every link, so a comN link, a by-id name and the /dev node they reach
    // compare equal; when that fails, as for an absent device, the text itself is compared.
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

int mkdirs(const std::string &folder)
{
    // mkpath also creates missing parents and succeeds when the folder already exists.
    return QDir().mkpath(QString::fromStdString(folder)) ? 0 : -1;
}

// The number k of a device named <prefix>k, or -1.
int familyIndex(const std::string &name, const std::string &prefix)
{
    // The name must be longer than the prefix, so "ttyUSB" alone gives -1.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size());
    // At most four digits keeps stoi in range. For example "ttyUSB3" gives 3 and "ttyUSBx" gives
    // -1.
    if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return -1;
    return std::stoi(digits);
}

// Each family owns a range of 32 numbers and nothing else, so a number of a
// range can only ever stand for its own family's device.
struct Family {
    const char *prefix;
    int first;
};
// The ranges are 1-32, 33-64, 65-96 and 97-128, so kFirstFreeNumber lies past all of them.
constexpr Family kFamilies[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}, {"ttyAMA", 97}};
constexpr int kFamilySize = 32;

int ownNumber(const std::string &device)
{
    // find_last_of returns npos when there is no slash, and npos + 1 wraps to 0, so the whole
    // string is the name. For example "/dev/ttyUSB2" gives "ttyUSB2", which gets 33 + 2 = 35.
    const std::string name = device.substr(device.find_last_of('/') + 1);
    for (const Family &f : kFamilies) {
        const int k = familyIndex(name, f.prefix);
        // An index of 32 or more, such as ttyS40, fits no range, and the device is later numbered
        // from 129 on.
        if (k >= 0 && k < kFamilySize)
            return f.first + k;
    }
    return -1;
}

// The device whose own number is n, whether or not it is present.
std::string familyDevice(int n)
{
    // This reverses ownNumber: n = 35 gives "/dev/ttyUSB2", and any n outside 1..128 gives an
    // empty string.
    for (const Family &f : kFamilies)
        if (n >= f.first && n < f.first + kFamilySize)
            return std::string("/dev/") + f.prefix + std::to_string(n - f.first);
    return {};
}

constexpr int kFirstFreeNumber = 129;

}  // namespace

std::string LinkFolder()
{
    std::string base;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        // An unset or empty HOME falls back to /tmp.
        const char *home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return base + "/tq7xx-access/dosdevices";
}

std::string LinkTarget(int n)
{
    if (n < 1)
        return {};
    const std::string path = linkPath(n);
    char target[PATH_MAX];
    // readlink does not add a terminator, so the returned length builds the string. A missing link
    // or a file that is not a link gives -1 and ends as an empty string.
    ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
    if (len <= 0)
        return {};
    std::string t(target, static_cast<size_t>(len));
    // A relative target is read from the link folder, as the kernel would resolve it.
    if (t[0] != '/')
        t = LinkFolder() + "/" + t;
    return t;
}

std::string ResolveComPort(int n)
{
    const std::string target = LinkTarget(n);
    // A link decides alone; only a number without one needs the devices.
    return target.empty() ? DeviceOfPort(n, PresentSerialDevices()) : target;
}

int PublishComLink(int n, const std::string &device)
{
    if (n < 1 || device.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (mkdirs(LinkFolder()) != 0)
        return -1;
    const std::string path = linkPath(n);
    // The process id keeps two programs publishing the same number apart. The leading dot keeps
    // the temporary name out of MapPorts' pattern. The unlink below clears a leftover from an
    // earlier failed attempt.
    const std::string temp = LinkFolder() + "/.com" + std::to_string(n) + ".new." +
                             std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(device.c_str(), temp.c_str()) != 0)
        return -1;
    // rename replaces an existing comN in one step. On failure the temporary link is removed and
    // errno is restored, because unlink may overwrite it.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    userfile::SyncFolder(LinkFolder());
    return 0;
}

int RemoveComLink(int n, const std::string &onlyIfTarget)
{
    if (n < 1) {
        errno = EINVAL;
        return -1;
    }
    const std::string target = LinkTarget(n);
    if (target.empty())
        return 0;
    // Both sides are compared as text; LinkTarget has already made a relative target absolute.
    if (!onlyIfTarget.empty() && target != onlyIfTarget)
        return 0;
    if (::unlink(linkPath(n).c_str()) != 0) {
        // ENOENT means the link went away between reading it and removing it, which counts as
        // done.
        if (errno != ENOENT)
            return -1;
        return 0;
    }
    userfile::SyncFolder(LinkFolder());
    return 0;
}

std::vector<PortEntry> NumberDevices(const std::vector<std::string> &devices,
                                     const std::vector<int> &taken)
{
    // used collects the taken numbers and every number handed out; insert(...).second is false
    // when a number is already used.
    std::set<int> used(taken.begin(), taken.end());
    std::vector<std::string> sorted(devices);
    std::sort(sorted.begin(), sorted.end());
    // Duplicates are removed so that a device listed twice gets one number.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    std::vector<PortEntry> result;
    std::vector<std::string> homeless;
    for (const std::string &device : sorted) {
        // A device with no own number, or whose own number is taken, waits for a free number. For
        // example, with 35 taken, ttyUSB2 gets 129 if 129 is free.
        int n = ownNumber(device);
        if (n > 0 && used.insert(n).second)
            result.push_back({n, device, false});
        else
            homeless.push_back(device);
    }
    int next = kFirstFreeNumber;
    // The waiting devices are still in name order, and next only grows, so numbers follow name
    // order.
    for (const std::string &device : homeless) {
        while (used.count(next))
            ++next;
        used.insert(next);
        result.push_back({next, device, false});
    }
    std::sort(result.begin(), result.end(),
              [](const PortEntry &a, const PortEntry &b) { return a.number < b.number; });
    return result;
}

std::vector<std::string> PresentSerialDevices()
{
    std::vector<std::string> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const std::string device = info.systemLocation().toStdString();
        if (!device.empty())
            devices.push_back(device);
    }
    return devices;
}

std::vector<MappedPort> MapPorts(const std::vector<std::string> &devices)
{
    std::vector<MappedPort> links;
    std::set<std::string> linked;  // canonical targets of the links present
    static const std::regex linkName("com([0-9]{1,4})");
    std::error_code error;
    // The error_code overload turns a missing link folder into an empty loop instead of an
    // exception.
    for (const auto &item : std::filesystem::directory_iterator(LinkFolder(), error)) {
        std::smatch m;
        const std::string name = item.path().filename().string();
        // Only the name LinkTarget reads counts: lower case, no leading zero.
        if (!std::regex_match(name, m, linkName) || name != "com" + std::to_string(std::stoi(m[1].str())))
            continue;
        const int n = std::stoi(m[1].str());
        const std::string target = LinkTarget(n);
        // com0 matches the pattern but is not a port.
        if (n < 1 || target.empty())
            continue;
        struct stat st {};
        // stat follows the link, so present means the target exists now.
        const bool present = ::stat(target.c_str(), &st) == 0;
        links.push_back({{n, target, true}, present});
        // Only present targets go into linked, by canonical path.
        if (present)
            linked.insert(canonical(target));
    }

    std::vector<std::string> unlinked;
    for (const std::string &device : devices)
        if (!linked.count(canonical(device)))
            unlinked.push_back(device);
    // Every link number, absent or not, is passed as taken, so NumberDevices never hands it out.
    std::vector<int> taken;
    for (const MappedPort &p : links)
        taken.push_back(p.entry.number);

    std::vector<MappedPort> all;
    for (const PortEntry &e : NumberDevices(unlinked, taken))
        all.push_back({e, true});
    all.insert(all.end(), links.begin(), links.end());
    std::sort(all.begin(), all.end(), [](const MappedPort &a, const MappedPort &b) {
        return a.entry.number < b.entry.number;
    });
    return all;
}

std::string DeviceOfPort(int n, const std::vector<std::string> &devices)
{
    if (n < 1)
        return {};
    // A link holds its number in the map whatever else is there.
    std::string target = LinkTarget(n);
    if (!target.empty())
        return target;
    const std::vector<MappedPort> map = MapPorts(devices);
    // For example, with no com35 link and ttyUSB2 among the devices, n = 35 finds /dev/ttyUSB2
    // here.
    for (const MappedPort &p : map)
        if (p.entry.number == n)
            return p.entry.device;
    // Absent now, the family's device would get n when it came. Not when the
    // map already gives it another number through a link.
    const std::string device = familyDevice(n);
    for (const MappedPort &p : map)
        if (!device.empty() && canonical(p.entry.device) == canonical(device))
            return {};
    return device;
}

std::string DescribeDevice(const std::string &device, const std::vector<DeviceFacts> &known)
{
    if (device.empty())
        return {};
    const std::string real = canonical(device);
    const std::string dev = "/dev/";
    // rfind(dev, 0) == 0 tests for the "/dev/" prefix, which is stripped only there.
    std::string text = real.rfind(dev, 0) == 0 ? real.substr(dev.size()) : real;
    for (const DeviceFacts &f : known) {
        // The first entry matching by the given path or by canonical path supplies the details;
        // the rest are ignored.
        if (f.location != device && canonical(f.location) != real)
            continue;
        if (!f.description.empty())
            text += " " + f.description;
        if (!f.serialNumber.empty())
            text += " (" + f.serialNumber + ")";
        break;
    }
    return text;
}

std::string DescribeDevice(const std::string &device)
{
    std::vector<DeviceFacts> known;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        known.push_back({info.systemLocation().toStdString(), info.description().trimmed().toStdString(),
                         info.serialNumber().trimmed().toStdString()});
    return DescribeDevice(device, known);
}

std::vector<PortEntry> ListSerialPorts()
{
    std::vector<PortEntry> live;
    for (const MappedPort &p : MapPorts(PresentSerialDevices()))
        if (p.present)
            live.push_back(p.entry);
    return live;
}

}  // namespace portmap

int DescribeSerialDevice(const char *devicePath, char *text, int size)
{
    if (!devicePath || !text || size < 1)
        return RS232_BAD_PARAMETER;
    // The text is converted to CP1252 and then cut to size - 1 bytes. For example, size 8 with
    // "ttyUSB0 FT232R" copies "ttyUSB0" and returns 7.
    const std::string words = cp1252::FromUtf8(portmap::DescribeDevice(devicePath));
    const size_t n = std::min(words.size(), size_t(size - 1));
    std::memcpy(text, words.data(), n);
    text[n] = '\0';
    return int(n);
}
