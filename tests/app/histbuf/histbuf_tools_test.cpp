// Search, erase, arrow keys and printing of the event log.

#include "histbuf_fixture.h"

#include "support/command.h"

#include "unit/tq7xx.h"
#include "histbuf/histbuf_internal.h"
#include "engine/fileio.h"
#include "ui/ui_internal.h"

#include <QTest>
#include <QWidget>
#include <QApplication>
#include <QWindow>

#include <array>
#include <cstdio>
#include <memory>

namespace histtest {
namespace {

using engine::testing::PopupKind;

// Message text shown when a search reaches the end of the list without a further match.
constexpr const char *kEndOfList = "Nothing from here to the end of the viewer.";

// The fixture's five lines alternate kinds so WARN matches twice, at 1 and 3.
class SearchTest : public HistFixture {
protected:
    // Lines: 0 INFO, 1 WARN, 2 STAT, 3 WARN, 4 STAT.
    void SetUp() override
    {
        HistFixture::SetUp();
        SendStat(LOG_INFO, "alpha", 0, 0);
        SendStat(LOG_WARN, "Fan one", 0, 0);
        SendStat(LOG_STAT, "beta", 0, 0);
        SendStat(LOG_WARN, "Fan two", 0, 0);
        SendStat(LOG_STAT, "gamma", 0, 0);
    }
    // Runs one search for `text`; returns the selected line and whether the
    // end-of-list message came up.
    std::pair<int, bool> search(const std::string &text)
    {
        // The answer is queued before the button fires so the search prompt receives the Search
        // button with the text.
        answerNext(VAL_GENERIC_POPUP_BTN1, text);
        size_t before = popups.size();
        EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_FIND, EVENT_COMMIT), 0);
        bool endMessage = false;
        // Only popups raised by this search are looked at, and only end-of-list messages with that
        // title count.
        for (size_t i = before; i < popups.size(); ++i)
            endMessage |= popups[i].kind == PopupKind::Message && popups[i].title == "Serach Info..." &&
                          popups[i].text == kEndOfList;
        return {selected(), endMessage};
    }
};

TEST_F(SearchTest, AsksWithTheSearchPopup)
{
    search("warn");
    ASSERT_FALSE(popups.empty());
    const auto &ask = popups.front();
    EXPECT_EQ(ask.kind, PopupKind::Generic);
    EXPECT_EQ(ask.title, "Event Log");
    EXPECT_EQ(ask.text, "Search for:");
    ASSERT_GE(ask.buttons.size(), 2u);
    EXPECT_EQ(ask.buttons[0], "Search");
    EXPECT_EQ(ask.buttons[1], "Forget it");
    // The prompt accepts at most 25 characters.
    EXPECT_EQ(ask.maxLength, 25);
}

TEST_F(SearchTest, SameTextWalksThroughTheMatchesThenStartsOver)
{
    // Searching is case-insensitive, so "warn" matches "WARN"; the stored position is one past the
    // match.
    EXPECT_EQ(search("warn"), std::make_pair(1, false)) << "letter case is ignored";
    EXPECT_EQ(histbuf_testing::histSearchPos(), 2u);
    EXPECT_EQ(search("warn"), std::make_pair(3, false));
    // From position 4 no line matches: the end message appears, the selection stays at 3 and the
    // position returns to 0.
    EXPECT_EQ(search("warn"), std::make_pair(3, true));
    EXPECT_EQ(histbuf_testing::histSearchPos(), 0u);
    EXPECT_EQ(search("warn"), std::make_pair(1, false));
    EXPECT_STREQ(histbuf_testing::histSearchText(), "warn");
}

TEST_F(SearchTest, MatchOnTheLastLineSelectsItAndSaysItIsTheEnd)
{
    // A match on the last line leaves the position at 5, the line count, so the end message
    // appears at once and the position resets as well.
    EXPECT_EQ(search("gamma"), std::make_pair(4, true));
    EXPECT_EQ(histbuf_testing::histSearchPos(), 0u);
    EXPECT_EQ(search("gamma"), std::make_pair(4, true)) << "the next search starts from the top";
}

TEST_F(SearchTest, NewTextStartsFromTheTopNotFromTheSelection)
{
    EXPECT_EQ(search("Fan").first, 1);
    EXPECT_EQ(search("Fan").first, 3);
    SetCtrlIndex(historyHandle, HISTORY_LIST, 4);
    EXPECT_EQ(search("fg").first, 0) << "fg is in every colour code";
    // "FAN" differs from the stored "Fan", so the search restarts even though the match is
    // case-insensitive.
    EXPECT_EQ(search("FAN").first, 1) << "letter case of the stored text counts as a change";
}

TEST_F(SearchTest, AfterEraseAStalePositionEndsAtOnce)
{
    search("warn");
    search("warn");
    EXPECT_EQ(histbuf_testing::histSearchPos(), 4u);
    // Answer 1 confirms the erase.
    answerNext(1);
    ASSERT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_ERASE, EVENT_COMMIT), 0);
    EXPECT_EQ(histbuf_testing::histSearchPos(), 4u) << "erasing does not reset the search";
    SendStat(LOG_STAT, "x", 0, 0);
    SendStat(LOG_STAT, "y", 0, 0);
    // The list now holds the erase line, x and y; position 4 is beyond those 3 lines, so the
    // search ends at once and the selection stays on the last added line.
    EXPECT_EQ(search("warn"), std::make_pair(2, true)) << "position 4 lies past the 3 lines";
    EXPECT_EQ(histbuf_testing::histSearchPos(), 0u);
    // Restarted from 0, "warn" matches the erase line, which is logged as WARN.
    EXPECT_EQ(search("warn"), std::make_pair(0, false)) << "the erase line itself";
}

TEST_F(SearchTest, ForgetItChangesNothingAndEmptyListAsksNothing)
{
    search("Fan");
    // The second button cancels: the text given with it is not stored and nothing moves.
    answerNext(VAL_GENERIC_POPUP_BTN2, "beta");
    engine::testing::FireCtrlCallback(historyHandle, HISTORY_FIND, EVENT_COMMIT);
    EXPECT_STREQ(histbuf_testing::histSearchText(), "Fan");
    EXPECT_EQ(histbuf_testing::histSearchPos(), 2u);
    EXPECT_EQ(selected(), 1);

    ClearListCtrl(historyHandle, HISTORY_LIST);
    histbuf_testing::histCount() = 0;
    popups.clear();
    // With an empty list the search asks nothing at all.
    engine::testing::FireCtrlCallback(historyHandle, HISTORY_FIND, EVENT_COMMIT);
    EXPECT_TRUE(popups.empty());
}

TEST_F(SearchTest, EmptyTextFindsNothing)
{
    // Empty text matches nothing and goes straight to the end message with the position at 0.
    EXPECT_TRUE(search("").second);
    EXPECT_EQ(histbuf_testing::histSearchPos(), 0u);
}

// F3 on the event log repeats the last search from where it stopped, without
// asking again; before any search it asks as Find does.
TEST_F(SearchTest, F3RepeatsTheLastSearch)
{
    DisplayPanel(historyHandle);
    QWidget *list = engineControlWidget(historyHandle, HISTORY_LIST);
    ASSERT_NE(list, nullptr);
    // Waits until the panel's window is the active one so the key press reaches it.
    ASSERT_TRUE(engine::testing::RunEventLoopUntil(
        [list] { return QApplication::activeWindow() == list->window(); }, 2000));
    list->setFocus();
    // As the window system delivers it; the key's button is pressed after its
    // press animation.
    auto pressF3 = [&](auto done) {
        // The press goes to the window handle rather than to the widget so it takes the same path
        // as a real key; pressF3 returns whether the condition came true within 2000 ms.
        QTest::keyClick(list->window()->windowHandle(), Qt::Key_F3);
        return engine::testing::RunEventLoopUntil(done, 2000);
    };
    answerNext(VAL_GENERIC_POPUP_BTN1, "fan");
    EXPECT_TRUE(pressF3([&] { return selected() == 1; }));
    ASSERT_EQ(popups.size(), 1u) << "no search yet: F3 asks";
    EXPECT_TRUE(pressF3([&] { return selected() == 3; }));
    EXPECT_EQ(popups.size(), 1u) << "asked nothing";
    // From position 4 nothing matches, so the second popup is the end message.
    EXPECT_TRUE(pressF3([&] { return popups.size() == 2; }));
    EXPECT_EQ(popups.back().text, kEndOfList);
    EXPECT_TRUE(pressF3([&] { return selected() == 1; })) << "and round again from the top";
    EXPECT_EQ(popups.size(), 2u);
}

TEST_F(HistFixture, EraseAsksThenLeavesOnlyItsOwnLine)
{
    SendStat(LOG_DONE, "a", 0, 0);
    SendStat(LOG_INFO, "b", 0, 0);
    SendStat(LOG_ERR, "c", 0, 0);
    SendStat(LOG_WARN, "d", 0, 1);

    // Answer 0 declines: the callback returns 1 and the four lines stay.
    answerNext(0);
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_ERASE, EVENT_COMMIT), 1);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].kind, PopupKind::Confirm);
    EXPECT_EQ(popups[0].title, "Erase Log");
    EXPECT_EQ(popups[0].text, "Are you sure you want to delete all events?");
    EXPECT_EQ(lines().size(), 4u);

    answerNext(1);
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_ERASE, EVENT_COMMIT), 0);
    // After the erase only the log's own WARN line about it remains, and the count is 1.
    EXPECT_EQ(lines(), std::vector<std::string>{"3/7 09:05 \033fgFFFF00WARN: Log events were erased!"});
    EXPECT_EQ(histbuf_testing::histCount(), 1u);
    for (int c : {HISTORY_DONE_LED, HISTORY_INFO_LED, HISTORY_WARN_LED, HISTORY_ERR_LED})
        EXPECT_EQ(led(c), 0) << c;
    EXPECT_EQ(histbuf_testing::BLINK_REG(), 1 << LOG_WARN) << "erasing leaves the blink set alone";
}

struct KeyCase {
    const char *name;
    int start;
    int key;
    int expected;
    // 1 when the handler consumes the key, 0 when it lets it through.
    int used;  // the key goes no further
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class KeyTest : public HistFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, ArrowsMoveTheSelectionOneLineWithinTheList)
{
    for (const char *t : {"a", "b", "c"})
        SendStat(LOG_STAT, t, 0, 0);
    SetCtrlIndex(historyHandle, HISTORY_LIST, GetParam().start);
    // The handler's return value says whether the key was consumed; modified arrows and other keys
    // are not, and the selection stays put.
    EXPECT_EQ(MsgBoxEvents(historyHandle, HISTORY_LIST, EVENT_KEYPRESS, nullptr, GetParam().key, 0),
              GetParam().used);
    EXPECT_EQ(selected(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(KeyCase{"down", 0, VAL_DOWN_ARROW_VKEY, 1, 1},
                      KeyCase{"down_on_last", 2, VAL_DOWN_ARROW_VKEY, 2, 1},
                      KeyCase{"up", 2, VAL_UP_ARROW_VKEY, 1, 1},
                      KeyCase{"up_on_first", 0, VAL_UP_ARROW_VKEY, 0, 1},
                      KeyCase{"shift_down", 0, VAL_SHIFT_MODIFIER | VAL_DOWN_ARROW_VKEY, 0, 0},
                      KeyCase{"ctrl_up", 2, VAL_MENUKEY_MODIFIER | VAL_UP_ARROW_VKEY, 2, 0},
                      KeyCase{"other_key", 1, 'j', 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The list would move its selection by itself as well; one key press must
// move it by one line, not two.
TEST_F(HistFixture, RealArrowKeyMovesOneLine)
{
    for (const char *t : {"a", "b", "c", "d"})
        SendStat(LOG_STAT, t, 0, 0);
    DisplayPanel(historyHandle);
    QWidget *list = engineControlWidget(historyHandle, HISTORY_LIST);
    ASSERT_NE(list, nullptr);
    SetCtrlIndex(historyHandle, HISTORY_LIST, 1);
    // The list reacts to the arrows itself as well; the selection moving only one line shows the
    // handler's move is the only one.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(selected(), 2);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(selected(), 0);
    // Up on the first line stays at 0.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(selected(), 0);
}

TEST_F(HistFixture, ArrowKeysOnAnEmptyListDoNothing)
{
    MsgBoxEvents(historyHandle, HISTORY_LIST, EVENT_KEYPRESS, nullptr, VAL_DOWN_ARROW_VKEY, 0);
    MsgBoxEvents(historyHandle, HISTORY_LIST, EVENT_KEYPRESS, nullptr, VAL_UP_ARROW_VKEY, 0);
    // On an empty list the arrows leave the selection at -1.
    EXPECT_EQ(selected(), -1);
}

// ---- printing ---------------------------------------------------------------


const char *kHeader = "--------------------------------\r\n"
                      "Report: Event Log Printout\r\n"
                      "\r\n"
                      "Time:   Sat Mar  7 09:05:00 2026\r\n"
                      "\r\n"
                      "--------------------------------\r\n"
                      "\r\n";

class PrintTest : public HistFixture {
protected:
    void SetUp() override
    {
        HistFixture::SetUp();
        // The clock is set again so the header's time line matches kHeader.
        engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
    }
    std::string printout()
    {
        // The printout goes through the engine's file calls and is read back as raw bytes.
        int file = CVI_OpenFile("out.txt", VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
        EXPECT_GT(file, 0);
        EXPECT_EQ(WriteHistPrintout(file), 0);
        EXPECT_EQ(CVI_CloseFile(file), 0);
        return slurp("out.txt");
    }
    bool inputOn(int control)
    {
        auto *c = engine::detail::findControl(historyHandle, control);
        // Printing must turn the list's input back on afterwards; a missing control counts as off.
        return c && c->inputOn;
    }
};

TEST_F(PrintTest, PrintoutHasTheHeaderAndLinesWithoutColourCodes)
{
    // With no lines only the header is written.
    EXPECT_EQ(printout(), kHeader) << "an empty log prints only the header";

    SendStat(LOG_WARN, "Fan", 0, 0);
    // The clock changes between calls only to vary the stamps; it is set back before printing
    // since the header takes the time at print time.
    engine::testing::SetFixedClock(2026, 11, 7, 9, 5, 0);
    SendStat(LOG_ERR, "e", 0, 0);
    engine::testing::SetFixedClock(2026, 12, 12, 23, 59, 0);
    SendStat(LOG_DONE, "d", 0, 0);
    // Inserted straight into the list; a code not followed by a full colour value is printed as it
    // stands.
    InsertListItem(historyHandle, HISTORY_LIST, -1, "no code \033fgXYZ", 0);
    engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
    EXPECT_EQ(printout(), std::string(kHeader) +
                              "3/7 09:05 WARN: Fan\r\n"
                              "11/7 09:05 ERR : e\r\n"
                              "12/12 23:59 DONE: d\r\n"
                              "no code \033fgXYZ\r\n");
}

TEST_F(PrintTest, PrintsIntoThePdfAndRemovesTheTemporaryFile)
{
    SendStat(LOG_WARN, "Fan", 0, 0);
    // A single byte above ASCII, to follow through to the PDF.
    SendStat(LOG_INFO, "Temperature 72 \xB0" "F", 0, 0);
    const std::string pdf = (dir / "log.pdf").string();
    engine::testing::SetPrintTarget(pdf);

    answerNext(1);
    // Answer 1 confirms printing; the log is written to "hist.tmp", printed to the PDF target, and
    // the temporary removed.
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_PRINT, EVENT_COMMIT), 0);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].kind, PopupKind::Confirm);
    EXPECT_EQ(popups[0].title, "Event Log");
    EXPECT_EQ(popups[0].text, "Send all log events to the default printer?");
    EXPECT_EQ(popups[1].title, "Event Log");
    EXPECT_EQ(popups[1].text, "Log events printed successfully!");
    EXPECT_FALSE(fs::exists("hist.tmp"));
    EXPECT_TRUE(inputOn(HISTORY_LIST));

    std::string text = testsupport::commandOutput("pdftotext -layout '" + pdf + "' -");
    EXPECT_NE(text.find("Report: Event Log Printout"), std::string::npos);
    // pdftotext's layout may widen runs of blanks; hist.tmp's exact bytes are checked above.
    EXPECT_NE(text.find("Time:   Sat Mar "), std::string::npos) << text;
    EXPECT_NE(text.find(" 7 09:05:00 2026"), std::string::npos) << text;
    EXPECT_NE(text.find("3/7 09:05 WARN: Fan"), std::string::npos) << text;
    // The byte logged comes back from pdftotext as the two-byte UTF-8 degree sign.
    EXPECT_NE(text.find("Temperature 72 \xC2\xB0" "F"), std::string::npos);
    // Colour codes are stripped from the printed text.
    EXPECT_EQ(text.find("fgFFFF00"), std::string::npos);
}

TEST_F(PrintTest, DeclinedPrintDoesNothing)
{
    answerNext(0);
    // A declined confirm returns 1, raises nothing further and writes no temporary file.
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_PRINT, EVENT_COMMIT), 1);
    EXPECT_EQ(popups.size(), 1u);
    EXPECT_FALSE(fs::exists("hist.tmp"));
}

// Cancel in the print dialog is the user's choice, not a failure.
TEST_F(PrintTest, CancelledPrintDialogSaysNothing)
{
    SendStat(LOG_WARN, "Fan", 0, 0);
    // An empty target makes the print dialog appear, and the second queued answer, 0, cancels it.
    engine::testing::SetPrintTarget("");
    answerNext(1);
    answerNext(0);
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_PRINT, EVENT_COMMIT), 0);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].kind, PopupKind::Print);
    EXPECT_FALSE(fs::exists("hist.tmp"));
    EXPECT_TRUE(inputOn(HISTORY_LIST));
}

TEST_F(PrintTest, PrinterFailureReportsTheEngineTextAndRemovesTheFile)
{
    SendStat(LOG_WARN, "Fan", 0, 0);
    // A target in folders that do not exist makes the printer fail; the message is the engine's
    // print-failed text.
    engine::testing::SetPrintTarget((dir / "no" / "such" / "folder.pdf").string());
    answerNext(1);
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_PRINT, EVENT_COMMIT), 0);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].title, "Print Error");
    EXPECT_EQ(popups[1].text, GetUILErrorString(UIE_PRINT_FAILED));
    EXPECT_FALSE(fs::exists("hist.tmp"));
    EXPECT_TRUE(inputOn(HISTORY_LIST));
}

TEST_F(PrintTest, FileErrorReportsTheFileTextAndLeavesTheFile)
{
    engine::testing::SetPrintTarget((dir / "unused.pdf").string());
    // A directory in the temporary's place makes opening it fail with access denied; that
    // directory is left where it was and nothing is printed.
    fs::create_directory("hist.tmp");
    answerNext(1);
    EXPECT_EQ(engine::testing::FireCtrlCallback(historyHandle, HISTORY_PRINT, EVENT_COMMIT), 0);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].title, "Print Error");
    EXPECT_EQ(popups[1].text, GetFmtIOErrorString(FMTIO_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory("hist.tmp"));
    EXPECT_FALSE(fs::exists(dir / "unused.pdf"));
    EXPECT_TRUE(inputOn(HISTORY_LIST));
    fs::remove("hist.tmp");

    if (fs::exists("/dev/full")) {
        // Writes that fail when flushed: a full disk.
        SendStat(LOG_WARN, "Fan", 0, 0);
        // Writes to /dev/full fail when flushed, reported as disk full, and again nothing is
        // printed.
        fs::create_symlink("/dev/full", "hist.tmp");
        popups.clear();
        answerNext(1);
        engine::testing::FireCtrlCallback(historyHandle, HISTORY_PRINT, EVENT_COMMIT);
        ASSERT_EQ(popups.size(), 2u);
        EXPECT_EQ(popups[1].title, "Print Error");
        EXPECT_EQ(popups[1].text, GetFmtIOErrorString(FMTIO_DISK_FULL));
        EXPECT_FALSE(fs::exists(dir / "unused.pdf"));
    }
}

}  // namespace
}  // namespace histtest
