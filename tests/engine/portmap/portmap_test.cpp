#include "portmap/portmap.h"

#include "engine/rs232.h"

#include "support/folders.h"
#include "support/ptypeer.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

using portmap::PortEntry;

namespace {

class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(QString::fromStdString(portmap::LinkFolder())).removeRecursively(); }
    void TearDown() override { QDir(QString::fromStdString(portmap::LinkFolder())).removeRecursively(); }
};

const PortEntry *find(const std::vector<PortEntry> &entries, int number)
{
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const PortEntry &e) { return e.number == number; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

TEST_F(PortMapTest, FolderFollowsXdgConfigHomeAndIgnoresARelativeOne)
{
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(portmap::LinkFolder(), saved + "/tq7xx-access/dosdevices");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(portmap::LinkFolder(), std::string(std::getenv("HOME")) + "/.config/tq7xx-access/dosdevices");
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(PortMapTest, ComPortsResolveThroughLinksElseToTheTtySDevice)
{
    EXPECT_EQ(portmap::ResolveComPort(1), "/dev/ttyS0");
    EXPECT_EQ(portmap::ResolveComPort(12), "/dev/ttyS11");
    EXPECT_EQ(portmap::ResolveComPort(0), "");

    ASSERT_EQ(portmap::PublishComLink(3, "/dev/serial/by-id/usb-adapter"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/serial/by-id/usb-adapter");
    // A relative link, as a user might make it by hand, is taken from the folder.
    ASSERT_EQ(::symlink("../elsewhere/tty", (portmap::LinkFolder() + "/com4").c_str()), 0);
    EXPECT_EQ(portmap::ResolveComPort(4), portmap::LinkFolder() + "/../elsewhere/tty");

    // Publishing again replaces the stale link.
    ASSERT_EQ(portmap::PublishComLink(3, "/dev/pts/77"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/pts/77");

    // A link is removed only while it points where its publisher left it.
    EXPECT_EQ(portmap::RemoveComLink(3, "/dev/pts/5"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/pts/77");
    EXPECT_EQ(portmap::RemoveComLink(3, "/dev/pts/77"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/ttyS2");
    EXPECT_EQ(portmap::RemoveComLink(3), 0);
}

struct NumberingCase {
    const char *name;
    std::vector<std::string> devices;
    std::vector<int> taken;
    std::vector<std::pair<int, std::string>> expected;
};

void PrintTo(const NumberingCase &c, std::ostream *os)
{
    *os << c.name;
}

class NumberingTest : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(NumberingTest, DevicesGetStableNumbers)
{
    const NumberingCase &c = GetParam();
    std::vector<std::pair<int, std::string>> got;
    for (const PortEntry &e : portmap::NumberDevices(c.devices, c.taken))
        got.emplace_back(e.number, e.device);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberingTest,
    ::testing::Values(
        NumberingCase{"ttyS", {"/dev/ttyS4", "/dev/ttyS0"}, {}, {{1, "/dev/ttyS0"}, {5, "/dev/ttyS4"}}},
        NumberingCase{"usbFamilies",
                      {"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyUSB0"},
                      {},
                      {{33, "/dev/ttyUSB0"}, {34, "/dev/ttyUSB1"}, {65, "/dev/ttyACM0"}}},
        // ttyUSB1 keeps COM34 whether or not ttyUSB0 is plugged in.
        NumberingCase{"independentOfOthers", {"/dev/ttyUSB1"}, {}, {{34, "/dev/ttyUSB1"}}},
        NumberingCase{"othersByName",
                      {"/dev/ttyXR1", "/dev/rfcomm0", "/dev/ttyUSB40"},
                      {},
                      {{129, "/dev/rfcomm0"}, {130, "/dev/ttyUSB40"}, {131, "/dev/ttyXR1"}}},
        // A number a link holds is never given to a device.
        NumberingCase{"linkTakesNumber",
                      {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyS1"},
                      {1, 129},
                      {{2, "/dev/ttyS1"}, {33, "/dev/ttyUSB0"}, {130, "/dev/ttyS0"}}}),
    [](const ::testing::TestParamInfo<NumberingCase> &info) { return info.param.name; });

TEST_F(PortMapTest, TheMapListsLiveLinksAndThePresentDevicesOnce)
{
    testsupport::PtyPeer peer;
    ASSERT_EQ(portmap::PublishComLink(7, peer.device()), 0);
    ASSERT_EQ(portmap::PublishComLink(8, "/dev/pts/9999"), 0);  // its device has gone
    // A device that a link already names is listed under the link's number only.
    const QList<QSerialPortInfo> present = QSerialPortInfo::availablePorts();
    std::string named;
    if (!present.isEmpty()) {
        named = present.first().systemLocation().toStdString();
        ASSERT_EQ(portmap::PublishComLink(20, named), 0);
    }

    const std::vector<PortEntry> map = portmap::ListSerialPorts();
    ASSERT_NE(find(map, 7), nullptr);
    EXPECT_EQ(find(map, 7)->device, peer.device());
    EXPECT_TRUE(find(map, 7)->fromLink);
    EXPECT_EQ(find(map, 8), nullptr);
    EXPECT_TRUE(std::is_sorted(map.begin(), map.end(),
                               [](const PortEntry &a, const PortEntry &b) { return a.number < b.number; }));
    EXPECT_EQ(map.size(), static_cast<size_t>(present.size()) + 1);
    if (!named.empty()) {
        EXPECT_EQ(std::count_if(map.begin(), map.end(), [&](const PortEntry &e) { return e.device == named; }), 1);
        ASSERT_NE(find(map, 20), nullptr);
        EXPECT_EQ(find(map, 20)->device, named);
    }
}

// Fake device nodes and links in a folder of the test's own: the circle from
// number to device and back must close whatever the links and devices are.
struct CircleCase {
    const char *name;
    std::vector<std::string> devices;                         // nodes made under the fake /dev
    std::vector<std::pair<int, std::string>> links;           // comN -> target ("@x": under the fake /dev)
    std::vector<std::pair<int, std::string>> listed;          // what the list shows, fake /dev shortened to "@"
};

void PrintTo(const CircleCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortCircleTest : public ::testing::TestWithParam<CircleCase> {
protected:
    void SetUp() override
    {
        QDir(QString::fromStdString(portmap::LinkFolder())).removeRecursively();
        dev = testsupport::scratchFolder() + "/dev-" + GetParam().name;
        QDir(QString::fromStdString(dev)).removeRecursively();
        QDir().mkpath(QString::fromStdString(dev + "/serial/by-id"));
    }
    void TearDown() override
    {
        QDir(QString::fromStdString(portmap::LinkFolder())).removeRecursively();
        QDir(QString::fromStdString(dev)).removeRecursively();
    }
    std::string expand(const std::string &s) const { return s[0] == '@' ? dev + "/" + s.substr(1) : s; }
    std::string shorten(const std::string &s) const
    {
        return s.rfind(dev + "/", 0) == 0 ? "@" + s.substr(dev.size() + 1) : s;
    }
    std::string dev;
};

TEST_P(PortCircleTest, EveryListedNumberOpensTheDeviceItNames)
{
    const CircleCase &c = GetParam();
    std::vector<std::string> devices;
    for (const std::string &name : c.devices) {
        QFile node(QString::fromStdString(dev + "/" + name));
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        devices.push_back(dev + "/" + name);
    }
    // A by-id name as udev makes it: a relative link to the node.
    ASSERT_EQ(::symlink("../../ttyUSB1", (dev + "/serial/by-id/usb-FTDI_A1-if00-port0").c_str()), 0);
    for (const auto &[n, target] : c.links)
        ASSERT_EQ(portmap::PublishComLink(n, expand(target)), 0);

    std::vector<std::pair<int, std::string>> listed;
    for (const portmap::MappedPort &p : portmap::MapPorts(devices))
        if (p.present)
            listed.emplace_back(p.entry.number, shorten(p.entry.device));
    EXPECT_EQ(listed, c.listed);

    // Round the circle both ways: a listed number opens its device, and no
    // number opens a listed device but the one the list gives it.
    for (const auto &[n, device] : listed)
        EXPECT_EQ(shorten(portmap::DeviceOfPort(n, devices)), device) << "COM" << n;
    for (int n = 1; n <= 200; ++n) {
        const std::string device = shorten(portmap::DeviceOfPort(n, devices));
        for (const auto &[m, listedDevice] : listed) {
            if (listedDevice == device) {
                EXPECT_EQ(n, m) << "COM" << n << " opens " << device << ", listed as COM" << m;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortCircleTest,
    ::testing::Values(
        CircleCase{"families",
                   {"ttyS0", "ttyS31", "ttyS32", "ttyUSB0", "ttyACM1", "ttyAMA0", "rfcomm0"},
                   {},
                   {{1, "@ttyS0"}, {32, "@ttyS31"}, {33, "@ttyUSB0"}, {66, "@ttyACM1"},
                    {97, "@ttyAMA0"}, {129, "@rfcomm0"}, {130, "@ttyS32"}}},
        // The simulator's COM1 link moves the machine's ttyS0 out of the way.
        CircleCase{"linkTakesCom1", {"ttyS0", "ttyS1", "pts-sim"}, {{1, "@pts-sim"}},
                   {{1, "@pts-sim"}, {2, "@ttyS1"}, {129, "@ttyS0"}}},
        // A device named by a by-id link is listed once, under the link.
        CircleCase{"byIdLink", {"ttyUSB0", "ttyUSB1"}, {{3, "@serial/by-id/usb-FTDI_A1-if00-port0"}},
                   {{3, "@serial/by-id/usb-FTDI_A1-if00-port0"}, {33, "@ttyUSB0"}}},
        // A link whose device is absent still holds its number.
        CircleCase{"staleLinkHoldsItsNumber", {"ttyUSB0", "ttyUSB1"}, {{33, "@gone"}},
                   {{34, "@ttyUSB1"}, {129, "@ttyUSB0"}}}),
    [](const ::testing::TestParamInfo<CircleCase> &info) { return info.param.name; });

TEST_F(PortMapTest, APulledDeviceIsKnownAgainBehindItsLinkOrItsByIdName)
{
    // Files stand in for device nodes: only their names matter here.
    const std::string first = testsupport::scratchFolder() + "/pulled-tty-a";
    const std::string second = testsupport::scratchFolder() + "/pulled-tty-b";
    QFile(QString::fromStdString(first)).open(QIODevice::WriteOnly);
    QFile(QString::fromStdString(second)).open(QIODevice::WriteOnly);
    ASSERT_EQ(portmap::PublishComLink(5, first), 0);
    const std::string identity = portmap::DeviceIdentity(5);
    EXPECT_EQ(identity, first);
    EXPECT_TRUE(portmap::DevicePresent(5, identity));

    // Pulled: the node goes, then the link.
    ::unlink(first.c_str());
    EXPECT_FALSE(portmap::DevicePresent(5, identity));
    ASSERT_EQ(portmap::RemoveComLink(5), 0);
    EXPECT_FALSE(portmap::DevicePresent(5, identity)) << "COM5 now falls back to /dev/ttyS4";
    // Back behind the same link, under another node name.
    ASSERT_EQ(portmap::PublishComLink(5, second), 0);
    EXPECT_TRUE(portmap::DevicePresent(5, identity));
    EXPECT_NE(portmap::DeviceIdentity(5), identity) << "another node: a replug is seen";

    // A link to a by-id name keeps that name, the one a replug brings back.
    ASSERT_EQ(portmap::PublishComLink(6, "/dev/serial/by-id/usb-test-absent-if00-port0"), 0);
    EXPECT_EQ(portmap::DeviceIdentity(6), "/dev/serial/by-id/usb-test-absent-if00-port0");
    EXPECT_FALSE(portmap::DevicePresent(6, portmap::DeviceIdentity(6)));
    EXPECT_FALSE(portmap::DevicePresent(6, ""));
    ::unlink(second.c_str());
}

namespace {

// A port list tells adapters apart by what the system knows of them; a link
// (a by-id name, a COMn link) is described as the device it leads to.
TEST_F(PortMapTest, ADeviceIsDescribedByItsNodeProductAndSerialNumber)
{
    const std::vector<portmap::DeviceFacts> known = {
        {"/dev/ttyUSB0", "FT232R USB UART", "A10K5XYZ"},
        {"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller", ""},
        {"/dev/ttyS0", "", ""},
    };
    EXPECT_EQ(portmap::DescribeDevice("/dev/ttyUSB0", known), "ttyUSB0 FT232R USB UART (A10K5XYZ)");
    EXPECT_EQ(portmap::DescribeDevice("/dev/ttyUSB1", known), "ttyUSB1 CP2102 USB to UART Bridge Controller");
    EXPECT_EQ(portmap::DescribeDevice("/dev/ttyS0", known), "ttyS0");
    EXPECT_EQ(portmap::DescribeDevice("/dev/ttyACM7", known), "ttyACM7") << "unknown to the system";
    EXPECT_EQ(portmap::DescribeDevice("", known), "");

    testsupport::PtyPeer pty(5);
    const std::string link = portmap::LinkFolder() + "/com5";
    const std::string node = pty.device().substr(std::string("/dev/").size());
    EXPECT_EQ(portmap::DescribeDevice(link, {{pty.device(), "Simulated unit", "SIM-1"}}),
              node + " Simulated unit (SIM-1)");

    char text[16];
    EXPECT_EQ(DescribeSerialDevice(link.c_str(), text, sizeof text), int(std::min<size_t>(node.size(), 15)));
    EXPECT_EQ(DescribeSerialDevice(nullptr, text, sizeof text), RS232_BAD_PARAMETER);
}

}  // namespace
