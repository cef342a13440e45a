// Resident memory over a long run: PlotData driven tick by tick from a
// thread of its own (where the plot timer calls it), the GUI thread running
// its event loop and the main window shown, through the first screen and
// then a whole simulated day. Prints the resident size after the first
// screen, after the day, and their ratio, for time bases 24 and 60. The
// chart keeps the run's history, which grows by design up to a stated
// bound: the ratio is taken with that bound taken off the size after the
// day, so what it catches is anything else that grows.
//
//   monitor_memory_flat [days]
//
// Runs offscreen or under Xvfb.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QApplication>

#include "engine/ui.h"
#include "monitor/monitor.h"
#include "rig.h"
#include "shell/shell.h"
#include "support/program.h"
#include "testing/testing.h"
#include "unit/tq7xx.h"
#include "tq7xx_uir.h"
#include "ui/stripchart/stripchart.h"

using namespace monitorbench;

namespace {

struct Case {
    unsigned short timeBase;
    int firstScreenTicks;
    int ticksPerDay;
};

// Calls PlotData `ticks` times from a thread, the GUI thread processing what
// it marshals meanwhile. Every 100 ticks the thread waits for a value read
// back from the GUI thread, which comes after everything queued before it,
// so the queue never runs ahead of a real run's.
void drive(int ticks)
{
    std::atomic<bool> done{false};
    std::thread plotter([&] {
        char text[64];
        for (int i = 0; i < ticks; ++i) {
            comMgr.irTemp = 60 + (i / 7) % 30;
            PublishPlotInputs();
            PlotData(0, 1, EVENT_TIMER_TICK, &comMgr, 0, 0);
            if (i % 100 == 99)
                GetCtrlVal(mainPanel, MAIN_ELAPSED, text);
        }
        GetCtrlVal(mainPanel, MAIN_ELAPSED, text);
        done = true;
    });
    engine::testing::RunEventLoopUntil([&] { return done.load(); }, 3600 * 1000);
    plotter.join();
    engine::testing::RunEventLoopFor(100);
}

}  // namespace

int main(int argc, char **argv)
{
    const int days = argc > 1 ? std::atoi(argv[1]) : 1;
    testsupport::startProgram();
    DisplayPanel(mainPanel);
    int status = 0;
    // Time base 24 clears its chart at the 8640th tick, so its screen never
    // holds more than 8639 of its 8641 points.
    for (const Case &c : {Case{24, 8639, 8640}, Case{60, 9001, 24 * 9000}}) {
        ApplyTimeBase(c.timeBase, 0);
        comMgr.timeBase = c.timeBase;
        comMgr.irTemp = 70;
        comMgr.loAlarmLevel = 50;
        comMgr.hiAlarmLevel = 90;
        comMgr.chartMin = 25;
        comMgr.chartMax = 115;
        comMgr.plotTicks = 0;
        comMgr.periodCount = 0;
        comMgr.elapsedSeconds = comMgr.elapsedMinutes = comMgr.elapsedHours = 0;
        comMgr.elapsedDays = 0;
        comMgr.monitorState = STATE_MONITORING;
        ClearStripChart(mainPanel, MAIN_CHART);

        drive(c.firstScreenTicks);
        const int heldFirst = engine::testing::ChartPointCount(mainPanel, MAIN_CHART);
        const long first = residentKiB();
        drive(days * c.ticksPerDay);
        const long last = residentKiB();
        char elapsed[64] = "";
        GetCtrlVal(mainPanel, MAIN_ELAPSED, elapsed);
        long historyKiB = 0;
        for (QWidget *w : QApplication::allWidgets())
            if (auto *chart = qobject_cast<StripChart *>(w))
                historyKiB += long(chart->history().boundBytes() / 1024);
        const double ratio = double(last - historyKiB) / double(first);
        std::printf("time base %d: %d points after the first screen, %ld KiB; after %d more "
                    "day(s) (%d ticks, elapsed %s) %ld KiB; the chart's history bound %ld KiB; "
                    "(after - bound) / first %.3f\n",
                    c.timeBase, heldFirst, first, days, days * c.ticksPerDay, elapsed, last,
                    historyKiB, ratio);
        if (ratio > 1.05)
            status = 1;
    }
    comMgr.monitorState = STATE_NO_UNIT;
    testsupport::stopProgram();
    return status;
}
