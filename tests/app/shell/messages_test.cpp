// Messages, the busy panel, the error popup and the modes of MAIN_GO.

#include "shell/messages.h"
#include "shell/messages_internal.h"
#include "unit/tq7xx.h"
#include "shell/shell.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"
#include "histbuf/histbuf.h"
#include "histbuf/histbuf_internal.h"
#include "history_uir.h"
#include "tq7xx_uir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads every label of the history list back in order, so a test can compare the event log as the
// user would see it; each label goes into a 256-byte buffer that starts empty.
std::vector<std::string> logLines()
{
    std::vector<std::string> out;
    int n = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &n);
    for (int i = 0; i < n; ++i) {
        char label[256] = "";
        GetLabelFromIndex(historyHandle, HISTORY_LIST, i, label);
        out.emplace_back(label);
    }
    return out;
}

// Each test gets fresh copies of the panels the message code draws on, stored in the program's
// globals, with the clock pinned so log lines carry a known time stamp.
class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
        mainPanel = LoadPanel(0, "tq7xx.uir", PNL_MAIN);
        ASSERT_GT(mainPanel, 0) << GetUILErrorString(mainPanel);
        settingsPanel = LoadPanel(0, "tq7xx.uir", PNL_SETTINGS);
        ASSERT_GT(settingsPanel, 0);
        // The busy panel is loaded as a child of the main panel, and the centring checks below
        // measure it against that parent.
        magicmsg__ = LoadPanel(mainPanel, "tq7xx.uir", PNL_BUSY);
        ASSERT_GT(magicmsg__, 0);
        historyHandle = LoadPanel(0, "history.uir", PNL_HISTORY);
        ASSERT_GT(historyHandle, 0);
        // Clearing the history count, the blink flags and the stored error state keeps one test's
        // log lines and modes out of the next.
        histbuf_testing::histCount() = 0;
        button_blinks = 0;
        messages_testing::SetIsError(0);
    }
    void TearDown() override
    {
        // The responder is cleared here rather than in each test, so a failing assertion cannot
        // leave a lambda that captures dead locals installed.
        engine::testing::ClearPopupResponder();
        engine::testing::ClearFixedClock();
        // The busy panel is discarded before the main panel that owns it, and each handle is set
        // to 0 so nothing later uses a discarded one.
        for (int *p : {&magicmsg__, &mainPanel, &settingsPanel, &historyHandle}) {
            if (*p > 0)
                DiscardPanel(*p);
            *p = 0;
        }
    }
};

// Every panel the program has loads: its files name no key, callback or
// value the engine does not know.
struct ProgramPanelCase {
    // Used only to name each instance of the test.
    const char *name;
    const char *file;
    int resource;
};

class ProgramPanel : public ::testing::TestWithParam<ProgramPanelCase> {};

// Loading gives a non-positive value when a file names something the engine cannot resolve, and
// the error string says which; the callbacks are registered by the environment before this runs.
TEST_P(ProgramPanel, Loads)
{
    const int panel = LoadPanel(0, GetParam().file, GetParam().resource);
    EXPECT_GT(panel, 0) << GetUILErrorString(panel);
    if (panel > 0)
        DiscardPanel(panel);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgramPanel,
    ::testing::Values(ProgramPanelCase{"PNL_ABOUT", "tq7xx.uir", PNL_ABOUT},
                      ProgramPanelCase{"PNL_ERRMSG", "tq7xx.uir", PNL_ERRMSG},
                      ProgramPanelCase{"PNL_INTRO", "tq7xx.uir", PNL_INTRO},
                      ProgramPanelCase{"PNL_BUSY", "tq7xx.uir", PNL_BUSY},
                      ProgramPanelCase{"PNL_MAIN", "tq7xx.uir", PNL_MAIN},
                      ProgramPanelCase{"PNL_PASSWORD", "tq7xx.uir", PNL_PASSWORD},
                      ProgramPanelCase{"PNL_SETTINGS", "tq7xx.uir", PNL_SETTINGS},
                      ProgramPanelCase{"PNL_HISTORY", "history.uir", PNL_HISTORY}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessagesTest, MessageBoxLogsBeforeThePopupOnlyWhenAsked)
{
    std::vector<std::vector<std::string>> seenWhileUp;
    std::vector<engine::testing::PopupRequest> asked;
    // The responder runs while the popup is up, so the log copied there shows whether the line was
    // written before the user saw the message.
    engine::testing::SetPopupResponder([&](const engine::testing::PopupRequest &r) {
        asked.push_back(r);
        seenWhileUp.push_back(logLines());
        return engine::testing::PopupAnswer{};
    });

    // A log flag of 0 writes nothing; the second call logs at warning level, so its line is
    // already in the list when its popup appears.
    MyMessageBox("Title", "Not logged", 0, 0);
    MyMessageBox("Warning", "Fan", 1, LOG_WARN);

    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, engine::testing::PopupKind::Message);
    EXPECT_EQ(asked[0].title, "Title");
    EXPECT_EQ(asked[0].text, "Not logged");
    EXPECT_TRUE(seenWhileUp[0].empty());
    EXPECT_EQ(asked[1].title, "Warning");
    // The line is the fixed clock's month/day and time, a colour escape and the level tag,
    // followed by the text.
    EXPECT_EQ(seenWhileUp[1], std::vector<std::string>{"3/7 09:05 \033fgFFFF00WARN: Fan"});
}

TEST_F(MessagesTest, BusyPanelIsSizedToTheTextAndCentred)
{
    // The main window is shown first, and the busy panel's left edge is then checked against that
    // window's width.
    DisplayPanel(mainPanel);
    ASSERT_EQ(DisplayMagicMsg("Please wait..."), 0);
    int width = 0, visible = 0, top = -1, left = -1, mainWidth = 0;
    GetPanelAttribute(magicmsg__, ATTR_WIDTH, &width);
    GetPanelAttribute(magicmsg__, ATTR_VISIBLE, &visible);
    GetPanelAttribute(magicmsg__, ATTR_LEFT, &left);
    GetPanelAttribute(mainPanel, ATTR_WIDTH, &mainWidth);
    EXPECT_EQ(width, 140);
    EXPECT_EQ(visible, 1);
    // The left edge may be one pixel off half of the free width, to allow for rounding.
    EXPECT_NEAR(left, (mainWidth - 140) / 2, 1) << "centred in the main window";

    char text[64] = "";
    GetCtrlVal(magicmsg__, BUSY_TEXT, text);
    EXPECT_STREQ(text, "Please wait...");
    GetCtrlAttribute(magicmsg__, BUSY_TEXT, ATTR_TOP, &top);
    EXPECT_EQ(top, 25);
    int bt, bl, bh, bw;
    GetCtrlBoundingRect(magicmsg__, BUSY_TEXT, &bt, &bl, &bh, &bw);
    // The centre of the text's bounding rectangle is compared with half of the 140-wide panel.
    EXPECT_NEAR(bl + bw / 2.0, 70, 1) << "centred across the panel";

    ASSERT_EQ(HideMagicMsg(), 0);
    GetPanelAttribute(magicmsg__, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);

    // With the handle at 0 both calls must fail with a negative result; the handle is restored
    // afterwards so TearDown still discards the loaded panel.
    int saved = magicmsg__;
    magicmsg__ = 0;
    EXPECT_LT(DisplayMagicMsg("x"), 0);
    EXPECT_LT(HideMagicMsg(), 0);
    magicmsg__ = saved;
}

// The handle of the error popup that VekErrorMessage loaded.
int findErrorPanel(int after)
{
    // Scans the 49 handles after the given one, relying on a new panel getting a higher handle;
    // returns 0 when none of them is the error popup.
    for (int h = after + 1; h < after + 50; ++h) {
        auto *p = engine::detail::findPanel(h);
        if (p && p->name == QStringLiteral("PNL_ERRMSG"))
            return h;
    }
    return 0;
}

TEST_F(MessagesTest, ErrorPopupShowsTheCutTextUntilOkDiscardsIt)
{
    // Creating and discarding a throwaway panel gives a handle number below the one the error
    // popup will get.
    int probe = NewPanel(0, "probe", 0, 0, 10, 10);
    DiscardPanel(probe);

    // The message is 600 characters plus four, 604 in all; the shown text keeps only the first
    // 499, so the 'E' at index 498 is its last character.
    std::string message(600, 'm');
    message[498] = 'E';  // the last character kept
    message += "%s%d";   // not a format
    EXPECT_GE(VekErrorMessage(message.c_str()), 0);
    int panel = findErrorPanel(probe);
    ASSERT_GT(panel, 0);

    char text[1024] = "";
    GetCtrlVal(panel, ERRMSG_TEXT, text);
    EXPECT_EQ(std::strlen(text), 499u);
    EXPECT_EQ(text[498], 'E');
    int width = 0, textTop = 0, okTop = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    // The panel width follows the full message length, not the cut text: 6 × 604 = 3624.
    EXPECT_EQ(width, 6 * static_cast<int>(message.size()));
    GetCtrlAttribute(panel, ERRMSG_TEXT, ATTR_TOP, &textTop);
    GetCtrlAttribute(panel, ERRMSG_OK, ATTR_TOP, &okTop);
    EXPECT_EQ(textTop, 30);
    EXPECT_EQ(okTop, 80);

    // Firing OK and running the event loop briefly must discard the popup, so its handle becomes
    // invalid.
    EXPECT_EQ(engine::testing::FireCtrlCallback(panel, ERRMSG_OK, EVENT_COMMIT), 0);
    engine::testing::RunEventLoopFor(10);
    int visible = 0;
    EXPECT_EQ(GetPanelAttribute(panel, ATTR_VISIBLE, &visible), UIE_BAD_HANDLE);

    // An empty message still gets a panel wide enough for its OK button.
    EXPECT_GE(VekErrorMessage(nullptr), 0);
    // The search starts after the discarded popup's handle, so the new popup is found and not the
    // old one.
    panel = findErrorPanel(panel);
    ASSERT_GT(panel, 0);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    int okWidth = 0;
    GetCtrlAttribute(panel, ERRMSG_OK, ATTR_WIDTH, &okWidth);
    EXPECT_GT(width, okWidth);
    // Pressing OK again discards this second popup before TearDown.
    engine::testing::FireCtrlCallback(panel, ERRMSG_OK, EVENT_COMMIT);
}

// One row per mode of MAIN_GO: the call that sets it, what the button should show, which main
// controls it dims or undims, and what it does to the unit settings.
struct ModeCase {
    const char *name;
    int (*apply)();
    const char *label;              // nullptr: unchanged
    int colour;
    int shortcut;
    std::vector<int> dimmed;        // on PNL_MAIN
    std::vector<int> undimmed;      // on PNL_MAIN
    int unitSettings;               // 1 dimmed, 0 undimmed, -1 unchanged
    bool blinks;
};

// Lets gtest print a case by its name in failure messages.
std::ostream &operator<<(std::ostream &os, const ModeCase &c) { return os << c.name; }

class ModeTest : public MessagesTest, public ::testing::WithParamInterface<ModeCase> {};

// The main and settings controls that the modes may dim; any not listed in a case keeps the
// dimming it started with.
const int kMainControls[] = {MAIN_LOCKABLE_1, MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_GO, MAIN_PRINT};
const int kUnitSettings[] = {SETTINGS_EMISSIVITY, SETTINGS_INTERVAL, SETTINGS_AMBIENT,
                             SETTINGS_UNITS, SETTINGS_HAL, SETTINGS_LAL};

TEST_P(ModeTest, SetsLabelColourShortcutAndDimming)
{
    const ModeCase &c = GetParam();
    // From both dimming states, so "left as it is" shows too.
    for (int start : {0, 1}) {
        // Known values go in first so an unchanged label, colour and shortcut can be told apart
        // from a set one.
        SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, "before");
        SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_COLOR, 0x123456);
        SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_SHORTCUT_KEY, 0);
        for (int ctl : kMainControls)
            SetCtrlAttribute(mainPanel, ctl, ATTR_DIMMED, start);
        for (int ctl : kUnitSettings)
            SetCtrlAttribute(settingsPanel, ctl, ATTR_DIMMED, start);
        button_blinks = 0;

        c.apply();

        char label[64] = "";
        int colour = 0, shortcut = 0;
        GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, label);
        GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_COLOR, &colour);
        GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_SHORTCUT_KEY, &shortcut);
        EXPECT_STREQ(label, c.label ? c.label : "before");
        EXPECT_EQ(colour, c.label ? c.colour : 0x123456);
        EXPECT_EQ(shortcut, c.label ? c.shortcut : 0);
        for (int ctl : kMainControls) {
            // Example: for "stop" starting at 0, the lockable controls and MAIN_PRINT are expected
            // at 1 and MAIN_GO stays at 0, since it is in neither list.
            int expected = start;
            for (int d : c.dimmed)
                expected = d == ctl ? 1 : expected;
            for (int u : c.undimmed)
                expected = u == ctl ? 0 : expected;
            int dimmed = -1;
            GetCtrlAttribute(mainPanel, ctl, ATTR_DIMMED, &dimmed);
            EXPECT_EQ(dimmed, expected) << "main control " << ctl << " from " << start;
        }
        for (int ctl : kUnitSettings) {
            int dimmed = -1;
            GetCtrlAttribute(settingsPanel, ctl, ATTR_DIMMED, &dimmed);
            EXPECT_EQ(dimmed, c.unitSettings < 0 ? start : c.unitSettings)
                << "setting " << ctl << " from " << start;
        }
        // Only the lowest bit of button_blinks is compared with the case.
        EXPECT_EQ((button_blinks & 1) != 0, c.blinks);
    }
}

// "searching" changes no label, colour or shortcut, and leaves MAIN_PRINT and the unit settings in
// their starting state.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{"go", EnableUser, "__GO", 0x008000, VAL_MENUKEY_MODIFIER | 'G', {},
                 {MAIN_LOCKABLE_1, MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_GO, MAIN_PRINT}, 0, false},
        ModeCase{"stop", DisableUser, "__STOP", 0xFF0000, VAL_MENUKEY_MODIFIER | 'S',
                 {MAIN_LOCKABLE_1, MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_PRINT}, {}, -1, false},
        ModeCase{"find", EnableFind, "F__IND", 0x0080C0, VAL_MENUKEY_MODIFIER | 'I', {},
                 {MAIN_LOCKABLE_1, MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_GO, MAIN_PRINT}, 1, true},
        ModeCase{"searching", DisableFind, nullptr, 0, 0,
                 {MAIN_LOCKABLE_1, MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_GO}, {}, -1, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessagesTest, DimmingAWindowDimsItsControlsAndMenuBar)
{
    int menuBar = GetPanelMenuBar(mainPanel);
    ASSERT_GT(menuBar, 0);
    // Dimming a window dims both the panel and its menu bar; undimming reverses both.
    EXPECT_EQ(DimmAppWindow(mainPanel, menuBar), 0);
    int dimmed = 0;
    GetPanelAttribute(mainPanel, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    GetMenuBarAttribute(menuBar, MENUBAR_FILE_QUIT, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(UnDimmAppWindow(mainPanel, menuBar), 0);
    GetPanelAttribute(mainPanel, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    GetMenuBarAttribute(menuBar, MENUBAR_FILE_QUIT, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    // A menu bar handle no one loaded makes the last call fail, and that failure is what the
    // function returns even though the panel call succeeded.
    EXPECT_LT(DimmAppWindow(mainPanel, 9999), 0) << "the result is that of the last call";
}

struct ErrorLedCase {
    const char *name;
    int state;
    const char *message;
    const char *line;  // nullptr: nothing logged
};

std::ostream &operator<<(std::ostream &os, const ErrorLedCase &c) { return os << c.name; }

class ErrorLedTest : public MessagesTest, public ::testing::WithParamInterface<ErrorLedCase> {};

TEST_P(ErrorLedTest, StoresTheStateAndLogsTheMessage)
{
    const ErrorLedCase &c = GetParam();
    // Starting from 99 shows the stored state is written even when it is 0.
    messages_testing::SetIsError(99);
    SetErrorLed(c.state, c.message);
    EXPECT_EQ(messages_testing::IsError(), c.state);
    auto lines = logLines();
    if (c.line)
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    else
        EXPECT_TRUE(lines.empty());
}

// A message of "" or null logs nothing; otherwise a non-zero state logs an error line and zero a
// status line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLedTest,
    ::testing::Values(ErrorLedCase{"error", 3, "boom", "3/7 09:05 \033fgFF0000ERR : boom"},
                      ErrorLedCase{"cleared", 0, "fine", "3/7 09:05 \033fgFFFFFFSTAT: fine"},
                      ErrorLedCase{"error_silent", 1, "", nullptr},
                      ErrorLedCase{"null_message", 0, nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Starts the engine once for the whole process and registers the callbacks named in both panel
// files, so panels that name them can load.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The argument array is static so it stays valid beyond SetUp.
        static char name[] = "messages_test";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(InitCVIRTE(nullptr, argv, nullptr), 1);
        RegisterTq7xxUirCallbacks();
        RegisterHistoryUirCallbacks();
    }
    void TearDown() override { CloseCVIRTE(); }
};

}  // namespace

// A custom main is needed to install the engine environment before the tests run.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
    return RUN_ALL_TESTS();
}
