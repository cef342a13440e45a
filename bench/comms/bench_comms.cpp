// The unit search on a unit that answers at once, against the floor its
// fixed waits impose, and the receive path's cost per record.
//
// Run with QT_QPA_PLATFORM=offscreen; XDG_CONFIG_HOME is set to a private
// folder by the test support library.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "device/device.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "engine/rs232.h"
#include "testing/testing.h"
#include "support/program.h"
#include "support/ptypeer.h"
#include "support/sim.h"
#include "support/wait.h"

using namespace testsupport;

namespace {

// What FindUnit must wait, whatever the machine: the two 0.2-s pauses, three
// commands of two bytes each paced at 0.15 s a byte, and the one block read,
// which asks for 400 bytes and so lasts its whole 1-s time-out when the
// record is shorter (the record itself, ~0.14 s at 9600 baud, arrives during
// the pause after the start command's carriage return and within that read).
constexpr double kSearchFloor = 2 * 0.2 + 3 * 2 * 0.15 + 1.0;
constexpr int kSearchPort = 21;
constexpr int kReceivePort = 22;

void BM_FindUnitAnsweringUnit(benchmark::State &state)
{
    startProgram();
    Sim sim(kSearchPort, {"--interval", "60"});
    if (!sim.ready()) {
        state.SkipWithError("tq7xx-sim did not start");
        return;
    }
    comMgr.comPort = kSearchPort;
    comMgr.unitLost = 1;
    int found = 0;
    double total = 0;
    for (auto _ : state) {
        double start = now();
        found += FindUnit();
        total += now() - start;
    }
    CloseCom(kSearchPort);
    if (found != state.iterations())
        state.SkipWithError("the unit was not found every time");
    state.counters["floor_s"] = kSearchFloor;
    state.counters["ratio_to_floor"] = total / static_cast<double>(state.iterations()) / kSearchFloor;
}
BENCHMARK(BM_FindUnitAnsweringUnit)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// From the far end's write of a record to ProcessComCallback (offlineTicks is
// re-armed right after it), and the same transfer read with a blocking ComRd
// and no callback: the difference is the receive path's own cost (event
// delivery through the GUI loop, the queue length, the read, the flush).
struct ReceiveRig {
    std::unique_ptr<PtyPeer> pty;
    std::string record = goodRecord();

    bool open(bool withCallback)
    {
        startProgram();
        pty = std::make_unique<PtyPeer>(kReceivePort);
        comMgr.comPort = kReceivePort;
        comMgr.monitorState = STATE_NO_UNIT;
        if (OpenTheComport(kReceivePort, 9600) != 0)
            return false;
        if (withCallback)
            InstallComCallback(kReceivePort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
        return true;
    }
    ~ReceiveRig()
    {
        CloseCom(kReceivePort);
    }
};

void BM_ReceiveRecordToProcessComCallback(benchmark::State &state)
{
    ReceiveRig rig;
    if (!rig.open(true)) {
        state.SkipWithError("port did not open");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        comMgr.offlineTicks = -1;
        double start = now();
        rig.pty->write(rig.record);
        if (!engine::testing::RunEventLoopUntil([] { return comMgr.offlineTicks != -1; }, 2000)) {
            state.SkipWithError("record not delivered");
            break;
        }
        total += now() - start;
    }
    // The share of the record's own time on a 9600-baud line that its
    // delivery costs.
    const double lineTime = static_cast<double>(rig.record.size()) * 10.0 / 9600.0;
    state.counters["ratio_to_line_time"] = total / static_cast<double>(state.iterations()) / lineTime;
}
BENCHMARK(BM_ReceiveRecordToProcessComCallback)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReceiveRecordBytesOnly(benchmark::State &state)
{
    ReceiveRig rig;
    if (!rig.open(false)) {
        state.SkipWithError("port did not open");
        return;
    }
    const int size = static_cast<int>(rig.record.size());
    SetComTime(kReceivePort, 2.0);
    char sink[MSG_RX_SIZE];
    for (auto _ : state) {
        rig.pty->write(rig.record);
        // A blocking read wakes as soon as the bytes are queued.
        if (ComRd(kReceivePort, sink, size) != size) {
            state.SkipWithError("record not delivered");
            break;
        }
    }
}
BENCHMARK(BM_ReceiveRecordBytesOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopProgram();
    return 0;
}
