// The strip chart's time bases, plotting and scaling.
#include "monitor/monitor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "unit/tq7xx.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "device/device.h"
#include "histbuf/histbuf.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "tq7xx_uir.h"

namespace {

struct TimeBaseRow {
    unsigned short timeBase;
    int xDivisions;
    int pointsPerScreen;
    double interval;          // plot timer period and x gain, seconds
    const char *xName;
    const char *timeFormat;
    const char *elapsedReset;
};

const TimeBaseRow kTimeBases[] = {
    {1, 6, 601, 0.1, "10 Seconds/Div (1 Min/Frame)", "%M:%S", "0h:0m:0s"},
    {10, 10, 6001, 0.1, "1 Minute/Div (10 Min/Frame)", "%M:%S", "0h:0m:0s"},
    {60, 6, 9001, 0.4, "10 Minutes/Div (1 Hour/Frame)", "%H:%M", "0d:0h:0m"},
    {24, 24, 8641, 10.0, "1 Hour/Div (24 Hours/Frame)", "%H:%M", "0d:0h:0m"},
};

const TimeBaseRow *FindTimeBase(unsigned short timeBase)
{
    for (const TimeBaseRow &row : kTimeBases)
        if (row.timeBase == timeBase)
            return &row;
    return nullptr;
}

// What the plot timer's thread reads, published by the GUI thread whenever
// it changes one of them: a record, a scaling, a time base, a run's start.
// Each value is atomic, so a tick never waits for the GUI thread and never
// reads a torn value.
struct PlotInputs {
    std::atomic<int> temperature{0};
    std::atomic<int> lowLevel{0};
    std::atomic<int> highLevel{0};
    std::atomic<float> chartMin{0.0f};
    std::atomic<float> chartMax{0.0f};
    std::atomic<unsigned short> timeBase{0};
    // NaN: the unit has no valid thermocouple reading.
    std::atomic<float> thermocouple{std::numeric_limits<float>::quiet_NaN()};
};
PlotInputs plotInputs;

// Formats the elapsed time into MAIN_ELAPSED. Called from the plot thread:
// the text goes to the GUI thread without waiting for it.
void ShowElapsed(const char *format, int a, int b, int c)
{
    char text[48];
    std::snprintf(text, sizeof text, format, a, b, c);
    SetCtrlVal(mainPanel, MAIN_ELAPSED, text);
}

void ClearChartForNewPeriod(ComMgr &m)
{
    ClearStripChart(mainPanel, MAIN_CHART);
    m.plotTicks = 0;
    m.periodCount = 0;
}

// How each time base counts the elapsed time. Ticks are counted since the
// chart was last cleared. Every `major` ticks a period ends; the `clearAt`th
// period advances the largest unit and starts the chart afresh, the others
// the middle unit. Every `mid` ticks (0: never) the middle unit advances too,
// every `small` ticks the smallest. Time bases 1 and 10 count hours,
// minutes, seconds; 60 and 24 days, hours, minutes.
struct ElapsedRule {
    unsigned short timeBase;
    int major;
    int clearAt;
    int mid;
    int small;
    bool days;
};

const ElapsedRule kElapsedRules[] = {
    {1, 600, 60, 0, 10, false},
    {10, 6000, 6, 600, 10, false},
    {60, 9000, 24, 0, 150, true},
    {24, 8640, 1, 360, 6, true},
};

void AdvanceElapsed(ComMgr &m, unsigned short timeBase, int t)
{
    const ElapsedRule *r = nullptr;
    for (const ElapsedRule &rule : kElapsedRules)
        if (rule.timeBase == timeBase)
            r = &rule;
    if (!r)
        return;
    const char *format = r->days ? "%dd:%dh:%dm" : "%dh:%dm:%ds";
    SharedField<uint16_t> &mid = r->days ? m.elapsedHours : m.elapsedMinutes;
    SharedField<uint16_t> &small = r->days ? m.elapsedMinutes : m.elapsedSeconds;
    const auto big = [&] { return r->days ? int(m.elapsedDays) : int(m.elapsedHours); };

    if (t % r->major == 0) {
        if (++m.periodCount == r->clearAt) {
            if (r->days)
                ++m.elapsedDays;   // wraps from 255 to 0
            else
                ++m.elapsedHours;
            ShowElapsed(format, big(), 0, 0);
            ClearChartForNewPeriod(m);
            mid = 0;
            small = 0;
        } else {
            ++mid;
            ShowElapsed(format, big(), mid, 0);
            small = 0;
        }
    } else if (r->mid && t % r->mid == 0) {
        ++mid;
        ShowElapsed(format, big(), mid, 0);
        small = 0;
    } else if (t % r->small == 0) {
        ++small;
        ShowElapsed(format, big(), mid, small);
    }
}

// Reads both chart limits of the settings panel.
void ReadChartLimits(int panel, float *lower, float *upper)
{
    GetCtrlVal(panel, SETTINGS_CHART_MIN, lower);
    GetCtrlVal(panel, SETTINGS_CHART_MAX, upper);
}

void CheckChartLimits(int panel)
{
    float lower = 0.0f, upper = 0.0f;
    ReadChartLimits(panel, &lower, &upper);
    if (upper > lower) {
        comMgr.settingsError = 0;
    } else {
        MyMessageBox("Error", "Lower value must be lower than the upper value!", 0, 0);
        comMgr.settingsError = 1;
    }
}

// The alarm levels a run's two level traces drew, from its start: the
// printed chart names these, not the levels at the time of printing.
struct RunLevels {
    time_t start = 0;   // sTime of the run they belong to; 0: no run yet
    int lowMin = 0, lowMax = 0, highMin = 0, highMax = 0;
} runLevels;

void NoteRunLevels(int low, int high)
{
    if (comMgr.monitorState != STATE_MONITORING || sTime == 0)
        return;
    if (runLevels.start != sTime) {
        runLevels = {sTime, low, low, high, high};
        return;
    }
    runLevels.lowMin = std::min(runLevels.lowMin, low);
    runLevels.lowMax = std::max(runLevels.lowMax, low);
    runLevels.highMin = std::min(runLevels.highMin, high);
    runLevels.highMax = std::max(runLevels.highMax, high);
}

// "50" or, when the level was changed during the run, "50-60".
std::string LevelText(int least, int most)
{
    return least == most ? std::to_string(least) : std::to_string(least) + "-" + std::to_string(most);
}

// The line printed above the chart: which unit, the start of the run it
// shows and the alarm levels its two level traces drew. Before any run, the
// chart shows the levels of now.
void FormatPrintTitle(char *title, size_t size)
{
    const bool ofRun = runLevels.start != 0;
    const time_t when = ofRun ? runLevels.start : CVI_Time();
    struct tm local {};
    char date[32] = "";
    if (localtime_r(&when, &local))
        std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &local);
    const char *unit = GetTempUnitStr();
    const std::string low = ofRun ? LevelText(runLevels.lowMin, runLevels.lowMax) : std::to_string(GetLal());
    const std::string high = ofRun ? LevelText(runLevels.highMin, runLevels.highMax) : std::to_string(GetHal());
    std::snprintf(title, size, "TQ%d Strip Chart     %s%s     Low alarm: %s \xB0%s     High alarm: %s \xB0%s",
                  comMgr.modelCode, ofRun ? "Run started " : "", date, low.c_str(), unit, high.c_str(), unit);
}

} // namespace

int prevUnit2 = 0;

void PublishPlotInputs(void)
{
    plotInputs.temperature = GetTemp();
    plotInputs.lowLevel = GetLal();
    plotInputs.highLevel = GetHal();
    NoteRunLevels(GetLal(), GetHal());
    plotInputs.chartMin = comMgr.chartMin;
    plotInputs.chartMax = comMgr.chartMax;
    plotInputs.timeBase = comMgr.timeBase;
    plotInputs.thermocouple = (comMgr.features & FEATURE_TC) && comMgr.tcError == 0
                                  ? float(comMgr.tcTemp)
                                  : std::numeric_limits<float>::quiet_NaN();
}

int ApplyTimeBase(unsigned short timeBase, int logIt)
{
    const TimeBaseRow *row = FindTimeBase(timeBase);
    if (!row)
        return 0;
    SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_XDIVISIONS, row->xDivisions);
    SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_POINTS_PER_SCREEN, row->pointsPerScreen);
    SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_XAXIS_GAIN, row->interval);
    SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_XNAME, row->xName);
    SetAxisTimeFormat(mainPanel, MAIN_CHART, VAL_BOTTOM_XAXIS, VAL_RELATIVE_TIME_FORMAT,
                      row->timeFormat);
    SetCtrlVal(mainPanel, MAIN_ELAPSED, row->elapsedReset);
    SetAsyncTimerAttribute(plotTimer, ASYNC_ATTR_INTERVAL, row->interval);
    // Not a trace: the chart keeps it with each point for its cursor's
    // readout. Named here with the chart's other settings, before a run.
    SetStripChartSideName(mainPanel, MAIN_CHART, 1, "Thermocouple");
    plotInputs.timeBase = timeBase;
    if (logIt) {
        char text[128];
        std::strcpy(text, "Global chart time change to: ");
        std::strcat(text, row->xName);
        SendStat(LOG_INFO, text, 0, 0);
    }
    return 1;
}

int PlotData(int, int, int, void *callbackData, int, int)
{
    ComMgr &m = *static_cast<ComMgr *>(callbackData);
    if (m.monitorState != STATE_MONITORING)
        return 0;
    const int t = ++m.plotTicks;
    // The first tick of a run (a run starts with the counters at zero; a
    // period's clear leaves the hours or days counted) begins the chart's
    // history of it, dated now.
    const bool runStarts = t == 1 && m.periodCount == 0 && m.elapsedSeconds == 0
                           && m.elapsedMinutes == 0 && m.elapsedHours == 0 && m.elapsedDays == 0;

    const float values[3] = {float(plotInputs.temperature.load()),
                             float(plotInputs.lowLevel.load()),
                             float(plotInputs.highLevel.load())};
    const float thermocouple = plotInputs.thermocouple.load();
    const float lo = plotInputs.chartMin, hi = plotInputs.chartMax;
    bool offscale = false;
    for (float v : values)
        offscale = offscale || v < lo || v > hi;
    if (offscale)
        symbol_blinks |= kOffscaleBlink;
    else
        symbol_blinks &= uint8_t(~kOffscaleBlink);

    AdvanceElapsed(m, plotInputs.timeBase, t);

    // Queued to the GUI thread in order, after a clear of this tick: the
    // point is the first of the new chart.
    if (runStarts)
        StartStripChartRun(mainPanel, MAIN_CHART);
    SetStripChartSideValue(mainPanel, MAIN_CHART, 1, thermocouple);
    PlotStripChart(mainPanel, MAIN_CHART, values, 3, 0, 0, VAL_FLOAT);
    return 0;
}

int ScaleChartTemp(void)
{
    const int t = GetTemp(), l = GetLal(), h = GetHal();
    comMgr.chartMax = float(std::max({t, l, h}));
    comMgr.chartMin = float(std::min({t, l, h}));
    if (!TempUnitIsCelsius()) {
        comMgr.chartMax += 25.0f;
        comMgr.chartMin -= 25.0f;
        SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_YNAME, "Temperature (\xB0" "F)");
    } else {
        comMgr.chartMax += 10.0f;
        comMgr.chartMin -= 10.0f;
        SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_YNAME, "Temperature (\xB0" "C)");
    }
    ClearStripChart(mainPanel, MAIN_CHART);
    comMgr.plotTicks = 0;
    comMgr.periodCount = 0;
    SetAxisScalingMode(mainPanel, MAIN_CHART, VAL_LEFT_YAXIS, VAL_MANUAL, comMgr.chartMin,
                       comMgr.chartMax);
    PublishPlotInputs();
    return 0;
}

void ChangeUnitsTemp(int unit)
{
    const bool celsius = unit == 1;
    SetCtrlVal(mainPanel, MAIN_UNITS, celsius ? "\xB0" "C" : "\xB0" "F");
    char text[64];
    std::snprintf(text, sizeof text, "Global temperature units: %s",
                  celsius ? "Celsius" : "Fahrenheit");
    SendStat(LOG_INFO, text, 0, 0);
}

int PrintChart(int panel, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    if (!ConfirmPopup("Print Chart", "Strip chart will be sent to the default printer. Continue?"))
        return 0;

    SetInputMode(panel, -1, 0);
    DisplayMagicMsg("Printing chart. Please wait...");
    ProcessSystemEvents();

    int orientation = 0, areaHeight = 0, areaWidth = 0;
    GetPrintAttribute(ATTR_ORIENTATION, &orientation);
    GetPrintAttribute(ATTR_PRINT_AREA_HEIGHT, &areaHeight);
    GetPrintAttribute(ATTR_PRINT_AREA_WIDTH, &areaWidth);
    SetPrintAttribute(ATTR_ORIENTATION, VAL_LANDSCAPE);
    SetPrintAttribute(ATTR_PRINT_AREA_HEIGHT, VAL_USE_ENTIRE_PAPER);
    SetPrintAttribute(ATTR_PRINT_AREA_WIDTH, VAL_USE_ENTIRE_PAPER);

    char title[160];
    FormatPrintTitle(title, sizeof title);
    SetPrintAttribute(ATTR_PRINT_TITLE, title);

    int status = 0;
    if (control == MAIN_PRINT)
        status = PrintCtrl(panel, MAIN_CHART, nullptr, VAL_SCALE_TO_FIT, 1);

    // Restored whatever printing did, so the event log's printout keeps the
    // user's page.
    SetPrintAttribute(ATTR_ORIENTATION, orientation);
    SetPrintAttribute(ATTR_PRINT_AREA_HEIGHT, areaHeight);
    SetPrintAttribute(ATTR_PRINT_AREA_WIDTH, areaWidth);
    SetPrintAttribute(ATTR_PRINT_TITLE, "");
    HideMagicMsg();
    SetInputMode(panel, -1, 1);

    if (status < 0)
        MessagePopup("Print Chart", GetUILErrorString(status));
    return 0;
}

void MenuSaveChartImage(int, int, void *, int)
{
    StripChartImagePopup(mainPanel, MAIN_CHART);
}

int AutoScaleCheck(int panel, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    SetCtrlAttribute(panel, SETTINGS_CHART_MIN, ATTR_DIMMED, on ? 1 : 0);
    SetCtrlAttribute(panel, SETTINGS_CHART_MAX, ATTR_DIMMED, on ? 1 : 0);
    if (on) {
        comMgr.settingsError = 0;
        return 0;
    }
    unsigned char unit = 0;   // the ring holds a byte
    GetCtrlVal(panel, SETTINGS_UNITS, &unit);
    prevUnit2 = unit;
    CheckChartLimits(panel);
    return 0;
}

int ChartRangeT(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        CheckChartLimits(panel);
    return 0;
}

int UnitSelectTemp(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_VAL_CHANGED)
        return 0;
    unsigned char selected = 0;
    GetCtrlVal(panel, SETTINGS_UNITS, &selected);
    ShowSettingsUnitLabels(selected);
    int autoScale = 0;
    GetCtrlVal(panel, SETTINGS_AUTOSCALE, &autoScale);
    if (autoScale)
        return 0;
    float lower = 0.0f, upper = 0.0f;
    ReadChartLimits(panel, &lower, &upper);
    unsigned char unit = 0;
    GetCtrlVal(panel, SETTINGS_UNITS, &unit);
    if (prevUnit2 == 0 && unit == 1) {
        lower = float((lower - 32.0) / 1.8);
        upper = float((upper - 32.0) / 1.8);
    } else if (prevUnit2 == 1 && unit == 0) {
        lower = float(1.8 * lower + 32.0);
        upper = float(1.8 * upper + 32.0);
    }
    SetCtrlVal(panel, SETTINGS_CHART_MIN, lower);
    SetCtrlVal(panel, SETTINGS_CHART_MAX, upper);
    prevUnit2 = unit;
    return 0;
}
