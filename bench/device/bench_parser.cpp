// Parsing a Device record from MsgRx. The line (9600 baud, about 100-byte
// records) brings at most about 8 records a second; "x_line_rate" is how many
// times that the parser keeps up with.

#include "device/device.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

constexpr double kLineRecordsPerSecond = 8.0;

const std::string kRecord =
    "TQ:734;E:95;MAX:81;MIN:70;DIF:11;AVG:75;DIS:12;HAL:100;TC:72;TEF:0;LAL:50;AMB:72;"
    "PRN:1;IR:75;CF:0;LF:0;End";

void LoadAt(const std::string &record, size_t offset)
{
    std::memset(MsgRx, 0xFF, sizeof MsgRx);
    std::memcpy(MsgRx + offset, record.data(), record.size());
}

// The ratio is a plain number, measured on the wall clock, so that it is not
// printed as a rate.
void Run(benchmark::State &state)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int r = ProcessTQ750Data();
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    if (elapsed.count() > 0)
        state.counters["x_line_rate"] =
            static_cast<double>(state.iterations()) / elapsed.count() / kLineRecordsPerSecond;
}

// A record at the start of the buffer, as the receive path leaves it.
void BM_ParseRecord(benchmark::State &state)
{
    LoadAt(kRecord, 0);
    Run(state);
}
BENCHMARK(BM_ParseRecord);

// The slowest place for it: the end of the buffer, so every tag search runs
// over nearly all 400 bytes.
void BM_ParseRecordAtBufferEnd(benchmark::State &state)
{
    LoadAt(kRecord, MSG_RX_SIZE - kRecord.size());
    Run(state);
}
BENCHMARK(BM_ParseRecordAtBufferEnd);

// Fill bytes only: the search for the first tag fails.
void BM_ParseFillOnly(benchmark::State &state)
{
    std::memset(MsgRx, 0xFF, sizeof MsgRx);
    Run(state);
}
BENCHMARK(BM_ParseFillOnly);

}  // namespace

BENCHMARK_MAIN();
