/*
 * Explains why a serial device refused this user. Inspect stats the device and fills a
 * DeviceAccess with the owner and group names, the permission bits and two membership facts:
 * whether the group database lists the effective user in the device's group, and whether this
 * process already holds that group. DeniedAdvice turns those facts into one sentence. When the
 * group may read and write the device but the process lacks the group, it tells the user to join
 * the group or to log in again. Otherwise it states the owner, group and mode. DeniedAdvice trusts
 * the facts, so it is only given them after Inspect returns true.
 */
#include "serial/serialaccess.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace serialaccess {

std::string DeniedAdvice(const std::string &device, const DeviceAccess &access)
{
    // 0060 covers both group read and write: mode 0660 takes this branch, while 0640 falls to the
    // owner, group and mode sentence.
    const bool groupGrants = (access.mode & 0060) == 0060;
    if (groupGrants && !access.sessionInGroup) {
        if (access.userInGroup)
            return "Your user is in the " + access.group +
                   " group, but this session began before it was added: log out and in again.";
        return "Add your user to the " + access.group + " group (sudo usermod -aG " + access.group +
               " $USER), then log out and in again.";
    }
    char mode[8];
    // Example: mode 0600 prints as "0600". 07777 keeps the setuid, setgid and sticky bits with the
    // permissions.
    std::snprintf(mode, sizeof mode, "%04o", access.mode & 07777);
    return device + " belongs to user " + access.owner + " and group " + access.group + " with mode " +
           mode + ", so no group membership would grant access; its permissions must change "
           "(a udev rule, for example).";
}

namespace {

std::string userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    // Without a passwd entry, the number is shown instead of a name.
    return pw ? pw->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    const group *gr = ::getgrgid(gid);
    return gr ? gr->gr_name : std::to_string(gid);
}

// Membership as the group database has it now, which a session started
// before the user was added does not yet hold.
bool listedInGroup(gid_t gid)
{
    // Membership is looked up for the effective user.
    const passwd *pw = ::getpwuid(::geteuid());
    if (!pw)
        return false;
    const std::string name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist returns -1 and sets count to the size it needs when the buffer is too small, so
    // one retry with that size follows.
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
            return false;
    }
    // Shrinks the list to the count actually returned.
    groups.resize(static_cast<size_t>(count));
    for (gid_t g : groups)
        if (g == gid)
            return true;
    return false;
}

bool heldBySession(gid_t gid)
{
    // The effective group counts as well as the supplementary groups.
    if (::getegid() == gid)
        return true;
    // getgroups with size 0 returns only the number of groups, which sizes the buffer for the
    // second call.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int n = ::getgroups(count, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

}  // namespace

bool Inspect(const std::string &device, DeviceAccess &access)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return false;
    access.owner = userName(st.st_uid);
    access.group = groupName(st.st_gid);
    // Keeps only the permission bits, dropping the file type.
    access.mode = st.st_mode & 07777;
    access.userInGroup = listedInGroup(st.st_gid);
    access.sessionInGroup = heldBySession(st.st_gid);
    return true;
}

}  // namespace serialaccess
