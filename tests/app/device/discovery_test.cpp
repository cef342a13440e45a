// The watchdog period and the list of serial ports.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device/device.h"
#include "unit/tq7xx.h"
#include "shell/shell.h"
#include "engine/ui.h"
#include "support/program.h"
#include "support/ptypeer.h"
#include "tq7xx_uir.h"

using namespace testsupport;

namespace {

// One row of the watchdog table: the print interval put into comMgr and the tick count GetOffline
// must then return. The rows require four ticks per second of interval and never fewer than 20: 6
// s gives 24 and 60 s gives 240, while 5, 0 and -3 all give 20.
struct OfflineCase {
    const char *name;
    int printInterval;
    int ticks;
};

// Lets gtest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const OfflineCase &c, std::ostream *os) { *os << c.name; }

class OfflineTable : public ::testing::TestWithParam<OfflineCase> {};

TEST_P(OfflineTable, WatchdogPeriod)
{
    comMgr.printInterval = GetParam().printInterval;
    EXPECT_EQ(GetOffline(), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Intervals, OfflineTable,
                         ::testing::Values(OfflineCase{"negative", -3, 20}, OfflineCase{"zero", 0, 20},
                                           OfflineCase{"five_seconds", 5, 20},
                                           OfflineCase{"six_seconds", 6, 24},
                                           OfflineCase{"a_minute", 60, 240}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QueryUnit, AnswersWithoutAnExchange)
{
    // No peer or port is set up here, so the 1 must come without any exchange on a line.
    EXPECT_EQ(QueryUnit(), 1);
}

TEST(DetectSerialPorts, ListsEveryMappedPortWithItsNumber)
{
    startProgram();
    // Ports 3 and 12 exist before detection runs, and a leftover item with value 99 is planted so
    // the test can tell a refilled list from one that was appended to.
    PtyPeer com3(3), com12(12);
    InsertListItem(settingsPanel, SETTINGS_COMPORT, -1, "stale", 99);

    EXPECT_GE(DetectSerialPorts(), 0);

    // Reads every item back as a label and value pair, so the checks below do not depend on the
    // order of the list.
    int count = 0;
    GetNumListItems(settingsPanel, SETTINGS_COMPORT, &count);
    std::vector<std::pair<std::string, int>> items;
    for (int i = 0; i < count; ++i) {
        char label[64] = {};
        int value = 0;
        GetLabelFromIndex(settingsPanel, SETTINGS_COMPORT, i, label);
        GetValueFromIndex(settingsPanel, SETTINGS_COMPORT, i, &value);
        items.emplace_back(label, value);
    }
    auto has = [&](const std::string &label, int value) {
        for (const auto &item : items)
            if (item.first == label && item.second == value)
                return true;
        return false;
    };
    // After COMn, the device it stands for, so that ports can be told apart;
    // the value stays n.
    const std::string dev = "/dev/";
    // Strips a leading "/dev/" when the path starts with it (rfind at 0 is a starts-with test), so
    // a device such as /dev/pts/4 gives the expected label "COM3 pts/4".
    auto node = [&](const PtyPeer &p) { return p.device().substr(p.device().rfind(dev, 0) == 0 ? dev.size() : 0); };
    EXPECT_TRUE(has("COM3 " + node(com3), 3)) << com3.device();
    EXPECT_TRUE(has("COM12 " + node(com12), 12)) << com12.device();
    EXPECT_FALSE(has("stale", 99)) << "the list is refilled, not appended to";
}

}  // namespace
