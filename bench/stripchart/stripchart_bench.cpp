// The strip chart's hot paths, each measured beside the least work that could
// do the same job; the ratios printed at the end are what to watch.
//
//   append: one point on 3 traces, against storing 3 doubles in a plain ring
//   paint:  a full screen of 3 traces into a 1000x300 image (frame, labels,
//           grid and traces), against a bare QPainter drawPolyline of the
//           same points; 601 points (a 1-minute frame, drawn as lines) and
//           9001 (a 1-hour frame, drawn as min/max columns)
//   repaint: the same through the widget's own repaint of the plot area,
//           which is all it redraws when points arrive
//   frozen: a paused view of the same screen, painted from the run's
//           history; and a paused view of a whole 30-day run
#include "ui/stripchart/stripchart.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Traces = 3;

// A plausible run: a drifting temperature with sensor noise, two flat alarms.
double temperature(int i)
{
    return 70 + 12 * std::sin(i / 90.0) + 3 * std::sin(i / 7.0) + ((i * 7919) % 13) / 6.0;
}

void point(int i, double *v)
{
    v[0] = temperature(i);
    v[1] = 50;
    v[2] = 90;
}

void setUp(StripChart &chart, int pointsPerScreen)
{
    chart.resize(1000, 300);
    chart.setTraceCount(Traces);
    chart.setPointsPerScreen(pointsPerScreen);
    chart.setXGain(pointsPerScreen > 1000 ? 0.4 : 0.1);
    chart.setXDivisions(6);
    chart.setTimeFormat(pointsPerScreen > 1000 ? "%H:%M" : "%M:%S");
    chart.setXName("10 Minutes/Div (1 Hour/Frame)");
    chart.setYName("Temperature (\u00B0F)");
    chart.setTraceName(1, "Temperature");
    chart.setTraceName(2, "Low alarm");
    chart.setTraceName(3, "High alarm");
    chart.setYRange(25, 115);
}

void BM_AppendPoint(benchmark::State &state)
{
    StripChart chart;
    setUp(chart, 9001);
    double v[Traces];
    int i = 0;
    for (; i < 9001; ++i) {
        point(i, v);
        chart.appendPoints(v, Traces);
    }
    for (auto _ : state) {
        v[0] = 70 + (i & 15);
        chart.appendPoints(v, Traces);
        ++i;
    }
    benchmark::DoNotOptimize(chart.lastValue(1));
}
BENCHMARK(BM_AppendPoint);

// The program's point: the traces and the thermocouple kept beside them.
void BM_AppendPointAndSideValue(benchmark::State &state)
{
    StripChart chart;
    setUp(chart, 9001);
    chart.setSideValueName(1, "Thermocouple");
    double v[Traces];
    int i = 0;
    for (; i < 9001; ++i) {
        point(i, v);
        chart.setSideValue(1, 72);
        chart.appendPoints(v, Traces);
    }
    for (auto _ : state) {
        v[0] = 70 + (i & 15);
        chart.setSideValue(1, 72 + (i & 7));
        chart.appendPoints(v, Traces);
        ++i;
    }
    benchmark::DoNotOptimize(chart.lastValue(1));
}
BENCHMARK(BM_AppendPointAndSideValue);

void BM_AppendBaseline(benchmark::State &state)
{
    const int pps = 9001;
    std::vector<double> ring(std::size_t(pps) * Traces);
    double v[Traces] = {70, 50, 90};
    int head = 0;
    int i = 0;
    for (auto _ : state) {
        v[0] = 70 + (i & 15);
        for (int t = 0; t < Traces; ++t)
            ring[std::size_t(t) * pps + head] = v[t];
        if (++head == pps)
            head = 0;
        ++i;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(ring.data());
}
BENCHMARK(BM_AppendBaseline);

void BM_Paint(benchmark::State &state)
{
    const int pps = int(state.range(0));
    StripChart chart;
    setUp(chart, pps);
    double v[Traces];
    for (int i = 0; i < pps; ++i) {
        point(i, v);
        chart.appendPoints(v, Traces);
    }
    QImage img(1000, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        chart.render(&p, img.rect());
    }
    benchmark::DoNotOptimize(img.constBits());
}
BENCHMARK(BM_Paint)->Arg(601)->Arg(9001)->Unit(benchmark::kMicrosecond);

// What the widget itself does on new points: repaint the plot area only.
void BM_RepaintPlot(benchmark::State &state)
{
    const int pps = int(state.range(0));
    StripChart chart;
    setUp(chart, pps);
    double v[Traces];
    for (int i = 0; i < pps; ++i) {
        point(i, v);
        chart.appendPoints(v, Traces);
    }
    QImage img(1000, 300, QImage::Format_ARGB32_Premultiplied);
    const QRegion plot(chart.plotRect());
    for (auto _ : state)
        chart.render(&img, QPoint(), plot, QWidget::DrawChildren);
    benchmark::DoNotOptimize(img.constBits());
}
BENCHMARK(BM_RepaintPlot)->Arg(601)->Arg(9001)->Unit(benchmark::kMicrosecond);

// A paused view of the same screen, painted from the run's history (at
// 9001 points: the full resolution reduced to columns), and a paused view of
// a whole 30-day run at time base 60 (6.48 million points, from the coarse
// levels).
void BM_PaintFrozen(benchmark::State &state)
{
    const int pps = int(state.range(0));
    StripChart chart;
    setUp(chart, pps);
    double v[Traces];
    for (int i = 0; i < pps; ++i) {
        point(i, v);
        chart.appendPoints(v, Traces);
    }
    chart.pause();
    QImage img(1000, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        chart.render(&p, img.rect());
    }
    benchmark::DoNotOptimize(img.constBits());
}
BENCHMARK(BM_PaintFrozen)->Arg(601)->Arg(9001)->Unit(benchmark::kMicrosecond);

void BM_PaintWholeRun(benchmark::State &state)
{
    StripChart chart;
    setUp(chart, 9001);
    double v[Traces];
    const int points = 30 * 24 * 9000;
    for (int i = 0; i < points; ++i) {
        point(i, v);
        chart.appendPoints(v, Traces);
    }
    chart.pause();
    chart.setViewRange(0, points);
    QImage img(1000, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        chart.render(&p, img.rect());
    }
    benchmark::DoNotOptimize(img.constBits());
}
BENCHMARK(BM_PaintWholeRun)->Unit(benchmark::kMicrosecond);

void BM_PaintBaseline(benchmark::State &state)
{
    const int pps = int(state.range(0));
    std::vector<QPolygonF> lines(Traces);
    double v[Traces];
    for (int i = 0; i < pps; ++i) {
        point(i, v);
        for (int t = 0; t < Traces; ++t)
            lines[t] << QPointF(i * 999.0 / (pps - 1), (115 - v[t]) * 299.0 / 90);
    }
    const QColor colors[Traces] = {QColor(0xFFD24A), QColor(0x4FC3F7), QColor(0xFF5252)};
    QImage img(1000, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        p.fillRect(img.rect(), Qt::black);
        for (int t = 0; t < Traces; ++t) {
            p.setPen(colors[t]);
            p.drawPolyline(lines[t]);
        }
    }
    benchmark::DoNotOptimize(img.constBits());
}
BENCHMARK(BM_PaintBaseline)->Arg(601)->Arg(9001)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::pair<const char *, const char *> pairs[] = {
        {"BM_AppendPoint", "BM_AppendBaseline"},
        {"BM_AppendPointAndSideValue", "BM_AppendBaseline"},
        {"BM_Paint/601", "BM_PaintBaseline/601"},
        {"BM_Paint/9001", "BM_PaintBaseline/9001"},
        {"BM_RepaintPlot/601", "BM_PaintBaseline/601"},
        {"BM_RepaintPlot/9001", "BM_PaintBaseline/9001"},
        {"BM_PaintFrozen/601", "BM_PaintBaseline/601"},
        {"BM_PaintFrozen/9001", "BM_PaintBaseline/9001"},
        {"BM_PaintWholeRun", "BM_PaintBaseline/9001"},
    };
    std::printf("\nCPU time ratio to baseline (lower is better):\n");
    for (const auto &[measured, baseline] : pairs) {
        const auto m = reporter.times.find(measured);
        const auto b = reporter.times.find(baseline);
        if (m != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("  %-20s / %-22s %6.2f\n", measured, baseline, m->second / b->second);
    }
    return 0;
}
