// Start-up, the application timer, the marquee and the shutdown, driven the way
// the event loop drives them, on the offscreen platform. The serial port is
// mapped to a device that does not exist, so start-up takes its "no port" path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/messages.h"
#include "shell/shell.h"
#include "shell/startup_internal.h"
#include "unit/tq7xx.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "histbuf/histbuf.h"
#include "history_uir.h"
#include "tq7xx_uir.h"
#include "support/folders.h"

namespace fs = std::filesystem;
using engine::testing::PopupAnswer;
using engine::testing::PopupRequest;

namespace {

// This holds every popup since the suite began, including those StartUp raised in SetUpTestSuite.
// It is never cleared, which lets the FIND-mode test see the start-up error.
std::vector<PopupRequest> popups;

int Tick()
{
    // Runs the timer control's callback with a tick event, as the event loop would, and returns
    // the callback's result.
    return engine::testing::FireCtrlCallback(mainPanel, MAIN_TIMER, EVENT_TIMER_TICK);
}

int ButtonColor()
{
    int color = 0;
    GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, &color);
    return color;
}

int Visible(int control)
{
    // Starting at -1 tells a failed attribute read apart from a real 0 or 1.
    int visible = -1;
    GetCtrlAttribute(mainPanel, control, ATTR_VISIBLE, &visible);
    return visible;
}

std::vector<std::string> LogLines()
{
    int count = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &count);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        int length = 0;
        GetLabelLengthFromIndex(historyHandle, HISTORY_LIST, i, &length);
        // Adds one byte for the terminator that GetLabelFromIndex writes.
        std::string label(static_cast<size_t>(length) + 1, '\0');
        GetLabelFromIndex(historyHandle, HISTORY_LIST, i, label.data());
        // Trims the string to its C length, dropping the terminator and anything after it.
        label.resize(std::char_traits<char>::length(label.c_str()));
        lines.push_back(label);
    }
    return lines;
}

// One program run for the whole file: the engine holds one application.
class StartUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = testsupport::newFolder("shell");
        // The com1 link points at a device path that does not exist, so opening the port fails.
        fs::create_directories(dir / "config/tq7xx-access/dosdevices");
        fs::create_symlink("/nonexistent/tq7xx-test-port", dir / "config/tq7xx-access/dosdevices/com1");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // QuitRoutine writes hist.dat into the current folder, where the quit test looks for it.
        fs::current_path(dir);
        // Every popup is recorded and answered with a default answer, so none waits for input.
        engine::testing::SetPopupResponder([](const PopupRequest &r) {
            popups.push_back(r);
            return PopupAnswer{};
        });
        static char arg0[] = "shell_tests";
        static char *argv[] = {arg0, nullptr};
        // The program starts once, here. The tests in this suite build on each other in the order
        // they are declared: the intro is ticked away in one test, later tests expect it gone, and
        // the quit test tears everything down, so it must run last.
        startResult = StartUp(1, argv);
    }

    static void TearDownTestSuite()
    {
        engine::testing::ClearPopupResponder();
        fs::current_path(testsupport::scratchFolder());
    }

    static inline fs::path dir;
    // -99 distinguishes "StartUp never ran" from any result it returns.
    static inline int startResult = -99;
};

TEST_F(StartUpTest, TakesItsDefaultsFromTheSettingsPanel)
{
    ASSERT_EQ(startResult, 0);
    int port = 0;
    GetCtrlVal(settingsPanel, SETTINGS_COMPORT, &port);
    EXPECT_EQ(comMgr.comPort, port);
    float entry = 0;
    GetCtrlVal(settingsPanel, SETTINGS_EMISSIVITY, &entry);
    // The panel entry is stored multiplied by 100, so 95 means an entry of 0.95.
    EXPECT_FLOAT_EQ(comMgr.emissivity, static_cast<float>(entry * 100.0));
    EXPECT_FLOAT_EQ(comMgr.emissivity, 95.0f);
    int timerOn = -1;
    GetCtrlAttribute(mainPanel, MAIN_TIMER, ATTR_ENABLED, &timerOn);
    EXPECT_EQ(timerOn, 1);
    EXPECT_GT(plotTimer, 0);
    EXPECT_NE(startup_testing::LockHandle(), 0);
}

TEST_F(StartUpTest, IntroLastsElevenTicksThenMainWindowOnce)
{
    ASSERT_GT(startup_testing::Intro(), 0) << "the intro panel must load";
    // Ticks 1 to 10 keep the intro; the eleventh ends it and shows the program panels.
    for (int i = 1; i <= 10; ++i) {
        Tick();
        ASSERT_NE(startup_testing::Intro(), 0) << "intro ended early, on tick " << i;
        ASSERT_EQ(startup_testing::ShowProgramPanelsCalls(), 0);
    }
    // No blinking while the intro shows: the FIND blink bit is not even set yet.
    EXPECT_EQ(button_blinks.load() & 1, 0);

    Tick();
    EXPECT_EQ(startup_testing::Intro(), 0);
    EXPECT_EQ(startup_testing::ShowProgramPanelsCalls(), 1);
    EXPECT_GT(startup_testing::Child(), 0);
    EXPECT_GT(startup_testing::Marquee(), 0);
    EXPECT_GT(startup_testing::TextLength(), 0);

    // Later ticks must not show the program panels a second time.
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(startup_testing::ShowProgramPanelsCalls(), 1);
}

TEST_F(StartUpTest, WithoutAPortTheMainWindowOpensInFindMode)
{
    // This relies on the intro test above having ticked the intro away.
    ASSERT_EQ(startup_testing::Intro(), 0);
    bool errorShown = false;
    for (const PopupRequest &r : popups)
        errorShown |= r.title == "Error";
    EXPECT_TRUE(errorShown) << "the failed open is reported";
    char label[64] = "";
    GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "F__IND");
    EXPECT_EQ(button_blinks.load() & 1, 1);
    EXPECT_EQ(comMgr.unitLost, 1) << "the first FIND must open the port itself";
    // "Program started!" is logged before the port is opened, its error after.
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("STAT: Program started!"), std::string::npos);
    EXPECT_NE(lines.back().find("ERR : "), std::string::npos) << lines.back();
}

TEST_F(StartUpTest, MarqueeScrollsOnePixelPerIdleEventAndWrapsAt750)
{
    using namespace startup_testing;
    ASSERT_GT(TextLength(), 0);
    SetOffset(100);
    MainCallback(0, 0, EVENT_IDLE, nullptr, 0, 0);
    int left = 0;
    GetCtrlAttribute(Child(), Marquee(), ATTR_LEFT, &left);
    EXPECT_EQ(Offset(), 99);
    EXPECT_EQ(left, 99);

    MainCallback(0, 0, EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_EQ(Offset(), 99) << "only idle events move the text";

    // The text must have left the strip entirely before it re-enters at 750.
    SetOffset(-TextLength() + 2);
    // Each idle moves the text one pixel left. The step after -TextLength()+1 would reach
    // -TextLength(); that step wraps to 750 instead. For example, with a length of 200, -198
    // becomes -199 and then 750.
    MainCallback(0, 0, EVENT_IDLE, nullptr, 0, 0);
    EXPECT_EQ(Offset(), -TextLength() + 1);
    MainCallback(0, 0, EVENT_IDLE, nullptr, 0, 0);
    EXPECT_EQ(Offset(), 750);
    GetCtrlAttribute(Child(), Marquee(), ATTR_LEFT, &left);
    EXPECT_EQ(left, 750);
}

TEST_F(StartUpTest, BlinkingElementsAreOnOneTickAndOffTheNext)
{
    ASSERT_EQ(startup_testing::Intro(), 0);
    // symbol_blinks is set to 2, which leaves bit 4 clear, so LOG FULL must stay hidden.
    button_blinks |= 1;
    display_blinks |= 1;
    symbol_blinks = 2;

    std::vector<int> colors, offscale, logfull, text;
    for (int i = 0; i < 4; ++i) {
        Tick();
        colors.push_back(ButtonColor());
        offscale.push_back(Visible(MAIN_OFFSCALE));
        logfull.push_back(Visible(MAIN_LOGFULL));
        int c = 0;
        GetCtrlAttribute(mainPanel, MAIN_TEMPERATURE, ATTR_TEXT_COLOR, &c);
        text.push_back(c);
    }
    for (int i = 1; i < 4; ++i) {
        // Each tick must flip the button colour, OFFSCALE's visibility and the temperature text
        // colour.
        EXPECT_NE(colors[i], colors[i - 1]);
        EXPECT_NE(offscale[i], offscale[i - 1]);
        EXPECT_NE(text[i], text[i - 1]);
        EXPECT_EQ(logfull[i], 0) << "bit 4 is clear, so LOG FULL stays hidden";
    }
    for (int c : colors)
        EXPECT_TRUE(c == 0xE0E0E0 || c == 0xC0C0C0) << std::hex << c;
    for (int c : text)
        EXPECT_TRUE(c == MakeColor(204, 204, 153) || c == MakeColor(48, 48, 48)) << std::hex << c;

    display_blinks = 0;
    symbol_blinks = 0;
    // With the blink bits cleared, the temperature text is dim and OFFSCALE hidden after these
    // ticks.
    Tick();
    Tick();
    int c = 0;
    GetCtrlAttribute(mainPanel, MAIN_TEMPERATURE, ATTR_TEXT_COLOR, &c);
    EXPECT_EQ(c, MakeColor(48, 48, 48));
    EXPECT_EQ(Visible(MAIN_OFFSCALE), 0);
}

TEST_F(StartUpTest, QuitWritesTheLogStopsTheTimerAndTearsDown)
{
    ASSERT_EQ(startup_testing::Intro(), 0);
    // The handle is copied first because QuitRoutine discards the event-log panel.
    const int history = historyHandle;
    QuitRoutine();

    int timerOn = -1;
    GetCtrlAttribute(mainPanel, MAIN_TIMER, ATTR_ENABLED, &timerOn);
    EXPECT_EQ(timerOn, 0);
    std::ifstream log(dir / "hist.dat", std::ios::binary);
    ASSERT_TRUE(log) << "the event log is written at quit";
    std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Program started!"), std::string::npos);
    int width = 0;
    // A negative result shows that the panel handle no longer names a panel.
    EXPECT_LT(GetPanelAttribute(history, ATTR_WIDTH, &width), 0) << "the event log panel is discarded";

    // The handle is copied before TearDownProgram, so the check can show that this panel is gone
    // too.
    const int main = mainPanel;
    TearDownProgram();
    EXPECT_LT(GetPanelAttribute(main, ATTR_WIDTH, &width), 0);
}

} // namespace
