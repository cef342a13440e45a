// The event log's costs per line: loading "hist.dat" and logging events,
// against a bare QListWidget append of the same text as the yardstick.

#include "unit/tq7xx.h"
#include "shell/shell.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "histbuf/histbuf.h"
#include "histbuf/histbuf_internal.h"
#include "history_uir.h"
#include "tq7xx_uir.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each iteration of BM_LoadHistDat must see exactly this many lines loaded, or it stops with an
// error.
constexpr int kFileLines = 5000;
constexpr int kEvents = 10000;
const std::string kLine = "3/7 09:05 \033fgFFFF00WARN: High alarm velocity reached: 120 FPM ";

void writeHistDat()
{
    // Binary mode keeps the "\r\n" endings byte for byte; the relative path lands in the scratch
    // folder that main has already entered.
    std::ofstream out("hist.dat", std::ios::binary);
    // The index after kLine makes every line's text different.
    for (int i = 0; i < kFileLines; ++i)
        out << kLine << i << "\r\n";
}

void BM_LoadHistDat(benchmark::State &state)
{
    // The file is written once, outside the timed loop, so each iteration times only the load of
    // the same file.
    writeHistDat();
    for (auto _ : state) {
        // Emptying the list and zeroing the count lets each iteration start from nothing, so the
        // count check below sees only this load's lines.
        ClearListCtrl(historyHandle, HISTORY_LIST);
        histbuf_testing::histCount() = 0;
        InitHistoryViewer(1, 0);
        if (histbuf_testing::histCount() != kFileLines)
            state.SkipWithError("hist.dat did not load in full");
    }
    // Scaling by kFileLines makes the reported rate per line, not per whole-file load.
    state.SetItemsProcessed(state.iterations() * kFileLines);
}

void BM_SendStat(benchmark::State &state)
{
    for (auto _ : state) {
        // The reset is kept out of the timing so only the logging calls are measured.
        state.PauseTiming();
        ClearListCtrl(historyHandle, HISTORY_LIST);
        histbuf_testing::histCount() = 0;
        state.ResumeTiming();
        // Past the first thousand events every call also drops the oldest line.
        for (int i = 0; i < kEvents; ++i)
            SendStat(LOG_WARN, "High alarm velocity reached: 120 FPM ", i, 0);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_BareListAppend(benchmark::State &state)
{
    // The list is built once and never shown.
    QListWidget list;
    const QString text = QString::fromLatin1(kLine.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        list.clear();
        state.ResumeTiming();
        // What the log asks of its list per event: drop the oldest over the
        // cap, append, select the newest.
        for (int i = 0; i < kEvents; ++i) {
            // The check comes before the add, so the list peaks at 1001 items: at 1001 the oldest
            // goes, then the add brings it back to 1001.
            if (list.count() > 1000)
                delete list.takeItem(0);
            list.addItem(text);
            list.setCurrentRow(list.count() - 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_LoadHistDat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareListAppend)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Times are kept before the console prints them, and only for runs that finished without
    // error, so per() in main gets 0 for a skipped or errored benchmark.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3;  // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // An existing platform choice is kept; otherwise offscreen is used, so the benchmark runs
    // without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    static char name[] = "bench_histbuf";
    static char *args[] = {name, nullptr};
    if (InitCVIRTE(nullptr, args, nullptr) != 1)
        return 1;
    RegisterTq7xxUirCallbacks();
    RegisterHistoryUirCallbacks();

    // mkdtemp rewrites the XXXXXX in place, so tmpl then names the created folder for both the
    // chdir and the later removal.
    char tmpl[] = "/tmp/tq7xx-bench-hist-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path old = fs::current_path();
    fs::current_path(tmpl);
    engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
    // The panel must exist before any benchmark runs, since all of them use historyHandle; a value
    // of 0 or below is an error code.
    historyHandle = LoadPanel(0, "history.uir", PNL_HISTORY);
    if (historyHandle <= 0) {
        std::fprintf(stderr, "cannot load the event log panel: %s\n", GetUILErrorString(historyHandle));
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Turns seconds per iteration into microseconds per item: 50 ms per BM_SendStat iteration
    // gives 0.05 / 10000 * 1e6 = 5 us.
    auto per = [&](const char *bench, int count) {
        auto it = reporter.seconds.find(bench);
        return it == reporter.seconds.end() ? 0.0 : it->second / count * 1e6;  // microseconds
    };
    const double load = per("BM_LoadHistDat", kFileLines);
    const double event = per("BM_SendStat", kEvents);
    const double bare = per("BM_BareListAppend", kEvents);
    // The check skips the ratios when the bare benchmark has no time, which avoids dividing by
    // zero.
    if (bare > 0) {
        std::printf("\nper line loaded from hist.dat: %.2f us (%.1fx a bare QListWidget append)\n",
                    load, load / bare);
        std::printf("per event logged:              %.2f us (%.1fx a bare QListWidget append)\n",
                    event, event / bare);
        std::printf("bare QListWidget append:       %.2f us\n", bare);
    }

    DiscardPanel(historyHandle);
    historyHandle = 0;
    // The working folder is restored first, because the scratch folder is removed next.
    fs::current_path(old);
    fs::remove_all(tmpl);
    CloseCVIRTE();
    return 0;
}
