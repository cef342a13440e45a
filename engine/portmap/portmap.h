// The serial-port map: which device COMn stands for on this machine.
//
// COMn resolves through a folder of links,
// $XDG_CONFIG_HOME/tq7xx-access/dosdevices/comN -> /dev/... (XDG_CONFIG_HOME
// defaulting to ~/.config), with /dev/ttyS(n-1) as the fallback. The map that
// the port list shows is those links plus the serial devices present, each with
// a COM number that stays the same from run to run.
#pragma once

#include <string>
#include <vector>

namespace portmap {

// The folder of COMn links (it may not exist yet).
std::string LinkFolder();

// The device path COMn stands for: the target of the link comN (relative
// targets taken from the link folder), else /dev/ttyS(n-1). Empty for n < 1.
std::string ResolveComPort(int n);

// The target of the link comN, or empty when there is none.
std::string LinkTarget(int n);

// Publishes `device` as COMn, replacing whatever link comN was there (the swap
// is atomic: a reader sees the old link or the new one). Creates the folder.
// Returns 0, or -1 with errno set.
int PublishComLink(int n, const std::string &device);

// Removes the link comN. With `onlyIfTarget` non-empty it is removed only while
// it still points there, so a program never removes a link that a successor has
// published since. Returns 0 (also when there was nothing to remove) or -1.
int RemoveComLink(int n, const std::string &onlyIfTarget = std::string());

struct PortEntry {
    int number = 0;      // n of COMn
    std::string device;  // device path (the link's target for a link)
    bool fromLink = false;
};

// Numbers serial devices that no link names. /dev/ttySk is COM(k+1); the common
// USB families have fixed ranges (ttyUSBk COM(33+k), ttyACMk COM(65+k),
// ttyAMAk COM(97+k), k < 32), so a device keeps its number whatever else is
// plugged in; any other device gets the first free number from COM129 on, in
// the order of its name. Numbers in `taken` are never given out; a device whose
// own number is taken falls back to the free numbers from COM129 on.
// Returns entries sorted by number.
std::vector<PortEntry> NumberDevices(const std::vector<std::string> &devices,
                                     const std::vector<int> &taken);

// The live map: every link whose target exists, plus every serial device
// present (QSerialPortInfo) that no link names, sorted by number.
std::vector<PortEntry> ListSerialPorts();

}  // namespace portmap
