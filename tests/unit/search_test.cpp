// The unit search against the simulated thermometer: each case lasts at
// least the search's fixed pauses, paced commands and one 1-s read.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "unit/tq7xx.h"
#include "shell/shell.h"
#include "unit/comms.h"
#include "engine/rs232.h"
#include "engine/ui.h"
#include "support/program.h"
#include "support/folders.h"
#include "support/ptypeer.h"
#include "support/sim.h"
#include "support/wait.h"
#include "tq7xx_uir.h"

using namespace testsupport;

namespace {

constexpr int kPort = 7;

struct Led {
    int color;
    int lit;
};

Led CommLedNow()
{
    Led led{};
    GetCtrlAttribute(mainPanel, MAIN_COMM_LED, ATTR_ON_COLOR, &led.color);
    GetCtrlVal(mainPanel, MAIN_COMM_LED, &led.lit);
    return led;
}

std::string GoLabel()
{
    char label[64] = {};
    GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, label);
    return label;
}

int Dimmed(int control)
{
    int dimmed = -1;
    GetCtrlAttribute(mainPanel, control, ATTR_DIMMED, &dimmed);
    return dimmed;
}


class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        comMgr.comPort = kPort;
        comMgr.unitLost = 1;   // the search opens the port itself
        comMgr.monitorState = STATE_NO_UNIT;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '-';
        wireLog = QString::fromStdString(scratchFolder() + "/wire-" + name + ".log");
        QFile::remove(wireLog);
        clearPopups();
        clearLog();
    }
    void TearDown() override
    {
        CloseCom(kPort);
        sim.reset();
    }
    void StartSim(const QStringList &arguments)
    {
        sim = std::make_unique<Sim>(kPort, arguments, wireLog);
        ASSERT_TRUE(sim->ready()) << "tq7xx-sim did not come up";
    }
    void ExpectFound(int ledColor)
    {
        EXPECT_EQ(comMgr.monitorState, STATE_READY);
        EXPECT_EQ(comMgr.unitLost, 0);
        EXPECT_EQ(CommLedNow().color, ledColor);
        EXPECT_EQ(CommLedNow().lit, 1);
        EXPECT_EQ(GoLabel(), "__GO");
        EXPECT_EQ(button_blinks.load() & 1, 0);
        int color = 0;
        GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, &color);
        EXPECT_EQ(color, MakeColor(192, 192, 192));
    }
    void ExpectFailed()
    {
        EXPECT_EQ(comMgr.unitLost, 1);
        EXPECT_EQ(comMgr.monitorState, STATE_NO_UNIT) << "left as it was";
        EXPECT_EQ(CommLedNow().color, MakeColor(255, 0, 0));
        EXPECT_EQ(GoLabel(), "F__IND");
        EXPECT_EQ(button_blinks.load() & 1, 1);
        for (int control : {MAIN_GO, MAIN_LOCKABLE_1, MAIN_LOCKABLE_2, MAIN_LOCKABLE_3})
            EXPECT_EQ(Dimmed(control), 0) << "control " << control;
    }
    QString wireLog;
    std::unique_ptr<Sim> sim;
};

TEST_F(DiscoveryTest, AnsweringUnitIsFoundAndToldToStop)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--model", "734", "--interval", "7"}));
    double start = now();
    EXPECT_EQ(FindUnit(), 1);
    double took = now() - start;

    ExpectFound(MakeColor(0, 255, 0));
    EXPECT_EQ(comMgr.modelCode, 734);
    EXPECT_EQ(comMgr.printInterval, 7);
    EXPECT_EQ(GetOffline(), 28);
    EXPECT_TRUE(popups().empty());
    // One read of 1 s after the three paced commands and the two pauses.
    EXPECT_GE(took, 2.3 - 0.01);
    EXPECT_LT(took, 3.3) << "a second read was needed";

    auto log = readWireLog(wireLog);
    EXPECT_EQ(commandsReceived(log), (std::vector<std::string>{"P\r", "T\r", "P\r"}));
    // Every byte the unit received came at least one pause after the last.
    double previous = -1;
    for (const auto &e : log) {
        if (e.direction != "rx")
            continue;
        EXPECT_EQ(e.bytes.size(), 1) << "bytes are written one at a time";
        if (previous >= 0) {
            EXPECT_GE(e.time - previous, 0.15 - 0.03) << "before " << e.bytes.toStdString();
        }
        previous = e.time;
    }
}

TEST_F(DiscoveryTest, PartialRecordCountsAsFoundWithAYellowLed)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "partial"}));
    EXPECT_EQ(FindUnit(), 1);
    ExpectFound(MakeColor(255, 255, 0));
}

TEST_F(DiscoveryTest, RecordWithoutIrFailsTheSearch)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "bad"}));
    EXPECT_EQ(FindUnit(), 0);
    ExpectFailed();
    auto commands = commandsReceived(readWireLog(wireLog));
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "P\r") << "the unit is told to stop on failure too";
}

TEST_F(DiscoveryTest, LostPortIsReportedAndReopenedByTheNextSearch)
{
    // The device disappears right after its record, while the search reads.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--interval", "60", "--fault", "vanish:1"}));
    EXPECT_EQ(FindUnit(), 0);
    ExpectFailed();
    // The port's own reports, the search adds none: the read that ended with
    // the device gone, then the closing stop command that cannot be written.
    ASSERT_EQ(popups().size(), 2u);
    for (const auto &popup : popups())
        EXPECT_EQ(popup.title, "Error");
    EXPECT_EQ(popups()[1].text, GetRS232ErrorString(RS232_DEVICE_GONE));
    EXPECT_EQ(countLog("ERR : "), 2);

    sim.reset();
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    clearPopups();
    EXPECT_EQ(FindUnit(), 1) << "unitLost makes the search open the port again";
    ExpectFound(MakeColor(0, 255, 0));
    EXPECT_TRUE(popups().empty());
}

TEST_F(DiscoveryTest, AUnitGoneBeforeTheClosingStopFailsTheSearch)
{
    // The test plays a unit that answers and then vanishes as the closing stop
    // command begins: the record was good, but the port is dead.
    PtyPeer unit(kPort);
    std::string received;
    std::thread farEnd([&] {
        auto take = [&](size_t count) {
            for (const auto &b : unit.readTimed(count, 10.0))
                received += static_cast<char>(b.value);
        };
        take(4);  // "P\r", "T\r"
        unit.write(goodRecord());
        take(1);  // the closing "P"
        unit.hangUp();
    });
    const int found = FindUnit();
    farEnd.join();
    EXPECT_EQ(received, "P\rT\rP");
    EXPECT_EQ(found, 0);
    ExpectFailed();
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups()[0].text, GetRS232ErrorString(RS232_DEVICE_GONE));
}

struct FailingLine {
    const char *name;
    QStringList simArguments;
    double atLeast;   // seconds the search must have waited
    double atMost;    // and the bound on it
};

void PrintTo(const FailingLine &c, std::ostream *os)
{
    *os << c.name;
}

class FailingLineTest : public DiscoveryTest, public ::testing::WithParamInterface<FailingLine> {};

TEST_P(FailingLineTest, SearchGivesUpQuietly)
{
    const FailingLine &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartSim(c.simArguments));
    comMgr.emissivity = 11;
    comMgr.irTemp = -7;
    clearLog();
    double start = now();
    EXPECT_EQ(FindUnit(), 0);
    double took = now() - start;
    ExpectFailed();
    // A silent line says so by FIND alone; data that made no record says why.
    const bool heardData = std::string(c.name) != "silent";
    EXPECT_EQ(countLog("WARN: No unit found on COM"), heardData ? 1 : 0);
    EXPECT_TRUE(popups().empty()) << "a quiet or foreign line is no port error; first: "
                                  << (popups().empty() ? "" : popups()[0].text);
    EXPECT_EQ(comMgr.emissivity, 11) << "nothing was parsed into the Reading set";
    EXPECT_EQ(comMgr.irTemp, -7);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    auto commands = commandsReceived(readWireLog(wireLog));
    EXPECT_EQ(commands, (std::vector<std::string>{"P\r", "T\r", "P\r"}));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FailingLineTest,
    ::testing::Values(
        // Six reads of 1 s, the pauses and three paced commands.
        FailingLine{"silent", {"--fault", "silent"}, 7.3 - 0.01, 8.3},
        // Data that never holds "End": five reads of at most 1 s each.
        FailingLine{"foreign_device", {"--fault", "no-end"}, 1.3, 1.3 + 5 * 1.0 + 0.5},
        // The record's second half arrives in a read of its own and lacks "E:".
        FailingLine{"split_record", {"--interval", "60", "--fault", "split"}, 1.3 + 2.0 - 0.01, 1.3 + 3.0 + 1.0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
