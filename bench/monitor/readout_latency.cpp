// Record to readout: from the moment the last byte of a Device record is
// written to the far end of a pseudo-terminal until MAIN_TEMPERATURE holds
// the record's temperature, through the program's own receive path (the
// event-character callback, the read, the parser, the display) during a
// run. Each record carries a new temperature; records are 50 ms apart so
// each is taken alone, as at a unit's own pace.
//
//   monitor_readout_latency [records]
//
// Prints the median, 90th percentile and worst, and each as a ratio to two
// byte times at 9600 baud. Runs offscreen or under Xvfb.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "unit/comms.h"
#include "engine/rs232.h"
#include "engine/ui.h"
#include "rig.h"
#include "shell/shell.h"
#include "support/program.h"
#include "support/ptypeer.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "unit/tq7xx.h"
#include "tq7xx_uir.h"

using namespace monitorbench;
using namespace testsupport;

namespace {

constexpr int kPort = 32;

std::string recordWithTemperature(int temperature)
{
    std::string record = goodRecord();
    const std::string tag = ";IR:75;";
    record.replace(record.find(tag), tag.size(), ";IR:" + std::to_string(temperature) + ";");
    return record;
}

int readout()
{
    int value = 0;
    GetCtrlVal(mainPanel, MAIN_TEMPERATURE, &value);
    return value;
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 400;
    startProgram();
    DisplayPanel(mainPanel);
    PtyPeer far(kPort);
    comMgr.comPort = kPort;
    if (OpenTheComport(kPort, 9600) != 0) {
        std::fprintf(stderr, "monitor_readout_latency: the port did not open\n");
        return 1;
    }
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    comMgr.monitorState = STATE_MONITORING;

    // The first records of a process pay for first-time work (the readout's
    // first paint, lazily built tables): told apart, not mixed into the run.
    constexpr int kWarmUp = 3;
    std::vector<double> warmUp;
    std::vector<double> latencies;
    std::vector<std::pair<double, int>> slowest;
    int lost = 0;
    for (int i = 0; i < kWarmUp + count; ++i) {
        // 60..89: never the value before, inside the record's alarm levels.
        const int temperature = 60 + i % 30;
        const std::string record = recordWithTemperature(temperature);
        far.write(record);
        const double written = now();
        if (engine::testing::RunEventLoopUntil([&] { return readout() == temperature; }, 2000))
        {
            const double latency = now() - written;
            if (i < kWarmUp) {
                warmUp.push_back(latency);
            } else {
                latencies.push_back(latency);
                slowest.emplace_back(latency, i - kWarmUp);
            }
        }
        else
            ++lost;
        engine::testing::RunEventLoopFor(50);
    }
    comMgr.monitorState = STATE_NO_UNIT;

    // The same records taken with a blocking read and no callback: what the
    // line and the port's own thread cost, apart from the program.
    CloseCom(kPort);
    std::vector<double> transport;
    if (OpenTheComport(kPort, 9600) == 0) {
        SetComTime(kPort, 2.0);
        char sink[MSG_RX_SIZE];
        for (int i = 0; i < count; ++i) {
            const std::string record = recordWithTemperature(60 + i % 30);
            far.write(record);
            const double written = now();
            if (ComRd(kPort, sink, int(record.size())) == int(record.size()))
                transport.push_back(now() - written);
            engine::testing::RunEventLoopFor(50);
        }
        CloseCom(kPort);
    }
    stopProgram();

    const Summary s = summarize(latencies);
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("slowest:");
    for (size_t k = 0; k < slowest.size() && k < 5; ++k)
        std::printf(" record %d %.3f ms;", slowest[k].second, slowest[k].first * 1e3);
    std::printf("\n");
    std::printf("first records (not counted):");
    for (double w : warmUp)
        std::printf(" %.3f ms", w * 1e3);
    std::printf("\nrecords %zu shown, %d not shown within 2 s\n", latencies.size(), lost);
    std::printf("median %.3f ms, p90 %.3f ms, worst %.3f ms\n", s.median * 1e3, s.p90 * 1e3,
                s.worst * 1e3);
    std::printf("ratio to two byte times (%.3f ms): median %.2f, p90 %.2f, worst %.2f\n",
                kTwoByteTimes * 1e3, s.median / kTwoByteTimes, s.p90 / kTwoByteTimes,
                s.worst / kTwoByteTimes);
    const Summary t = summarize(transport);
    std::printf("the bytes alone (blocking read, %zu records): median %.3f ms, p90 %.3f ms, "
                "worst %.3f ms\n",
                transport.size(), t.median * 1e3, t.p90 * 1e3, t.worst * 1e3);
    return lost == 0 ? 0 : 1;
}
