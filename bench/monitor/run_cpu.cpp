// CPU time of the program during a monitoring run with a full chart: the
// program is started in this process as tq7xx-access starts, against
// tq7xx-sim sending a record a second, and after GO the chart is filled to
// its points per screen. Then the process's CPU seconds over a fixed wall
// time are printed, for run_cpu.sh to set against the floor program's.
//
//   monitor_run_cpu --time-base 10 [--interval S] [--settle S] [--seconds S]
//
// --interval overrides the plot interval of the time base (time base 60's
// 9001 points at 0.1 s is the stress case). Needs a display (Xvfb).
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/toolbox.h"
#include "engine/ui.h"
#include "monitor/monitor.h"
#include "rig.h"
#include "shell/shell.h"
#include "shell/startup_internal.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "unit/tq7xx.h"
#include "tq7xx_uir.h"
#include "ui/stripchart/stripchart.h"

using namespace monitorbench;

namespace {

constexpr int kPort = 31;

int pointsPerScreen(int timeBase)
{
    switch (timeBase) {
    case 1: return 601;
    case 10: return 6001;
    case 24: return 8641;
    case 60: return 9001;
    default: return 0;
    }
}

// Counts the paints of the strip charts it watches: proof that the chart was
// drawn during the measured time, not only fed.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Pixels the marquee moved between two looks at its left edge, once a
// second (it wraps from minus its width back to 750).
class MarqueeSteps {
public:
    MarqueeSteps() : m_last(startup_testing::Offset()) {}
    void look()
    {
        const int now = startup_testing::Offset();
        int moved = m_last - now;
        if (moved < 0)
            moved += 750 + startup_testing::TextLength();
        steps += moved;
        m_last = now;
    }
    int steps = 0;

private:
    int m_last;
};

}  // namespace

int main(int argc, char **argv)
{
    int timeBase = 10;
    double interval = 0, settle = 3, seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--time-base")) timeBase = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--interval")) interval = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--settle")) settle = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    }
    const int points = pointsPerScreen(timeBase);
    if (points == 0) {
        std::fprintf(stderr, "no such time base: %d\n", timeBase);
        return 2;
    }

    ProgramRun run(kPort, {"--interval", "1"});
    std::string error;
    if (!run.startRun(error)) {
        std::fprintf(stderr, "monitor_run_cpu: %s\n", error.c_str());
        return 1;
    }
    ApplyTimeBase(static_cast<unsigned short>(timeBase), 0);
    comMgr.timeBase = static_cast<unsigned short>(timeBase);
    PublishPlotInputs();
    if (interval > 0)
        SetAsyncTimerAttribute(plotTimer, ASYNC_ATTR_INTERVAL, interval);
    // The run's first tick begins the chart's history of it, emptying the
    // chart: fill it after that.
    engine::testing::RunEventLoopUntil([] { return comMgr.plotTicks >= 1; }, 5000);
    engine::testing::RunEventLoopFor(50);
    prefillChart(points);
    engine::testing::RunEventLoopFor(int(settle * 1000));

    int width = 0, height = 0, x = 0, y = 0, w = 0, h = 0;
    GetPanelAttribute(mainPanel, ATTR_WIDTH, &width);
    GetPanelAttribute(mainPanel, ATTR_HEIGHT, &height);
    GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_LEFT, &x);
    GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_TOP, &y);
    GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_WIDTH, &w);
    GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_HEIGHT, &h);

    PaintCounter counter;
    for (QWidget *w : QApplication::allWidgets())
        if (qobject_cast<StripChart *>(w))
            w->installEventFilter(&counter);
    MarqueeSteps marquee;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { marquee.look(); });
    look.start(1000);

    const int ticks0 = comMgr.plotTicks, records0 = comMgr.logCount;
    const double cpu0 = cpuSeconds(), wall0 = testsupport::now();
    engine::testing::RunEventLoopFor(int(seconds * 1000));
    const double cpu = cpuSeconds() - cpu0, wall = testsupport::now() - wall0;
    const int ticks = comMgr.plotTicks - ticks0, records = comMgr.logCount - records0;
    const int held = engine::testing::ChartPointCount(mainPanel, MAIN_CHART);
    marquee.look();

    std::printf("geometry %d %d %d %d %d %d %d\n", width, height, x, y, w, h,
                startup_testing::TextLength());
    std::printf("cpu_s %.3f wall_s %.3f points %d ticks %d records %d chart_paints %d "
                "marquee_px %d\n",
                cpu, wall, held, ticks, records, counter.paints, marquee.steps);
    // A run that stopped plotting or receiving measured something else.
    if (comMgr.monitorState != STATE_MONITORING || held != points || ticks <= 0 || records <= 0
        || counter.paints == 0 || marquee.steps == 0) {
        std::fprintf(stderr, "monitor_run_cpu: the run was not live with a full chart\n");
        return 1;
    }
    return 0;
}
