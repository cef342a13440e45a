// The memory a run's history takes: a 30-day run at time base 60 (a point of
// 3 traces and the thermocouple beside them every 0.4 s, 9001 points a
// screen, the screen cleared every 24 hours as the program does), appended
// point by point to a strip chart.
// Prints the resident size after the first screen and after each day
// listed, the history's stated bound, and the growth over the first screen
// as a ratio to that bound: at most 1.05, or the program exits 1.
//
//   stripchart_memory [days]
//
// Runs offscreen.
#include "ui/stripchart/stripchart.h"

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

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
        status.ignore(4096, '\n');
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int days = argc > 1 ? std::atoi(argv[1]) : 30;
    constexpr int PerDay = 24 * 9000;   // 0.4 s a point

    StripChart chart;
    chart.resize(980, 329);
    chart.setTraceCount(3);
    chart.setSideValueName(1, QStringLiteral("Thermocouple"));
    chart.setPointsPerScreen(9001);
    chart.setXGain(0.4);
    chart.setYRange(25, 115);
    chart.startRun(0);

    int64_t i = 0;
    auto appendUntil = [&](int64_t end) {
        for (; i < end; ++i) {
            const double v[3] = {double(60 + (i / 7) % 30), 50, 90};
            // A reading that comes and goes, as a probe plugged in and out.
            chart.setSideValue(1, (i / 5000) % 3 == 2 ? std::nan("") : double(70 + (i / 11) % 20));
            chart.appendPoints(v, 3);
            if ((i + 1) % PerDay == 0)
                chart.clear();
            // Painting now and then, as the program does, so that the paint
            // path's buffers are counted too.
            if (i % 100000 == 0) {
                chart.grab();
                app.processEvents();
            }
        }
    };
    appendUntil(9001);
    const long first = residentKiB();
    const double boundKiB = chart.history().boundBytes() / 1024.0;
    std::printf("time base 60, 3 traces and the thermocouple: history bound %.0f KiB (full resolution %d points, "
                "%d levels of %d buckets)\n",
                boundKiB, chart.history().fullCapacity(), chart.history().levelCount(),
                ChartHistory::LevelCapacity);
    std::printf("after the first screen: %ld KiB\n", first);
    long last = first;
    for (int d = 1; d <= days; ++d) {
        appendUntil(int64_t(d) * PerDay);
        last = residentKiB();
        if (d <= 2 || d == 5 || d % 10 == 0 || d == days)
            std::printf("after day %3d: %ld KiB, +%ld KiB over the first screen\n", d, last,
                        last - first);
    }
    // A frozen view of the whole run and a paint of it: nothing more kept.
    chart.pause();
    chart.setViewRange(0, double(chart.history().count()));
    chart.grab();
    const long paused = residentKiB();
    const double ratio = (paused - first) / boundKiB;
    std::printf("after a paint of the whole run: %ld KiB; growth over the first screen / bound: "
                "%.3f (%lld points)\n",
                paused, ratio, static_cast<long long>(chart.history().count()));
    return ratio > 1.05 ? 1 : 0;
}
