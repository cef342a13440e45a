/*
 * Measures this process and drives the program under test. cpuSeconds and residentKiB read the
 * process's own CPU time and resident size. summarize reduces latency samples to a median, a 90th
 * percentile and a worst value. ProgramRun starts the program first, then the simulator, waits
 * until the main window reports the unit ready, and presses GO. Its destructor undoes only what
 * was started. prefillChart is for use after a run's first tick.
 */
#include "rig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "engine/ui.h"
#include "monitor/monitor.h"
#include "shell/shell.h"
#include "shell/startup_internal.h"
#include "support/folders.h"
#include "support/sim.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "unit/tq7xx.h"
#include "tq7xx_uir.h"

namespace monitorbench {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    // Both user and system time count, so work done inside the kernel for port reads is included
    // too.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Skips the rest of a line that is not VmRSS, so the next word read is the next line's
        // key; 0 comes back when no such line is found.
        status.ignore(4096, '\n');
    }
    return 0;
}

// Samples are taken by value, so sorting leaves the caller's vector as it was.
Summary summarize(std::vector<double> samples)
{
    Summary s;
    // With no samples, all three fields stay 0.
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // Nearest-rank index, rounded: with 10 samples the median is samples[5] (0.5*9+0.5) and
        // p90 is samples[8] (8.6 truncated); min keeps the index in range.
        return samples[std::min(samples.size() - 1, size_t(q * double(samples.size() - 1) + 0.5))];
    };
    s.median = at(0.5);
    s.p90 = at(0.9);
    s.worst = samples.back();
    return s;
}

ProgramRun::ProgramRun(int comNumber, const QStringList &simArguments)
    : m_comNumber(comNumber), m_simArguments(simArguments)
{
}

ProgramRun::~ProgramRun()
{
    if (m_sim)
        m_sim->stop();
    // m_started is set before the simulator is made, so the program is torn down even when the
    // simulator failed to start.
    if (m_started)
        TearDownProgram();
}

long long ProgramRun::simPid() const
{
    return m_sim ? m_sim->process().processId() : 0;
}

bool ProgramRun::startRun(std::string &error)
{
    // The port map, the registry file, "hist.dat" and the chart data log all
    // land in this process's own folders.
    testsupport::configFolder();
    // The chdir comes after the folders are set up and before StartUp, so files the program opens
    // by relative path land in the scratch folder.
    testsupport::guardPortMap();
    if (chdir(testsupport::scratchFolder().c_str()) != 0) {
        error = "cannot enter the scratch folder";
        return false;
    }
    engine::testing::SetPopupResponder([](const engine::testing::PopupRequest &request) {
        std::fprintf(stderr, "popup: %s: %s\n", request.title.c_str(), request.text.c_str());
        return engine::testing::PopupAnswer{};
    });

    static char name[] = "tq7xx-access";
    static char *argv[] = {name, nullptr};
    if (StartUp(1, argv) != 0) {
        error = "the program did not start";
        return false;
    }
    m_started = true;
    m_sim = std::make_unique<testsupport::Sim>(m_comNumber, m_simArguments);
    if (!m_sim->ready()) {
        error = "tq7xx-sim did not start";
        return false;
    }
    // Read by the main window's set-up, which follows the intro.
    comMgr.comPort = m_comNumber;
    comMgr.showHistory = 0;
    comMgr.soundEnabled = 0;

    const bool found = engine::testing::RunEventLoopUntil(
        [] {
            return startup_testing::ShowProgramPanelsCalls() > 0
                && comMgr.monitorState == STATE_READY;
        },
        30000);
    if (!found) {
        error = "the main window did not find the unit";
        return false;
    }
    // The two timestamps bracket the GO callback alone; the wait for monitoring follows them.
    m_goPressed = testsupport::now();
    engine::testing::FireCtrlCallback(mainPanel, MAIN_GO, EVENT_COMMIT);
    m_goReturned = testsupport::now();
    if (!engine::testing::RunEventLoopUntil(
            [] { return comMgr.monitorState == STATE_MONITORING; }, 10000)) {
        error = "GO did not start a run";
        return false;
    }
    return true;
}

void prefillChart(int points)
{
    const float lo = comMgr.chartMin, hi = comMgr.chartMax;
    // With chartMin 25 and chartMax 115: mid 70, swing 22.5, so values run from 47.5 to 92.5 plus
    // a jitter of 0 to 2 from the modulo term.
    const float mid = (lo + hi) / 2, swing = (hi - lo) / 4;
    for (int i = 0; i < points; ++i) {
        const float values[3] = {
            mid + swing * float(std::sin(i / 90.0)) + float((i * 7919) % 13) / 6.0f,
            float(comMgr.loAlarmLevel), float(comMgr.hiAlarmLevel)};
        PlotStripChart(mainPanel, MAIN_CHART, values, 3, 0, 0, VAL_FLOAT);
    }
}

}  // namespace monitorbench
