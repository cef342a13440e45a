// The receive callback, the block and framed readers, the error report and
// the opening of the port, against a pseudo-terminal the test drives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "portmap/portmap.h"
#include "unit/comms_internal.h"
#include "engine/rs232.h"
#include "testing/testing.h"
#include "support/program.h"
#include "support/folders.h"
#include "support/ptypeer.h"
#include "support/wait.h"

using namespace testsupport;

namespace {

// COM number the fixture publishes its PtyPeer under and opens; comMgr.comPort is set to it before
// each open.
constexpr int kPort = 5;

// Builds a string from the first length bytes of MsgRx, zero bytes included, so a comparison sees
// exactly what was stored.
std::string RxText(size_t length)
{
    return std::string(reinterpret_cast<const char *>(MsgRx), length);
}

// True when each byte from index from to the end of MsgRx equals fill; a from at or past
// MSG_RX_SIZE gives true without looking at any byte.
bool RxFilledFrom(size_t from, unsigned char fill)
{
    for (size_t i = from; i < MSG_RX_SIZE; ++i)
        if (MsgRx[i] != fill)
            return false;
    return true;
}

// Each test gets a started program, a pseudo-terminal published as COM5 and opened at 9600 baud,
// and empty popup and log records.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        pty = std::make_unique<PtyPeer>(kPort);
        comMgr.comPort = kPort;
        ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
        // Cleared only after the open, so a report made while opening is not counted against the
        // test.
        clearPopups();
        clearLog();
    }
    void TearDown() override
    {
        // A zero mask and null function remove any receive callback a test installed; the peer is
        // destroyed last, after the port that reads from it is closed.
        InstallComCallback(kPort, 0, 0, 0, nullptr, nullptr);
        CloseCom(kPort);
        pty.reset();
    }
    // Waits until the bytes written to the far end are in the input queue.
    void WaitForQueue(int bytes)
    {
        // Runs Qt events so arriving bytes reach the port's queue; the equality then fails on too
        // few bytes after 2 s and also on too many.
        engine::testing::RunEventLoopUntil([&] { return GetInQLen(kPort) >= bytes; }, 2000);
        ASSERT_EQ(GetInQLen(kPort), bytes);
    }
    std::unique_ptr<PtyPeer> pty;
};

// ---- the receive callback -------------------------------------------------------

struct ReceiveCase {
    const char *name;
    std::string written;
    size_t expectedInRx;   // bytes of `written` that land in MsgRx
};

void PrintTo(const ReceiveCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReceiveTest : public PortTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveTest, ReadsUpTo400BytesProcessesAndFlushesTheRest)
{
    const ReceiveCase &c = GetParam();
    comMgr.monitorState = STATE_NO_UNIT;
    comMgr.printInterval = 10;
    // -1 marks the watchdog as not yet re-armed, so the wait below can tell when the callback has
    // processed the record; with printInterval 10 the re-armed value is 40.
    comMgr.offlineTicks = -1;
    // Starts the receive-error count from zero so the last check sees only errors from this
    // record.
    comms_testing::ClearRxErrorLogged();
    // The callback is registered with the receive flag and 'd' as its event character; the event
    // loop below drives it, it is not called by hand.
    ASSERT_EQ(InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr), 0);

    pty->write(c.written);
    ASSERT_TRUE(engine::testing::RunEventLoopUntil([] { return comMgr.offlineTicks != -1; }, 3000))
        << "the record never reached ProcessComCallback";

    EXPECT_EQ(comMgr.offlineTicks, 40) << "watchdog re-armed with 4 ticks a second of PRN";
    // MsgRx holds exactly the first expectedInRx bytes written and 0xFF after them, so nothing
    // from earlier traffic can sit behind the record.
    EXPECT_EQ(RxText(c.expectedInRx), c.written.substr(0, c.expectedInRx));
    EXPECT_TRUE(RxFilledFrom(c.expectedInRx, 0xFF));
    engine::testing::RunEventLoopFor(100);
    EXPECT_EQ(GetInQLen(kPort), 0) << "what followed the first 400 bytes is flushed";
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(comms_testing::RxErrorLogged(), 0);
}

// A whole record followed by its own first 30 bytes; the case expects all of it in MsgRx, so the
// total must stay within 400 bytes.
std::string TwoRecords()
{
    return goodRecord() + goodRecord().substr(0, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReceiveTest,
    ::testing::Values(ReceiveCase{"short_record", goodRecord(), goodRecord().size()},
                      ReceiveCase{"record_of_400", recordPaddedTo(400), 400},
                      ReceiveCase{"record_of_450", recordPaddedTo(450), 400},
                      ReceiveCase{"record_and_part_of_next", TwoRecords(), TwoRecords().size()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortTest, ReceiveCallbackIgnoresAnEmptyQueue)
{
    comMgr.offlineTicks = -1;
    std::memset(MsgRx, 0x55, sizeof MsgRx);
    // Called by hand with an empty queue: the callback must return without reading, clearing MsgRx
    // or re-arming the watchdog.
    Event_Char_Detect_Func(kPort, LWRS_RXFLAG, nullptr);
    EXPECT_EQ(comMgr.offlineTicks, -1);
    EXPECT_TRUE(RxFilledFrom(0, 0x55)) << "nothing read, nothing cleared";
    EXPECT_TRUE(popups().empty());
    EXPECT_TRUE(logLines().empty());
}

// The port handed in is the one flushed, whichever port comMgr names: the
// other port's waiting bytes stay.
TEST_F(PortTest, OpeningAndTheReceiveCallbackFlushTheirOwnPortOnly)
{
    constexpr int kOther = 6;
    PtyPeer other(kOther);
    ASSERT_EQ(OpenComConfig(kOther, "", 9600, NO_PARITY, 8, 1, 512, 512), 0);
    other.write("xyz");
    ASSERT_TRUE(engine::testing::RunEventLoopUntil([] { return GetInQLen(kOther) == 3; }, 2000));
    // comMgr names the other port, so code that flushed comMgr.comPort instead of the port it was
    // given would empty kOther's queue.
    comMgr.comPort = kOther;
    comMgr.monitorState = STATE_NO_UNIT;

    ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
    EXPECT_EQ(GetInQLen(kOther), 3) << "opening a port flushed another one";

    pty->write(goodRecord());
    WaitForQueue(static_cast<int>(goodRecord().size()));
    Event_Char_Detect_Func(kPort, LWRS_RXFLAG, nullptr);
    engine::testing::RunEventLoopFor(100);
    EXPECT_EQ(GetInQLen(kOther), 3) << "the receive callback flushed another port";
    CloseCom(kOther);
    comMgr.comPort = kPort;
}

// ---- GetFromPort ------------------------------------------------------------------

struct BlockCase {
    const char *name;
    std::string waiting;
    int count;
    int result;
    size_t stored;        // bytes expected in MsgRx, the rest 0
    int leftInQueue;
    bool waitsTimeout;    // a short read lasts the whole time-out
};

void PrintTo(const BlockCase &c, std::ostream *os)
{
    *os << c.name;
}

class BlockReadTest : public PortTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockReadTest, ReadsWithinTheTimeoutAndReportsQuietly)
{
    const BlockCase &c = GetParam();
    if (!c.waiting.empty()) {
        pty->write(c.waiting);
        WaitForQueue(static_cast<int>(c.waiting.size()));
    }
    // With a 0.3 s time-out, the 0.25 s threshold below separates reads that ran the time-out out
    // from those that returned early, leaving room for timer slack.
    SetComTime(kPort, 0.3);
    // Pre-filled with 0x55 so the zero tail checked below proves GetFromPort clears MsgRx beyond
    // what it stored.
    std::memset(MsgRx, 0x55, sizeof MsgRx);

    double start = now();
    EXPECT_EQ(GetFromPort(c.count), c.result);
    double took = now() - start;

    EXPECT_EQ(RxText(c.stored), c.waiting.substr(0, c.stored));
    EXPECT_TRUE(RxFilledFrom(c.stored, 0));
    EXPECT_EQ(GetInQLen(kPort), c.leftInQueue);
    if (c.waitsTimeout)
        EXPECT_GE(took, 0.25);
    else
        EXPECT_LT(took, 0.25);
    EXPECT_TRUE(popups().empty());
    EXPECT_TRUE(logLines().empty());
}

// silent gives 0 after the full time-out; ten bytes give 1 but still wait out the time-out; with
// 500 bytes waiting, 400 are read at once and 100 stay queued, even when 1000 are asked for.
INSTANTIATE_TEST_SUITE_P(
    Lines, BlockReadTest,
    ::testing::Values(BlockCase{"silent", "", 400, 0, 0, 0, true},
                      BlockCase{"ten_bytes_of_400", "0123456789", 400, 1, 10, 0, true},
                      BlockCase{"chattering", std::string(500, 'x'), 400, 1, 400, 100, false},
                      BlockCase{"count_beyond_buffer", std::string(500, 'y'), 1000, 1, 400, 100,
                                false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortTest, BlockReadOnAClosedPortReportsOnce)
{
    // Closed after SetUp cleared the records, so the only popup and log line are the read's.
    CloseCom(kPort);
    EXPECT_EQ(GetPort(), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    EXPECT_EQ(popups()[0].text, GetRS232ErrorString(RS232_PORT_NOT_OPEN));
    EXPECT_EQ(countLog(std::string("ERR : ") + GetRS232ErrorString(RS232_PORT_NOT_OPEN)), 1);
}

// ---- framed replies ------------------------------------------------------------------

struct FrameCase {
    const char *name;
    std::string waiting;
    int maxLength;
    int result;
    std::string rxPrefix;   // expected start of MsgRx
    int errorCode;          // 0: no popup
};

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class FrameTest : public PortTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, FramedReply)
{
    const FrameCase &c = GetParam();
    if (!c.waiting.empty()) {
        pty->write(c.waiting);
        WaitForQueue(static_cast<int>(c.waiting.size()));
    }
    // A 0.2 s time-out bounds the silent_line and reply_cut_short cases, which end in a time-out
    // report.
    SetComTime(kPort, 0.2);
    EXPECT_EQ(GetMsgFromPort(c.maxLength), c.result);
    EXPECT_EQ(RxText(c.rxPrefix.size()), c.rxPrefix);
    if (c.errorCode == 0) {
        EXPECT_TRUE(popups().empty());
    } else {
        ASSERT_EQ(popups().size(), 1u);
        EXPECT_EQ(popups()[0].text, GetRS232ErrorString(c.errorCode));
        EXPECT_EQ(countLog("ERR : "), 1);
    }
}

// For %12 and CR the result is 2 and MsgRx starts with 12, CR and a zero; noise before the percent
// sign is skipped; sixty bytes without one, or a reply longer than maxLength, give -305 with a
// report of that code.
INSTANTIATE_TEST_SUITE_P(
    Replies, FrameTest,
    ::testing::Values(
        FrameCase{"percent_1_2_cr", "%12\r", 400, 2, std::string("12\r\0", 4), 0},
        FrameCase{"noise_before_percent", "ab%7\r", 400, 1, "7\r", 0},
        FrameCase{"empty_reply", "%\r", 400, 0, "\r", 0},
        FrameCase{"sixty_bytes_without_percent", std::string(60, 'x'), 400, -305, "x", -305},
        FrameCase{"reply_longer_than_max", "%123456\r", 4, -305, "1234", -305},
        FrameCase{"silent_line", "", 400, 0, "", RS232_TIMEOUT},
        FrameCase{"reply_cut_short", "%12", 400, 0, "12", RS232_TIMEOUT}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortTest, GetMsgIsTrueOnlyForANonEmptyReply)
{
    pty->write("%42\r");
    WaitForQueue(4);
    EXPECT_EQ(GetMsg(), 1);
    // Written only after the first reply was consumed, so each GetMsg call sees a single frame.
    pty->write("%\r");
    WaitForQueue(2);
    EXPECT_EQ(GetMsg(), 0);
    EXPECT_TRUE(popups().empty());
}

struct PacedCase {
    const char *name;
    std::string waiting;
    int result;
    double atLeast;   // seconds: 0.2 s before each search read
};

void PrintTo(const PacedCase &c, std::ostream *os)
{
    *os << c.name;
}

class PacedFrameTest : public PortTest, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedFrameTest, SearchesWithPauses)
{
    const PacedCase &c = GetParam();
    pty->write(c.waiting);
    WaitForQueue(static_cast<int>(c.waiting.size()));
    double start = now();
    EXPECT_EQ(GetMsgFromPortWait(400), c.result);
    EXPECT_GE(now() - start, c.atLeast);
    if (c.result >= 0) {
        EXPECT_TRUE(popups().empty());
    } else {
        ASSERT_EQ(popups().size(), 1u);
        EXPECT_EQ(popups()[0].text, GetRS232ErrorString(c.result));
    }
}

// In ab%12 CR the percent sign is the third byte, so three 0.2 s pauses make at least 0.6 s;
// abcd%9 CR needs five, 1.0 s; with five other bytes first the search gives up with -305 after its
// five pauses.
INSTANTIATE_TEST_SUITE_P(
    Replies, PacedFrameTest,
    ::testing::Values(PacedCase{"percent_third", "ab%12\r", 2, 0.6},
                      PacedCase{"percent_after_four_others", "abcd%9\r", 1, 1.0},
                      PacedCase{"five_others", "abcde%9\r", -305, 1.0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the error report ------------------------------------------------------------------

struct ReportCase {
    const char *name;
    int code;
    unsigned char logIt;
};

void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReportTest : public PortTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, ShowsTheTextAndLogsItFirst)
{
    const ReportCase &c = GetParam();
    // For -1 the expected text is the fixed unknown-system-error message rather than
    // GetRS232ErrorString's.
    std::string expected = c.code == -1 ? "Unknown system error." : GetRS232ErrorString(c.code);
    ASSERT_FALSE(expected.empty());
    commMessageBox("Serial", c.code, c.logIt);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Serial");
    EXPECT_EQ(popups()[0].text, expected);
    // logLinesWhenShown is the log size when the popup appeared, so 1 proves the line was written
    // before the popup was shown.
    EXPECT_EQ(popups()[0].logLinesWhenShown, c.logIt ? 1 : 0);
    std::vector<std::string> log = logLines();
    if (c.logIt) {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "ERR : " + expected);
    } else {
        EXPECT_TRUE(log.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportTest,
    ::testing::Values(ReportCase{"unknown_system_error", -1, 1},
                      ReportCase{"timeout", RS232_TIMEOUT, 1},
                      ReportCase{"unexpected", RS232_UNEXPECTED_ERROR, 1},
                      ReportCase{"frame_not_found_unlogged", RS232_FRAME_NOT_FOUND, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- opening ----------------------------------------------------------------------------

TEST_F(PortTest, OpenFailureNamesTheDevice)
{
    const int missing = 9;
    const std::string device = configFolder() + "/no-such-device";
    std::string link = portMapFolder() + "/com9";
    // A link left by an earlier run is removed first, since create_symlink fails on an existing
    // path; the link's target does not exist, so opening COM9 fails at the device.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(device, link);
    comMgr.comPort = missing;
    int rc = OpenTheComport(missing, 9600);
    comMgr.comPort = kPort;

    EXPECT_LT(rc, 0);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    const std::string &text = popups()[0].text;
    // rfind at position 0 checks that the text starts with the error string; the device path must
    // appear somewhere after it.
    EXPECT_EQ(text.rfind(GetRS232ErrorString(rc), 0), 0u) << text;
    EXPECT_NE(text.find(device), std::string::npos) << text;
    std::vector<std::string> log = logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(std::string("ERR : ") + GetRS232ErrorString(rc), 0), 0u) << log[0];
    EXPECT_NE(log[0].find(device), std::string::npos) << log[0];
    EXPECT_EQ(log[0].find('\n'), std::string::npos) << "one line in the event log";
}

TEST(Harness, PortNumbersNobodyPublishedNeverReachTheMachine)
{
    { PtyPeer gone(12); }
    // Each of COM1 to COM128 must resolve under the config folder, COM12 too, whose peer was
    // created and destroyed just above.
    for (int n = 1; n <= 128; ++n)
        EXPECT_EQ(portmap::ResolveComPort(n).rfind(configFolder() + "/", 0), 0u)
            << "COM" << n << " opens " << portmap::ResolveComPort(n);
}

// A denied device: the popup carries the advice, the event log one short line.
TEST(DeniedOpen, LogsAShortLineAndAdvisesInThePopup)
{
    PtyPeer pty(30);
    // Mode 0000 denies the test user; under root the device keeps 0600, which the unprivileged
    // user the probe switches to below still cannot open.
    ASSERT_EQ(::chmod(pty.device().c_str(), geteuid() == 0 ? 0600 : 0000), 0);
    // The child's environment is made before the fork: only exec-safe calls
    // may follow it in a process with threads. The probe makes its own
    // configuration folder, which the user it runs as can write.
    std::vector<std::string> environment = {"TQ7XX_OPEN_PROBE=" + pty.device(), "QT_QPA_PLATFORM=offscreen",
                                            "HOME=/tmp", "PATH=/usr/bin:/bin"};
    // execle takes a null-terminated array of char pointers; they point into environment, whose
    // strings the child inherits through fork.
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Root passes every permission check: the probe runs as nobody.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        // Runs this same executable again as tq7xx-comms-probe with only the environment above;
        // exit code 127 is reached only if exec fails, 3 if dropping to the other user fails.
        execle("/proc/self/exe", "tq7xx-comms-probe", static_cast<char *>(nullptr), envp.data());
        _exit(127);
    }
    // The parent closes its write end, or the read loop below would never see end-of-file.
    close(out[1]);
    std::string output;
    char chunk[512];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    std::vector<std::string> lines;
    // Splits the output at newlines; a last piece with no newline after it is not collected.
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(output.substr(at, end - at));
    // The probe's output is read as the open's result code, the popup text, a -- separator and the
    // event-log line.
    ASSERT_EQ(lines.size(), 4u) << output;
    EXPECT_EQ(lines[0], std::to_string(RS232_ACCESS_DENIED));
    const std::string &popup = lines[1];
    EXPECT_EQ(popup.rfind(GetRS232ErrorString(RS232_ACCESS_DENIED), 0), 0u) << popup;
    EXPECT_NE(popup.find(pty.device() + " belongs to user "), std::string::npos) << popup;
    EXPECT_EQ(lines[2], "--");
    const std::string &event = lines[3];
    EXPECT_EQ(event, std::string("ERR : ") + GetRS232ErrorString(RS232_ACCESS_DENIED) + " COM9: access to " +
                         pty.device() + " was denied.");
}

}  // namespace
