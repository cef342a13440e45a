// Finding a unit's device again after a replug: a USB adapter comes back as
// the next free ttyUSBk, but under the same /dev/serial/by-id name.
#include "portmap/portmap.h"

#include <filesystem>
#include <system_error>

namespace portmap {

namespace {

constexpr char kById[] = "/dev/serial/by-id/";

bool isById(const std::string &path)
{
    return path.compare(0, sizeof kById - 1, kById) == 0;
}

bool exists(const std::string &path)
{
    std::error_code ignored;
    return !path.empty() && std::filesystem::exists(path, ignored);
}

// The by-id name of a device, or empty.
std::string byIdName(const std::string &device)
{
    std::error_code error;
    const auto target = std::filesystem::canonical(device, error);
    if (error)
        return {};
    for (const auto &entry : std::filesystem::directory_iterator(kById, error)) {
        std::error_code ignored;
        if (std::filesystem::canonical(entry.path(), ignored) == target && !ignored)
            return entry.path().string();
    }
    return {};
}

}  // namespace

std::string DeviceIdentity(int n)
{
    const std::string link = LinkTarget(n);
    if (isById(link))
        return link;
    const std::string device = ResolveComPort(n);
    if (device.empty())
        return {};
    const std::string byId = byIdName(device);
    return byId.empty() ? device : byId;
}

bool DevicePresent(int n, const std::string &identity)
{
    if (identity.empty())
        return false;
    if (isById(identity))
        return exists(identity);
    if (!LinkTarget(n).empty())
        return exists(ResolveComPort(n));
    return ResolveComPort(n) == identity && exists(identity);
}

}  // namespace portmap
