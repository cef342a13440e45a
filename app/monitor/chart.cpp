// The strip chart's time bases, plotting and scaling.
#include "monitor/monitor.h"

#include <cstring>

#include "tq7xx.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "histbuf/histbuf.h"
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
    bool logged;              // the settings panel writes a change event
};

const TimeBaseRow kTimeBases[] = {
    {1, 6, 601, 0.1, "10 Seconds/Div (1 Min/Frame)", "%M:%S", "0h:0m:0s", true},
    {10, 10, 6001, 0.1, "1 Minute/Div (10 Min/Frame)", "%M:%S", "0h:0m:0s", true},
    {60, 6, 9001, 0.4, "10 Minutes/Div (1 Hour/Frame)", "%H:%M", "0d:0h:0m", true},
    {24, 24, 8641, 10.0, "1 Hour/Div (24 Hours/Frame)", "%H:%M", "0d:0h:0m", false},
};

const TimeBaseRow *FindTimeBase(unsigned short timeBase)
{
    for (const TimeBaseRow &row : kTimeBases)
        if (row.timeBase == timeBase)
            return &row;
    return nullptr;
}

} // namespace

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
    if (logIt && row->logged) {
        char text[128];
        std::strcpy(text, "Global chart time change to: ");
        std::strcat(text, row->xName);
        SendStat(LOG_INFO, text, 0, 0);
    }
    return 1;
}

// Not built yet (strip chart): nothing is plotted.
int PlotData(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (strip chart): the chart keeps the panel file's range.
int ScaleChartTemp(void)
{
    return 0;
}

// Not built yet (strip chart).
void ChangeUnitsTemp(int)
{
}

// Not built yet (strip chart): printing the chart does nothing.
int PrintChart(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (strip chart): the settings panel's chart checks accept anything.
int AutoScaleCheck(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (strip chart).
int ChartRangeT(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (strip chart).
int UnitSelectTemp(int, int, int, void *, int, int)
{
    return 0;
}
