// The serial-port map: which device COMn stands for on this machine.
//
// COMn resolves through a folder of links,
// $XDG_CONFIG_HOME/tq7xx-access/dosdevices/comN -> /dev/... (XDG_CONFIG_HOME
// defaulting to ~/.config); without a link, through the numbers NumberDevices
// gives the serial devices present. The port list and the opening of a port
// both go through MapPorts, so a number the list shows opens the device it
// names.
#pragma once

#include <string>
#include <vector>

namespace portmap {

// The folder of COMn links (it may not exist yet).
std::string LinkFolder();

// The device path COMn stands for: the target of the link comN (relative
// targets taken from the link folder), else DeviceOfPort over the devices
// present. Empty when no device can have n.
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

// Numbers serial devices that no link names. Each family has a fixed range
// (ttySk COM(1+k), ttyUSBk COM(33+k), ttyACMk COM(65+k), ttyAMAk COM(97+k),
// k < 32), so a device keeps its number whatever else is plugged in; any other
// device (ttyS32 and up included) gets the first free number from COM129 on, in
// the order of its name. Numbers in `taken` are never given out; a device whose
// own number is taken falls back to the free numbers from COM129 on.
// Returns entries sorted by number.
std::vector<PortEntry> NumberDevices(const std::vector<std::string> &devices,
                                     const std::vector<int> &taken);

// The serial devices present (QSerialPortInfo).
std::vector<std::string> PresentSerialDevices();

// The one rule that ties numbers to devices, both ways: the folder's links,
// then `devices` numbered by NumberDevices, a device a link names listed under
// the link's number only. Every link holds its number, also while its device is
// absent (`present` false), so a device never takes over a number that a link
// gives to another. Sorted by number.
struct MappedPort {
    PortEntry entry;
    bool present = false;
};
std::vector<MappedPort> MapPorts(const std::vector<std::string> &devices);

// The device COMn stands for among `devices`: what MapPorts gives n, else the
// device that would get n if it were present (/dev/ttyS(n-1) for COM1..COM32,
// the USB families in their ranges); empty when no device can have n.
std::string DeviceOfPort(int n, const std::vector<std::string> &devices);

// The live map: MapPorts over the devices present, without absent links.
std::vector<PortEntry> ListSerialPorts();

}  // namespace portmap

namespace portmap {

// A name that finds COMn's device again after it was pulled and plugged back:
// its /dev/serial/by-id name where it has one (the link's own target when
// that is one), else the device path COMn resolves to. Empty when COMn stands
// for no device.
std::string DeviceIdentity(int n);

// Whether the device `identity` (DeviceIdentity's for the same n) is there to
// be opened as COMn: a by-id name that exists; else, when COMn has a link, a
// link whose target exists; else the device COMn resolves to, when it is
// `identity` and exists.
bool DevicePresent(int n, const std::string &identity);

// What the system knows of a serial device, from its serial-port info.
struct DeviceFacts {
    std::string location;      // "/dev/ttyUSB0"
    std::string description;   // the product: "FT232R USB UART"
    std::string serialNumber;  // "A10K5XYZ"
};

// The words that tell a device apart in a port list, UTF-8: its node under
// /dev ("ttyUSB0"), then the product and, in brackets, the serial number
// where `known` has them for the device (a link is followed first):
// "ttyUSB0 FT232R USB UART (A10K5XYZ)". Empty for an empty path.
std::string DescribeDevice(const std::string &device, const std::vector<DeviceFacts> &known);

// DescribeDevice over the serial devices present.
std::string DescribeDevice(const std::string &device);

}  // namespace portmap
