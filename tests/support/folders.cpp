/*
 * A scratch folder under /tmp is made on first use, with a config subfolder that XDG_CONFIG_HOME
 * is pointed at. Helpers make named subfolders in it and read files. They also keep a port map of
 * COMn links there, where guarding fills numbers 1 to 128 with links into a folder that does not
 * exist, and guardPort restores one number's link after a published port is removed.
 */
#include "folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kGuardedNumbers = 128;
bool g_guarded = false;

struct ScratchFolder {
    std::string path;
    std::string config;
    // Taken when the folder is made, so the destructor can tell the creating process from a forked
    // child.
    pid_t owner = getpid();
    ScratchFolder()
    {
        char pattern[] = "/tmp/tq7xx-tests-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
        config = path + "/config";
        std::filesystem::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~ScratchFolder()
    {
        // A forked child that ends through exit() must not take the folder
        // from under its parent.
        if (getpid() != owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const ScratchFolder &folder()
{
    // A function-local static, so the first call makes the folder and sets the variable, and the
    // folder is removed among the static destructors at normal exit.
    static const ScratchFolder scratch;
    return scratch;
}

}  // namespace

const std::string &scratchFolder()
{
    return folder().path;
}

std::string newFolder(const std::string &name)
{
    std::string pattern = scratchFolder() + "/" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

const std::string &configFolder()
{
    return folder().config;
}

std::string portMapFolder()
{
    return configFolder() + "/tq7xx-access/dosdevices";
}

void guardPortMap()
{
    std::filesystem::create_directories(portMapFolder());
    // Set before the loop, because guardPort does nothing while this is false.
    g_guarded = true;
    for (int n = 1; n <= kGuardedNumbers; ++n)
        guardPort(n);
}

void guardPort(int comNumber)
{
    if (!g_guarded)
        return;
    const std::string link = portMapFolder() + "/com" + std::to_string(comNumber);
    std::error_code ignored;
    // symlink_status looks at the link itself, so an existing link is left alone even when its
    // target is missing, whether it is a guard or a published port.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ignored)))
        std::filesystem::create_symlink(configFolder() + "/absent/com" + std::to_string(comNumber), link, ignored);
}

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool pathExists(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace testsupport
