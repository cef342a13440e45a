// The event log's lines, kinds, indicators, cap and "hist.dat".

#include "histbuf_fixture.h"

#include "unit/tq7xx.h"
#include "histbuf/histbuf_internal.h"
#include "shell/shell.h"
#include "engine/fileio.h"

#include "files/userfile.h"
#include "support/filesizelimit.h"
#include "ui/ui_internal.h"

#include <QListWidget>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace histtest {
namespace {

// One row of the parameterised table: the log call's kind, text and value, the clock fields, and
// the line and indicator changes that call must produce.
struct LineCase {
    const char *name;
    int kind;
    const char *text;
    int value;
    int month, day, hour, minute;
    const char *expected;      // nullptr: no line
    int ledOn;                 // indicator switched on, 0 none
    int ledOff;                // indicator switched off, 0 none
    // True for a reset, which switches every indicator off before ledOn is applied.
    bool allOff;
};

// Lets gtest print a row by its name in failure messages.
std::ostream &operator<<(std::ostream &os, const LineCase &c) { return os << c.name; }

class LineFormatTest : public HistFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineFormatTest, BuildsTheLineAndSetsTheIndicators)
{
    const LineCase &c = GetParam();
    // The seconds are set to 42 so the expected lines also show that seconds never appear in the
    // stamp.
    engine::testing::SetFixedClock(2026, c.month, c.day, c.hour, c.minute, 42);
    // Each row runs from both indicator states so "switched on", "switched
    // off" and "left alone" all show.
    for (int start : {0, 1}) {
        ClearListCtrl(historyHandle, HISTORY_LIST);
        // A first line puts the list at one entry, so a logged line lands at index 1 and its
        // selection can be told apart from the initial one.
        SendStat(LOG_STAT, "before", 0, 0);
        setLeds(start);
        SendStat(c.kind, c.text, c.value, 0);
        auto l = lines();
        if (c.expected) {
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(l[1], c.expected);
            EXPECT_EQ(selected(), 1);
        } else {
            EXPECT_EQ(l.size(), 1u);
        }
        // The log's own count must match the list, including for kinds that log nothing.
        EXPECT_EQ(histbuf_testing::histCount(), l.size());
        for (int ctl : {HISTORY_DONE_LED, HISTORY_INFO_LED, HISTORY_WARN_LED, HISTORY_ERR_LED}) {
            // Example: the done row started at 1 ends with DONE 1, ERR 0 and INFO and WARN left at
            // 1; started at 0 only DONE is 1.
            int expected = start;
            if (c.allOff || ctl == c.ledOff)
                expected = 0;
            if (ctl == c.ledOn)
                expected = 1;
            EXPECT_EQ(led(ctl), expected) << "indicator " << ctl << " from " << start;
        }
    }
}

// Worked rows: the stamp is month/day without padding and a two-digit hour and minute, so 12/12
// 23:59 is the longest and 1/1 00:00 the shortest; a nonzero value is appended in upper-case hex,
// 12 as C and 26 as 1A; ERR is padded to four letters; a reset with text logs as STAT, one without
// text logs nothing; kinds 7 and 0 log nothing and touch no indicator.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LineFormatTest,
    ::testing::Values(
        LineCase{"warn", LOG_WARN, "Fan", 0, 3, 7, 9, 5, "3/7 09:05 \033fgFFFF00WARN: Fan",
                 HISTORY_WARN_LED, 0, false},
        LineCase{"done_longest_stamp", LOG_DONE, "ok", 0, 12, 12, 23, 59,
                 "12/12 23:59 \033fg00FF00DONE: ok", HISTORY_DONE_LED, HISTORY_ERR_LED, false},
        LineCase{"err_shortest_stamp", LOG_ERR, "bad", 0, 1, 1, 0, 0,
                 "1/1 00:00 \033fgFF0000ERR : bad", HISTORY_ERR_LED, HISTORY_DONE_LED, false},
        LineCase{"info_port_in_hex", LOG_INFO, "Global COM port change to: COM", 12, 3, 7, 9, 5,
                 "3/7 09:05 \033fgFFFFFFINFO: Global COM port change to: COMC", HISTORY_INFO_LED, 0,
                 false},
        LineCase{"stat_value_1A", LOG_STAT, "v=", 26, 3, 7, 9, 5, "3/7 09:05 \033fgFFFFFFSTAT: v=1A", 0,
                 0, false},
        LineCase{"stat_empty_text", LOG_STAT, "", 0, 3, 7, 9, 5, "3/7 09:05 \033fgFFFFFFSTAT: ", 0, 0,
                 false},
        LineCase{"reset_with_text", LOG_RESET, "r", 0, 3, 7, 9, 5, "3/7 09:05 \033fgFFFFFFSTAT: r", 0, 0,
                 true},
        LineCase{"reset_empty", LOG_RESET, "", 0, 3, 7, 9, 5, nullptr, 0, 0, true},
        LineCase{"unknown_kind", 7, "x", 0, 3, 7, 9, 5, nullptr, 0, 0, false},
        LineCase{"kind_zero", 0, "x", 0, 3, 7, 9, 5, nullptr, 0, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HistFixture, LineWithoutClockHasNoTimeStamp)
{
    // With the clock failing, the line begins at the colour code and has no stamp at all.
    engine::testing::SetClockFailure(true);
    SendStat(LOG_WARN, "Fan", 0, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"\033fgFFFF00WARN: Fan"});
}

TEST_F(HistFixture, OverlongLineIsCutAt199Characters)
{
    // The prefix is 25 characters (10 of stamp, 9 of colour code, 6 of kind), so 174 of the 300
    // x's survive the cut at 199 and the hex value would have come after them, which is why the
    // last character is still an x.
    std::string text(300, 'x');
    SendStat(LOG_INFO, text.c_str(), 0x1234, 0);
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].size(), 199u);
    EXPECT_EQ(l[0].substr(0, 25), "3/7 09:05 \033fgFFFFFFINFO: ");
    EXPECT_EQ(l[0].back(), 'x');
}

TEST_F(HistFixture, CapHoldsAt1001LinesDroppingTheOldest)
{
    // Lines inserted straight into the list bypass the log, so its count is set by hand to match.
    for (int i = 0; i < 1000; ++i)
        InsertListItem(historyHandle, HISTORY_LIST, -1, ("old " + std::to_string(i)).c_str(), 0);
    histbuf_testing::histCount() = 1000;
    // At 1000 the count is below the cap, so the line is appended and nothing is dropped.
    SendStat(LOG_STAT, "a", 0, 0);
    EXPECT_EQ(histbuf_testing::histCount(), 1001u);
    EXPECT_EQ(lines().front(), "old 0");

    // At 1001 the oldest line is removed before the new one goes in, so the count stays 1001.
    SendStat(LOG_STAT, "b", 0, 0);
    auto l = lines();
    EXPECT_EQ(histbuf_testing::histCount(), 1001u);
    EXPECT_EQ(l.size(), 1001u);
    EXPECT_EQ(l.front(), "old 1");
    EXPECT_EQ(l.back(), "3/7 09:05 \033fgFFFFFFSTAT: b");

    // The cap acts before the kind is looked at: a call that logs nothing still drops a line.
    SendStat(99, "nothing", 0, 0);
    // The call removes one line and adds none: 1001 becomes 1000.
    EXPECT_EQ(histbuf_testing::histCount(), 1000u);
    EXPECT_EQ(lines().front(), "old 2");
}

TEST_F(HistFixture, LoadKeepsEveryLineAndCutsLongOnes)
{
    std::string content;
    std::string longLine(150, 'L');
    for (int i = 0; i < 5000; ++i) {
        std::string line = i == 10 ? longLine : i == 11 ? std::string() : "line " + std::to_string(i);
        content += line + (i % 2 ? "\r\n" : "\n");  // CR LF and LF alike
    }
    put("hist.dat", content);
    // Loading is not held to the 1001 cap: all 5000 lines are kept, and only their length is cut,
    // to 100 characters.
    ASSERT_EQ(InitHistoryViewer(1, 0), 0);
    EXPECT_EQ(histbuf_testing::histCount(), 5000u);
    auto l = lines();
    ASSERT_EQ(l.size(), 5000u);
    EXPECT_EQ(l[0], "line 0");
    EXPECT_EQ(l[10], longLine.substr(0, 100));
    EXPECT_EQ(l[11], "");
    EXPECT_EQ(l[4999], "line 4999");

    SendStat(LOG_STAT, "new", 0, 0);
    EXPECT_EQ(histbuf_testing::histCount(), 5000u);
    EXPECT_EQ(lines().front(), "line 1");
}

TEST_F(HistFixture, EmbeddedLineFeedIsStoredAsTwoLinesAndReadBackAsOneEvent)
{
    // Each entry ends in CR LF when stored, so the line feed inside the text splits it over two
    // lines of the file.
    SendStat(LOG_WARN, "Could not retrieve some or all of the parameters.\nMonitoring stopped!", 0, 0);
    SendStat(LOG_STAT, "after", 0, 0);
    CloseHistory();
    EXPECT_EQ(historyHandle, 0);
    EXPECT_EQ(slurp("hist.dat"),
              "3/7 09:05 \033fgFFFF00WARN: Could not retrieve some or all of the parameters.\r\n"
              "Monitoring stopped!\r\n"
              "3/7 09:05 \033fgFFFFFFSTAT: after\r\n");
    // The rewrite leaves no temporary file beside the log.
    EXPECT_FALSE(fs::exists("hist.dat.tmp"));

    loadPanel();
    // A fresh panel, with the count reset by hand as SetUp does.
    histbuf_testing::histCount() = 0;
    ASSERT_EQ(InitHistoryViewer(1, 0), 0);
    // On reading, the line that does not begin an event is joined back to the event before it with
    // a line feed, restoring the text as logged.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "3/7 09:05 \033fgFFFF00WARN: Could not retrieve some or all of the parameters.\n"
                           "Monitoring stopped!",
                           "3/7 09:05 \033fgFFFFFFSTAT: after"}));
    EXPECT_EQ(histbuf_testing::histCount(), 2u);

    // Stored again, the file is as it was.
    CloseHistory();
    EXPECT_EQ(slurp("hist.dat"),
              "3/7 09:05 \033fgFFFF00WARN: Could not retrieve some or all of the parameters.\r\n"
              "Monitoring stopped!\r\n"
              "3/7 09:05 \033fgFFFFFFSTAT: after\r\n");
}

// What is no event's second line stays an entry of its own: a text file's
// lines (a white mark, the lines, an empty line), and lines of no event.
TEST_F(HistFixture, OnlyAnEventsTextRunsOnToTheNextLine)
{
    // Of these, only the line after the stampless WARN event is joined to it; the free text at the
    // top, the white mark after "file follows", the file's lines and the empty line each stay an
    // entry of their own.
    put("hist.dat", "free text\r\nmore free text\r\n"
                    "3/7 09:05 \033fgFFFFFFSTAT: file follows\r\n"
                    "\033fgFFFFFF\r\nfile line 1\r\nfile line 2\r\n\r\n"
                    "\033fgFFFF00WARN: no clock\r\nits second line\r\n"
                    "12/18 00:16 \033fgFFFFFFSTAT: last\r\n");
    ASSERT_EQ(InitHistoryViewer(1, 0), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"free text", "more free text",
                                                 "3/7 09:05 \033fgFFFFFFSTAT: file follows", "\033fgFFFFFF",
                                                 "file line 1", "file line 2", "",
                                                 "\033fgFFFF00WARN: no clock\nits second line",
                                                 "12/18 00:16 \033fgFFFFFFSTAT: last"}));
}

// The lost-unit warning carries a line feed: its row in the list is as tall
// as its two lines, and the text stays as it was logged.
TEST_F(HistFixture, ALineWithALineFeedIsReadableInTheList)
{
    SendStat(LOG_STAT, "one line", 0, 0);
    SendStat(LOG_WARN, "Could not retrieve some or all of the parameters.\nMonitoring stopped!", 0, 0);
    SendStat(LOG_STAT, "after", 0, 0);
    DisplayPanel(historyHandle);
    // The cast gives null if the engine's widget for the list is not a QListWidget.
    auto *list = qobject_cast<QListWidget *>(engineControlWidget(historyHandle, HISTORY_LIST));
    ASSERT_NE(list, nullptr);
    // Waits up to 2000 ms for the list to be shown, since row geometry is only meaningful once it
    // is.
    ASSERT_TRUE(engine::testing::RunEventLoopUntil([list] { return list->isVisible(); }, 2000));
    const QRect single = list->visualItemRect(list->item(0));
    const QRect twoLines = list->visualItemRect(list->item(1));
    const QRect next = list->visualItemRect(list->item(2));
    // Two pixels of slack below twice a single row's height.
    EXPECT_GE(twoLines.height(), 2 * single.height() - 2);
    EXPECT_GE(next.top(), twoLines.bottom()) << "the next row starts below both lines";
    EXPECT_NE(lines().at(1).find("parameters.\nMonitoring stopped!"), std::string::npos);
}

TEST_F(HistFixture, WithoutSaveOnCloseTheFileIsDeleted)
{
    put("hist.dat", "kept\r\n");
    // A zero first argument turns saving off but the existing file is still loaded.
    ASSERT_EQ(InitHistoryViewer(0, 0), 0);
    EXPECT_EQ(histbuf_testing::histSaveOnClose(), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"kept"});
    // With saving off, closing deletes the file instead of writing it.
    CloseHistory();
    EXPECT_FALSE(fs::exists("hist.dat"));

    loadPanel();
    histbuf_testing::histCount() = 0;
    // No file to read: the result is still 0 and an empty file is created.
    ASSERT_EQ(InitHistoryViewer(1, 0), 0);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(histbuf_testing::histCount(), 0u);
    EXPECT_TRUE(fs::exists("hist.dat")) << "a missing log is created empty";
}

TEST_F(HistFixture, InitResults)
{
    // With no panel handle, InitHistoryViewer returns 1 before touching anything, as the unchanged
    // save flag shows.
    int saved = historyHandle;
    historyHandle = 0;
    histbuf_testing::histSaveOnClose() = 7;
    EXPECT_EQ(InitHistoryViewer(0, 0), 1);
    EXPECT_EQ(histbuf_testing::histSaveOnClose(), 7) << "nothing is done without the panel";
    historyHandle = saved;

    // Not openable: empty list, result 2, the rest still done.
    fs::create_directory("hist.dat");
    // The timer is enabled first so that its being switched off by the call is visible.
    SetCtrlAttribute(historyHandle, HISTORY_TIMER, ATTR_ENABLED, 1);
    EXPECT_EQ(InitHistoryViewer(0, 0), 2);
    // The save setting from the argument is still taken, though loading failed.
    EXPECT_EQ(histbuf_testing::histSaveOnClose(), 0);
    int enabled = -1;
    GetCtrlAttribute(historyHandle, HISTORY_TIMER, ATTR_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    EXPECT_TRUE(lines().empty());
}

// A rewrite that fails must leave the previous log as it was.
TEST_F(HistFixture, FailedRewriteKeepsTheOldFile)
{
    const std::string old = "old line 1\r\nold line 2\r\n";
    put("hist.dat", old);
    // Each line is 78 bytes with its stamp and CR LF, so 50 of them (3900 bytes) cannot be written
    // within the 1000-byte limit set below; the old file was never loaded, so the list holds only
    // these lines.
    for (int i = 0; i < 50; ++i)
        SendStat(LOG_STAT, "a line that makes the new log longer than the limit", 0, 0);

    // The write fails half-way, as on a full disk.
    {
        // The limit holds only for this block, so only the close is affected.
        testsupport::FileSizeLimit limit(1000);
        CloseHistory();
    }

    EXPECT_EQ(slurp("hist.dat"), old);
    // Only "hist.dat" remains in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "the temporary is removed";
}

// A folder where no temporary can be made beside "hist.dat" (read-only, with
// the log itself writable): the log is rewritten in place rather than lost.
TEST_F(HistFixture, LogIsRewrittenInPlaceWhenNoTemporaryCanBeMade)
{
    put("hist.dat", "old\r\n");
    struct stat before {};
    ASSERT_EQ(::stat("hist.dat", &before), 0);
    // A directory under the temporary's own name means no temporary can be created.
    fs::create_directory(userfile::TemporaryFor("hist.dat"));
    SendStat(LOG_STAT, "kept", 0, 0);
    CloseHistory();
    EXPECT_EQ(slurp("hist.dat"), "3/7 09:05 \033fgFFFFFFSTAT: kept\r\n");
    struct stat after {};
    ASSERT_EQ(::stat("hist.dat", &after), 0);
    // The same inode shows the file was overwritten rather than replaced by a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// "hist.dat" as the user keeps it: its mode stays, and a link to a log kept
// elsewhere stays a link while the log it names is written.
TEST_F(HistFixture, SaveKeepsTheModeAndWritesThroughALink)
{
    put("hist.dat", "");
    ::chmod("hist.dat", 0600);
    SendStat(LOG_STAT, "private", 0, 0);
    CloseHistory();
    struct stat st {};
    ASSERT_EQ(::stat("hist.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::create_directory("logs");
    put("logs/tq7xx.log", "");
    fs::remove("hist.dat");
    // "hist.dat" becomes a link to a log in another folder.
    fs::create_symlink("logs/tq7xx.log", "hist.dat");
    loadPanel();
    histbuf_testing::histCount() = 0;
    SendStat(LOG_STAT, "linked", 0, 0);
    CloseHistory();
    // Saving through the link leaves the link itself in place and writes the log it names.
    ASSERT_TRUE(fs::is_symlink("hist.dat"));
    EXPECT_EQ(slurp("logs/tq7xx.log"), "3/7 09:05 \033fgFFFFFFSTAT: linked\r\n");
}

// Anything but a regular file is a log that cannot be opened; reading it
// would never end (a device) or never start (a FIFO).
TEST_F(HistFixture, OnlyARegularFileIsLoaded)
{
    struct Case {
        const char *name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"link to /dev/zero", [] { fs::create_symlink("/dev/zero", "hist.dat"); }},
        {"FIFO", [] { ASSERT_EQ(::mkfifo("hist.dat", 0644), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("hist.dat");
        c.make();
        // A hang is a failure, not a stuck test run.
        ::alarm(30);
        // Both kinds count as unopenable: result 2, nothing loaded.
        EXPECT_EQ(InitHistoryViewer(1, 0), 2);
        ::alarm(0);
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(histbuf_testing::histCount(), 0u);
    }
}

TEST_F(HistFixture, CloseTellsWhetherTheLogWasSaved)
{
    SendStat(LOG_STAT, "saved", 0, 0);
    EXPECT_EQ(CloseHistory(), 0);

    loadPanel();
    SendStat(LOG_STAT, "lost", 0, 0);
    fs::remove("hist.dat");
    fs::create_directory("hist.dat");
    // A directory where the log should be written makes the save fail; the result and the engine's
    // last file error agree on access denied.
    EXPECT_EQ(CloseHistory(), FMTIO_ACCESS_DENIED);
    EXPECT_STREQ(GetFmtIOErrorString(GetFmtIOError()), "Access denied.");
}

TEST_F(HistFixture, UnwritableLogIsLeftAloneAtShutdown)
{
    const std::string old = "read only\r\n";
    put("hist.dat", old);
    chmod("hist.dat", 0444);
    // Permission bits do not stop root from writing, so the test cannot show anything then.
    if (access("hist.dat", W_OK) == 0)
        GTEST_SKIP() << "running as root: permissions do not stop writes";
    // A log that can be read but not written is reported as 2, and closing leaves its contents
    // untouched.
    EXPECT_EQ(InitHistoryViewer(1, 0), 2);
    SendStat(LOG_STAT, "new", 0, 0);
    CloseHistory();
    EXPECT_EQ(slurp("hist.dat"), old);
}

TEST_F(HistFixture, BlinkingIndicatorsInvertOnEachTickUntilReset)
{
    // The last argument flags the kind for blinking, setting bit 1 << kind in BLINK_REG.
    SendStat(LOG_WARN, "w", 0, 1);
    SendStat(LOG_ERR, "e", 0, 1);
    // STAT's bit is set too, even though no indicator is tied to it.
    SendStat(LOG_STAT, "s", 0, 1);  // no indicator of its own
    EXPECT_EQ(histbuf_testing::BLINK_REG(), (1 << LOG_WARN) | (1 << LOG_ERR) | (1 << LOG_STAT));
    // INFO is switched on by hand but never flagged, so ticks leave it alone.
    SetCtrlVal(historyHandle, HISTORY_INFO_LED, 1);

    // Each tick inverts every flagged indicator: WARN and ERR were on from their own lines, so
    // they go off, then on again.
    StatusCenterTimer(historyHandle, HISTORY_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_EQ(led(HISTORY_WARN_LED), 0);
    EXPECT_EQ(led(HISTORY_ERR_LED), 0);
    EXPECT_EQ(led(HISTORY_INFO_LED), 1) << "not flagged";
    StatusCenterTimer(historyHandle, HISTORY_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_EQ(led(HISTORY_WARN_LED), 1);
    EXPECT_EQ(led(HISTORY_ERR_LED), 1);
    // Events other than a timer tick change nothing.
    StatusCenterTimer(historyHandle, HISTORY_TIMER, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(led(HISTORY_WARN_LED), 1);

    // A reset clears the whole register and switches all indicators off, so later ticks leave them
    // off.
    SendStat(LOG_RESET, "", 0, 1);  // blink is ignored for a reset
    EXPECT_EQ(histbuf_testing::BLINK_REG(), 0);
    StatusCenterTimer(historyHandle, HISTORY_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_EQ(led(HISTORY_WARN_LED), 0);
    EXPECT_EQ(led(HISTORY_ERR_LED), 0);
}

TEST_F(HistFixture, SendTextFileCopiesAFileBetweenBlankLines)
{
    const std::string white = "\033fgFFFFFF";
    // One CR LF line and one of 120 characters ending in LF.
    put("two.txt", "first\r\n" + std::string(120, 's') + "\n");
    SendTextFile(LOG_STAT, "two.txt");
    // The file's lines sit between a line holding only the white colour code and an empty line;
    // the long line is cut to 100 characters and the last entry, index 3, is selected.
    EXPECT_EQ(lines(), (std::vector<std::string>{white, "first", std::string(100, 's'), ""}));
    EXPECT_EQ(histbuf_testing::histCount(), 4u);
    EXPECT_EQ(selected(), 3);

    ClearListCtrl(historyHandle, HISTORY_LIST);
    put("empty.txt", "");
    SendTextFile(LOG_STAT, "empty.txt");
    // An empty file gives two entries, each the white colour code alone.
    EXPECT_EQ(lines(), (std::vector<std::string>{white, white}));

    // Neither an INFO kind nor a missing file adds anything; only the two lines above remain.
    SendTextFile(LOG_INFO, "two.txt");
    SendTextFile(LOG_STAT, "missing.txt");
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(HistFixture, HideHistoryHidesThePanelAndTurnsTheSettingOff)
{
    ShowHistoryPanel();
    int visible = 0;
    GetPanelAttribute(historyHandle, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    comMgr.showHistory = 1;
    // The callback returns 0, hides the panel and clears the show-history setting.
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_HIDE, EVENT_COMMIT), 0);
    GetPanelAttribute(historyHandle, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(comMgr.showHistory, 0);
}

// The first showing puts the log beside the main window (the offscreen
// screen is 800 pixels wide: a narrow main window leaves room on its right);
// after that it stays where the user moved it.
TEST_F(HistFixture, ShownFirstBesideTheMainWindowThenWhereTheUserPutIt)
{
    // NewPanel takes top, left, height and width: the main window is at top 40, left 0, 50 pixels
    // wide.
    mainPanel = NewPanel(0, "Main", 40, 0, 100, 50);
    ASSERT_GT(mainPanel, 0);
    ShowHistoryPanel();
    int left = 0, top = 0;
    GetPanelAttribute(historyHandle, ATTR_LEFT, &left);
    GetPanelAttribute(historyHandle, ATTR_TOP, &top);
    // Placed past the main window's right edge at 50 and level with its top.
    EXPECT_GE(left, 50) << "behind the main window";
    EXPECT_EQ(top, 40);

    // SetPanelPos takes top then left, so the panel moves to top 120, left 30.
    SetPanelPos(historyHandle, 120, 30);
    HidePanel(historyHandle);
    ShowHistoryPanel();
    GetPanelAttribute(historyHandle, ATTR_LEFT, &left);
    GetPanelAttribute(historyHandle, ATTR_TOP, &top);
    EXPECT_EQ(left, 30);
    EXPECT_EQ(top, 120);
    DiscardPanel(mainPanel);
    mainPanel = 0;
}

TEST_F(HistFixture, NothingIsLoggedWithoutThePanel)
{
    CloseHistory();
    ASSERT_EQ(historyHandle, 0);
    SendStat(LOG_ERR, "after shutdown", 0, 0);
    // With no panel, neither call logs anything, so the count stays 0.
    SendTextFile(LOG_STAT, "hist.dat");
    EXPECT_EQ(histbuf_testing::histCount(), 0u);
}

}  // namespace
}  // namespace histtest
