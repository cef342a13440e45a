// The strip chart: the plot tick driven one tick at a time (no real time),
// the elapsed-time rules of the four time bases, the off-scale symbol, the
// automatic y range, the settings panel's chart limits and printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QSpinBox>
#include <QTimer>

#include "monitor/monitor.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "shell/messages.h"
#include "support/command.h"
#include "support/folders.h"
#include "support/program.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;

namespace {

std::string Elapsed()
{
    // The elapsed field is read as text into a 64-byte buffer.
    char text[64] = "";
    GetCtrlVal(mainPanel, MAIN_ELAPSED, text);
    return text;
}

int Points()
{
    // Counts only the points since the chart was last cleared; ChartRunPointCount counts the whole
    // run.
    return engine::testing::ChartPointCount(mainPanel, MAIN_CHART);
}

// A run just started on time base tb, the chart empty, nothing counted.
void FreshRun(unsigned short tb)
{
    startProgram();
    // A time base without a row keeps the chart's width: that of time base 10.
    if (!ApplyTimeBase(tb, 0))
        ApplyTimeBase(10, 0);
    // The time base is stored after ApplyTimeBase. Time base 5 has no row, so only the stored
    // value says 5.
    comMgr.timeBase = tb;
    comMgr.irTemp = 70;
    comMgr.loAlarmLevel = 50;
    comMgr.hiAlarmLevel = 90;
    comMgr.chartMin = 0;
    comMgr.chartMax = 200;
    comMgr.plotTicks = 0;
    comMgr.periodCount = 0;
    comMgr.elapsedSeconds = comMgr.elapsedMinutes = comMgr.elapsedHours = 0;
    comMgr.elapsedDays = 0;
    // PlotData does nothing unless the state is STATE_MONITORING; see DoesNothingOutsideARun.
    comMgr.monitorState = STATE_MONITORING;
    // Hands the temperature and levels just set to the plot tick. The tests call it again after
    // each change to them.
    PublishPlotInputs();
    ClearStripChart(mainPanel, MAIN_CHART);
    // "start" marks an elapsed field the tick has not written.
    SetCtrlVal(mainPanel, MAIN_ELAPSED, "start");
}

// Drives PlotData as a timer tick with comMgr as its callback data, n times, with no real time
// passing.
void Tick(int n)
{
    for (int i = 0; i < n; ++i)
        PlotData(0, 1, EVENT_TIMER_TICK, &comMgr, 0, 0);
}

// One run length on one time base, with the elapsed text, chart points and tick count expected
// after it.
struct ElapsedCase {
    const char *name;
    unsigned short timeBase;
    int ticks;
    const char *shown;
    int points;      // the chart's points after the last tick
    int plotTicks;   // ticks since the chart was last cleared
};

void PrintTo(const ElapsedCase &c, std::ostream *os) { *os << c.name; }

class ElapsedTime : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTime, FollowsTheTimeBase)
{
    const ElapsedCase &c = GetParam();
    FreshRun(c.timeBase);
    Tick(c.ticks);
    EXPECT_EQ(Elapsed(), c.shown);
    EXPECT_EQ(Points(), c.points);
    EXPECT_EQ(comMgr.plotTicks, c.plotTicks) << "the tick count restarts with the chart";
}

// Time bases 1 and 10 count ten ticks a second, so 600 ticks are one minute and 36000 are one
// hour. On time base 1 the chart holds at most 601 points, so 700 ticks leave 601 while plotTicks
// reaches 700. At the hour the chart is cleared: 1 point remains and plotTicks is 0. Time base 60
// counts 150 ticks a minute, 9000 an hour and 216000 a day, shown as days, hours and minutes. Time
// base 24 counts 6 a minute and 8640 a day. Time base 5 plots but leaves "start".
INSTANTIATE_TEST_SUITE_P(
    TimeBases, ElapsedTime,
    ::testing::Values(
        ElapsedCase{"tb1_first_second", 1, 10, "0h:0m:1s", 10, 10},
        ElapsedCase{"tb1_first_minute", 1, 600, "0h:1m:0s", 600, 600},
        ElapsedCase{"tb1_points_per_screen_bound", 1, 700, "0h:1m:10s", 601, 700},
        ElapsedCase{"tb1_hour_clears_the_chart", 1, 36000, "1h:0m:0s", 1, 0},
        ElapsedCase{"tb1_second_after_the_hour", 1, 36010, "1h:0m:1s", 11, 10},
        ElapsedCase{"tb10_first_minute", 10, 600, "0h:1m:0s", 600, 600},
        ElapsedCase{"tb10_ten_minutes", 10, 6000, "0h:10m:0s", 6000, 6000},
        ElapsedCase{"tb10_hour_clears_the_chart", 10, 36000, "1h:0m:0s", 1, 0},
        ElapsedCase{"tb60_first_minute", 60, 150, "0d:0h:1m", 150, 150},
        ElapsedCase{"tb60_first_hour", 60, 9000, "0d:1h:0m", 9000, 9000},
        ElapsedCase{"tb60_day_clears_the_chart", 60, 216000, "1d:0h:0m", 1, 0},
        ElapsedCase{"tb24_first_minute", 24, 6, "0d:0h:1m", 6, 6},
        ElapsedCase{"tb24_first_hour", 24, 360, "0d:1h:0m", 360, 360},
        ElapsedCase{"tb24_day_clears_the_chart", 24, 8640, "1d:0h:0m", 1, 0},
        ElapsedCase{"unknown_time_base_moves_nothing", 5, 700, "start", 700, 700}),
    [](const ::testing::TestParamInfo<ElapsedCase> &info) { return std::string(info.param.name); });

TEST(PlotTick, TheDayCounterWrapsFrom255To0)
{
    FreshRun(24);
    // Day 255 plus one day of ticks shows day 0, not 256.
    comMgr.elapsedDays = 255;
    Tick(8640);
    EXPECT_EQ(Elapsed(), "0d:0h:0m");
    EXPECT_EQ(comMgr.elapsedDays, 0);
}

TEST(PlotTick, TheChartKeepsTheRunAcrossItsHourlyClear)
{
    // Time base 1 clears the chart every hour; what the chart keeps to look
    // back through is the whole run, and a new run starts it afresh.
    FreshRun(1);
    Tick(36010);
    EXPECT_EQ(Points(), 11);   // the 36000th tick's point began the new hour
    // The run count still holds all 36010 points, including the 36000 cleared at the hour.
    // FreshRun resets it to the new run's 5.
    EXPECT_EQ(engine::testing::ChartRunPointCount(mainPanel, MAIN_CHART), 36010);
    FreshRun(1);
    Tick(5);
    EXPECT_EQ(engine::testing::ChartRunPointCount(mainPanel, MAIN_CHART), 5);
}

TEST(PlotTick, DoesNothingOutsideARun)
{
    FreshRun(1);
    // Outside a run, 20 ticks add no points, count no ticks and leave the elapsed field alone.
    comMgr.monitorState = STATE_READY;
    Tick(20);
    EXPECT_EQ(Points(), 0);
    EXPECT_EQ(comMgr.plotTicks, 0);
    EXPECT_EQ(Elapsed(), "start");
}

TEST(PlotTick, PlotsTheTemperatureAndBothLevels)
{
    FreshRun(1);
    // Traces 1, 2 and 3 carry the temperature, the low level and the high level. The values are
    // published before the tick that plots them.
    comMgr.irTemp = 73;
    comMgr.loAlarmLevel = 41;
    comMgr.hiAlarmLevel = 99;
    PublishPlotInputs();
    Tick(1);
    EXPECT_EQ(engine::testing::ChartLastValue(mainPanel, MAIN_CHART, 1), 73.0);
    EXPECT_EQ(engine::testing::ChartLastValue(mainPanel, MAIN_CHART, 2), 41.0);
    EXPECT_EQ(engine::testing::ChartLastValue(mainPanel, MAIN_CHART, 3), 99.0);
}

TEST(PlotTick, EachPointCarriesTheThermocoupleForTheCursor)
{
    // Not a trace: the chart's readout gives the reading of the record the
    // point was plotted from, and dashes when the unit had no valid one.
    struct Case {
        int features;
        int tcError;
        const char *shown;
    };
    // A valid reading shows the value in °F. A thermocouple error shows dashes. A unit without
    // FEATURE_TC also shows dashes, even with no error.
    const Case cases[] = {
        {FEATURE_TC | FEATURE_DISTANCE, 0, "Thermocouple: 72 \u00B0F"},
        {FEATURE_TC | FEATURE_DISTANCE, 1, "Thermocouple: ----"},
        {FEATURE_MEMORY, 0, "Thermocouple: ----"},
    };
    FreshRun(1);
    // Fahrenheit is selected before any tick, because ScaleChartTemp empties the chart; see
    // AutoScale.
    comMgr.tempUnit = 0;
    ScaleChartTemp();
    comMgr.tcTemp = 72;
    for (const Case &c : cases) {
        comMgr.features = c.features;
        comMgr.tcError = c.tcError;
        PublishPlotInputs();
        Tick(1);
        // The newest point's index is the run count minus 1. Only the readout's last line, the
        // thermocouple line, is compared.
        const long long last = engine::testing::ChartRunPointCount(mainPanel, MAIN_CHART) - 1;
        const std::string text = engine::testing::ChartReadoutText(mainPanel, MAIN_CHART, last);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.shown) << text;
    }
    EXPECT_EQ(engine::testing::ChartRunPointCount(mainPanel, MAIN_CHART), 3);
    // The temperature trace still shows FreshRun's 70, so the readout changes no trace.
    EXPECT_EQ(engine::testing::ChartLastValue(mainPanel, MAIN_CHART, 1), 70.0) << "the traces stay";
}

// A reading and two levels, and whether plotting them against the range 25 to 115 sets the
// blinking bit.
struct OffscaleCase {
    const char *name;
    int temperature, low, high;
    bool blinks;
};

void PrintTo(const OffscaleCase &c, std::ostream *os) { *os << c.name; }

class Offscale : public ::testing::TestWithParam<OffscaleCase> {};

TEST_P(Offscale, BlinksWhenAPlottedValueLeavesTheRange)
{
    const OffscaleCase &c = GetParam();
    FreshRun(1);
    comMgr.chartMin = 25;
    comMgr.chartMax = 115;
    comMgr.irTemp = c.temperature;
    comMgr.loAlarmLevel = c.low;
    comMgr.hiAlarmLevel = c.high;
    PublishPlotInputs();
    // Presets bit 2 to the opposite of the expected state, so only a tick that sets or clears it
    // passes. It is zeroed after the check for the tests that follow.
    symbol_blinks = c.blinks ? 0 : 2;   // the tick must change it
    Tick(1);
    EXPECT_EQ((symbol_blinks & 2) != 0, c.blinks);
    symbol_blinks = 0;
}

// The range ends, 115 and 25, do not blink, but 116 and 24 do. A high level of 120 or a low level
// of 10 blinks while the temperature itself is in range.
INSTANTIATE_TEST_SUITE_P(
    Limits, Offscale,
    ::testing::Values(OffscaleCase{"temperature_at_the_top", 115, 50, 90, false},
                      OffscaleCase{"temperature_one_above", 116, 50, 90, true},
                      OffscaleCase{"temperature_at_the_bottom", 25, 50, 90, false},
                      OffscaleCase{"temperature_one_below", 24, 50, 90, true},
                      OffscaleCase{"high_level_above", 70, 50, 120, true},
                      OffscaleCase{"low_level_below", 70, 10, 90, true}),
    [](const ::testing::TestParamInfo<OffscaleCase> &info) { return std::string(info.param.name); });

// A unit with a reading and two levels, and the y axis range and name expected after
// ScaleChartTemp.
struct ScaleCase {
    const char *name;
    uint8_t unit;
    int temperature, low, high;
    double min, max;
    const char *yName;
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

class AutoScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AutoScale, SpansTheValuesWithTheUnitsMargin)
{
    const ScaleCase &c = GetParam();
    FreshRun(1);
    // Puts points on the chart first, so that the zero counts checked below show that
    // ScaleChartTemp clears it.
    Tick(5);
    comMgr.tempUnit = c.unit;
    comMgr.irTemp = c.temperature;
    comMgr.loAlarmLevel = c.low;
    comMgr.hiAlarmLevel = c.high;
    ScaleChartTemp();
    int mode = -1;
    double min = 0, max = 0;
    GetAxisScalingMode(mainPanel, MAIN_CHART, VAL_LEFT_YAXIS, &mode, &min, &max);
    EXPECT_EQ(mode, VAL_MANUAL);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    // The limits are also kept in comMgr as floats, hence the float conversions.
    EXPECT_EQ(comMgr.chartMin, float(c.min));
    EXPECT_EQ(comMgr.chartMax, float(c.max));
    char name[64] = "";
    GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_YNAME, name);
    EXPECT_STREQ(name, c.yName);
    EXPECT_EQ(Points(), 0);
    EXPECT_EQ(comMgr.plotTicks, 0);
    // Returns to Fahrenheit for the tests that follow.
    comMgr.tempUnit = 0;
}

// In Fahrenheit, 50 to 90 with 70 between gives 25 to 115, a margin of 25. In Celsius, 10 to 30
// gives 0 to 40, a margin of 10. A reading of 130 above both levels spans 50 to 130, which gives
// 25 to 155.
INSTANTIATE_TEST_SUITE_P(
    Units, AutoScale,
    ::testing::Values(
        ScaleCase{"fahrenheit", 0, 70, 50, 90, 25, 115, "Temperature (\xB0" "F)"},
        ScaleCase{"celsius", 1, 20, 10, 30, 0, 40, "Temperature (\xB0" "C)"},
        ScaleCase{"temperature_above_both_levels", 0, 130, 50, 90, 25, 155,
                  "Temperature (\xB0" "F)"}),
    [](const ::testing::TestParamInfo<ScaleCase> &info) { return std::string(info.param.name); });

class ChartLimits : public ::testing::Test {
protected:
    // Starts every test with auto-scale off, Fahrenheit selected, limits of 32 to 212, prevUnit2
    // at 0, no settings error and no popups.
    void SetUp() override
    {
        startProgram();
        SetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, 0);
        SetCtrlVal(settingsPanel, SETTINGS_UNITS, static_cast<unsigned char>(0));
        SetLimits(32, 212);
        prevUnit2 = 0;
        comMgr.settingsError = 0;
        clearPopups();
    }
    static void SetLimits(float lower, float upper)
    {
        SetCtrlVal(settingsPanel, SETTINGS_CHART_MIN, lower);
        SetCtrlVal(settingsPanel, SETTINGS_CHART_MAX, upper);
    }
    static std::pair<float, float> Limits()
    {
        float lower = 0, upper = 0;
        GetCtrlVal(settingsPanel, SETTINGS_CHART_MIN, &lower);
        GetCtrlVal(settingsPanel, SETTINGS_CHART_MAX, &upper);
        return {lower, upper};
    }
    static void SelectUnit(unsigned char unit)
    {
        // Sets the unit and fires its callback with a value-changed event, as a user's choice
        // would.
        SetCtrlVal(settingsPanel, SETTINGS_UNITS, unit);
        engine::testing::FireCtrlCallback(settingsPanel, SETTINGS_UNITS, EVENT_VAL_CHANGED);
    }
};

TEST_F(ChartLimits, FollowAChangeOfUnitAndBack)
{
    // The limits 32 to 212 °F become 0 to 100 °C, and turn back exactly.
    SelectUnit(1);
    EXPECT_FLOAT_EQ(Limits().first, 0.0f);
    EXPECT_FLOAT_EQ(Limits().second, 100.0f);
    SelectUnit(0);
    EXPECT_FLOAT_EQ(Limits().first, 32.0f);
    EXPECT_FLOAT_EQ(Limits().second, 212.0f);
}

TEST_F(ChartLimits, StayWithAutoScaleOnOrOnACommit)
{
    // With auto-scale on, a unit change leaves the limits as they were.
    SetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, 1);
    SelectUnit(1);
    EXPECT_EQ(Limits(), std::make_pair(32.0f, 212.0f));

    SetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, 0);
    SetCtrlVal(settingsPanel, SETTINGS_UNITS, static_cast<unsigned char>(1));
    prevUnit2 = 0;
    // A commit event, rather than a value change, also leaves them, with auto-scale off and the
    // unit field already at 1.
    UnitSelectTemp(settingsPanel, SETTINGS_UNITS, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(Limits(), std::make_pair(32.0f, 212.0f));
}

TEST_F(ChartLimits, EqualLimitsAreRefusedUntilAValidationPasses)
{
    // Equal limits of 50 and 50 set settingsError and show one Error popup.
    SetLimits(50, 50);
    ChartRangeT(settingsPanel, SETTINGS_CHART_MAX, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(comMgr.settingsError, 1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    EXPECT_EQ(popups()[0].text, "Lower value must be lower than the upper value!");

    // Switching auto-scale on takes the limits out of play.
    SetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, 1);
    AutoScaleCheck(settingsPanel, SETTINGS_AUTOSCALE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(comMgr.settingsError, 0);
    int dimmed = 0;
    GetCtrlAttribute(settingsPanel, SETTINGS_CHART_MIN, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);

    // And off again: the limits are checked, in the unit now selected.
    SetCtrlVal(settingsPanel, SETTINGS_UNITS, static_cast<unsigned char>(1));
    SetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, 0);
    AutoScaleCheck(settingsPanel, SETTINGS_AUTOSCALE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(comMgr.settingsError, 1);
    EXPECT_EQ(prevUnit2, 1);
    GetCtrlAttribute(settingsPanel, SETTINGS_CHART_MIN, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);

    // Limits one apart, 50 and 51, pass and clear the error.
    SetLimits(50, 51);
    ChartRangeT(settingsPanel, SETTINGS_CHART_MIN, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(comMgr.settingsError, 0);
}

TEST(Units, TheMainPanelShowsAndLogsTheNewUnit)
{
    startProgram();
    clearLog();
    // Each change shows the unit's symbol on the main panel and adds one log line, in the order
    // made.
    ChangeUnitsTemp(1);
    char shown[16] = "";
    GetCtrlVal(mainPanel, MAIN_UNITS, shown);
    EXPECT_STREQ(shown, "\xB0" "C");
    ChangeUnitsTemp(0);
    GetCtrlVal(mainPanel, MAIN_UNITS, shown);
    EXPECT_STREQ(shown, "\xB0" "F");
    EXPECT_EQ(logLines(), (std::vector<std::string>{"INFO: Global temperature units: Celsius",
                                                     "INFO: Global temperature units: Fahrenheit"}));
}

}  // namespace

namespace {

class PrintChartTest : public ::testing::Test {
protected:
    // The print settings are set to values that ExpectSettingsRestored checks afterwards, so a
    // print that leaves its own settings in place fails.
    void SetUp() override
    {
        startProgram();
        clearPopups();
        SetPrintAttribute(ATTR_ORIENTATION, VAL_PORTRAIT);
        SetPrintAttribute(ATTR_PRINT_AREA_HEIGHT, 1500);
        SetPrintAttribute(ATTR_PRINT_AREA_WIDTH, 1200);
    }
    void TearDown() override
    {
        // Clears the print target and popup answerer, so later tests see neither.
        engine::testing::SetPrintTarget("");
        setPopupAnswerer({});
    }
    static void ExpectSettingsRestored()
    {
        int value = -1;
        GetPrintAttribute(ATTR_ORIENTATION, &value);
        EXPECT_EQ(value, VAL_PORTRAIT);
        GetPrintAttribute(ATTR_PRINT_AREA_HEIGHT, &value);
        EXPECT_EQ(value, 1500);
        GetPrintAttribute(ATTR_PRINT_AREA_WIDTH, &value);
        EXPECT_EQ(value, 1200);
        int visible = 1;
        // The busy message panel must be hidden once printing ends, whatever its outcome.
        GetPanelAttribute(magicmsg__, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0) << "the busy message is hidden again";
    }
    static long FileSize(const std::string &path)
    {
        // Opened at its end, so tellg gives the size; a file that is missing gives -1.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return in ? static_cast<long>(in.tellg()) : -1;
    }
};

TEST_F(PrintChartTest, PrintsAfterTheQuestionAndRestoresThePrintSettings)
{
    const std::string pdf = scratchFolder() + "/chart.pdf";
    // Removes any earlier output, so the size checks see only this test's file.
    std::remove(pdf.c_str());
    engine::testing::SetPrintTarget(pdf);

    setPopupAnswerer([](const engine::testing::PopupRequest &) {
        engine::testing::PopupAnswer a;
        a.button = 0;   // No
        return a;
    });
    // The question is answered No, so no file is written.
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(FileSize(pdf), -1) << "No prints nothing";

    setPopupAnswerer({});
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    // Popup 0 is the first question and popup 1 the second. A print that succeeds adds no outcome
    // popup.
    ASSERT_EQ(popups().size(), 2u);
    EXPECT_EQ(popups()[1].title, "Print Chart");
    EXPECT_EQ(popups()[1].text, "Strip chart will be sent to the default printer. Continue?");
    EXPECT_GT(FileSize(pdf), 0);
    ExpectSettingsRestored();
}

TEST_F(PrintChartTest, AFailureIsShownAndTheSettingsAreStillRestored)
{
    // The folder does not exist, so the write fails. Popup 1 is the failure, which follows the
    // question.
    engine::testing::SetPrintTarget(scratchFolder() + "/no-such-folder/chart.pdf");
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups().size(), 2u);
    EXPECT_EQ(popups()[1].title, "Print Chart");
    EXPECT_FALSE(popups()[1].text.empty());
    ExpectSettingsRestored();
}

TEST_F(PrintChartTest, WithNoFileNamedTheUserChoosesInThePrintDialog)
{
    const std::string chosen = scratchFolder() + "/chosen chart.pdf";
    std::remove(chosen.c_str());
    int printAnswer = 0;
    setPopupAnswerer([&](const engine::testing::PopupRequest &r) {
        engine::testing::PopupAnswer a;
        if (r.kind == engine::testing::PopupKind::Print) {
            a.button = printAnswer;
            a.path = chosen;
        }
        return a;
    });

    // No print target is set here, so the print dialog opens. Button 0 cancels, and the cancel
    // message is shown as the outcome.
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups().size(), 3u) << "the question, the print dialog, the outcome";
    // rfind with position 0 matches the title only at its start, as a prefix check.
    EXPECT_EQ(popups()[1].title.rfind("TQ7xx Access", 0), 0u) << popups()[1].title;
    EXPECT_EQ(popups()[2].title, "Print Chart");
    EXPECT_EQ(popups()[2].text, GetUILErrorString(UIE_PRINT_CANCELLED));
    EXPECT_EQ(FileSize(chosen), -1);
    ExpectSettingsRestored();

    clearPopups();
    printAnswer = 1;
    // Button 1 accepts the chosen path. Only the question and the dialog appear, and the file is
    // written.
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(popups().size(), 2u) << "no error";
    EXPECT_GT(FileSize(chosen), 0);
    ExpectSettingsRestored();
}

// Answers the chart's image dialog once it is up (a bounded wait: 5 s): the
// size and format given, then OK, or Cancel when width is 0. Tells which
// widget had the focus when it came up.
class ImageDialogAnswer {
public:
    ImageDialogAnswer(int width, int height, const QString &format)
    {
        m_timer.setInterval(20);
        // Polls every 20 ms for the modal dialog. A miss counts a try, and after 250 tries (5 s)
        // polling stops, leaving the dialog unanswered.
        QObject::connect(&m_timer, &QTimer::timeout, [=, this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->windowTitle() != QLatin1String("Save chart image")) {
                if (++m_tries > 250)
                    m_timer.stop();
                return;
            }
            m_timer.stop();
            // Expects the width and the height in the first two spin boxes, in that order, and the
            // format in the one combo box.
            const QList<QSpinBox *> spins = dialog->findChildren<QSpinBox *>();
            // Records the focus before any value is set, so it shows where the dialog opened.
            m_focusOnWidth = !spins.isEmpty() && dialog->focusWidget() == spins.front();
            if (width == 0) {
                dialog->reject();
                return;
            }
            spins.at(0)->setValue(width);
            spins.at(1)->setValue(height);
            auto *combo = dialog->findChild<QComboBox *>();
            combo->setCurrentIndex(combo->findText(format));
            dialog->accept();
        });
        m_timer.start();
    }
    bool focusOnWidth() const { return m_focusOnWidth; }

private:
    // The timer is owned here, so polling ends when the object leaves scope.
    QTimer m_timer;
    int m_tries = 0;
    bool m_focusOnWidth = false;
};

TEST_F(PrintChartTest, TheFileMenuSavesTheChartAsAnImage)
{
    // Plots 300 ticks, so the saved image has a chart to show.
    FreshRun(1);
    Tick(300);
    const std::string png = scratchFolder() + "/menu chart.png";
    const std::string svg = scratchFolder() + "/menu chart.svg";
    std::remove(png.c_str());
    std::remove(svg.c_str());
    std::vector<std::string> asked;
    std::string path;
    setPopupAnswerer([&](const engine::testing::PopupRequest &r) {
        engine::testing::PopupAnswer a;
        // Records each file dialog's title and file spec, and answers it with the current path.
        if (r.kind == engine::testing::PopupKind::FileSelect) {
            asked.push_back(r.title + " " + r.fileSpec);
            a.path = path;
        }
        return a;
    });

    {
        // Cancelled in the size dialog: no file asked for, none written.
        ImageDialogAnswer answer(0, 0, {});
        EXPECT_EQ(engine::testing::FireMenuCallback(mainPanel, MENUBAR_FILE_SAVE_CHART_IMAGE), 0);
        EXPECT_TRUE(answer.focusOnWidth()) << "the dialog opens on its first field";
        // Cancelling the size dialog means no file dialog is shown.
        EXPECT_TRUE(asked.empty());
    }
    for (const auto &[file, format] : {std::pair{png, "PNG"}, std::pair{svg, "SVG"}}) {
        path = file;
        ImageDialogAnswer answer(640, 240, QString::fromLatin1(format));
        EXPECT_EQ(engine::testing::FireMenuCallback(mainPanel, MENUBAR_FILE_SAVE_CHART_IMAGE), 0);
    }
    // The file spec follows the chosen format, one dialog per save.
    EXPECT_EQ(asked, (std::vector<std::string>{"Save chart image *.png", "Save chart image *.svg"}));
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), QSize(640, 240));
    QFile f(QString::fromStdString(svg));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The SVG's viewBox carries the chosen size, just as the PNG's pixel size does.
    EXPECT_TRUE(f.readAll().contains("viewBox=\"0 0 640 240\""));
    EXPECT_EQ(popups().size(), 2u) << "the two file dialogs, no failure";

    // A file that cannot be written is said in a popup.
    path = scratchFolder() + "/no such folder/chart.png";
    clearPopups();
    {
        ImageDialogAnswer answer(640, 240, QStringLiteral("PNG"));
        EXPECT_EQ(engine::testing::FireMenuCallback(mainPanel, MENUBAR_FILE_SAVE_CHART_IMAGE), 0);
    }
    // Popup 0 is the file dialog; popup 1 reports the failure with the path.
    ASSERT_EQ(popups().size(), 2u);
    EXPECT_EQ(popups()[1].title, "Save chart image");
    EXPECT_EQ(popups()[1].text, "The image could not be written to " + path + ".");
}

// What pdftotext -bbox finds on the first page: its size and each word's box,
// in points from the top left.
struct PdfWord {
    std::string text;
    double left, top, right, bottom;
    // Boxes are measured from the top, so the height is the bottom minus the top.
    double height() const { return bottom - top; }
};

struct PdfPage {
    double width = 0, height = 0;
    std::vector<PdfWord> words;
    // Returns the first word whose whole text matches, or nullptr when none does.
    const PdfWord *find(const std::string &text) const
    {
        for (const PdfWord &w : words)
            if (w.text == text)
                return &w;
        return nullptr;
    }
};

PdfPage ReadPdfWords(const std::string &pdf)
{
    PdfPage page;
    // Reads page 1 only and discards stderr. If the command fails or yields nothing, the page is
    // left at size 0 with no words, which the callers' checks catch.
    const std::string html =
        testsupport::commandOutput("pdftotext -bbox -f 1 -l 1 '" + pdf + "' - 2>/dev/null");
    std::smatch m;
    // Page size comes from the first page tag; word boxes come from xMin, yMin, xMax and yMax,
    // with the text as group 5.
    if (std::regex_search(html, m, std::regex(R"re(<page width="([\d.]+)" height="([\d.]+)")re"))) {
        page.width = std::stod(m[1]);
        page.height = std::stod(m[2]);
    }
    const std::regex word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        page.words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                              std::stod((*it)[4])});
    return page;
}

TEST_F(PrintChartTest, ThePageIsReadableFilledAndTitled)
{
    // A fixed clock makes the run's start, taken into sTime, print as known words.
    engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
    sTime = CVI_Time();   // the run starts now
    FreshRun(24);
    comMgr.modelCode = 753;
    comMgr.tempUnit = 0;
    ScaleChartTemp();
    // Time base 24 with 2000 ticks puts points into the chart.
    Tick(2000);
    const std::string pdf = scratchFolder() + "/readable.pdf";
    std::remove(pdf.c_str());
    engine::testing::SetPrintTarget(pdf);
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    engine::testing::ClearFixedClock();

    const PdfPage page = ReadPdfWords(pdf);
    ASSERT_FALSE(page.words.empty()) << "no text in " << pdf;
    // The page is landscape, and no word is shorter than 8 pt.
    EXPECT_GT(page.width, page.height) << "landscape";
    for (const PdfWord &w : page.words)
        EXPECT_GE(w.height(), 8.0) << "\"" << w.text << "\" is " << w.height() << " pt high";

    // The title line, at the top: the model, the run's start, both levels.
    for (const char *part : {"TQ753", "Sat", "Mar", "07", "09:05:00", "2026", "Low", "50", "High", "90"})
        EXPECT_NE(page.find(part), nullptr) << part;
    const PdfWord *model = page.find("TQ753");
    ASSERT_NE(model, nullptr);
    // Finds the extent of all the text on the page, so the title and the chart can be placed
    // against it.
    double top = page.height, bottom = 0, right = 0;
    for (const PdfWord &w : page.words) {
        top = std::min(top, w.top);
        bottom = std::max(bottom, w.bottom);
        right = std::max(right, w.right);
    }
    // The model word is the topmost text, within the top tenth of the page.
    EXPECT_EQ(model->top, top) << "the title is the first line";
    EXPECT_LT(model->top, page.height * 0.1);

    // The chart takes the rest of the printable page: its lowest text (the
    // x axis's name) close to the bottom margin, its labels across the width.
    EXPECT_NE(page.find("Hour/Div"), nullptr);
    // The chart's text reaches past 90% of the page's height and of its width.
    EXPECT_GT(bottom, page.height * 0.9);
    EXPECT_GT(right, page.width * 0.9);

    // The hour labels stand apart, first and last included.
    std::vector<PdfWord> hours;
    // Hour labels are words of the form two digits, colon, two digits, sorted from left to right.
    // Each one must end before the next begins, from 00:00 to 24:00.
    for (const PdfWord &w : page.words)
        if (std::regex_match(w.text, std::regex(R"(\d\d:\d\d)")))
            hours.push_back(w);
    std::sort(hours.begin(), hours.end(),
              [](const PdfWord &a, const PdfWord &b) { return a.left < b.left; });
    ASSERT_GE(hours.size(), 3u);
    EXPECT_EQ(hours.front().text, "00:00");
    EXPECT_EQ(hours.back().text, "24:00");
    for (size_t i = 1; i < hours.size(); ++i)
        EXPECT_LT(hours[i - 1].right, hours[i].left) << hours[i - 1].text << " runs into " << hours[i].text;
}

// A chart printed after its run names what its lines show: the run's start
// and the levels drawn during it (a range when they changed), not the time
// and levels of the printing.
TEST_F(PrintChartTest, TheTitleNamesTheRunsStartAndLevels)
{
    engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
    sTime = CVI_Time();
    FreshRun(24);
    comMgr.modelCode = 753;
    comMgr.tempUnit = 0;
    Tick(100);
    // The low level changes from 50 to 55 between two stretches of ticks, so the title must give
    // the range 50-55.
    comMgr.loAlarmLevel = 55;   // changed on the unit during the run
    PublishPlotInputs();
    Tick(100);
    // Once the run has ended, the clock and the levels change without any further tick. The title
    // must show none of them, only the run's start and the levels plotted during it.
    comMgr.monitorState = STATE_READY;
    engine::testing::SetFixedClock(2026, 3, 8, 16, 40, 0);
    comMgr.loAlarmLevel = 23;
    comMgr.hiAlarmLevel = 137;
    PublishPlotInputs();
    const std::string pdf = scratchFolder() + "/titled.pdf";
    std::remove(pdf.c_str());
    engine::testing::SetPrintTarget(pdf);
    PrintChart(mainPanel, MAIN_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    engine::testing::ClearFixedClock();

    const PdfPage page = ReadPdfWords(pdf);
    ASSERT_FALSE(page.words.empty()) << "no text in " << pdf;
    for (const char *part : {"Sat", "Mar", "07", "09:05:00", "50-55", "90"})
        EXPECT_NE(page.find(part), nullptr) << part;
    for (const char *part : {"16:40:00", "Sun", "23", "137"})
        EXPECT_EQ(page.find(part), nullptr) << part << " is of the printing, not of the run";
}

}  // namespace
