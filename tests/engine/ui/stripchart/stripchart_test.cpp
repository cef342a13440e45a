/*
 * Qt Test suite for StripChart and the free helpers it exposes (xLabelStep, xAtDivision,
 * yAxisLabels, reduceToColumns). Data-only tests feed synthetic points whose values encode trace
 * and point index, then read back the ring through pointCount, firstPointIndex, value and
 * lastValue. Label tests pin down the time axis, the thinning of crowded labels and the y-axis
 * number formats. Pixel tests render into an image pre-filled with magenta, find the plot with
 * plotRectIn, and look for trace colours in single columns at positions derived from the same
 * linear mapping. Each slot builds its own chart, so no state carries between tests.
 */
#include "ui/stripchart/stripchart.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Used both as a rejected y limit and as a missing sample in the column reduction data.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Appends `points` points of `traces` traces, point p of trace t having the
// value 1000 * t + p, in chunks of `chunk` points.
void feed(StripChart &chart, int traces, int from, int points, int chunk)
{
    // Reused for every chunk and cleared before each one, so each appendPoints call sees only that
    // chunk's values.
    std::vector<double> buf;
    for (int p = from; p < from + points; p += chunk) {
        // The last chunk may be short: with points 1000 and chunk 7, the final pass has p = 994
        // and n = min(7, 6) = 6.
        const int n = std::min(chunk, from + points - p);
        buf.clear();
        // Values are laid out point by point, traces 1..traces within each point, which is the
        // interleaving appendPoints splits round-robin: for 3 traces and p = 5 this pushes 1005,
        // 2005, 3005.
        for (int i = 0; i < n; ++i)
            for (int t = 1; t <= traces; ++t)
                buf.push_back(1000.0 * t + p + i);
        // The count passed is the number of values, n * traces, not the number of points.
        chart.appendPoints(buf.data(), int(buf.size()));
    }
}

// One appendPoints call per repetition; the size of point is taken as the number of values in one
// point.
void appendConstant(StripChart &chart, const std::vector<double> &point, int times)
{
    for (int i = 0; i < times; ++i)
        chart.appendPoints(point.data(), int(point.size()));
}

// Compares the colour channels only, ignoring alpha; the tolerance absorbs antialiased edges
// blending a trace with the ground.
bool near(QRgb pixel, const QColor &c, int tolerance = 12)
{
    return std::abs(qRed(pixel) - c.red()) <= tolerance
           && std::abs(qGreen(pixel) - c.green()) <= tolerance
           && std::abs(qBlue(pixel) - c.blue()) <= tolerance;
}

// Rows of column x, between top and bottom inclusive, painted in colour c.
QList<int> rowsInColour(const QImage &img, int x, int top, int bottom, const QColor &c)
{
    QList<int> rows;
    // Clamping lets callers pass 0 and height - 1, or plot edges, without reading outside the
    // image.
    for (int y = std::max(0, top); y <= std::min(img.height() - 1, bottom); ++y)
        if (near(img.pixel(x, y), c))
            rows << y;
    return rows;
}

QImage renderChart(StripChart &chart)
{
    // Magenta is not a colour the chart is expected to draw, so any pixel left unpainted stays
    // recognisable.
    QImage img(chart.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::magenta);
    QPainter p(&img);
    // Renders over the whole image rect, so the layout is the one plotRectIn later reports for the
    // same rect and device.
    chart.render(&p, img.rect());
    return img;
}

// Records the rect of every paint event the chart receives; returning false lets the widget still
// handle the paint normally.
class PaintSpy : public QObject {
public:
    QList<QRect> rects;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(e)->rect();
        return false;
    }
};

} // namespace

// Each test with a _data partner runs once per row added there, reading the columns with QFETCH.
class StripChartTest : public QObject {
    Q_OBJECT
private slots:
    void ringHoldsLastScreen_data();
    void ringHoldsLastScreen();
    void roundRobinToTraces();
    void clearRestartsAtZero();
    void xLabelsFollowTimeBase_data();
    void xLabelsFollowTimeBase();
    void xLabelStep_data();
    void xLabelStep();
    void drawnXLabelsNeverOverlap_data();
    void drawnXLabelsNeverOverlap();
    void formatElapsed_data();
    void formatElapsed();
    void yRange_data();
    void yRange();
    void yAxisLabels_data();
    void yAxisLabels();
    void reduceToColumns_data();
    void reduceToColumns();
    void tracesLandWhereExpected();
    void denseScreenKeepsSpikes();
    void paperColoursForPrinting();
    void denseScreenStaysConnected();
    void repaintsAreCoalescedToPlotArea();
};

void StripChartTest::ringHoldsLastScreen_data()
{
    QTest::addColumn<int>("pointsPerScreen");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("chunk");
    // Columns: screen capacity in points, total points appended, and chunk size passed to feed.
    QTest::newRow("part of a screen") << 5 << 3 << 1;
    QTest::newRow("exactly one screen") << 5 << 5 << 1;
    QTest::newRow("wrapped by two") << 5 << 7 << 1;
    QTest::newRow("wrapped many times") << 5 << 23 << 1;
    QTest::newRow("chunks across the wrap") << 5 << 12 << 4;
    QTest::newRow("one batch larger than a screen") << 5 << 23 << 23;
    // 601 points at 0.1 s span 60 s; the odd chunk of 7 makes the batches straddle the wrap point.
    QTest::newRow("time base 1, odd chunks") << 601 << 1000 << 7;
    // 8641 points is the 24-hour screen at 10 s per point; 9000 appended overruns it by 359.
    QTest::newRow("time base 24, past a screen") << 8641 << 9000 << 1;
}

void StripChartTest::ringHoldsLastScreen()
{
    QFETCH(int, pointsPerScreen);
    QFETCH(int, appended);
    QFETCH(int, chunk);
    StripChart chart;
    chart.setTraceCount(3);
    chart.setPointsPerScreen(pointsPerScreen);
    feed(chart, 3, 0, appended, chunk);

    // After wrapping, only the newest pointsPerScreen points stay: appending 7 to a 5-point screen
    // holds 5, the oldest kept being point 2.
    const int held = std::min(appended, pointsPerScreen);
    QCOMPARE(chart.pointCount(), held);
    // firstPointIndex counts dropped points, so it equals appended minus held.
    QCOMPARE(chart.firstPointIndex(), int64_t(appended - held));
    for (int t = 1; t <= 3; ++t) {
        for (int i = 0; i < held; ++i) {
            // Point i of the held window is absolute point (appended - held) + i; for 7 into 5,
            // trace 2 index 0 should read 2002.
            const double expected = 1000.0 * t + (appended - held) + i;
            // Exact comparison works because every value is a whole number held exactly in a
            // double.
            if (chart.value(t, i) != expected)
                QFAIL(qPrintable(QStringLiteral("trace %1 point %2: %3, expected %4")
                                     .arg(t).arg(i).arg(chart.value(t, i)).arg(expected)));
        }
        // lastValue is the newest point of the trace, the one numbered appended - 1.
        QCOMPARE(chart.lastValue(t), 1000.0 * t + appended - 1);
    }
    // Reading one past the held points is expected to yield NaN rather than stale ring data.
    QVERIFY(std::isnan(chart.value(1, held)));
}

void StripChartTest::roundRobinToTraces()
{
    StripChart chart;
    chart.setTraceCount(3);
    chart.setPointsPerScreen(10);
    // The seventh value starts a point that never completes: it is dropped.
    const double values[] = {70, 50, 90, 71, 51, 91, 72};
    // Seven values for three traces make two whole points and one stray value.
    chart.appendPoints(values, 7);
    QCOMPARE(chart.pointCount(), 2);
    QCOMPARE(chart.value(1, 0), 70.0);
    QCOMPARE(chart.value(2, 0), 50.0);
    QCOMPARE(chart.value(3, 0), 90.0);
    QCOMPARE(chart.value(1, 1), 71.0);
    QCOMPARE(chart.value(2, 1), 51.0);
    QCOMPARE(chart.value(3, 1), 91.0);
    // Trace numbers start at 1, so both 4 and 0 are out of range and read as NaN.
    QVERIFY(std::isnan(chart.value(4, 0)));
    QVERIFY(std::isnan(chart.lastValue(0)));

    // Had the stray 72 been kept, 72, 70, 50 would complete a third point; the count staying at 2
    // shows the partial point was discarded.
    chart.appendPoints(values, 2);  // less than one point: nothing
    QCOMPARE(chart.pointCount(), 2);
    QCOMPARE(chart.lastValue(3), 91.0);
}

void StripChartTest::clearRestartsAtZero()
{
    StripChart chart;
    chart.setTraceCount(3);
    chart.setPointsPerScreen(601);
    // Gain 0.1 s per point over 600 intervals and 6 divisions puts a label every 10 s.
    chart.setXGain(0.1);
    chart.setXDivisions(6);
    chart.setTimeFormat(QStringLiteral("%M:%S"));
    const QStringList fresh = {"00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:00"};
    QCOMPARE(chart.xLabels(), fresh);

    // 1200 points into a 601-point screen drop the first 599.
    feed(chart, 3, 0, 1200, 1);
    QCOMPARE(chart.firstPointIndex(), int64_t(599));
    // The first label is point 599 times 0.1, 59.9 s, shown truncated as 00:59.
    QCOMPARE(chart.xLabels().first(), QStringLiteral("00:59"));

    // clear is expected to reset the count, the index origin, the newest values and the labels
    // together.
    chart.clear();
    QCOMPARE(chart.pointCount(), 0);
    QCOMPARE(chart.firstPointIndex(), int64_t(0));
    QVERIFY(std::isnan(chart.lastValue(1)));
    QCOMPARE(chart.xLabels(), fresh);

    // The value 7000 is trace 2 of point 5000 in feed's encoding; the index still starts at 0,
    // since indices count appends, not values.
    feed(chart, 3, 5000, 1, 1);
    QCOMPARE(chart.pointCount(), 1);
    QCOMPARE(chart.firstPointIndex(), int64_t(0));
    QCOMPARE(chart.value(2, 0), 7000.0);

    // A new points-per-screen clears the chart as well.
    chart.setPointsPerScreen(6001);
    QCOMPARE(chart.pointCount(), 0);
    QCOMPARE(chart.firstPointIndex(), int64_t(0));
}

void StripChartTest::xLabelsFollowTimeBase_data()
{
    QTest::addColumn<int>("pointsPerScreen");
    QTest::addColumn<double>("gain");
    QTest::addColumn<int>("divisions");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("appended");
    QTest::addColumn<QStringList>("labels");
    // Columns: capacity, seconds per point, divisions, time format, points appended and the
    // expected labels.
    QTest::newRow("1 min frame")
        << 601 << 0.1 << 6 << "%M:%S" << 0
        << QStringList{"00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:00"};
    // 651 points leave the first 50 behind: 50 * 0.1 = 5 s, so every label moves on by 5 s.
    QTest::newRow("1 min frame, scrolled 5 s")
        << 601 << 0.1 << 6 << "%M:%S" << 651
        << QStringList{"00:05", "00:15", "00:25", "00:35", "00:45", "00:55", "01:05"};
    // 6000 intervals of 0.1 s are 600 s over 10 divisions, one minute each; 100 points do not
    // scroll.
    QTest::newRow("10 min frame")
        << 6001 << 0.1 << 10 << "%M:%S" << 100
        << QStringList{"00:00", "01:00", "02:00", "03:00", "04:00", "05:00",
                       "06:00", "07:00", "08:00", "09:00", "10:00"};
    // 9000 intervals of 0.4 s are exactly one hour; 9000 points still fit in 9001.
    QTest::newRow("1 hour frame")
        << 9001 << 0.4 << 6 << "%H:%M" << 9000
        << QStringList{"00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:00"};
    // 18001 points drop 9000, and 9000 * 0.4 s = 3600 s, so the axis starts at 01:00.
    QTest::newRow("1 hour frame, scrolled to the next hour")
        << 9001 << 0.4 << 6 << "%H:%M" << 18001
        << QStringList{"01:00", "01:10", "01:20", "01:30", "01:40", "01:50", "02:00"};
    // Hourly labels 00:00 to 24:00; the last one shows hours are not wrapped at 24.
    QStringList day;
    for (int h = 0; h <= 24; ++h)
        day << QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
    // 8640 intervals of 10 s are 86400 s, one day over 24 divisions.
    QTest::newRow("24 hour frame") << 8641 << 10.0 << 24 << "%H:%M" << 8641 << day;
}

void StripChartTest::xLabelsFollowTimeBase()
{
    QFETCH(int, pointsPerScreen);
    QFETCH(double, gain);
    QFETCH(int, divisions);
    QFETCH(QString, format);
    QFETCH(int, appended);
    QFETCH(QStringList, labels);
    StripChart chart;
    chart.setTraceCount(3);
    chart.setPointsPerScreen(pointsPerScreen);
    chart.setXGain(gain);
    chart.setXDivisions(divisions);
    chart.setTimeFormat(format);
    // Chunks of 1000 points exercise the label origin after batched appends.
    feed(chart, 3, 0, appended, 1000);
    QCOMPARE(chart.xLabels(), labels);
}

void StripChartTest::xLabelStep_data()
{
    QTest::addColumn<int>("divisions");
    QTest::addColumn<int>("plotWidth");
    QTest::addColumn<double>("labelWidth");
    QTest::addColumn<double>("gap");
    // step is how many divisions lie between two drawn labels.
    QTest::addColumn<int>("step");
    // "00:00" is about 36 px wide in the main window's 13-px font.
    QTest::newRow("time base 1, roomy") << 6 << 900 << 36.0 << 6.0 << 1;
    QTest::newRow("time base 10, roomy") << 10 << 900 << 36.0 << 6.0 << 1;
    QTest::newRow("time base 10, narrow") << 10 << 300 << 36.0 << 6.0 << 2;
    QTest::newRow("time base 24, main window") << 24 << 900 << 36.0 << 6.0 << 2;
    // 1009 and 1008 sit on either side of the width at which neighbouring lines are exactly one
    // label plus gap, 42 px, apart.
    QTest::newRow("time base 24, exactly one label and gap apart") << 24 << 1009 << 36.0 << 6.0 << 1;
    QTest::newRow("time base 24, one column short") << 24 << 1008 << 36.0 << 6.0 << 2;
    QTest::newRow("time base 24, small window") << 24 << 400 << 36.0 << 6.0 << 3;
    // A step of 5 would fit but does not divide 24, so the next divisor, 6, is expected.
    QTest::newRow("time base 24, 5 would fit, 6 divides") << 24 << 230 << 36.0 << 6.0 << 6;
    QTest::newRow("time base 24, only the two ends") << 24 << 60 << 36.0 << 6.0 << 24;
    // The expected step exceeds the division count, so the spacing check in the test is skipped
    // for this row.
    QTest::newRow("time base 24, not even the ends") << 24 << 40 << 36.0 << 6.0 << 25;
    // Seven has no divisors but 1 and 7, so once every line is too crowded only the ends are
    // labelled.
    QTest::newRow("prime divisions") << 7 << 150 << 36.0 << 6.0 << 7;
    QTest::newRow("one division") << 1 << 100 << 36.0 << 6.0 << 1;
}

void StripChartTest::xLabelStep()
{
    QFETCH(int, divisions);
    QFETCH(int, plotWidth);
    QFETCH(double, labelWidth);
    QFETCH(double, gap);
    QFETCH(int, step);
    // The global helper, not a chart member, is tested directly with plain numbers.
    QCOMPARE(::xLabelStep(divisions, plotWidth, labelWidth, gap), step);

    // Whatever the step, two drawn labels keep their gap...
    auto apart = [&](int every) {
        // Starts from the plot width so that a step longer than the axis, where the loop never
        // runs, reports the widest spacing.
        int closest = plotWidth;
        for (int k = 0; k + every <= divisions; k += every)
            closest = std::min(closest, xAtDivision(0, plotWidth, k + every, divisions)
                                            - xAtDivision(0, plotWidth, k, divisions));
        return closest;
    };
    // A step beyond the divisions means no pair is drawn, so there is no spacing to check.
    if (step <= divisions)
        QVERIFY(apart(step) >= labelWidth + gap);
    // ...and every smaller step that keeps the last line labelled would not.
    for (int fewer = 1; fewer < std::min(step, divisions + 1); ++fewer)
        if (divisions % fewer == 0)
            QVERIFY2(apart(fewer) < labelWidth + gap, qPrintable(QString::number(fewer)));
}

void StripChartTest::drawnXLabelsNeverOverlap_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("divisions");
    QTest::addColumn<int>("pointsPerScreen");
    QTest::addColumn<double>("gain");
    QTest::addColumn<QString>("format");
    // Five widths times four time bases make twenty rows.
    for (int width : {320, 640, 980, 1600, 2560}) {
        const QByteArray w = QByteArray::number(width);
        QTest::newRow("time base 24, " + w) << width << 24 << 8641 << 10.0 << "%H:%M";
        QTest::newRow("time base 60, " + w) << width << 6 << 9001 << 0.4 << "%H:%M";
        QTest::newRow("time base 10, " + w) << width << 10 << 6001 << 0.1 << "%M:%S";
        QTest::newRow("time base 1, " + w) << width << 6 << 601 << 0.1 << "%M:%S";
    }
}

void StripChartTest::drawnXLabelsNeverOverlap()
{
    QFETCH(int, width);
    QFETCH(int, divisions);
    QFETCH(int, pointsPerScreen);
    QFETCH(double, gain);
    QFETCH(QString, format);
    StripChart chart;
    chart.resize(width, 329);
    chart.setPointsPerScreen(pointsPerScreen);
    chart.setXGain(gain);
    chart.setXDivisions(divisions);
    chart.setTimeFormat(format);
    chart.setYRange(0, 200);
    chart.setYName(QStringLiteral("Temperature"));
    chart.setXName(QStringLiteral("1 Hour/Div (24 Hours/Frame)"));

    // Labels come from the chart and the step from shownXLabelStep, so this checks what the chart
    // itself chooses to draw.
    const QStringList labels = chart.xLabels();
    const int step = chart.shownXLabelStep();
    const QRect plot = chart.plotRect();
    const QFontMetricsF fm(chart.font());
    QList<QPair<double, double>> drawn;
    for (int k = 0; k <= divisions; k += step) {
        // Each label is centred on its division line; its half-width is measured with the chart's
        // own font.
        const double centre = xAtDivision(plot.left(), plot.width(), k, divisions);
        const double half = fm.horizontalAdvance(labels[k]) / 2;
        drawn.append({centre - half, centre + half});
    }
    QVERIFY(!drawn.isEmpty());
    // Strict less-than means neighbouring labels may not even touch.
    for (qsizetype i = 1; i < drawn.size(); ++i)
        QVERIFY2(drawn[i - 1].second < drawn[i].first,
                 qPrintable(QStringLiteral("%1 and %2").arg(labels[(i - 1) * step], labels[i * step])));
    // With room to spare every line keeps its label.
    if (width >= 1600)
        QCOMPARE(step, 1);
}

void StripChartTest::formatElapsed_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    // Point index times plot interval, as the chart computes it.
    QTest::newRow("0.1 s: first point") << 0 * 0.1 << "%M:%S" << "00:00";
    QTest::newRow("0.1 s: point 10") << 10 * 0.1 << "%M:%S" << "00:01";
    // 599 * 0.1 = 59.9 s, and fractional seconds are truncated to 00:59.
    QTest::newRow("0.1 s: point 599") << 599 * 0.1 << "%M:%S" << "00:59";
    QTest::newRow("0.1 s: point 600") << 600 * 0.1 << "%M:%S" << "01:00";
    QTest::newRow("0.1 s: point 35999") << 35999 * 0.1 << "%M:%S" << "59:59";
    // Without %H in the format, minutes keep counting past 59.
    QTest::newRow("0.1 s: point 36000, minutes not wrapped") << 36000 * 0.1 << "%M:%S" << "60:00";
    // 149 * 0.4 = 59.6 s, still under one minute, so the minutes read 00.
    QTest::newRow("0.4 s: point 149") << 149 * 0.4 << "%H:%M" << "00:00";
    QTest::newRow("0.4 s: point 150") << 150 * 0.4 << "%H:%M" << "00:01";
    QTest::newRow("0.4 s: point 9000") << 9000 * 0.4 << "%H:%M" << "01:00";
    // 216000 * 0.4 s is 86400 s; hours are not wrapped at 24.
    QTest::newRow("0.4 s: point 216000, hours not wrapped") << 216000 * 0.4 << "%H:%M" << "24:00";
    QTest::newRow("10 s: point 5") << 5 * 10.0 << "%H:%M" << "00:00";
    QTest::newRow("10 s: point 6") << 6 * 10.0 << "%H:%M" << "00:01";
    QTest::newRow("10 s: point 8639") << 8639 * 10.0 << "%H:%M" << "23:59";
    QTest::newRow("10 s: point 8640") << 8640 * 10.0 << "%H:%M" << "24:00";
    // With %H present, 3661 s split into 1 h, 1 min and 1 s.
    QTest::newRow("minutes wrap under hours") << 3661.0 << "%H:%M:%S" << "01:01:01";
    QTest::newRow("seconds alone are not wrapped") << 125.0 << "%S s" << "125 s";
    double summed = 0;
    for (int i = 0; i < 10; ++i)
        summed += 0.1;
    // Ten additions of 0.1 in binary floating point fall just short of 1.0, yet the label is
    // expected to read one second.
    QTest::newRow("0.1 added ten times") << summed << "%M:%S" << "00:01";
    // %% gives a literal percent sign and an unknown code such as %x is copied through unchanged.
    QTest::newRow("literal text, percent, unknown") << 61.0 << "T+%M:%S (%%) %x" << "T+01:01 (%) %x";
    // Negative elapsed times are expected to clamp to zero.
    QTest::newRow("negative") << -5.0 << "%M:%S" << "00:00";
}

void StripChartTest::formatElapsed()
{
    QFETCH(double, seconds);
    QFETCH(QString, format);
    QFETCH(QString, text);
    QCOMPARE(StripChart::formatElapsed(seconds, format), text);
}

void StripChartTest::yRange_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("auto-scaled Fahrenheit") << 25.0 << 115.0 << true;
    QTest::newRow("fractional, below zero") << -10.5 << 3.25 << true;
    QTest::newRow("equal limits") << 40.0 << 40.0 << false;
    QTest::newRow("reversed limits") << 115.0 << 25.0 << false;
    QTest::newRow("NaN") << NaN << 10.0 << false;
    // An infinite limit is refused like NaN, leaving the earlier range in place.
    QTest::newRow("infinite") << 0.0 << std::numeric_limits<double>::infinity() << false;
}

void StripChartTest::yRange()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, accepted);
    StripChart chart;
    // Establishes a known range so a rejected call can be seen to leave it untouched.
    QVERIFY(chart.setYRange(0, 40));
    QCOMPARE(chart.setYRange(min, max), accepted);
    // A refused range must keep the earlier 0..40, not a partial update.
    const auto expected = accepted ? std::pair{min, max} : std::pair{0.0, 40.0};
    QCOMPARE(chart.yRange().first, expected.first);
    QCOMPARE(chart.yRange().second, expected.second);
}

void StripChartTest::yAxisLabels_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("divisions");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("whole steps") << 0.0 << 100.0 << 10 << QStringList{"0", "10", "20", "30", "40", "50", "60",
                                                                      "70", "80", "90", "100"};
    // Steps of 0.5 need one decimal, which every label keeps, including -2.0.
    QTest::newRow("half steps keep their decimal")
        << -2.0 << 2.0 << 8 << QStringList{"-2.0", "-1.5", "-1.0", "-0.5", "0.0", "0.5", "1.0", "1.5", "2.0"};
    // Auto-scaled limits split evenly: 111.667, 123.333... read as whole numbers.
    QTest::newRow("odd step of ten or more, rounded to whole numbers")
        << 100.0 << 170.0 << 6 << QStringList{"100", "112", "123", "135", "147", "158", "170"};
    // 10 / 6 is a step of about 1.667, shown with one decimal: 1.7, 3.3 and so on.
    QTest::newRow("odd small step, one decimal")
        << 0.0 << 10.0 << 6 << QStringList{"0.0", "1.7", "3.3", "5.0", "6.7", "8.3", "10.0"};
    // A step of 0.01 would collapse to identical one-decimal labels, so two decimals are expected.
    QTest::newRow("a step too fine for one decimal keeps what tells the lines apart")
        << 0.0 << 0.06 << 6 << QStringList{"0.00", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06"};
    // A step of 0.25 gives -0.04, 0.21, 0.46, 0.71, 0.96, rounded to 0.0, 0.2, 0.5, 0.7, 1.0; the
    // first must not print as -0.0.
    QTest::newRow("no minus zero") << -0.04 << 0.96 << 4 << QStringList{"0.0", "0.2", "0.5", "0.7", "1.0"};
}

void StripChartTest::yAxisLabels()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, divisions);
    QFETCH(QStringList, labels);
    QCOMPARE(::yAxisLabels(min, max, divisions), labels);
}

void StripChartTest::reduceToColumns_data()
{
    // Spans as rows of {column, min, max, first, last}.
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("split");  // where the ring's older half ends
    QTest::addColumn<int>("pointsPerScreen");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<QList<double>>>("spans");
    // 10 points over 4 columns: points {0,1} {2,3,4} {5,6,7} {8,9}.
    const QList<double> ten = {5, 1, 7, 3, 9, 2, 8, 4, 6, 0};
    const QList<QList<double>> tenSpans = {
        {0, 1, 5, 5, 1}, {1, 3, 9, 7, 9}, {2, 2, 8, 2, 4}, {3, 0, 6, 6, 0}};
    QTest::newRow("full screen") << ten << 10 << 10 << 4 << tenSpans;
    // The same ten values split 3 and 7 across the ring's two halves must reduce exactly as the
    // unsplit run.
    QTest::newRow("full screen split across the ring") << ten << 3 << 10 << 4 << tenSpans;
    // Four points of a 10-point screen fill only the first two columns: {5, 1} and {7, 3}.
    QTest::newRow("part of a screen")
        << ten.mid(0, 4) << 4 << 10 << 4 << QList<QList<double>>{{0, 1, 5, 5, 1}, {1, 3, 7, 7, 3}};
    // Column 0 holds only NaN and is left out; column 1 sees 7, NaN, 9 and keeps 7 and 9 as first
    // and last.
    QTest::newRow("NaN skipped, all-NaN column dropped")
        << QList<double>{NaN, NaN, 7, NaN, 9, 2, 8, 4, 6, 0} << 10 << 10 << 4
        << QList<QList<double>>{{1, 7, 9, 7, 9}, {2, 2, 8, 2, 4}, {3, 0, 6, 6, 0}};
    // Three points spread over five columns land on columns 0, 2 and 4, each span a single value.
    QTest::newRow("fewer points than columns")
        << QList<double>{1, 2, 3} << 1 << 3 << 5
        << QList<QList<double>>{{0, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {4, 3, 3, 3, 3}};
    // A single column gathers every point: min -2, max 9, first 4, last 9.
    QTest::newRow("one column") << QList<double>{4, -2, 9} << 3 << 3 << 1
                                << QList<QList<double>>{{0, -2, 9, 4, 9}};
}

void StripChartTest::reduceToColumns()
{
    QFETCH(QList<double>, values);
    QFETCH(int, split);
    QFETCH(int, pointsPerScreen);
    QFETCH(int, columns);
    QFETCH(QList<QList<double>>, spans);
    const std::vector<double> v(values.begin(), values.end());
    std::vector<ColumnSpan> out;
    // The older part of the ring is the first split values and the newer part the rest; the
    // returned count must match what out holds.
    const int n = ::reduceToColumns(std::span(v).first(split), std::span(v).subspan(split),
                                    pointsPerScreen, columns, out);
    QCOMPARE(n, int(spans.size()));
    QCOMPARE(int(out.size()), n);
    for (int i = 0; i < n; ++i) {
        const ColumnSpan &s = out[i];
        // Flattening each span to a list lets one QCOMPARE check all five fields at once.
        const QList<double> got = {double(s.column), s.min, s.max, s.first, s.last};
        QCOMPARE(got, spans[i]);
    }
}

void StripChartTest::tracesLandWhereExpected()
{
    StripChart chart;
    chart.resize(1024, 300);
    chart.setTraceCount(3);
    chart.setPointsPerScreen(601);
    chart.setYRange(0, 100);
    chart.setYName(QStringLiteral("Temperature (\u00B0F)"));
    chart.setXName(QStringLiteral("10 Seconds/Div (1 Min/Frame)"));
    chart.setTimeFormat(QStringLiteral("%M:%S"));
    chart.setTraceName(1, QStringLiteral("Temperature"));
    // Trace 2 below the range and trace 3 above it: both pinned to the edge.
    appendConstant(chart, {50, -50, 150}, 300);

    const QImage img = renderChart(chart);
    // Passing the image as paint device lets the layout use the same font metrics as the render.
    const QRect plot = chart.plotRectIn(img.rect(), &img);
    QVERIFY(plot.width() > 800 && plot.height() > 150);
    QVERIFY(img.rect().contains(plot));
    QCOMPARE(QColor(img.pixel(0, 0)).alpha(), 255);  // the frame covers the target

    // Point 150 of 600 intervals lies a quarter of the way across: with plot width 801 that is 200
    // px right of the left edge.
    const int x = plot.left() + qRound(150.0 * (plot.width() - 1) / 600);
    // Value 50 of the 0..100 range belongs on the middle row of the plot.
    const int mid = plot.top() + qRound(0.5 * (plot.height() - 1));
    const QList<int> t1 = rowsInColour(img, x, 0, img.height() - 1, chart.traceColor(1));
    // Allows one row either way for rounding and line width.
    QVERIFY2(!t1.isEmpty() && std::abs(t1.first() - mid) <= 1 && std::abs(t1.last() - mid) <= 1,
             qPrintable(QStringLiteral("temperature rows %1..%2, expected %3")
                            .arg(t1.value(0)).arg(t1.value(t1.size() - 1)).arg(mid)));
    const QList<int> t2 = rowsInColour(img, x, 0, img.height() - 1, chart.traceColor(2));
    QVERIFY(!t2.isEmpty());
    // Trace 2's -50 is below the range, so its lowest coloured row should be the plot's bottom
    // edge.
    QVERIFY(t2.last() == plot.bottom());
    const QList<int> t3 = rowsInColour(img, x, 0, img.height() - 1, chart.traceColor(3));
    QVERIFY(!t3.isEmpty());
    // Trace 3's 150 is above the range, so its highest coloured row should be the plot's top edge.
    QVERIFY(t3.first() == plot.top());

    // Nothing is drawn right of the newest point.
    const int empty = plot.left() + qRound(450.0 * (plot.width() - 1) / 600);
    for (int t = 1; t <= 3; ++t)
        QVERIFY(rowsInColour(img, empty, plot.top(), plot.bottom(), chart.traceColor(t)).isEmpty());

    // The widget paints what render() draws.
    chart.setAttribute(Qt::WA_DontShowOnScreen);
    chart.show();
    // The widget's own plot rect must equal the one computed for the offscreen render.
    QCOMPARE(chart.plotRect(), plot);
    const QImage grabbed = chart.grab().toImage().convertToFormat(img.format());
    QCOMPARE(grabbed.pixel(x, mid), img.pixel(x, mid));
    QCOMPARE(grabbed.copy(plot), img.copy(plot));
}

void StripChartTest::paperColoursForPrinting()
{
    StripChart chart;
    chart.resize(640, 260);
    chart.setTraceCount(3);
    chart.setPointsPerScreen(601);
    chart.setYRange(0, 100);
    appendConstant(chart, {50, 20, 80}, 300);

    QImage paper(chart.size(), QImage::Format_ARGB32_Premultiplied);
    paper.fill(Qt::magenta);
    {
        QPainter p(&paper);
        // The painter is scoped so it finishes before the image is read.
        chart.renderOnPaper(&p, paper.rect());
    }
    const QImage screen = renderChart(chart);
    const QRect plot = chart.plotRectIn(paper.rect(), &paper);
    // Three quarters across the plot is past the newest point, and 3 px below the top stays off
    // the border, so only ground shows there.
    const QPoint ground(plot.left() + plot.width() * 3 / 4 + 3, plot.top() + 3);

    QVERIFY(qGray(screen.pixel(ground)) < 64);   // the screen's dark ground
    QCOMPARE(QColor(paper.pixel(ground)), QColor(Qt::white));
    QCOMPARE(QColor(paper.pixel(0, 0)), QColor(Qt::white));
    // Every trace is dark on the white ground, and still drawn where the
    // screen draws it.
    const int x = plot.left() + qRound(150.0 * (plot.width() - 1) / 600);
    for (int t = 1; t <= 3; ++t) {
        const QList<int> onScreen = rowsInColour(screen, x, plot.top(), plot.bottom(), chart.traceColor(t));
        QVERIFY(!onScreen.isEmpty());
        // Samples the paper image at the row where the screen image shows the trace, checking
        // position and darkness together.
        const QColor printed(paper.pixel(x, onScreen.first()));
        QVERIFY2(printed.value() <= 150, qPrintable(printed.name()));
    }
    // The screen's colours are back after printing.
    QCOMPARE(renderChart(chart), screen);
}

void StripChartTest::denseScreenKeepsSpikes()
{
    // 24 hours at 10 s: far more points than columns, drawn as min/max bars.
    StripChart chart;
    chart.resize(1024, 300);
    chart.setPointsPerScreen(8641);
    chart.setYRange(0, 100);
    // 4320 points at 40, one at 95, then 4320 more: 8641 points with the spike at index 4320, the
    // middle of the screen.
    appendConstant(chart, {40}, 4320);
    appendConstant(chart, {95}, 1);
    appendConstant(chart, {40}, 4320);
    QCOMPARE(chart.pointCount(), 8641);

    const QImage img = renderChart(chart);
    const QRect plot = chart.plotRectIn(img.rect(), &img);
    // More points than pixel columns, so several points share each column.
    QVERIFY(plot.width() < 8641);
    const QColor c = chart.traceColor(1);
    // Maps a value in 0..100 to a row, 100 at the top; 40 on a 201-row plot is row top + 120.
    const auto rowOf = [&](double v) { return plot.top() + qRound((100 - v) * (plot.height() - 1) / 100); };
    // Point 4320 of 8640 intervals lies at the middle column.
    const int spikeX = plot.left() + qRound(4320.0 * (plot.width() - 1) / 8640);

    // The spike's column reaches from the base line to the spike's value.
    const QList<int> rows = rowsInColour(img, spikeX, plot.top(), plot.bottom(), c);
    QVERIFY(!rows.isEmpty());
    // The column's bar must reach up to the spike and down to the base line, so the single point
    // is not lost.
    QCOMPARE(rows.first(), rowOf(95));
    QCOMPARE(rows.last(), rowOf(40));
    // Columns away from the spike hold only the base line.
    for (int dx : {-40, -5, 5, 40}) {
        const QList<int> flat = rowsInColour(img, spikeX + dx, plot.top(), plot.bottom(), c);
        QCOMPARE(flat, QList<int>{rowOf(40)});
    }
    // The screen is full: the trace reaches both edges of the plot.
    QCOMPARE(rowsInColour(img, plot.left(), plot.top(), plot.bottom(), c), QList<int>{rowOf(40)});
    QCOMPARE(rowsInColour(img, plot.right(), plot.top(), plot.bottom(), c), QList<int>{rowOf(40)});
}

void StripChartTest::repaintsAreCoalescedToPlotArea()
{
    StripChart chart;
    chart.resize(1024, 300);
    chart.setTraceCount(3);
    chart.setPointsPerScreen(601);
    chart.setXGain(0.1);
    chart.setXDivisions(6);
    chart.setTimeFormat(QStringLiteral("%M:%S"));
    PaintSpy spy;
    // The filter is installed before show so the first paint is also recorded.
    chart.installEventFilter(&spy);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QTRY_VERIFY_WITH_TIMEOUT(!spy.rects.isEmpty(), 2000);  // the first, full paint
    // Lets any late paints from showing arrive before the record is cleared.
    QTest::qWait(100);
    spy.rects.clear();

    // A burst of points, as a busy event loop would deliver them: one repaint,
    // of the plot only, since the screen has not started to scroll.
    feed(chart, 3, 0, 200, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!spy.rects.isEmpty(), 2000);
    // Waits longer so any extra paints would be caught; exactly one rect shows the burst was
    // merged.
    QTest::qWait(150);
    QCOMPARE(spy.rects.size(), 1);
    QVERIFY(chart.plotRect().contains(spy.rects.first()));

    // Nothing new, nothing painted.
    spy.rects.clear();
    QTest::qWait(150);
    QVERIFY(spy.rects.isEmpty());

    // Scrolling moves the x labels on: their strip is repainted with the plot.
    feed(chart, 3, 200, 500, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!spy.rects.isEmpty(), 2000);
    // The rect reaches below the plot to cover the label strip but starts no higher than the
    // plot's top.
    QVERIFY(spy.rects.first().bottom() > chart.plotRect().bottom());
    QVERIFY(spy.rects.first().top() >= chart.plotRect().top());
}

void StripChartTest::denseScreenStaysConnected()
{
    // Steep ramps across min/max columns: each column's bar must meet its
    // neighbour's, or a fast rise would show as a dotted trail.
    StripChart chart;
    chart.resize(1024, 300);
    chart.setPointsPerScreen(9001);
    chart.setYRange(0, 100);
    std::vector<double> values;
    // A ramp 0 to 100 and back, 202 values, appended three times: 606 points into a 9001-point
    // screen.
    for (int i = 0; i <= 100; ++i)
        values.push_back(i);
    for (int i = 100; i >= 0; --i)
        values.push_back(i);
    for (int k = 0; k < 3; ++k)
        chart.appendPoints(values.data(), int(values.size()));

    const QImage img = renderChart(chart);
    const QRect plot = chart.plotRectIn(img.rect(), &img);
    const QColor c = chart.traceColor(1);
    QList<int> previous;
    int columns = 0;
    // Scans left to right and stops at the first column with no trace, the end of the data.
    for (int x = plot.left(); x <= plot.right(); ++x) {
        const QList<int> rows = rowsInColour(img, x, plot.top(), plot.bottom(), c);
        if (rows.isEmpty())
            break;
        ++columns;
        if (!previous.isEmpty()) {
            // Neighbouring bars must overlap or touch within one row, with neither lying wholly
            // above the other.
            QVERIFY2(rows.first() <= previous.last() + 1 && previous.first() <= rows.last() + 1,
                     qPrintable(QStringLiteral("gap between columns %1 and %2").arg(x - 1).arg(x)));
        }
        previous = rows;
    }
    // 606 of 9001 points cover about 1/15 of the width.
    QVERIFY(columns > plot.width() / 20 && columns < plot.width() / 10);
}

// Generates main for the test class; the moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(StripChartTest)
#include "stripchart_test.moc"
