// The command messages as the far end of the line sees them: bytes, and the
// pause the unit needs after every byte.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "engine/rs232.h"
#include "testing/testing.h"
#include "support/program.h"
#include "support/ptypeer.h"
#include "support/wait.h"

using namespace testsupport;

namespace {

constexpr int kPort = 6;
constexpr double kPause = 0.15;
// The clocks of the writer and the listener differ by a scheduling step.
constexpr double kSlack = 0.03;

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        pty = std::make_unique<PtyPeer>(kPort);
        comMgr.comPort = kPort;
        comMgr.sendTimeout = 0;
        ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
        clearPopups();
        clearLog();
    }
    void TearDown() override
    {
        CloseCom(kPort);
        pty.reset();
    }
    std::unique_ptr<PtyPeer> pty;
};

struct CommandCase {
    const char *name;
    int command;
    float value;
    std::string wire;   // empty: nothing is sent and SendMsg gives 0
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

class CommandTable : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, WritesTheCommandPacedByteByByte)
{
    const CommandCase &c = GetParam();
    // The far end listens while the program writes, so each byte's arrival
    // time is its own.
    std::vector<PtyPeer::Byte> bytes;
    const double listen = kPause * static_cast<double>(c.wire.size()) + 0.15;
    std::thread farEnd([&] { bytes = pty->readTimed(c.wire.size() + 1, listen); });
    double start = now();
    int result = SendMsg(c.command, c.value);
    double took = now() - start;
    farEnd.join();

    std::string got;
    for (const auto &b : bytes)
        got += static_cast<char>(b.value);
    EXPECT_EQ(got, c.wire);
    EXPECT_EQ(result, c.wire.empty() ? 0 : 1);
    EXPECT_GE(took, kPause * static_cast<double>(c.wire.size()) - 0.001)
        << "the pause follows every byte, the carriage return included";
    // The listener may be scheduled late and take two bytes at once; what it
    // can never see is a byte before the pauses ahead of it were made.
    for (size_t i = 1; i < bytes.size(); ++i)
        EXPECT_GE(bytes[i].at - start, kPause * static_cast<double>(i) - kSlack) << "byte " << i;
    EXPECT_TRUE(popups().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(
        CommandCase{"start", CMD_START, 0, "T\r"},
        CommandCase{"stop_ignores_value", CMD_STOP, 123.0f, "P\r"},
        CommandCase{"ir", CMD_IR, 0, "IR\r"},
        CommandCase{"dump", CMD_DUMP, 0, "D0\r"},
        CommandCase{"erase", CMD_ERASE, 0, "De\r"},
        CommandCase{"s", CMD_S, 0, "S\r"},
        CommandCase{"emissivity_truncated", CMD_SET_EMISSIVITY, 94.99f, "E94\r"},
        CommandCase{"ambient_negative", CMD_SET_AMBIENT, -5.0f, "A-5\r"},
        CommandCase{"celsius", CMD_CELSIUS, 0, "F0\r"},
        CommandCase{"fahrenheit", CMD_FAHRENHEIT, 0, "F1\r"},
        CommandCase{"low_alarm_toward_zero", CMD_SET_LOW_ALARM, -10.5f, "L-10\r"},
        CommandCase{"high_alarm", CMD_SET_HIGH_ALARM, 250.0f, "H250\r"},
        CommandCase{"interval", CMD_SET_INTERVAL, 5.9f, "t5\r"},
        CommandCase{"interval_beyond_int", CMD_SET_INTERVAL, 1e12f, "t2147483647\r"},
        CommandCase{"number_zero", 0, 0, ""},
        CommandCase{"number_fourteen", 14, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandTest, StaleInputIsFlushedBeforeACommand)
{
    pty->write("IR:75;CF:0;");
    engine::testing::RunEventLoopUntil([] { return GetInQLen(kPort) > 0; }, 2000);
    ASSERT_GT(GetInQLen(kPort), 0);
    ASSERT_EQ(SendMsg(CMD_STOP, 0), 1);
    EXPECT_EQ(GetInQLen(kPort), 0);
    SetComTime(kPort, 0.1);
    EXPECT_EQ(GetPort(), 0) << "nothing of it reaches MsgRx";
}

TEST_F(CommandTest, ClosedPortGivesOneReportAndNoSuccess)
{
    CloseCom(kPort);
    EXPECT_EQ(SendMsg(CMD_SET_HIGH_ALARM, 250), 0);
    EXPECT_EQ(SendMsgToPort("H250\r", 5), 0) << "failed writes are no bytes";
    ASSERT_EQ(popups().size(), 2u) << "one per message";
    EXPECT_EQ(popups()[0].title, "Error");
    EXPECT_EQ(popups()[0].text, GetRS232ErrorString(RS232_PORT_NOT_OPEN));
    EXPECT_EQ(countLog("ERR : "), 2);
}

TEST(Checksum, IsAlwaysEmpty)
{
    char checksum[8] = "junk";
    DoChecksum("H250", 4, checksum);
    EXPECT_STREQ(checksum, "");
}

}  // namespace
