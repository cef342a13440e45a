// The run's history behind the strip chart, and the view on it: pause, zoom,
// pan, the way back to the live edge, the hover readout, the image export.
#include "ui/stripchart/charthistory.h"
#include "ui/stripchart/stripchart.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The chart of a run at time base 1: 601 points of three traces a screen, a
// point every 0.1 s, 1000 pixels wide.
void setUpRun(StripChart &chart)
{
    chart.resize(1000, 300);
    chart.setTraceCount(3);
    chart.setPointsPerScreen(601);
    chart.setXGain(0.1);
    chart.setXDivisions(6);
    chart.setTimeFormat(QStringLiteral("%M:%S"));
    chart.setTraceName(1, QStringLiteral("Temperature"));
    chart.setTraceName(2, QStringLiteral("Low alarm"));
    chart.setTraceName(3, QStringLiteral("High alarm"));
    chart.setYName(QStringLiteral("Temperature (\u00B0F)"));
    chart.setYRange(0, 200);
}

// Point i: temperature 60 + i % 30, alarms 50 and 90.
void feedRun(StripChart &chart, int from, int points)
{
    for (int i = from; i < from + points; ++i) {
        const double v[3] = {60.0 + i % 30, 50, 90};
        chart.appendPoints(v, 3);
    }
}

class PaintSpy : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The run index under widget column x.
double indexAt(const StripChart &chart, int x)
{
    const QRect plot = chart.plotRect();
    return chart.viewFirst() + (x - plot.left()) * chart.viewSpan() / (plot.width() - 1);
}

QImage renderView(StripChart &chart)
{
    QImage img(chart.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    chart.render(&p, img.rect());
    return img;
}

} // namespace

class ChartViewTest : public QObject {
    Q_OBJECT
private slots:
    void levelsHoldTheExtremes_data();
    void levelsHoldTheExtremes();
    void everyBucketMatchesItsPoints();
    void historyIsBounded_data();
    void historyIsBounded();
    void historyOutlivesTheScreensClear();
    void pauseFreezesTheView();
    void backToTheLiveEdge_data();
    void backToTheLiveEdge();
    void zoomAndPan_data();
    void zoomAndPan();
    void cursorReadout();
    void thermocoupleInTheReadout();
    void readoutKeepsClearOfTheData_data();
    void readoutKeepsClearOfTheData();
    void frozenViewPaintsFromTheLevels();
    void savesTheViewAsImage();
};

void ChartViewTest::levelsHoldTheExtremes_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("bucket");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    QList<double> ramp;
    for (int i = 0; i < 40; ++i)
        ramp << i;
    QList<double> spike = ramp;
    spike[20] = 500;
    QList<double> dip = ramp;
    dip[31] = -7;
    QList<double> nanFirst = ramp;
    nanFirst[16] = NaN;
    QList<double> allNaN = ramp;
    for (int i = 16; i < 32; ++i)
        allNaN[i] = NaN;
    QList<double> inf = ramp;
    inf[17] = -Inf;
    QList<double> longRun;
    for (int i = 0; i < 600; ++i)
        longRun << 100 + (i % 7);
    longRun[300] = 999;
    longRun[511] = 3;

    QTest::newRow("flat ramp, first bucket") << ramp << 1 << qint64(0) << 0.0 << 15.0;
    QTest::newRow("spike inside") << spike << 1 << qint64(1) << 16.0 << 500.0;
    QTest::newRow("dip on the bucket's last point") << dip << 1 << qint64(1) << -7.0 << 30.0;
    QTest::newRow("bucket begins with a gap") << nanFirst << 1 << qint64(1) << 17.0 << 31.0;
    QTest::newRow("bucket of gaps only") << allNaN << 1 << qint64(1) << NaN << NaN;
    QTest::newRow("infinity counts") << inf << 1 << qint64(1) << -Inf << 31.0;
    QTest::newRow("bucket still filling") << ramp << 1 << qint64(2) << 32.0 << 39.0;
    QTest::newRow("past the newest point") << ramp << 1 << qint64(3) << NaN << NaN;
    QTest::newRow("level 2, spike and dip") << longRun << 2 << qint64(1) << 3.0 << 999.0;
    QTest::newRow("level 2, partial") << longRun << 2 << qint64(2) << 100.0 << 106.0;
    QTest::newRow("level 2, first") << longRun << 2 << qint64(0) << 100.0 << 106.0;
    QTest::newRow("level 1 across the dip") << longRun << 1 << qint64(31) << 3.0 << 106.0;
}

void ChartViewTest::levelsHoldTheExtremes()
{
    QFETCH(QList<double>, values);
    QFETCH(int, level);
    QFETCH(qint64, bucket);
    QFETCH(double, min);
    QFETCH(double, max);
    ChartHistory h;
    h.configure(1, 0.1);
    for (double v : values)
        h.append(&v);
    const MinMax mm = h.bucket(level, 0, bucket);
    if (std::isnan(min)) {
        QVERIFY(std::isnan(mm.min) && std::isnan(mm.max));
    } else {
        QCOMPARE(double(mm.min), min);
        QCOMPARE(double(mm.max), max);
    }
}

void ChartViewTest::everyBucketMatchesItsPoints()
{
    // Three traces of an irregular series, over several buckets of level 2:
    // every bucket of every level against the min/max of its own points.
    ChartHistory h;
    h.configure(3, 0.4);
    const int n = 3 * 256 + 77;
    std::vector<double> points;
    for (int i = 0; i < n; ++i) {
        const double v[3] = {double((i * 7919) % 1009) - 500, i % 97 == 0 ? NaN : double(i % 13),
                             double(-i)};
        points.insert(points.end(), v, v + 3);
        h.append(v);
    }
    QCOMPARE(h.count(), qint64(n));
    QCOMPARE(h.levelCount(), 3);
    for (int level = 1; level <= 2; ++level) {
        const int64_t w = ChartHistory::bucketWidth(level);
        for (int64_t b = 0; b * w < n; ++b) {
            for (int t = 0; t < 3; ++t) {
                double lo = Inf, hi = -Inf;
                for (int64_t i = b * w; i < std::min<int64_t>(n, (b + 1) * w); ++i) {
                    const double v = points[std::size_t(i * 3 + t)];
                    if (!std::isnan(v)) {
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                const MinMax mm = h.bucket(level, t, b);
                if (mm.min != float(lo) || mm.max != float(hi))
                    QFAIL(qPrintable(QStringLiteral("level %1 bucket %2 trace %3: %4..%5, expected %6..%7")
                                         .arg(level).arg(b).arg(t).arg(mm.min).arg(mm.max).arg(lo).arg(hi)));
            }
        }
    }
    // extent() over any range agrees with the points too.
    for (auto [from, to] : {std::pair<int, int>{0, n}, {5, 300}, {255, 257}, {600, n}}) {
        for (int t = 0; t < 3; ++t) {
            double lo = Inf, hi = -Inf;
            for (int i = from; i < to; ++i) {
                const double v = points[std::size_t(i * 3 + t)];
                if (!std::isnan(v)) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
            const MinMax mm = h.extent(t, from, to);
            QCOMPARE(double(mm.min), lo);
            QCOMPARE(double(mm.max), hi);
        }
    }
}

void ChartViewTest::historyIsBounded_data()
{
    QTest::addColumn<int>("values");
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("fullCapacity");
    QTest::addColumn<int>("levels");
    QTest::addColumn<qint64>("boundBytes");
    // values x 4 bytes x (full points + levels x 65536 buckets x 2).
    QTest::newRow("3 traces, 0.1 s") << 3 << 0.1 << 864001 << 3 << qint64(15086604);
    // The program's: 3 traces and the thermocouple.
    QTest::newRow("time base 1 and 10, 0.1 s") << 4 << 0.1 << 864001 << 3 << qint64(20115472);
    QTest::newRow("time base 60, 0.4 s") << 4 << 0.4 << 216001 << 3 << qint64(9747472);
    QTest::newRow("time base 24, 10 s") << 4 << 10.0 << 8641 << 2 << qint64(4332560);
}

void ChartViewTest::historyIsBounded()
{
    QFETCH(int, values);
    QFETCH(double, interval);
    QFETCH(int, fullCapacity);
    QFETCH(int, levels);
    QFETCH(qint64, boundBytes);
    ChartHistory h;
    h.configure(values, interval);
    QCOMPARE(h.fullCapacity(), fullCapacity);
    QCOMPARE(h.levelCount(), levels);
    QCOMPARE(qint64(h.boundBytes()), boundBytes);
    QCOMPARE(h.allocatedBytes(), std::size_t(0));
    // The full resolution covers 24 hours, the top level 255 days.
    QVERIFY((fullCapacity - 1) * interval >= ChartHistory::FullResolutionSeconds - 1e-6);
    QVERIFY(double(ChartHistory::LevelCapacity) * ChartHistory::bucketWidth(levels) * interval
            >= ChartHistory::RunLimitSeconds);

    // Past the full resolution's capacity: the oldest points leave it, the
    // levels still hold them, and nothing more is allocated.
    const int n = fullCapacity + 1000;
    for (int i = 0; i < n; ++i) {
        const double v[4] = {double(i % 5000), 50, 90, 72};
        h.append(v);
    }
    QCOMPARE(qint64(h.allocatedBytes()), boundBytes);
    QCOMPARE(h.firstFull(), qint64(1000));
    QVERIFY(std::isnan(h.value(0, 999)));
    QCOMPARE(h.value(0, 1000), 1000.0);
    QCOMPARE(h.value(0, n - 1), double((n - 1) % 5000));
    QCOMPARE(h.firstBucket(1), qint64(0));
    const MinMax first = h.bucket(1, 0, 0);
    QCOMPARE(double(first.min), 0.0);
    QCOMPARE(double(first.max), 15.0);
}

void ChartViewTest::historyOutlivesTheScreensClear()
{
    // The program clears the screen every hour (or day); the run's history
    // goes on, and a new run starts it afresh.
    StripChart chart;
    setUpRun(chart);
    feedRun(chart, 0, 1000);
    chart.clear();
    feedRun(chart, 1000, 200);
    QCOMPARE(chart.pointCount(), 200);
    QCOMPARE(chart.history().count(), qint64(1200));
    QCOMPARE(chart.history().value(0, 10), 70.0);
    QCOMPARE(chart.viewFirst(), 1000.0);

    chart.startRun(0);
    QCOMPARE(chart.pointCount(), 0);
    QCOMPARE(chart.history().count(), qint64(0));
    QVERIFY(chart.isLive());
}

void ChartViewTest::pauseFreezesTheView()
{
    StripChart chart;
    setUpRun(chart);
    PaintSpy spy;
    chart.installEventFilter(&spy);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    feedRun(chart, 0, 900);
    QTRY_VERIFY_WITH_TIMEOUT(spy.paints > 0, 2000);

    chart.setFocus();
    QTest::keyClick(&chart, Qt::Key_Space);
    QVERIFY(!chart.isLive());
    QCOMPARE(chart.viewFirst(), 299.0);
    QCOMPARE(chart.viewSpan(), 600.0);
    QCOMPARE(chart.viewEnd(), qint64(900));
    const QStringList labels = chart.xLabels();
    const QImage before = renderView(chart);
    QTest::qWait(100);
    spy.paints = 0;

    // An hour of points, and the screen's clear on the hour: the view stays.
    feedRun(chart, 900, 30000);
    chart.clear();
    feedRun(chart, 30900, 100);
    QTest::qWait(150);
    QCOMPARE(spy.paints, 0);
    QCOMPARE(chart.viewFirst(), 299.0);
    QCOMPARE(chart.viewSpan(), 600.0);
    QCOMPARE(chart.viewEnd(), qint64(900));
    QCOMPARE(chart.xLabels(), labels);
    QCOMPARE(renderView(chart), before);
    QCOMPARE(chart.history().count(), qint64(31000));
}

void ChartViewTest::backToTheLiveEdge_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("End") << "End";
    QTest::newRow("Space again") << "Space";
    QTest::newRow("Live button") << "Live";
    QTest::newRow("Pause button again") << "Pause";
}

void ChartViewTest::backToTheLiveEdge()
{
    QFETCH(QString, way);
    StripChart chart;
    setUpRun(chart);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    feedRun(chart, 0, 2000);
    auto buttons = chart.findChildren<QToolButton *>();
    QToolButton *pauseButton = nullptr, *liveButton = nullptr;
    for (QToolButton *b : buttons)
        (b->text() == "Pause" ? pauseButton : liveButton) = b;
    QVERIFY(pauseButton && liveButton);
    QVERIFY(!liveButton->isEnabled());

    QTest::mouseClick(pauseButton, Qt::LeftButton);
    QVERIFY(!chart.isLive());
    QVERIFY(pauseButton->isChecked());
    QVERIFY(liveButton->isEnabled());
    chart.zoomAt(0.5, chart.plotRect().center().x());
    chart.panColumns(300);
    feedRun(chart, 2000, 500);
    QVERIFY(chart.viewFirst() < 1799);

    chart.setFocus();
    if (way == "End")
        QTest::keyClick(&chart, Qt::Key_End);
    else if (way == "Space")
        QTest::keyClick(&chart, Qt::Key_Space);
    else
        QTest::mouseClick(way == "Live" ? liveButton : pauseButton, Qt::LeftButton);
    QVERIFY(chart.isLive());
    QVERIFY(!pauseButton->isChecked());
    QVERIFY(!liveButton->isEnabled());
    // The moving edge: the screen's last point at the plot's right edge.
    QCOMPARE(chart.viewFirst(), 1899.0);
    QCOMPARE(chart.viewSpan(), 600.0);
    QCOMPARE(chart.xLabels().last(), QStringLiteral("04:09"));
    feedRun(chart, 2500, 10);
    QCOMPARE(chart.viewFirst(), 1909.0);
}

void ChartViewTest::zoomAndPan_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("x");          // widget column, from the plot's left edge
    QTest::addColumn<int>("amount");     // wheel steps (120 each) or pixels dragged
    QTest::addColumn<double>("span");    // the span afterwards
    // The change of viewFirst; NaN: what keeps the instant under the pointer
    // (wheel) or the pixels dragged (drag).
    QTest::addColumn<double>("shift");

    // Paused on the live screen of 3000 points: first 2399, span 600, over a
    // plot 1 + 600 / k columns wide. Wheel: one step in is 0.8 of the span
    // around the instant under the pointer.
    QTest::newRow("wheel in at the left edge") << "wheel" << 0 << 1 << 480.0 << 0.0;
    QTest::newRow("wheel in at the middle") << "wheel" << -1 << 1 << 480.0 << NaN;
    QTest::newRow("wheel in two steps at the right") << "wheel" << -2 << 2 << 384.0 << 216.0;
    QTest::newRow("wheel out at the right") << "wheel" << -2 << -1 << 750.0 << -150.0;
    QTest::newRow("wheel far out: whole run") << "wheel" << 0 << -20 << 3000.0 << -900.0;
    QTest::newRow("wheel far in: ten points") << "wheel" << -1 << 30 << 10.0 << NaN;
    QTest::newRow("drag right goes back") << "drag" << -1 << 200 << 600.0 << NaN;
    QTest::newRow("drag left goes on") << "drag" << -1 << -100 << 600.0 << NaN;
    QTest::newRow("drag left stops at the newest point") << "drag" << -1 << -800 << 600.0 << 300.0;
    QTest::newRow("drag far back stops at the start") << "drag" << -1 << 5000 << 600.0 << -2399.0;
}

void ChartViewTest::zoomAndPan()
{
    QFETCH(QString, action);
    QFETCH(int, x);
    QFETCH(int, amount);
    QFETCH(double, span);
    QFETCH(double, shift);
    StripChart chart;
    setUpRun(chart);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    feedRun(chart, 0, 3000);
    chart.pause();
    const QRect plot = chart.plotRect();
    const double perColumn = 600.0 / (plot.width() - 1);
    const int col = x == 0 ? plot.left() : x == -1 ? plot.left() + (plot.width() - 1) / 2 : plot.right();
    const double first = chart.viewFirst();
    const double under = indexAt(chart, col);

    if (action == "wheel") {
        const QPoint pos(col, plot.center().y());
        QWheelEvent wheel(pos, chart.mapToGlobal(pos), QPoint(), QPoint(0, 120 * amount),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &wheel);
        QVERIFY(wheel.isAccepted());
        QVERIFY(std::abs(chart.viewSpan() - span) < 0.01 * span);
        // The instant under the pointer stays under it, unless the view
        // had to stop at the run's ends.
        if (span < 3000)
            QVERIFY2(std::abs(indexAt(chart, col) - under) < 1e-6,
                     qPrintable(QString::number(indexAt(chart, col) - under)));
        const double expected = std::isnan(shift) ? (under - first) * (1 - span / 600) : shift;
        QVERIFY(std::abs(chart.viewFirst() - first - expected) < 1e-6);
    } else {
        // Drags of pixels: the view moves by as many columns' worth of points.
        const QPoint from(col, plot.center().y());
        QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, from);
        const int steps = 4;
        for (int k = 1; k <= steps; ++k) {
            QMouseEvent move(QEvent::MouseMove, QPointF(col + amount * k / steps, plot.center().y()),
                             chart.mapToGlobal(QPointF(col + amount * k / steps, plot.center().y())),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&chart, &move);
        }
        QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(col + amount, plot.center().y()));
        QCOMPARE(chart.viewSpan(), span);
        const double expected = std::isnan(shift) ? -amount * perColumn : shift;
        QVERIFY2(std::abs(chart.viewFirst() - first - expected) < 1e-6,
                 qPrintable(QStringLiteral("moved %1, expected %2").arg(chart.viewFirst() - first).arg(expected)));
    }
    QVERIFY(!chart.isLive());
}

void ChartViewTest::cursorReadout()
{
    // A run at time base 60 that began at 14:00:00 local time.
    StripChart chart;
    setUpRun(chart);
    chart.setPointsPerScreen(9001);
    chart.setXGain(0.4);
    const QDateTime start(QDate(2026, 3, 4), QTime(14, 0, 0));
    chart.startRun(start.toMSecsSinceEpoch());
    feedRun(chart, 0, 9001 + 20);
    QCOMPARE(chart.readoutText(9000), QStringLiteral("15:00:00\nElapsed 01:00:00.0\n"
                                                     "Temperature: 60 \u00B0F\nLow alarm: 50 \u00B0F\n"
                                                     "High alarm: 90 \u00B0F"));
    QCOMPARE(chart.readoutText(1234).section('\n', 0, 2),
             QStringLiteral("14:08:13\nElapsed 00:08:13.6\nTemperature: 64 \u00B0F"));

    // Hovering puts the cursor on the nearest sample: the plot's right edge
    // is the newest point, the left edge the screen's oldest.
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QRect plot = chart.plotRect();
    QTest::mouseMove(&chart, QPoint(plot.right(), plot.center().y()));
    QTRY_COMPARE(chart.hoverX(), plot.right());
    QCOMPARE(chart.sampleAt(plot.right()), qint64(9020));
    QCOMPARE(chart.sampleAt(plot.left()), qint64(20));
    QCOMPARE(chart.sampleAt(plot.left() - 1), qint64(-1));
    chart.pause();
    chart.setViewRange(8500, 1000);   // half the plot past the newest point
    QCOMPARE(chart.sampleAt(plot.right()), qint64(9020));
    QVERIFY(chart.readoutText(chart.sampleAt(plot.right())).startsWith("15:00:08\nElapsed 01:00:08.0\n"));

    // Past midnight the date is given; past the full resolution, the
    // extremes of the sample's bucket.
    StripChart day;
    setUpRun(day);
    day.setPointsPerScreen(8641);
    day.setXGain(10);
    day.startRun(start.toMSecsSinceEpoch());
    feedRun(day, 0, 8641 + 100);
    QCOMPARE(day.readoutText(8640 + 50).section('\n', 0, 2),
             QStringLiteral("2026-03-05 14:08:20\nElapsed 24:08:20\nTemperature: 80 \u00B0F"));
    QCOMPARE(day.readoutText(5).section('\n', 2, 2), QStringLiteral("Temperature: 60 to 75 \u00B0F"));
}

void ChartViewTest::thermocoupleInTheReadout()
{
    // The thermocouple rides with each point without being drawn: the cursor
    // gives it for the sample it stands on, and dashes where the unit had
    // no valid reading.
    StripChart chart;
    setUpRun(chart);
    chart.setPointsPerScreen(9001);
    chart.setXGain(0.4);
    chart.setSideValueName(1, QStringLiteral("Thermocouple"));
    const QDateTime start(QDate(2026, 3, 4), QTime(14, 0, 0));
    chart.startRun(start.toMSecsSinceEpoch());
    chart.setSideValue(1, 72);
    feedRun(chart, 0, 600);
    chart.setSideValue(1, NaN);
    feedRun(chart, 600, 401);
    QCOMPARE(chart.history().traceCount(), 4);
    QCOMPARE(chart.traceCount(), 3);

    // Not drawn: the same points paint the same pixels without it.
    StripChart bare;
    setUpRun(bare);
    bare.setPointsPerScreen(9001);
    bare.setXGain(0.4);
    feedRun(bare, 0, 1001);
    QCOMPARE(renderView(chart), renderView(bare));

    // A point a column, so the pointer's column is the sample's.
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QRect plot = chart.plotRect();
    chart.pause();
    chart.setViewRange(0, plot.width() - 1);
    auto cursorText = [&](int sample) {
        const int x = plot.left() + sample;
        QTest::mouseMove(&chart, QPoint(x, plot.center().y()));
        if (!QTest::qWaitFor([&] { return chart.hoverX() == x; }, 2000))
            return QStringLiteral("no cursor at column %1").arg(x);
        return chart.readoutText(chart.sampleAt(chart.hoverX()));
    };
    QCOMPARE(cursorText(500), QStringLiteral("14:03:20\nElapsed 00:03:20.0\n"
                                             "Temperature: 80 \u00B0F\nLow alarm: 50 \u00B0F\n"
                                             "High alarm: 90 \u00B0F\nThermocouple: 72 \u00B0F"));
    QCOMPARE(cursorText(700), QStringLiteral("14:04:40\nElapsed 00:04:40.0\n"
                                             "Temperature: 70 \u00B0F\nLow alarm: 50 \u00B0F\n"
                                             "High alarm: 90 \u00B0F\nThermocouple: ----"));

    // Past the full resolution, the extremes of the sample's bucket (16
    // points at level 1), and dashes for a bucket without a reading.
    StripChart day;
    setUpRun(day);
    day.setPointsPerScreen(8641);
    day.setXGain(10);
    day.setSideValueName(1, QStringLiteral("Thermocouple"));
    day.startRun(start.toMSecsSinceEpoch());
    for (int i = 0; i < 8641 + 100; ++i) {
        day.setSideValue(1, i < 8 ? 70 : i < 16 ? 72.5 : i < 32 ? NaN : i < 40 ? 68 : NaN);
        feedRun(day, i, 1);
    }
    QCOMPARE(day.readoutText(5).section('\n', 5), QStringLiteral("Thermocouple: 70 to 72.5 \u00B0F"));
    QCOMPARE(day.readoutText(20).section('\n', 5), QStringLiteral("Thermocouple: ----"));
    QCOMPARE(day.readoutText(45).section('\n', 5), QStringLiteral("Thermocouple: 68 \u00B0F"));
}

void ChartViewTest::readoutKeepsClearOfTheData_data()
{
    // The three traces' levels across the whole screen.
    QTest::addColumn<QList<double>>("levels");
    QTest::newRow("all high") << QList<double>{190, 190, 190};
    QTest::newRow("all low") << QList<double>{10, 10, 10};
    QTest::newRow("temperature between the alarms") << QList<double>{100, 20, 180};
    QTest::newRow("alarms near the top, temperature low") << QList<double>{30, 150, 170};
}

void ChartViewTest::readoutKeepsClearOfTheData()
{
    QFETCH(QList<double>, levels);
    StripChart chart;
    setUpRun(chart);
    // As tall as the program's readout: the traces and the thermocouple.
    chart.setSideValueName(1, QStringLiteral("Thermocouple"));
    chart.setSideValue(1, 1234);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    for (int i = 0; i < 601; ++i)
        chart.appendPoints(levels.constData(), 3);
    const QRect plot = chart.plotRect();
    for (int x : {plot.left() + 5, plot.center().x(), plot.right() - 5}) {
        const QRect box = chart.readoutRect(x);
        QVERIFY(!box.isEmpty());
        QVERIFY(plot.contains(box));
        for (double level : levels) {
            const int row = plot.top() + int((200 - level) * (plot.height() - 1) / 200);
            QVERIFY2(box.top() > row + 1 || box.bottom() < row - 1,
                     qPrintable(QStringLiteral("box %1..%2 over the line at row %3")
                                    .arg(box.top()).arg(box.bottom()).arg(row)));
        }
        QVERIFY(box.left() > x || box.right() < x);   // the cursor's own column stays clear
    }
}

void ChartViewTest::frozenViewPaintsFromTheLevels()
{
    // A 2-day run at 10 s a point, paused and zoomed out to the whole run:
    // the spike of its first hour (older than nothing, but drawn from the
    // levels) is on screen at the left, the spike of the second day at
    // the right.
    StripChart chart;
    setUpRun(chart);
    chart.setPointsPerScreen(8641);
    chart.setXGain(10);
    const int n = 2 * 8640;
    for (int i = 0; i < n; ++i) {
        const double t = i == 100 ? 190 : i == n - 100 ? 5 : 100;
        const double v[3] = {t, NaN, NaN};
        chart.appendPoints(v, 3);
    }
    chart.pause();
    chart.setViewRange(0, n);
    const QImage img = renderView(chart);
    const QRect plot = chart.plotRectIn(img.rect(), &img);
    const QColor c = chart.traceColor(1);
    auto rowsAt = [&](double index) {
        const int x = plot.left() + int(std::lround(index * (plot.width() - 1) / n));
        int top = -1, bottom = -1;
        for (int dx = -1; dx <= 1; ++dx)
            for (int y = plot.top(); y <= plot.bottom(); ++y) {
                const QRgb px = img.pixel(x + dx, y);
                if (std::abs(qRed(px) - c.red()) < 12 && std::abs(qGreen(px) - c.green()) < 12
                    && std::abs(qBlue(px) - c.blue()) < 12) {
                    if (top < 0 || y < top)
                        top = y;
                    bottom = std::max(bottom, y);
                }
            }
        return std::pair<int, int>{top, bottom};
    };
    const auto yOf = [&](double v) { return plot.top() + int((200 - v) * (plot.height() - 1) / 200); };
    QVERIFY(rowsAt(100).first <= yOf(190) + 1);
    QVERIFY(rowsAt(n - 100).second >= yOf(5) - 1);
    QVERIFY(std::abs(rowsAt(n / 2).first - yOf(100)) <= 1);
    QVERIFY(std::abs(rowsAt(n / 2).second - yOf(100)) <= 1);
    // The x labels count the run's time: 48 hours at the right edge.
    QCOMPARE(chart.xLabels().last(), QStringLiteral("48:00"));
}

void ChartViewTest::savesTheViewAsImage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StripChart chart;
    setUpRun(chart);
    feedRun(chart, 0, 700);
    const QString png = dir.filePath("chart.png");
    QVERIFY(chart.saveImage(png, 1600, 500, "png"));
    const QImage img(png);
    QCOMPARE(img.size(), QSize(1600, 500));
    // The trace is on it.
    const QColor c = chart.traceColor(1);
    int hits = 0;
    for (int x = 0; x < img.width(); x += 3)
        for (int y = 0; y < img.height(); ++y)
        {
            const QColor p = img.pixelColor(x, y);
            hits += std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40
                    && std::abs(p.blue() - c.blue()) < 40;
        }
    QVERIFY(hits > 100);

    const QString svg = dir.filePath("chart.svg");
    QVERIFY(chart.saveImage(svg, 800, 300, "SVG"));
    QFile f(svg);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("<svg"));
    QVERIFY(text.contains("width=\"") && text.contains("viewBox=\"0 0 800 300\""));
    QVERIFY(text.contains("Temperature"));

    QVERIFY(!chart.saveImage(dir.filePath("chart.bmp"), 800, 300, "bmp"));
    QVERIFY(!chart.saveImage(dir.filePath("no/such/folder/chart.png"), 800, 300, "png"));
    QVERIFY(!chart.saveImage(png, 0, 300, "png"));
}

QTEST_MAIN(ChartViewTest)
#include "chartview_test.moc"
