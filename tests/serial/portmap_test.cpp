/*
 * Tests how COM numbers map to serial devices: the link folder follows XDG_CONFIG_HOME, symlinks
 * named comN override the default /dev/ttyS device, links can be published and conditionally
 * removed, devices get numbers by family and index, and the combined list merges live links with
 * present devices. Each test starts and ends with an empty link folder, so links made in one test
 * never reach the next. The numbering rules are checked through table-driven cases.
 */
#include "portmap/portmap.h"

#include "helpers.h"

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

// The pointer refers into `entries` and is valid only while that vector lives unchanged.
const PortEntry *find(const std::vector<PortEntry> &entries, int number)
{
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const PortEntry &e) { return e.number == number; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

TEST_F(PortMapTest, FolderFollowsXdgConfigHomeAndIgnoresARelativeOne)
{
    // The saved value is restored at the end so later tests still resolve the link folder inside
    // the scratch area.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(portmap::LinkFolder(), saved + "/tq7xx-access/dosdevices");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is ignored in favour of $HOME/.config.
    EXPECT_EQ(portmap::LinkFolder(), std::string(std::getenv("HOME")) + "/.config/tq7xx-access/dosdevices");
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(PortMapTest, ComPortsResolveThroughLinksElseToTheTtySDevice)
{
    // Without a link, COM n falls back to ttyS(n-1): COM1 gives ttyS0 and COM12 gives ttyS11; COM0
    // has no device and gives an empty string.
    EXPECT_EQ(portmap::ResolveComPort(1), "/dev/ttyS0");
    EXPECT_EQ(portmap::ResolveComPort(12), "/dev/ttyS11");
    EXPECT_EQ(portmap::ResolveComPort(0), "");

    ASSERT_EQ(portmap::PublishComLink(3, "/dev/serial/by-id/usb-adapter"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/serial/by-id/usb-adapter");
    // A relative link, as a user might make it by hand, is taken from the folder.
    ASSERT_EQ(::symlink("../elsewhere/tty", (portmap::LinkFolder() + "/com4").c_str()), 0);
    // The relative target is joined to the link folder as written, without being normalized.
    EXPECT_EQ(portmap::ResolveComPort(4), portmap::LinkFolder() + "/../elsewhere/tty");

    // Publishing again replaces the stale link.
    ASSERT_EQ(portmap::PublishComLink(3, "/dev/pts/77"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/pts/77");

    // A link is removed only while it points where its publisher left it.
    EXPECT_EQ(portmap::RemoveComLink(3, "/dev/pts/5"), 0);
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/pts/77");
    EXPECT_EQ(portmap::RemoveComLink(3, "/dev/pts/77"), 0);
    // With the link gone, COM3 falls back to /dev/ttyS2.
    EXPECT_EQ(portmap::ResolveComPort(3), "/dev/ttyS2");
    // Removing when no link exists and no target is named still reports success.
    EXPECT_EQ(portmap::RemoveComLink(3), 0);
}

struct NumberingCase {
    const char *name;
    std::vector<std::string> devices;
    // Numbers already held by links, which numbering must skip.
    std::vector<int> taken;
    std::vector<std::pair<int, std::string>> expected;
};

// Lets gtest name a failing case by its label instead of dumping its bytes.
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

// As the cases show, ttySk gets k+1, ttyUSBk gets 33+k, ttyACMk gets 65+k, and other names,
// ttyUSB40 among them, get numbers from 129 upward in name order; results come out sorted by
// number. In linkTakesNumber, ttyS0 cannot have its usual 1 and 129 is also taken, so it ends up
// at 130.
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
    serialtest::PtyPeer peer;
    ASSERT_EQ(portmap::PublishComLink(7, peer.device()), 0);
    // This link's target does not exist, so the list should leave out COM8.
    ASSERT_EQ(portmap::PublishComLink(8, "/dev/pts/9999"), 0);  // its device has gone
    // A device that a link already names is listed under the link's number only.
    const QList<QSerialPortInfo> present = QSerialPortInfo::availablePorts();
    std::string named;
    // Checked only when the host has at least one serial port to name.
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
    // The present ports, with the linked one counted once, plus the peer's live link at COM7.
    EXPECT_EQ(map.size(), static_cast<size_t>(present.size()) + 1);
    if (!named.empty()) {
        EXPECT_EQ(std::count_if(map.begin(), map.end(), [&](const PortEntry &e) { return e.device == named; }), 1);
        ASSERT_NE(find(map, 20), nullptr);
        EXPECT_EQ(find(map, 20)->device, named);
    }
}
