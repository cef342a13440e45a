// The folders a test process owns. Everything the program and the simulator
// keep under XDG_CONFIG_HOME (the port map, the registry file) lands in them,
// never in the user's.
#pragma once

#include <string>

namespace testsupport {

// A folder of this process's own, made on first use and removed when the
// process ends. The first call also points XDG_CONFIG_HOME at configFolder(),
// so make it before anything that reads the variable starts, a simulator or
// a child process included.
const std::string &scratchFolder();
const std::string &configFolder();
// A new folder of its own inside scratchFolder(), named `name`-XXXXXX: it goes
// with the scratch folder when the process ends, however a test ended.
std::string newFolder(const std::string &name);
// Where COMn links live: configFolder()/tq7xx-access/dosdevices.
std::string portMapFolder();

// Numbers without a link of their own stand for the machine's devices
// (/dev/ttyS0 for COM1, the USB families above it). After this call every
// number up to 128 holds a link to a device that does not exist, so a port
// nobody published fails to open and never reaches a real serial device; a
// published port that goes away gets its guard back.
void guardPortMap();
// Puts the guard back on one number (when the map is guarded).
void guardPort(int comNumber);

// A file's bytes (empty when it cannot be read), and whether a path exists.
std::string fileBytes(const std::string &path);
bool pathExists(const std::string &path);

}  // namespace testsupport
