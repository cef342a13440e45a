// What the monitoring-run benchmarks share: the process's own CPU time and
// resident memory, a summary of samples, and the program itself started in
// this process the way tq7xx-access starts (intro, main window, unit search)
// against tq7xx-sim, up to a run in progress.
#pragma once

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {
class Sim;
}

namespace monitorbench {

// User plus system seconds of this process, every thread included.
double cpuSeconds();
// Resident set size in KiB (VmRSS), 0 when it cannot be read.
long residentKiB();

struct Summary {
    double median = 0;
    double p90 = 0;
    double worst = 0;
};
Summary summarize(std::vector<double> samples);

// The two byte times of a 9600-baud line (10 bits a byte), in seconds.
constexpr double kTwoByteTimes = 2 * 10.0 / 9600.0;

// The program on a private configuration and working folder, every popup
// answered with its default. The event log panel stays hidden and the
// sound off, so the main window is the only one shown and drawn.
class ProgramRun {
public:
    ProgramRun(int comNumber, const QStringList &simArguments);
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    // Starts the program, waits for the main window and the unit, and
    // presses GO. False, with the reason, when that does not end in a run.
    bool startRun(std::string &error);
    testsupport::Sim &sim() { return *m_sim; }
    // The simulator's process id (to pause it), 0 when it is not running.
    long long simPid() const;
    // Steady-clock seconds when GO was pressed and when its callback returned.
    double goPressed() const { return m_goPressed; }
    double goReturned() const { return m_goReturned; }

private:
    int m_comNumber;
    QStringList m_simArguments;
    std::unique_ptr<testsupport::Sim> m_sim;
    bool m_started = false;
    double m_goPressed = 0;
    double m_goReturned = 0;
};

// Plots `points` points on MAIN_CHART from the GUI thread: a drifting
// temperature inside the y range and two flat alarm levels. A full screen
// before the run is measured, as after hours of monitoring.
void prefillChart(int points);

}  // namespace monitorbench
