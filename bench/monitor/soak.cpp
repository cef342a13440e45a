// A run at the unit's own pace, and one under a flood, against tq7xx-sim.
//
//   monitor_soak --minutes M        a record every second for M minutes
//   monitor_soak --flood --seconds S  records back to back at line rate
//   ... --mqtt closed|silent          publishing on, to a broker that is not
//                                     there: a closed port on 127.0.0.1, or
//                                     a listener there that never answers
//
// The program runs in this process as tq7xx-access does, its main window
// shown (needs a display: soak.sh starts Xvfb). At the end the simulator is
// paused, what is on the line is left to arrive, and the records the
// simulator finished sending since the run's start command are counted in
// its wire log against the samples the program logged (logCount). All along,
// every 100 ms an event is posted to the GUI thread's loop and its delay until
// it runs is taken: how long a click would wait.
#include <QCoreApplication>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui.h"
#include "monitor/publishing.h"
#include "rig.h"
#include "support/broker.h"
#include "support/sim.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "unit/tq7xx.h"

using namespace monitorbench;
using testsupport::now;

namespace {

constexpr int kPort = 33;

// The start command is the last thing the program sends while GO's start
// runs; records finished after it belong to the run.
double startCommandTime(const testsupport::Sim &sim, double from, double to)
{
    double last = 0;
    for (const testsupport::WireChunk &c : sim.wireLog())
        if (c.direction == "rx" && c.time >= from && c.time <= to)
            last = c.time;
    return last;
}

int recordsSentSince(const testsupport::Sim &sim, double since)
{
    const QByteArray bytes = sim.sent(since);
    return int(bytes.count("End"));
}

}  // namespace

int main(int argc, char **argv)
{
    bool flood = false;
    double seconds = 600;
    std::string mqtt;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--flood"))
            flood = true;
        else if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc)
            seconds = 60 * std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--mqtt") && i + 1 < argc)
            mqtt = argv[++i];
    }
    if (!mqtt.empty() && mqtt != "closed" && mqtt != "silent") {
        std::fprintf(stderr, "monitor_soak: --mqtt takes closed or silent\n");
        return 2;
    }
    QStringList simArguments{"--interval", "1"};
    if (flood)
        simArguments << "--fault" << "flood";

    ProgramRun run(kPort, simArguments);
    std::string error;
    if (!run.startRun(error)) {
        std::fprintf(stderr, "monitor_soak: %s\n", error.c_str());
        return 1;
    }
    const double started = startCommandTime(run.sim(), run.goPressed(), run.goReturned());
    if (started == 0) {
        std::fprintf(stderr, "monitor_soak: no start command in the wire log\n");
        return 1;
    }
    const int logged0 = comMgr.logCount;
    std::unique_ptr<testsupport::SilentEndpoint> silent;
    if (!mqtt.empty()) {
        if (mqtt == "silent")
            silent = std::make_unique<testsupport::SilentEndpoint>();
        publishSettings = publish::Settings{};
        publishSettings.enabled = true;
        publishSettings.host = "127.0.0.1";
        publishSettings.port = silent ? silent->port() : testsupport::freeLoopbackPort();
        PublishingApply();
        std::printf("publishing to 127.0.0.1:%d (%s)\n", publishSettings.port,
                    silent ? "a listener that never answers" : "a closed port");
    }

    std::vector<double> delays;
    // When the worst one was posted, from the start of the measurement: a
    // one-off (the first failure's log entry) tells from a steady cost.
    const double measured = now();
    double worstAt = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double posted = now();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&delays, &worstAt, posted, measured] {
                const double delay = now() - posted;
                if (delays.empty() || delay > *std::max_element(delays.begin(), delays.end()))
                    worstAt = posted - measured;
                delays.push_back(delay);
            },
            Qt::QueuedConnection);
    });
    probe.start(100);
    engine::testing::RunEventLoopFor(int(seconds * 1000));
    probe.stop();

    const bool running = comMgr.monitorState == STATE_MONITORING;
    kill(pid_t(run.simPid()), SIGSTOP);
    engine::testing::RunEventLoopFor(1500);
    const int logged = comMgr.logCount - logged0;
    const int sent = recordsSentSince(run.sim(), started);
    kill(pid_t(run.simPid()), SIGCONT);
    if (!mqtt.empty())
        PublishingStop();

    const Summary d = summarize(delays);
    std::printf("%s%s run of %.0f s: %d records sent, %d logged (ratio %.4f), still monitoring: %s\n",
                flood ? "flood" : "paced", mqtt.empty() ? "" : (" publishing (" + mqtt + ")").c_str(), seconds,
                sent, logged,
                sent ? double(logged) / sent : 0.0, running ? "yes" : "no");
    std::printf("posted-event delay over %zu probes: median %.3f ms, p90 %.3f ms, worst %.3f ms (posted at %.1f s)\n",
                delays.size(), d.median * 1e3, d.p90 * 1e3, d.worst * 1e3, worstAt);
    if (!running || delays.empty())
        return 1;
    // At the unit's pace nothing may be missed; under a flood the run must
    // go on taking records.
    return flood ? (logged > 0 ? 0 : 1) : (logged == sent ? 0 : 1);
}
