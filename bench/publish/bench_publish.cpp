// What publish() costs the thread that calls it (the GUI thread, once per
// record), against a floor: the same payload copied into a deque under a
// mutex, which any hand-over to another thread pays. "x_floor" is the ratio.
// The last benchmark fills a queue to its default bound with reading
// payloads and reports the heap it holds.

#include "publish/payloads.h"
#include "publish/publisher.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::string samplePayload()
{
    publish::ReadingRow row;
    row.timestamp = publish::localStamp(std::chrono::system_clock::now());
    row.temperature = 734.5;
    row.thermocouple = 72;
    row.unit = "F";
    row.high_alarm_level = 1000;
    row.low_alarm_level = 50;
    return publish::readingJson(row);
}

double floorNanoseconds = 0;

void BM_Floor(benchmark::State &state)
{
    const std::string payload = samplePayload();
    std::mutex mutex;
    std::deque<std::string> queue;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        if (queue.size() >= publish::Publisher::kDefaultQueueBound)
            queue.pop_front();
        queue.push_back(payload);
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    floorNanoseconds = elapsed.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Floor);

// Not started, as when the broker is away: publish() does the same then.
void BM_Publish(benchmark::State &state)
{
    const std::string payload = samplePayload();
    publish::Publisher publisher(publish::Settings{}, {});
    const std::string topic = publisher.topic("reading");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        publisher.publish(topic, payload);
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    const double each = elapsed.count() / static_cast<double>(state.iterations());
    if (floorNanoseconds > 0)
        state.counters["x_floor"] = each / floorNanoseconds;
}
BENCHMARK(BM_Publish);

void BM_BuildReading(benchmark::State &state)
{
    publish::ReadingRow row;
    row.timestamp = publish::localStamp(std::chrono::system_clock::now());
    row.temperature = 734.5;
    row.unit = "F";
    for (auto _ : state) {
        std::string json = publish::readingJson(row);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_BuildReading);

void BM_FullQueueMemory(benchmark::State &state)
{
    const std::string payload = samplePayload();
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto publisher = std::make_unique<publish::Publisher>(publish::Settings{}, nullptr);
        const std::string topic = publisher->topic("reading");
        for (std::size_t i = 0; i < publish::Publisher::kDefaultQueueBound; ++i)
            publisher->publish(topic, payload);
        const double held = static_cast<double>(mallinfo2().uordblks - before);
        state.counters["MB"] = held / 1e6;
        state.counters["bytes_each"] = held / static_cast<double>(publish::Publisher::kDefaultQueueBound);
        state.counters["payload_bytes"] = static_cast<double>(payload.size());
    }
}
BENCHMARK(BM_FullQueueMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
