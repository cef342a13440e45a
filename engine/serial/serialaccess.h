// Why a serial device refused this user, in words the user can act on.
#pragma once

#include <string>

namespace serialaccess {

struct DeviceAccess {
    std::string owner;            // the device's owner (name, else number)
    std::string group;            // the device's group (name, else number)
    unsigned mode = 0;            // its permission bits
    bool userInGroup = false;     // the user is a member of that group
    bool sessionInGroup = false;  // this process already holds the group
};

// What will get the user access: the group, when the device's group may read
// and write it and this session lacks the group; else the device's owner, group
// and mode, since no group would help.
std::string DeniedAdvice(const std::string &device, const DeviceAccess &access);

// The facts DeniedAdvice needs, for `device` and the user of this process.
// False when the device cannot be looked at.
bool Inspect(const std::string &device, DeviceAccess &access);

}  // namespace serialaccess
