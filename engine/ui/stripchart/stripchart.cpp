/*
 * Draws a time chart of up to MaxTraces traces and keeps two stores of the points. The first is a
 * screen-sized ring per trace (m_data), which the live view paints from. The second is a
 * ChartHistory of the whole run with the side values appended to each point, which paused and
 * review views paint from through a view range of fractional point indexes. appendPoints feeds
 * both stores and coalesces repaints through a single-shot timer. The layout is computed per
 * target device and cached for the widget, and paintFrame and paintPlot serve the screen, render,
 * renderOnPaper and saveImage alike. Mouse and keys pan, zoom, select and move a cursor whose
 * readout box is placed where it hides the least of the traces.
 */
#include "ui/stripchart/stripchart.h"

#include "files/localpath.h"
#include "files/userfile.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEvent>
#include <QPainter>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>

#include <climits>

#include "core/cp1252.h"
#include "core/eventloop.h"
#include "ui/keyboardhandback.h"
#include "ui/ui_internal.h"
#include "engine/ui.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Marks empty screen slots and side values with no reading; the painters break a line at NaN and
// the buckets skip it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int RepaintIntervalMs = 40;  // at most 25 repaints a second
// Caps the divisions so that paintPlot's fixed array of 2 × MaxDivisions grid lines always holds
// the inner lines of both axes.
constexpr int MaxDivisions = 100;

// For traces the panel file gives no colour: distinct on a dark plot. What a
// trace shows, and so its colour, is the panel file's to say.
const QColor DefaultTraceColors[StripChart::MaxTraces] = {
    QColor(0xFF, 0xD2, 0x4A), QColor(0x4F, 0xC3, 0xF7), QColor(0xFF, 0x52, 0x52),
    QColor(0x81, 0xC7, 0x84), QColor(0xBA, 0x68, 0xC8), QColor(0xFF, 0xB7, 0x4D),
    QColor(0x90, 0xA4, 0xAE), QColor(0xF0, 0x62, 0x92),
};

// Fewest decimals (up to 4) that show every label value of an axis exactly.
int decimalsFor(double min, double step, int divisions)
{
    // Each label is scaled by 10^d and tested for lying on a whole number. With min 0, step 0.25
    // and 4 divisions, 0.25 fails at d = 0 and 2.5 fails at d = 1, but 25 passes at d = 2, so the
    // answer is 2.
    for (int d = 0; d < 4; ++d) {
        const double f = std::pow(10.0, d);
        bool exact = true;
        for (int k = 0; k <= divisions && exact; ++k) {
            const double v = (min + k * step) * f;
            // The tolerance is relative to the value's size, so the rounding error of min + k ×
            // step does not make an exact label look inexact.
            exact = std::abs(v - std::round(v)) <= 1e-6 * std::max(1.0, std::abs(v));
        }
        if (exact)
            return d;
    }
    return 4;
}

// Every digit becomes a zero so the measured width depends only on the label's shape, not on the
// time it shows.
QString digitsAsZeros(QString s)
{
    for (QChar &c : s)
        if (c.isDigit())
            c = QLatin1Char('0');
    return s;
}

} // namespace

int reduceToColumns(std::span<const double> older, std::span<const double> newer,
                    int pointsPerScreen, int columns, std::vector<ColumnSpan> &out)
{
    out.clear();
    // With one point or no column the stepping below would have a zero edge and never advance, so
    // these cases give no spans.
    if (pointsPerScreen < 2 || columns < 1)
        return 0;
    // Point i lies in column floor((2*i*C + S) / (2*S)), i.e. i*C/S rounded;
    // stepped incrementally so the loop needs no division.
    const int64_t C = columns - 1;
    const int64_t S = pointsPerScreen - 1;
    // Starting acc at S instead of 0 turns the floor into rounding. With 5 points and 3 columns (C
    // = 2, S = 4), points 0 to 4 land in columns 0, 1, 1, 2, 2, as i × 2 / 4 rounded gives.
    int64_t acc = S;
    int64_t edge = 2 * S;
    int column = 0;
    // One counter spans both runs, so together they give at most pointsPerScreen values.
    int remaining = pointsPerScreen;
    ColumnSpan cur{};
    bool open = false;

    auto feed = [&](std::span<const double> run) {
        for (const double v : run) {
            if (remaining-- == 0)
                return;
            // A NaN still advances the column but opens no span, so a column of gaps has no entry
            // and the painter leaves it empty.
            if (!std::isnan(v)) {
                if (open && cur.column == column) {
                    if (v < cur.min)
                        cur.min = v;
                    if (v > cur.max)
                        cur.max = v;
                    cur.last = v;
                } else {
                    // A value in a new column closes the open span, so spans come out in column
                    // order with at most one per column.
                    if (open)
                        out.push_back(cur);
                    cur = {column, v, v, v, v};
                    open = true;
                }
            }
            acc += 2 * C;
            // A loop rather than one step, so that with more columns than points a single point
            // can advance past several columns.
            while (acc >= edge) {
                ++column;
                edge += 2 * S;
            }
        }
    };
    feed(older);
    feed(newer);
    if (open)
        out.push_back(cur);
    return int(out.size());
}

int xAtDivision(int plotLeft, int plotWidth, int k, int divisions)
{
    // Division 0 falls on the plot's first column and division `divisions` on its last. For
    // example, a 641-column plot with 10 divisions puts division 3 at left + 192.
    return plotLeft + qRound(double(k) * (plotWidth - 1) / divisions);
}

int xLabelStep(int divisions, int plotWidth, double labelWidth, double minGap)
{
    // Grid lines are rounded to whole columns, so two lines `step` divisions
    // apart can be a column closer than their exact spacing: measure the
    // closest such pair.
    for (int step = 1; step <= divisions; ++step) {
        // Only divisors are tried, so the labelled lines stay evenly spread and the last division
        // is always among them.
        if (divisions % step != 0)
            continue;
        int closest = std::numeric_limits<int>::max();
        for (int k = 0; k + step <= divisions; k += step)
            closest = std::min(closest, xAtDivision(0, plotWidth, k + step, divisions)
                                            - xAtDivision(0, plotWidth, k, divisions));
        if (closest >= labelWidth + minGap)
            return step;
    }
    // When no step fits, divisions + 1 makes k % step zero only for k = 0 in paintFrame, so only
    // the first label is drawn.
    return divisions + 1;
}

StripChart::StripChart(QWidget *parent)
    : QWidget(parent),
      m_frameColor(0x1B, 0x1F, 0x24),
      m_plotColor(0x0D, 0x11, 0x17),
      m_gridColor(0x26, 0x2E, 0x38),
      m_textColor(0xB4, 0xBE, 0xC9)
{
    std::copy(std::begin(DefaultTraceColors), std::end(DefaultTraceColors), m_traceColors);
    std::fill(std::begin(m_sideValues), std::end(m_sideValues), NaN);
    // Every pixel is painted by paintEvent, either by the frame fill or by the plot fill, so Qt
    // need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking lets the hover readout follow the mouse without a button held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // A single-shot timer coalesces the repaints of many appends into one at most every
    // RepaintIntervalMs.
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(RepaintIntervalMs);
    connect(&m_repaintTimer, &QTimer::timeout, this, &StripChart::flushRepaint);

    // Small buttons of the chart's own, so that every panel with a chart
    // has them. No mnemonics: the panel's Alt letters stay its own, and the
    // keys are Space and End while the chart has the focus.
    auto makeButton = [this](const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::ArrowCursor);
        return b;
    };
    m_pauseButton = makeButton(tr("Pause"), tr("Freeze the view; the run goes on recording (Space)"));
    m_pauseButton->setCheckable(true);
    m_liveButton = makeButton(tr("Live"), tr("Back to the newest points (End)"));
    // The checkable Pause button both pauses and, when unchecked, returns to the live view.
    connect(m_pauseButton, &QToolButton::clicked, this, [this](bool on) { on ? pause() : goLive(); });
    connect(m_liveButton, &QToolButton::clicked, this, &StripChart::goLive);
    // The buttons must exist before resetHistory, whose viewChanged sets their checked and enabled
    // states.
    resetData();
    resetHistory();
}

StripChart::~StripChart() = default;

void StripChart::setTraceCount(int n)
{
    // A changed count discards both the screen ring and the history, because the layout of a point
    // in each depends on it.
    n = std::clamp(n, 1, MaxTraces);
    if (n == m_traceCount)
        return;
    m_traceCount = n;
    resetData();
    resetHistory();
    invalidateLayout();
}

void StripChart::setTraceColor(int trace, QColor c)
{
    // Traces are numbered from 1 here, unlike ChartHistory's 0-based traces.
    if (trace < 1 || trace > MaxTraces || !c.isValid())
        return;
    m_traceColors[trace - 1] = c;
    update();
}

QColor StripChart::traceColor(int trace) const
{
    if (trace < 1 || trace > MaxTraces)
        return {};
    return m_traceColors[trace - 1];
}

void StripChart::setTraceName(int trace, QString name)
{
    if (trace < 1 || trace > MaxTraces)
        return;
    m_traceNames[trace - 1] = std::move(name);
    invalidateLayout();
}

void StripChart::setSideValueName(int k, QString name)
{
    if (k < 1 || k > MaxSideValues)
        return;
    m_sideNames[k - 1] = std::move(name);
    // The side count only grows, up to the highest k named. Growing it changes the history's point
    // width, so the history restarts.
    if (k > m_sideCount) {
        m_sideCount = k;
        resetHistory();
    }
}

void StripChart::setSideValue(int k, double value)
{
    // The value is only held here. appendPoints copies the current values into every point it
    // records until the next call changes them.
    if (k >= 1 && k <= MaxSideValues)
        m_sideValues[k - 1] = value;
}

void StripChart::setPointsPerScreen(int n)
{
    // Only the screen ring is rebuilt at the new size; the run's history keeps its points.
    m_pointsPerScreen = std::clamp(n, MinPointsPerScreen, MaxPointsPerScreen);
    resetData();
    invalidateLayout();
}

void StripChart::setXGain(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return;
    // The history's full-resolution capacity and level count depend on the interval, so a new
    // interval restarts it. The labels change in every case.
    if (seconds != m_xGain) {
        m_xGain = seconds;
        resetHistory();
    }
    invalidateLayout();
}

void StripChart::setXName(QString name)
{
    m_xName = std::move(name);
    invalidateLayout();
}

void StripChart::setYName(QString name)
{
    m_yName = std::move(name);
    invalidateLayout();
}

bool StripChart::setYRange(double min, double max)
{
    // NaN bounds also fail !(min < max). The false return tells the caller that the old range
    // stays.
    if (!std::isfinite(min) || !std::isfinite(max) || !(min < max))
        return false;
    m_yMin = min;
    m_yMax = max;
    invalidateLayout();
    return true;
}

void StripChart::setTimeFormat(QString fmt)
{
    m_timeFormat = std::move(fmt);
    invalidateLayout();
}

void StripChart::setXDivisions(int n)
{
    m_xDivisions = std::clamp(n, 1, MaxDivisions);
    invalidateLayout();
}

void StripChart::setYDivisions(int n)
{
    m_yDivisions = std::clamp(n, 1, MaxDivisions);
    invalidateLayout();
}

void StripChart::setGridColor(QColor c)
{
    if (!c.isValid())
        return;
    m_gridColor = c;
    update();
}

void StripChart::setPlotBackground(QColor c)
{
    if (!c.isValid())
        return;
    m_plotColor = c;
    update();
}

void StripChart::appendPoints(const double *values, int count)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!values || count <= 0)
        return;
    const int n = m_traceCount;
    const int pps = m_pointsPerScreen;
    // Values arrive point by point, with trace t of point q at values[q × n + t]. A trailing
    // partial point is dropped: 7 values with 3 traces give 2 points.
    const int points = count / n;
    if (points == 0)
        return;
    // The clock starts at the first point unless startRun or adoptHistory already gave one.
    if (m_runStartMsecs < 0)
        m_runStartMsecs = QDateTime::currentMSecsSinceEpoch();
    // Without side values the caller's points go straight into the history. Otherwise each point
    // is copied into m_historyPoint with the side values after the traces, all points of a batch
    // sharing the same side values.
    if (m_sideCount == 0) {
        for (int q = 0; q < points; ++q)
            m_history.append(values + std::size_t(q) * n);
    } else {
        m_historyPoint.resize(std::size_t(n + m_sideCount));
        std::copy_n(m_sideValues, m_sideCount, m_historyPoint.begin() + n);
        for (int q = 0; q < points; ++q) {
            std::copy_n(values + std::size_t(q) * n, n, m_historyPoint.begin());
            m_history.append(m_historyPoint.data());
        }
    }
    int p = 0;
    if (points > pps) {
        // Only the last screenful of this batch can stay; writing a whole
        // screen pushes out everything held before it.
        p = points - pps;
        m_total += p;
    }
    double *data = m_data.data();
    for (; p < points; ++p) {
        int slot;
        // While the ring fills, slots run from m_head onward. Once it is full, the oldest slot at
        // m_head is overwritten and m_head moves on: with 4 slots full and m_head 0, the new point
        // takes slot 0 and the oldest is then slot 1.
        if (m_count < pps) {
            slot = m_head + m_count;
            if (slot >= pps)
                slot -= pps;
            ++m_count;
        } else {
            slot = m_head;
            if (++m_head == pps)
                m_head = 0;
        }
        const double *v = values + std::size_t(p) * n;
        // The ring is trace-major: trace t's pointsPerScreen slots start at t × pps.
        for (int t = 0; t < n; ++t)
            data[std::size_t(t) * pps + slot] = v[t];
        ++m_total;
    }
    // A frozen view stays as it is: nothing to repaint.
    if (m_live)
        scheduleRepaint();
}

void StripChart::clear()
{
    // Only the screen ring is emptied; the history keeps the run. A paused view paints from the
    // history, so it is left untouched.
    m_head = 0;
    m_count = 0;
    m_total = 0;
    if (m_live) {
        // A pending timed repaint is dropped in favour of a full update.
        m_plotDirty = false;
        update();
    }
}

double StripChart::value(int trace, int i) const
{
    if (trace < 1 || trace > m_traceCount || i < 0 || i >= m_count)
        return NaN;
    // Index 0 is the oldest point on screen, found at m_head; 1-based traces, and NaN outside the
    // held points.
    int slot = m_head + i;
    if (slot >= m_pointsPerScreen)
        slot -= m_pointsPerScreen;
    return m_data[std::size_t(trace - 1) * m_pointsPerScreen + slot];
}

double StripChart::lastValue(int trace) const
{
    // On an empty ring this asks for index -1 and so gives NaN.
    return value(trace, m_count - 1);
}

QString StripChart::formatElapsed(double seconds, const QString &fmt)
{
    // Negative and NaN durations show as zero.
    if (!(seconds > 0))
        seconds = 0;
    // Capped so that the millisecond product stays within llround's range. The value is rounded to
    // milliseconds and then truncated to seconds, so 59.9996 s gives 60.
    const int64_t total = std::llround(std::min(seconds, 1e15) * 1000.0) / 1000;
    const bool hasH = fmt.contains(QLatin1String("%H"));
    const bool hasM = fmt.contains(QLatin1String("%M"));
    const int64_t hours = total / 3600;
    // The largest unit in the format absorbs what the missing ones would hold. With "%M:%S", 3725
    // s gives minutes 62 and seconds 5, so "62:05".
    const int64_t minutes = hasH ? (total / 60) % 60 : total / 60;
    const int64_t secs = (hasH || hasM) ? total % 60 : total;

    auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString out;
    out.reserve(fmt.size() + 8);
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt.at(i);
        // A lone % at the end is copied as is, and an unknown %x is copied as both characters.
        // Hours are padded to two digits but may run longer.
        if (c != QLatin1Char('%') || i + 1 == fmt.size()) {
            out += c;
            continue;
        }
        switch (fmt.at(i + 1).unicode()) {
        case 'H': out += two(hours); break;
        case 'M': out += two(minutes); break;
        case 'S': out += two(secs); break;
        case '%': out += QLatin1Char('%'); break;
        default:
            out += c;
            out += fmt.at(i + 1);
            break;
        }
        ++i;
    }
    return out;
}

QString StripChart::xLabelAt(int division) const
{
    if (!m_live) {
        // A frozen view is labelled with the time since the run began, with
        // seconds once a division is shorter than the format's finest unit.
        const double seconds = (m_viewFirst + division * m_viewSpan / m_xDivisions) * m_xGain;
        const double perDivision = m_viewSpan * m_xGain / m_xDivisions;
        // A view ending past an hour with 300 s divisions is labelled "%H:%M"; below an hour the
        // format is "%M:%S" whatever the division.
        const bool underAnHour = (m_viewFirst + m_viewSpan) * m_xGain < 3600;
        const QString fmt = underAnHour ? QStringLiteral("%M:%S")
                            : perDivision < 60 ? QStringLiteral("%H:%M:%S")
                                               : QStringLiteral("%H:%M");
        return formatElapsed(seconds, fmt);
    }
    // Live labels start at the point index of the screen's oldest point and add the division's
    // share of pointsPerScreen − 1 points.
    const double index =
        double(firstPointIndex()) + double(division) * (m_pointsPerScreen - 1) / m_xDivisions;
    const double seconds = index * m_xGain;
    if (m_timeFormat.isEmpty())
        return QString::number(seconds, 'g', 6);
    return formatElapsed(seconds, m_timeFormat);
}

QStringList StripChart::xLabels() const
{
    QStringList labels;
    labels.reserve(m_xDivisions + 1);
    for (int k = 0; k <= m_xDivisions; ++k)
        labels << xLabelAt(k);
    return labels;
}

QStringList yAxisLabels(double min, double max, int divisions)
{
    const double step = (max - min) / divisions;
    auto labelsWith = [&](int decimals) {
        QStringList labels;
        labels.reserve(divisions + 1);
        for (int k = 0; k <= divisions; ++k) {
            double v = min + k * step;
            // Accumulated error near zero is snapped to an exact zero, so a step of 0.1 from −1
            // shows "0.0" at k = 10 rather than a tiny number.
            if (std::abs(v) < std::abs(step) * 1e-9)
                v = 0;
            QString text = QString::number(v, 'f', decimals);
            // Any label made only of a sign, zeros and a point loses the sign.
            if (text.startsWith(QLatin1Char('-')) && QString(text).remove(QLatin1Char('-'))
                                                          .remove(QLatin1Char('0'))
                                                          .remove(QLatin1Char('.'))
                                                          .isEmpty())
                text.remove(0, 1);   // no "-0" from rounding either
            labels << text;
        }
        return labels;
    };
    auto distinct = [](const QStringList &labels) {
        for (int k = 1; k < labels.size(); ++k)
            if (labels[k] == labels[k - 1])
                return false;
        return true;
    };
    // A grid of odd steps (auto-scaled limits split in eight) is labelled in
    // round figures, as a reader reads an axis: "106", not "106.25".
    const int exact = decimalsFor(min, step, divisions);
    // The labels start at the exact decimals when those are at most 1; otherwise they start at 0
    // decimals for steps of 10 or more and at 1 below that. Decimals are then added, never past
    // the exact count, until no two neighbouring labels are equal.
    int decimals = exact <= 1 ? exact : (std::abs(step) >= 10 ? 0 : 1);
    QStringList labels = labelsWith(decimals);
    while (!distinct(labels) && decimals < exact)
        labels = labelsWith(++decimals);
    return labels;
}

QStringList StripChart::yLabels() const
{
    return yAxisLabels(m_yMin, m_yMax, m_yDivisions);
}

QRect StripChart::plotRect() const
{
    return widgetLayout().plot;
}

QRect StripChart::plotRectIn(const QRect &target, const QPaintDevice *device) const
{
    return computeLayout(target, device).plot;
}

StripChart::Layout StripChart::computeLayout(const QRect &target, const QPaintDevice *device) const
{
    Layout l;
    l.target = target;
    // The scale is the logical dpi relative to 96 and never below 1; a 600-dpi printer gives 6.25.
    l.scale = device ? std::max(1.0, device->logicalDpiX() / 96.0) : 1.0;
    l.font = fontOn(device);
    const QFontMetricsF fm(l.font, device);
    const qreal s = l.scale;
    const int pad = qRound(6 * s);
    const int lineH = qCeil(fm.height());

    bool anyName = false;
    // The legend row above the plot is reserved only when some trace has a name.
    for (int t = 0; t < m_traceCount; ++t)
        anyName = anyName || !m_traceNames[t].isEmpty();

    qreal yLabelW = 0;
    for (const QString &label : yLabels())
        yLabelW = std::max(yLabelW, fm.horizontalAdvance(label));
    // Labels are measured with every digit a zero, so that the labels' width,
    // and with it the choice of labelled lines, stays put as the axis scrolls.
    qreal xLabelW = 0;
    for (const QString &label : xLabels())
        xLabelW = std::max(xLabelW, fm.horizontalAdvance(digitsAsZeros(label)));
    const qreal xLabelHalf = xLabelW / 2;

    const int tick = qRound(4 * s);
    // The plot's edges are found by subtracting margins: above it the legend row or a pad; left of
    // it the rotated y name, the widest y label and the tick; right of it half the widest x label,
    // since the last label is centred on the right edge; below it the x name, a label line and the
    // tick.
    const int top = target.top() + (anyName ? lineH + pad : pad);
    const int left = target.left() + pad + (m_yName.isEmpty() ? 0 : lineH + pad)
                     + qCeil(yLabelW) + pad / 2 + tick;
    const int right = target.right() - std::max(2 * pad, qCeil(xLabelHalf) + pad);
    const int bottom = target.bottom() - pad - (m_xName.isEmpty() ? 0 : lineH + pad / 2)
                       - lineH - tick;

    // Even in a tiny target the plot keeps at least one pixel each way, so the divisions by its
    // size elsewhere stay safe.
    l.plot = QRect(QPoint(left, top), QPoint(std::max(left + 1, right), std::max(top + 1, bottom)));
    // This strip is what flushRepaint adds to its repaint when the labels have moved.
    l.xLabels = QRect(target.left(), l.plot.bottom() + 1, target.width(), tick + lineH + 1);
    l.legend = QRect(l.plot.left(), target.top(), l.plot.width(), top - target.top());
    // Half a digit's room at least between two labels, so that they read
    // as two.
    const qreal gap = std::max<qreal>(pad, fm.horizontalAdvance(QLatin1Char('0')) / 2);
    l.xLabelStep = xLabelStep(m_xDivisions, l.plot.width(), xLabelW, gap);
    return l;
}

QFont StripChart::fontOn(const QPaintDevice *device) const
{
    QFont f = font();
    // On the widget itself the font is used unchanged.
    if (device == this)
        return f;
    // A size in pixels means screen pixels: on a 1200-dpi printer it would be
    // a hundredth of an inch.
    if (f.pixelSize() > 0)
        f.setPointSizeF(f.pixelSize() * 72.0 / 96.0);
    // m_minPointSize is nonzero only during renderOnPaper.
    if (f.pointSizeF() < m_minPointSize)
        f.setPointSizeF(m_minPointSize);
    return f;
}

int StripChart::shownXLabelStep() const
{
    return widgetLayout().xLabelStep;
}


namespace {

int xAtDivision(const QRect &plot, int k, int divisions)
{
    return ::xAtDivision(plot.left(), plot.width(), k, divisions);
}

int yAtDivision(const QRect &plot, int k, int divisions)
{
    // Division 0 is the plot's bottom row and division `divisions` its top row.
    return plot.bottom() - qRound(double(k) * (plot.height() - 1) / divisions);
}

} // namespace

const StripChart::Layout &StripChart::widgetLayout() const
{
    // The cache is cleared by resizeEvent and invalidateLayout. The method is const but fills the
    // cached layout on demand.
    if (!m_layoutValid) {
        m_layout = computeLayout(rect(), this);
        m_layoutValid = true;
    }
    return m_layout;
}

void StripChart::paintFrame(QPainter &p, const Layout &l, const QStringList &xLabels)
{
    const qreal s = l.scale;
    const QRect &plot = l.plot;
    const int pad = qRound(6 * s);
    const int tick = qRound(4 * s);
    // At least one device pixel, and thicker on finer devices.
    const int border = std::max(1, qRound(s));

    p.fillRect(l.target, m_frameColor);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(l.font);
    const QFontMetricsF fm(l.font, p.device());
    const qreal lineH = fm.height();

    // The plot's border stands out from the grid: lighter on a dark ground,
    // darker on a light one.
    const QColor edge = m_plotColor.lightness() > 127 ? m_gridColor.darker(170)
                                                      : m_gridColor.lighter(170);
    // The four strips lie just outside the plot rectangle, so the grid and traces inside keep
    // every pixel.
    p.fillRect(QRect(plot.left() - border, plot.top() - border, plot.width() + 2 * border, border), edge);
    p.fillRect(QRect(plot.left() - border, plot.bottom() + 1, plot.width() + 2 * border, border), edge);
    p.fillRect(QRect(plot.left() - border, plot.top(), border, plot.height()), edge);
    p.fillRect(QRect(plot.right() + 1, plot.top(), border, plot.height()), edge);

    QPen tickPen(edge);
    tickPen.setWidthF(border);
    QPen textPen(m_textColor);

    for (int k = 0; k < xLabels.size(); ++k) {
        const int x = xAtDivision(plot, k, m_xDivisions);
        p.setPen(tickPen);
        p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + tick);
        // Every division gets a tick, but only every xLabelStep-th one gets a label, starting at
        // division 0.
        if (k % l.xLabelStep != 0)
            continue;
        // The text box is a little wider than the text so that centring does not clip its edges.
        const qreal w = fm.horizontalAdvance(xLabels[k]) + 2 * s;
        p.setPen(textPen);
        p.drawText(QRectF(x - w / 2, plot.bottom() + tick + 1, w, lineH),
                   Qt::AlignHCenter | Qt::AlignTop, xLabels[k]);
    }

    const QStringList ys = yLabels();
    for (int k = 0; k < ys.size(); ++k) {
        const int y = yAtDivision(plot, k, m_yDivisions);
        p.setPen(tickPen);
        p.drawLine(plot.left() - tick, y, plot.left() - 1, y);
        const qreal right = plot.left() - tick - pad / 2.0;
        p.setPen(textPen);
        p.drawText(QRectF(l.target.left(), y - lineH / 2, right - l.target.left(), lineH),
                   Qt::AlignRight | Qt::AlignVCenter, ys[k]);
    }

    QFont nameFont = l.font;
    nameFont.setWeight(QFont::DemiBold);
    p.setFont(nameFont);
    p.setPen(m_textColor.lighter(125));
    if (!m_xName.isEmpty()) {
        p.drawText(QRectF(plot.left(), plot.bottom() + tick + 1 + lineH + pad / 2.0, plot.width(), lineH),
                   Qt::AlignHCenter | Qt::AlignTop, m_xName);
    }
    if (!m_yName.isEmpty()) {
        // The rotated name's box is at least as long as the plot is high.
        const qreal w = std::max<qreal>(plot.height(), fm.horizontalAdvance(m_yName) * 1.2);
        p.save();
        // The origin moves to the middle of the y-name column and turns a quarter, so the name
        // reads from bottom to top.
        p.translate(l.target.left() + pad + lineH / 2, plot.top() + plot.height() / 2.0);
        p.rotate(-90);
        p.drawText(QRectF(-w / 2, -lineH / 2, w, lineH), Qt::AlignCenter, m_yName);
        p.restore();
    }

    // The legend sits right-aligned above the plot, one colour swatch and
    // name per named trace.
    p.setFont(l.font);
    const qreal swatch = 16 * s;
    const qreal gap = 5 * s;
    const qreal spacing = 14 * s;
    qreal total = 0;
    for (int t = 0; t < m_traceCount; ++t)
        if (!m_traceNames[t].isEmpty())
            total += swatch + gap + fm.horizontalAdvance(m_traceNames[t]) + spacing;
    if (total > 0) {
        // The legend is right-aligned; total includes one spacing too many after the last name,
        // which is taken off here. The Pause and Live buttons sit at the left of the same row.
        qreal x = plot.right() + 1 - (total - spacing);
        const qreal cy = l.legend.top() + (l.legend.height() - border) / 2.0;
        for (int t = 0; t < m_traceCount; ++t) {
            if (m_traceNames[t].isEmpty())
                continue;
            p.fillRect(QRectF(x, cy - 1.5 * s, swatch, 3 * s), m_traceColors[t]);
            x += swatch + gap;
            const qreal w = fm.horizontalAdvance(m_traceNames[t]);
            p.setPen(textPen);
            p.drawText(QRectF(x, cy - lineH / 2, w + 2 * s, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                       m_traceNames[t]);
            x += w + spacing;
        }
    }
}

void StripChart::paintPlot(QPainter &p, const Layout &l)
{
    const QRect &plot = l.plot;
    p.save();
    p.setClipRect(plot, Qt::IntersectClip);
    p.fillRect(plot, m_plotColor);

    // Only inner lines are collected, at most MaxDivisions − 1 per axis; the plot's edges are the
    // border paintFrame draws.
    QLine grid[2 * MaxDivisions];
    int lines = 0;
    for (int k = 1; k < m_xDivisions; ++k) {
        const int x = xAtDivision(plot, k, m_xDivisions);
        grid[lines++] = QLine(x, plot.top(), x, plot.bottom());
    }
    for (int k = 1; k < m_yDivisions; ++k) {
        const int y = yAtDivision(plot, k, m_yDivisions);
        grid[lines++] = QLine(plot.left(), y, plot.right(), y);
    }
    // Grid lines are drawn without antialiasing so that each lies on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen gridPen(m_gridColor);
    gridPen.setWidthF(std::max(1, qRound(l.scale)));
    p.setPen(gridPen);
    p.drawLines(grid, lines);

    // Trace 1 last, so that the first trace stays on top of the others.
    for (int t = m_traceCount; t >= 1; --t)
        m_live ? paintTrace(p, l, t) : paintHistoryTrace(p, l, t);
    if (!m_live && m_selA >= 0 && m_selB >= 0) {
        // Selection ends are point indexes, mapped to x at the same scale paintHistoryTrace uses
        // for the view.
        const double perPoint = (plot.width() - 1) / viewSpan();
        const double a = plot.left() + (std::min(m_selA, m_selB) - viewFirst()) * perPoint;
        const double b = plot.left() + (std::max(m_selA, m_selB) - viewFirst()) * perPoint;
        QColor shade = m_textColor;
        shade.setAlpha(50);
        p.fillRect(QRectF(a, plot.top(), std::max(1.0, b - a), plot.height()), shade);
    }
    p.restore();
}

void StripChart::paintTrace(QPainter &p, const Layout &l, int trace)
{
    if (m_count == 0)
        return;
    const QRect &plot = l.plot;
    const int pps = m_pointsPerScreen;
    const double *base = m_data.data() + std::size_t(trace - 1) * pps;
    // The ring is read oldest first as two spans without copying. With 5 slots full and m_head 2,
    // the older span is slots 2 to 4 and the newer is slots 0 and 1. While filling, m_head stays
    // 0, so the older span holds everything and the newer one is empty.
    const int olderLen = std::min(m_count, pps - m_head);
    const std::span<const double> older(base + m_head, olderLen);
    const std::span<const double> newer(base, m_count - olderLen);

    const double top = plot.top();
    const double bottom = plot.bottom();
    // Pixels per unit of value, mapping m_yMax to the top row and m_yMin to the bottom row.
    const double ky = (plot.height() - 1) / (m_yMax - m_yMin);
    const double yMax = m_yMax;
    // Values off the scale (infinities included) are pinned to the edge.
    auto mapY = [=](double v) { return std::clamp(top + (yMax - v) * ky, top, bottom); };
    const QColor color = m_traceColors[trace - 1];
    const int columns = plot.width();

    // When there are more points than columns, each column becomes one vertical bar from its
    // lowest to its highest value. Otherwise the points are drawn as a line.
    if (pps > columns) {
        // On a fine device (a printer) a flat run still needs a visible stroke.
        const int thick = std::max(1, qRound(l.scale));
        reduceToColumns(older, newer, pps, columns, m_spans);
        m_bars.clear();
        const ColumnSpan *prev = nullptr;
        for (const ColumnSpan &sp : m_spans) {
            double lo = sp.min;
            double hi = sp.max;
            // Reach back to where the previous column ended, so a steep
            // change stays one connected stroke.
            if (prev && prev->column == sp.column - 1) {
                lo = std::min(lo, prev->last);
                hi = std::max(hi, prev->last);
            }
            // A thicker stroke widens the bar about its ends: with thick 3 it reaches one row
            // above the top value and one row below the bottom value.
            const int y1 = int(mapY(hi) + 0.5) - (thick - 1) / 2;
            const int y2 = int(mapY(lo) + 0.5) + thick / 2;
            m_bars.emplace_back(plot.left() + sp.column, y1, 1, y2 - y1 + 1);
            prev = &sp;
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRects(m_bars.data(), int(m_bars.size()));
        return;
    }

    QPen pen(color);
    // A width of 0 is Qt's cosmetic one-pixel pen on screen; on finer devices the width scales.
    pen.setWidthF(l.scale > 1 ? l.scale : 0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Point i sits at i × (columns − 1) / (pps − 1) from the left, so a full screen runs from the
    // first column to the last, and a filling screen starts at the left.
    const double kx = double(columns - 1) / (pps - 1);
    const double left = plot.left() + 0.5;
    m_polyline.clear();
    auto flush = [&] {
        if (m_polyline.size() == 1)
            p.drawPoint(m_polyline.first());
        else if (m_polyline.size() > 1)
            p.drawPolyline(m_polyline);
        m_polyline.clear();
    };
    int i = 0;
    for (const std::span<const double> run : {older, newer}) {
        for (const double v : run) {
            if (std::isnan(v)) {
                flush();
            } else {
                // Rows snapped to pixel centres, and a flat run merged into one
                // segment, keep flat lines crisp (every vertex of an
                // antialiased polyline leaves a partly covered pixel).
                const QPointF pt(left + i * kx, std::floor(mapY(v) + 0.5) + 0.5);
                const qsizetype n = m_polyline.size();
                // When the last two vertices and the new point share a row, the last vertex is
                // moved instead of a new one being added. Three points on one row thus stay two
                // vertices.
                if (n >= 2 && m_polyline[n - 1].y() == pt.y() && m_polyline[n - 2].y() == pt.y())
                    m_polyline[n - 1].setX(pt.x());
                else
                    m_polyline.append(pt);
            }
            ++i;
        }
    }
    flush();
}

void StripChart::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const Layout &l = widgetLayout();
    // A repaint confined to the plot, which is what flushRepaint and the cursor updates ask for,
    // skips the frame. Otherwise the frame is drawn and the labels it showed are kept for
    // flushRepaint's comparison.
    if (!l.plot.contains(event->rect())) {
        QStringList labels = xLabels();
        paintFrame(p, l, labels);
        m_shownXLabels = std::move(labels);
        paintViewNote(p, l);
        if (hasFocus())
            engine::detail::drawFocusRing(&p, rect());
    }
    paintPlot(p, l);
    // The cursor and its readout are painted last, over the traces.
    paintCursor(p, l);
}

void StripChart::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The focus ring is drawn with the frame, so the whole widget is repainted.
    update();
}

void StripChart::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void StripChart::render(QPainter *p, const QRect &target)
{
    if (!p || !p->isActive() || target.isEmpty())
        return;
    // The layout is computed for the painter's device rather than taken from the widget cache. The
    // cursor and the paused-view note are left out.
    const Layout l = computeLayout(target, p->device());
    p->save();
    p->setClipRect(target, Qt::IntersectClip);
    paintFrame(*p, l, xLabels());
    paintPlot(*p, l);
    p->restore();
}

void StripChart::renderOnPaper(QPainter *p, const QRect &target)
{
    const QColor frame = m_frameColor, plot = m_plotColor, grid = m_gridColor, text = m_textColor;
    QColor traces[MaxTraces];
    std::copy(std::begin(m_traceColors), std::end(m_traceColors), traces);
    m_frameColor = Qt::white;
    m_plotColor = Qt::white;
    m_gridColor = QColor(0xC8, 0xC8, 0xC8);
    m_textColor = Qt::black;
    m_minPointSize = PaperMinPointSize;
    // Screen colours are bright for a dark ground; on paper the same hues
    // must be dark and saturated to read.
    for (QColor &c : m_traceColors) {
        const QColor hsv = c.toHsv();
        // Saturation is raised to at least 200 and brightness lowered to at most 150. Every colour
        // and the minimum size are restored below, so the screen is unaffected.
        c = QColor::fromHsv(hsv.hue(), std::max(hsv.saturation(), 200), std::min(hsv.value(), 150));
    }
    render(p, target);
    m_frameColor = frame;
    m_plotColor = plot;
    m_gridColor = grid;
    m_textColor = text;
    m_minPointSize = 0;
    std::copy(std::begin(traces), std::end(traces), m_traceColors);
}

void StripChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the cached layout goes stale here; placeButtons then recomputes it.
    m_layoutValid = false;
    placeButtons();
}

void StripChart::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        invalidateLayout();
}

QSize StripChart::sizeHint() const
{
    return {640, 260};
}

QSize StripChart::minimumSizeHint() const
{
    return {240, 120};
}

void StripChart::resetData()
{
    // Every slot starts as NaN, so unwritten slots draw nothing.
    m_data.assign(std::size_t(m_traceCount) * m_pointsPerScreen, NaN);
    m_head = 0;
    m_count = 0;
    m_total = 0;
    // A pending timer finds nothing to flush.
    m_plotDirty = false;
}

void StripChart::invalidateLayout()
{
    m_layoutValid = false;
    placeButtons();
    update();
}

void StripChart::scheduleRepaint()
{
    // Already dirty means the timer is running: skip asking it, per point.
    if (m_plotDirty)
        return;
    m_plotDirty = true;
    // Restarting an active single-shot timer would push its deadline back, so a steady stream of
    // points could delay the repaint indefinitely.
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start();
}

void StripChart::flushRepaint()
{
    if (!m_plotDirty)
        return;
    m_plotDirty = false;
    const Layout &l = widgetLayout();
    // Normally only the plot is repainted, plus the label strip when the labels no longer match
    // what was last painted.
    QRect r = l.plot;
    // Once the chart scrolls, the x labels move on too.
    if (xLabels() != m_shownXLabels)
        r = r.united(l.xLabels);
    update(r);
}

// ---- the run's history and the view on it -------------------------------------

void StripChart::resetHistory()
{
    // Each history point holds the traces and then the side values. The history is reshaped for
    // the current interval, and the view returns to live with no cursor, selection or drag.
    m_history.configure(m_traceCount + m_sideCount, m_xGain);
    m_runStartMsecs = -1;
    m_live = true;
    m_review = false;
    m_cursorIndex = -1;
    m_selA = m_selB = -1;
    m_hoverX = -1;
    m_dragging = false;
    viewChanged();
}

void StripChart::adoptHistory(ChartHistory &&history, qint64 startMsecs)
{
    // The readout and the painting index the history by the chart's traces.
    if (history.traceCount() != m_traceCount + m_sideCount)
        return;
    resetData();
    m_history = std::move(history);
    m_xGain = m_history.interval();
    m_runStartMsecs = startMsecs;
    // Review mode shows a finished run: the screen ring is emptied, the interval comes from the
    // history, the live controls are hidden, and the view starts as the whole run.
    m_review = true;
    m_cursorIndex = -1;
    m_selA = m_selB = -1;
    m_hoverX = -1;
    m_dragging = false;
    m_pauseButton->hide();
    m_liveButton->hide();
    setViewRange(0, double(std::max<int64_t>(1, m_history.count() - 1)));
    update();
}

double StripChart::pointAt(double x) const
{
    const QRect plot = plotRect();
    // Maps x to a fractional point index and clamps it to the run. With the plot's left at 50, a
    // width of 501, and a view from point 1000 spanning 500, x = 300 gives 1250.
    const double at = viewFirst() + (x - plot.left()) * viewSpan() / std::max(1, plot.width() - 1);
    return std::clamp(at, 0.0, std::max(0.0, double(m_history.count() - 1)));
}

bool StripChart::selection(double *first, double *last) const
{
    if (m_selA < 0 || m_selB < 0)
        return false;
    if (first)
        *first = std::min(m_selA, m_selB);
    if (last)
        *last = std::max(m_selA, m_selB);
    return true;
}

void StripChart::setSelection(double first, double last)
{
    if (!std::isfinite(first) || !std::isfinite(last))
        return;
    const double end = std::max(0.0, double(m_history.count() - 1));
    m_selA = std::clamp(first, 0.0, end);
    m_selB = std::clamp(last, 0.0, end);
    // Both ends are clamped to the run's points; they need not be in order, since selection()
    // sorts them.
    update(plotRect());
}

void StripChart::clearSelection()
{
    m_selA = m_selB = -1;
    update(plotRect());
}

void StripChart::setCursorIndex(int64_t index)
{
    if (m_history.count() == 0)
        return;
    // A value of −1 clears the cursor. A cursor outside the view re-centres the view at the same
    // span: cursor 5000 with a view of 0 to 1000 asks for the view from 4500.
    m_cursorIndex = std::clamp<int64_t>(index, -1, m_history.count() - 1);
    if (m_cursorIndex >= 0) {
        const double first = viewFirst(), span = viewSpan();
        if (double(m_cursorIndex) < first || double(m_cursorIndex) > first + span)
            setViewRange(double(m_cursorIndex) - span / 2, span);
    }
    update(plotRect());
}

void StripChart::startRun(qint64 startMsecs)
{
    m_head = 0;
    m_count = 0;
    m_total = 0;
    // The history keeps its shape and is only emptied.
    m_history.clear();
    m_runStartMsecs = startMsecs;
    m_live = true;
    m_plotDirty = false;
    viewChanged();
}

double StripChart::viewFirst() const
{
    // Live, the view's first point is the oldest one on screen: after 10000 points with 600 on
    // screen, point 9400.
    return m_live ? double(m_history.count() - m_count) : m_viewFirst;
}

double StripChart::viewSpan() const
{
    // Live, the plot spans pointsPerScreen − 1 points even before the screen fills.
    return m_live ? double(m_pointsPerScreen - 1) : m_viewSpan;
}

void StripChart::pause()
{
    // A reviewed run has no live state to leave.
    if (!m_live || m_review)
        return;
    m_viewFirst = viewFirst();
    m_viewSpan = viewSpan();
    // m_viewEnd holds the count at the moment of freezing, so points recorded afterwards are not
    // drawn in the frozen view.
    m_viewEnd = m_history.count();
    m_live = false;
    viewChanged();
}

void StripChart::goLive()
{
    if (m_review) {
        // In review, End moves the view to the run's end at the same span instead of going live.
        setViewRange(double(m_history.count()) - 1 - viewSpan(), viewSpan());
        return;
    }
    if (m_live)
        return;
    m_live = true;
    viewChanged();
}

void StripChart::setViewRange(double first, double span)
{
    if (!std::isfinite(first) || !std::isfinite(span))
        return;
    const double points = double(m_history.count());
    // The span is kept between MinViewSpan and the larger of the run's points and a live screen's
    // span.
    span = std::clamp(span, MinViewSpan, std::max({MinViewSpan, points, double(m_pointsPerScreen - 1)}));
    // Nothing before the run's start, and at least half the plot on its
    // points, so a view cannot be lost after its newest point.
    first = std::clamp(first, 0.0, std::max(0.0, points - 1 - span / 2));
    m_viewFirst = first;
    m_viewSpan = span;
    // Any view change leaves the live view, and the view's end moves up to the points recorded so
    // far.
    m_viewEnd = m_history.count();
    m_live = false;
    viewChanged();
}

void StripChart::zoomAt(double factor, int x)
{
    if (!(factor > 0))
        return;
    const QRect plot = plotRect();
    const double first = viewFirst(), span = viewSpan();
    const double perColumn = span / std::max(1, plot.width() - 1);
    // The point under x stays put while zooming. From first 0 and span 1000, zooming by 0.8 at
    // point 600 gives span 800 and first 600 − 600 × 0.8 = 120, and 120 + 0.6 × 800 is again 600.
    const double at = first + std::clamp(x - plot.left(), 0, plot.width() - 1) * perColumn;
    const double newSpan = std::clamp(span * factor, MinViewSpan,
                                      std::max({MinViewSpan, double(m_history.count()),
                                                double(m_pointsPerScreen - 1)}));
    setViewRange(at - (at - first) * newSpan / span, newSpan);
}

void StripChart::panColumns(double columns)
{
    const double perColumn = viewSpan() / std::max(1, plotRect().width() - 1);
    // Positive columns move the view toward earlier points, so dragging right shows older data.
    setViewRange(viewFirst() - columns * perColumn, viewSpan());
}

void StripChart::viewChanged()
{
    summaryChanged();
    if (m_pauseButton) {
        m_pauseButton->setChecked(!m_live);
        m_liveButton->setEnabled(!m_live);
    }
    // Labels, the note and with them the layout follow the view.
    invalidateLayout();
}

void StripChart::placeButtons()
{
    if (!m_pauseButton)
        return;
    const Layout &l = widgetLayout();
    // Button height is at least 16 px, fits inside the legend row when it can, and is otherwise
    // the font's height plus 6.
    const int h = std::max(16, std::min(l.legend.height() - 2, fontMetrics().height() + 6));
    int x = l.plot.left();
    const int y = l.legend.top() + std::max(0, (l.legend.height() - h) / 2);
    for (QToolButton *b : {m_pauseButton, m_liveButton}) {
        const int w = b->sizeHint().width();
        b->setGeometry(x, y, w, h);
        x += w + 4;
    }
}

void StripChart::paintViewNote(QPainter &p, const Layout &l)
{
    // The note appears only while a running chart is paused.
    if (m_live || m_review || !m_liveButton)
        return;
    const int x = m_liveButton->geometry().right() + 10;
    const QString note = tr("Not live: End returns to the newest points");
    p.setFont(l.font);
    p.setPen(QColor(0xFF, 0xB7, 0x4D));
    p.drawText(QRect(x, l.legend.top(), l.plot.right() - x, l.legend.height()),
               Qt::AlignLeft | Qt::AlignVCenter, note);
}

void StripChart::paintHistoryTrace(QPainter &p, const Layout &l, int trace)
{
    const QRect &plot = l.plot;
    const int columns = plot.width();
    // A frozen view draws no points recorded after it froze, even though the history keeps
    // growing.
    const int64_t end = std::min(m_viewEnd, m_history.count());
    if (end <= 0 || columns < 2)
        return;
    const double v0 = m_viewFirst;
    const double span = m_viewSpan;
    const double kx = double(columns - 1) / span;
    const double perColumn = span / (columns - 1);
    // The index range covering the view, widened outward to whole points and cut to the points
    // held.
    int64_t a = std::max<int64_t>(0, int64_t(std::floor(v0)));
    int64_t b = std::min<int64_t>(end - 1, int64_t(std::ceil(v0 + span)));
    if (a > b)
        return;
    const int t = trace - 1;
    const double top = plot.top();
    const double bottom = plot.bottom();
    const double ky = (plot.height() - 1) / (m_yMax - m_yMin);
    const double yMax = m_yMax;
    auto mapY = [=](double v) { return std::clamp(top + (yMax - v) * ky, top, bottom); };
    const QColor color = m_traceColors[t];

    // A line is used when a column covers at most one point and the view's start is still at full
    // resolution; otherwise the trace is drawn as per-column bars from buckets.
    if (perColumn <= 1 && a >= m_history.firstFull()) {
        // Fewer points than columns: a line through them, as the live view
        // draws it, reaching one point past each edge.
        a = std::max(m_history.firstFull(), a - 1);
        b = std::min(end - 1, b + 1);
        QPen pen(color);
        pen.setWidthF(l.scale > 1 ? l.scale : 0);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, true);
        m_polyline.clear();
        auto flush = [&] {
            if (m_polyline.size() == 1)
                p.drawPoint(m_polyline.first());
            else if (m_polyline.size() > 1)
                p.drawPolyline(m_polyline);
            m_polyline.clear();
        };
        for (int64_t i = a; i <= b; ++i) {
            const double v = m_history.value(t, i);
            if (std::isnan(v))
                flush();
            else
                m_polyline.append(QPointF(plot.left() + 0.5 + (double(i) - v0) * kx,
                                          std::floor(mapY(v) + 0.5) + 0.5));
        }
        flush();
        return;
    }

    // The coarsest level that still gives a column at least one bucket and
    // holds the view's first point (the full resolution is level 0).
    auto holds = [&](int k) {
        return k == 0 ? a >= m_history.firstFull()
                      : m_history.firstBucket(k) * ChartHistory::bucketWidth(k) <= a;
    };
    int level = 0;
    // The walk stops at the first level that holds the view's start and whose next level's buckets
    // would be wider than a column. At 100 points a column it settles on level 1: 16-point
    // buckets, about six to a column.
    while (level < m_history.levelCount()
           && (!holds(level) || double(ChartHistory::bucketWidth(level + 1)) <= perColumn))
        ++level;

    m_colMin.assign(std::size_t(columns), std::numeric_limits<float>::quiet_NaN());
    m_colMax.assign(std::size_t(columns), std::numeric_limits<float>::quiet_NaN());
    auto put = [&](double from, double to, float lo, float hi) {
        if (std::isnan(lo))
            return;
        // A bucket is spread over every column it overlaps, and a point or narrow bucket still
        // marks at least the column it starts in. With 100 points a column, the bucket of points
        // 1600 to 1615 marks column 16 only.
        const int c0 = std::max(0, int(std::lround((from - v0) * kx)));
        const int c1 = std::min(columns - 1, std::max(c0, int(std::lround((to - v0) * kx)) - 1));
        for (int c = c0; c <= c1; ++c) {
            float &mn = m_colMin[std::size_t(c)];
            float &mx = m_colMax[std::size_t(c)];
            if (!(mn <= lo))
                mn = lo;
            if (!(mx >= hi))
                mx = hi;
        }
    };
    if (level == 0) {
        for (int64_t i = a; i <= b; ++i) {
            const float v = float(m_history.value(t, i));
            put(double(i), double(i), v, v);
        }
    } else {
        const int64_t w = ChartHistory::bucketWidth(level);
        for (int64_t k = a / w; k <= b / w; ++k) {
            const MinMax mm = m_history.bucket(level, t, k);
            put(double(k * w), double((k + 1) * w), mm.min, mm.max);
        }
    }

    const int thick = std::max(1, qRound(l.scale));
    m_bars.clear();
    float prevLo = std::numeric_limits<float>::quiet_NaN(), prevHi = prevLo;
    for (int c = 0; c < columns; ++c) {
        double lo = m_colMin[std::size_t(c)];
        double hi = m_colMax[std::size_t(c)];
        // An empty column draws nothing and keeps the next column from joining across the gap.
        if (std::isnan(lo)) {
            prevLo = prevHi = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        const float ownLo = float(lo), ownHi = float(hi);
        // Reach the previous column's range, so a steep change stays one
        // connected stroke.
        if (!std::isnan(prevLo)) {
            lo = std::min<double>(lo, prevHi);
            hi = std::max<double>(hi, prevLo);
        }
        const int y1 = int(mapY(hi) + 0.5) - (thick - 1) / 2;
        const int y2 = int(mapY(lo) + 0.5) + thick / 2;
        m_bars.emplace_back(plot.left() + c, y1, 1, y2 - y1 + 1);
        // The column's own range is carried forward rather than the stretched one, so stretching
        // never accumulates across columns.
        prevLo = ownLo;
        prevHi = ownHi;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRects(m_bars.data(), int(m_bars.size()));
}

int64_t StripChart::sampleAt(int x) const
{
    const QRect plot = plotRect();
    // Returns −1 off the plot and when the view has no points; otherwise the nearest whole point
    // index.
    if (x < plot.left() || x > plot.right() || plot.width() < 2)
        return -1;
    const double at = viewFirst() + (x - plot.left()) * viewSpan() / (plot.width() - 1);
    const int64_t end = viewEnd();
    if (end <= 0)
        return -1;
    // Before the run's first point or past its newest, those are nearest.
    return std::clamp<int64_t>(std::llround(at), 0, end - 1);
}

namespace {

QString valueText(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

QString StripChart::yUnit() const
{
    // The unit from the y axis's name, "Temperature (\u00B0F)".
    const qsizetype open = m_yName.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && m_yName.endsWith(QLatin1Char(')')))
        return QLatin1Char(' ') + m_yName.mid(open + 1, m_yName.size() - open - 2);
    return {};
}

QString StripChart::spokenDuration(double seconds)
{
    if (!(seconds > 0))
        return QStringLiteral("0 s");
    // Short fractional durations keep two significant digits, for example "2.5 s"; longer ones are
    // rounded to whole seconds.
    if (seconds < 10 && std::abs(seconds - std::round(seconds)) > 1e-6)
        return QString::number(seconds, 'g', 2) + QStringLiteral(" s");
    int64_t s = std::llround(seconds);
    QStringList parts;
    // Days are used only for whole hours beyond 48. So 259200 s is "3 days", 90000 s is "25 h",
    // and 3725 s is "1 h 2 min 5 s".
    if (s >= 86400 && s % 3600 == 0 && s / 3600 > 48) {
        parts << QStringLiteral("%1 days").arg(s / 86400);
        s %= 86400;
    }
    if (s >= 3600)
        parts << QStringLiteral("%1 h").arg(s / 3600);
    if (s % 3600 >= 60)
        parts << QStringLiteral("%1 min").arg(s % 3600 / 60);
    if (s % 60)
        parts << QStringLiteral("%1 s").arg(s % 60);
    return parts.join(QLatin1Char(' '));
}

QString StripChart::accessibleSummary() const
{
    QStringList parts;
    parts << tr("%1 across, %2").arg(spokenDuration(viewSpan() * m_xGain),
                                     m_live ? tr("live") : tr("paused"));
    const int64_t count = m_history.count();
    if (count == 0) {
        parts << tr("no readings yet");
        return parts.join(QStringLiteral("; "));
    }
    const QString unit = yUnit();
    const int64_t from = std::clamp<int64_t>(int64_t(std::floor(viewFirst())), 0, count - 1);
    // The range covers the view's points plus one past its end, and holds at least one point.
    const int64_t to = std::clamp<int64_t>(int64_t(std::ceil(viewFirst() + viewSpan())) + 1, from + 1,
                                           viewEnd());
    for (int t = 0; t < m_traceCount; ++t) {
        const QString name = m_traceNames[t].isEmpty() ? tr("Trace %1").arg(t + 1) : m_traceNames[t];
        double latest = m_history.value(t, count - 1);
        // If the history's newest value is a gap, the screen ring's newest value is used.
        if (std::isnan(latest))
            latest = lastValue(t + 1);
        QString text = name + QLatin1Char(' ')
                       + (std::isnan(latest) ? tr("none") : valueText(latest) + unit);
        // A level drawn flat needs no range; a measured trace does.
        const MinMax range = m_history.extent(t, from, std::max(from + 1, to));
        // A trace whose values on screen are all equal gets no range.
        if (!std::isnan(range.min) && range.min != range.max)
            text += tr(", lowest %1, highest %2 on screen")
                        .arg(valueText(range.min) + unit, valueText(range.max) + unit);
        parts << text;
    }
    const int64_t cursor = m_hoverX >= 0 ? sampleAt(m_hoverX) : -1;
    if (cursor >= 0)
        parts << tr("cursor: %1").arg(readoutText(cursor).replace(QLatin1Char('\n'), QStringLiteral(", ")));
    return parts.join(QStringLiteral("; "));
}

void StripChart::summaryChanged()
{
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void StripChart::moveCursor(int columns)
{
    const QRect plot = plotRect();
    if (plot.width() < 2)
        return;
    // The keyboard's cursor starts on the newest point in view.
    const int x = m_hoverX < 0 ? plot.right() : std::clamp(m_hoverX + columns, plot.left(), plot.right());
    if (x == m_hoverX)
        return;
    m_hoverX = x;
    // Clearing the flag makes scheduleRepaint set it again and reach the timer instead of
    // returning early.
    m_plotDirty = false;
    scheduleRepaint();
    summaryChanged();
}

QString StripChart::readoutText(int64_t index) const
{
    if (index < 0 || index >= m_history.count())
        return {};
    const double elapsed = double(index) * m_xGain;
    QStringList lines;
    if (m_runStartMsecs >= 0) {
        const QDateTime when =
            QDateTime::fromMSecsSinceEpoch(m_runStartMsecs + std::llround(elapsed * 1000.0));
        // The date too once the run has passed midnight.
        const bool sameDay = QDateTime::fromMSecsSinceEpoch(m_runStartMsecs).date() == when.date();
        lines << when.toString(sameDay ? QStringLiteral("HH:mm:ss")
                                       : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    QString since = formatElapsed(elapsed, QStringLiteral("%H:%M:%S"));
    if (std::abs(m_xGain - std::round(m_xGain)) > 1e-9) {
        // For intervals that are not whole seconds, a tenths digit is added: 12.34 s elapsed reads
        // "00:00:12.3".
        const int tenths = int(std::llround(elapsed * 10.0) % 10);
        since += QLatin1Char('.') + QString::number(tenths);
    }
    lines << tr("Elapsed %1").arg(since);

    const QString unit = yUnit();
    // Points older than the full resolution have only bucket extremes, shown as one value when
    // they agree and as "low to high" otherwise.
    const bool full = index >= m_history.firstFull();
    // Channel c of the history: the traces, then the side values.
    auto valueOf = [&](int c, const QString &missing) {
        if (full) {
            const double v = m_history.value(c, index);
            return std::isnan(v) ? missing : valueText(v) + unit;
        }
        // Older than the full resolution: the extremes of its bucket.
        const MinMax mm = m_history.extent(c, index, index + 1);
        return std::isnan(mm.min) ? missing
               : mm.min == mm.max ? valueText(mm.min) + unit
                                  : valueText(mm.min) + QStringLiteral(" to ") + valueText(mm.max) + unit;
    };
    for (int t = 0; t < m_traceCount; ++t) {
        const QString name = m_traceNames[t].isEmpty() ? tr("Trace %1").arg(t + 1) : m_traceNames[t];
        lines << name + QStringLiteral(": ") + valueOf(t, tr("none"));
    }
    // A side value without a number had no valid reading: the dashes the
    // program's readouts show for one.
    for (int k = 0; k < m_sideCount; ++k)
        lines << m_sideNames[k] + QStringLiteral(": ") + valueOf(m_traceCount + k, QStringLiteral("----"));
    return lines.join(QLatin1Char('\n'));
}

QSize StripChart::readoutSize(const QString &text, const QFont &font) const
{
    const QFontMetrics fm(font);
    const QRect r = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, text);
    // The padding is 6 px left and right and 4 px above and below, matching the inset paintCursor
    // draws the text with.
    return r.size() + QSize(12, 8);
}

QRect StripChart::readoutRect(int x) const
{
    const int64_t index = sampleAt(x);
    if (index < 0)
        return {};
    const QRect plot = plotRect();
    const QSize size = readoutSize(readoutText(index), font());
    const int gap = 8;
    const double perColumn = viewSpan() / std::max(1, plot.width() - 1);
    const double ky = (plot.height() - 1) / (m_yMax - m_yMin);
    const int64_t end = viewEnd();
    // The rows the traces take in every other column on either side of the
    // cursor, as far as a box reaches.
    struct Rows {
        int column;
        double top[MaxTraces];
        double bottom[MaxTraces];
    };
    std::vector<Rows> rows;
    const int reach = gap + size.width();
    // Every other column within a box's width of the cursor is sampled. Each sample covers its
    // points from one column before to one after, so a steep trace is not missed.
    for (int c = std::max(plot.left(), x - reach); c <= std::min(plot.right(), x + reach); c += 2) {
        Rows r{c, {}, {}};
        const double from = viewFirst() + (c - plot.left() - 1) * perColumn;
        const int64_t i0 = std::max<int64_t>(0, int64_t(std::floor(from)));
        const int64_t i1 = std::min<int64_t>(end, int64_t(std::ceil(from + 2 * perColumn)) + 1);
        for (int t = 0; t < m_traceCount; ++t) {
            const MinMax mm = m_history.extent(t, i0, i1);
            r.top[t] = std::isnan(mm.min) ? NaN : plot.top() + (m_yMax - mm.max) * ky;
            r.bottom[t] = std::isnan(mm.min) ? NaN : plot.top() + (m_yMax - mm.min) * ky + 1;
        }
        rows.push_back(r);
    }
    // How much of the traces a box would hide, the temperature's (trace 1)
    // counted twice.
    auto hidden = [&](const QRect &box) {
        double sum = 0;
        for (const Rows &r : rows) {
            if (r.column < box.left() || r.column > box.right())
                continue;
            for (int t = 0; t < m_traceCount; ++t) {
                if (std::isnan(r.top[t]))
                    continue;
                const double overlap = std::min<double>(r.bottom[t], box.bottom() + 1)
                                       - std::max<double>(r.top[t], box.top());
                // A trace counts if it touches the box by as little as a row. Overlap is in pixels
                // per sampled column, so a box over a long stretch of trace scores higher.
                if (overlap > -0.5)
                    sum += (t == 0 ? 2 : 1) * (overlap + 1);
            }
        }
        return sum;
    };
    // Beside the cursor line, right then left, from the top down: the
    // first place that hides the least.
    QRect best;
    double bestScore = std::numeric_limits<double>::infinity();
    const int lowest = plot.bottom() - 4 - size.height() + 1;
    // The right side is tried before the left and higher positions before lower, in 4 px steps.
    // Only a strictly lower score replaces the best, so ties keep the earliest position.
    for (const int left : {x + gap, x - gap - size.width()}) {
        if (left < plot.left() || left + size.width() - 1 > plot.right())
            continue;
        for (int top = plot.top() + 4; top <= std::max(plot.top() + 4, lowest); top += 4) {
            const QRect box(QPoint(left, top), size);
            const double score = hidden(box);
            if (score < bestScore) {
                best = box;
                bestScore = score;
            }
        }
    }
    if (best.isNull()) {
        // Wider than the room on either side: keep it inside the plot.
        best = QRect(QPoint(x + gap, plot.top() + 4), size);
        best.moveLeft(std::clamp(best.left(), plot.left(), std::max(plot.left(), plot.right() - size.width() + 1)));
    }
    return best;
}

void StripChart::paintCursor(QPainter &p, const Layout &l)
{
    if (m_dragging)
        return;
    // A hover position takes precedence over the keyboard's cursor index; either one is shown only
    // while its point is in view.
    const int64_t index = m_hoverX >= 0 ? sampleAt(m_hoverX) : m_cursorIndex;
    if (index < 0 || double(index) < viewFirst() || double(index) > viewFirst() + viewSpan())
        return;
    const QRect &plot = l.plot;
    // The line stands on the sample the readout describes.
    const int x = plot.left()
                  + int(std::lround((double(index) - viewFirst()) * (plot.width() - 1) / viewSpan()));
    p.save();
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(m_textColor);
    pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.drawLine(x, plot.top(), x, plot.bottom());
    const QRect box = readoutRect(x);
    if (!box.isEmpty()) {
        QColor ground = m_frameColor;
        // The box's ground is nearly opaque so its text reads over the traces.
        ground.setAlpha(230);
        p.fillRect(box, ground);
        p.setPen(m_gridColor.lighter(170));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.setPen(m_textColor);
        p.setFont(l.font);
        p.drawText(box.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, readoutText(index));
    }
    p.restore();
}

void StripChart::mousePressEvent(QMouseEvent *event)
{
    // In review, Shift with the left button starts a selection at the point under the mouse.
    if (m_review && event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier)
        && plotRect().contains(event->position().toPoint())) {
        m_selecting = true;
        m_selA = m_selB = pointAt(event->position().x());
        update(plotRect());
        event->accept();
        return;
    }
    // A plain left press in the plot starts panning, in both the live and the review view. The
    // first pan leaves the live view through setViewRange.
    if (event->button() == Qt::LeftButton && plotRect().contains(event->position().toPoint())) {
        m_dragging = true;
        m_dragX = event->position().x();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void StripChart::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    if (m_selecting) {
        m_selB = pointAt(x);
        update(plotRect());
        return;
    }
    if (m_dragging) {
        // The view moves by the mouse's motion in columns since the last move.
        const double dx = x - m_dragX;
        if (dx != 0) {
            panColumns(dx);
            m_dragX = x;
        }
        return;
    }
    // The hover position is −1 outside the plot, which hides the cursor.
    const int hover = plotRect().contains(event->position().toPoint()) ? int(x) : -1;
    if (hover != m_hoverX) {
        m_hoverX = hover;
        m_plotDirty = false;
        scheduleRepaint();
    }
}

void StripChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        // A click without motion selects nothing and so clears the selection.
        if (m_selA == m_selB)
            clearSelection();
        return;
    }
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        unsetCursor();
        update(plotRect());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void StripChart::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // Outside the plot the wheel is passed on to the parent.
    if (delta == 0 || !plotRect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    // One notch (120) zooms in or out by a quarter.
    zoomAt(std::pow(0.8, delta / 120.0), int(event->position().x()));
    event->accept();
}

void StripChart::keyPressEvent(QKeyEvent *event)
{
    // Plain arrows pan by a tenth of the plot.
    const int step = std::max(1, plotRect().width() / 10);
    if (m_review && (event->modifiers() & Qt::ShiftModifier)
        && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        // The keyboard's cursor moves a column at a time (a point when zoomed
        // in further than a point a column).
        const double perColumn = viewSpan() / std::max(1, plotRect().width() - 1);
        const int64_t by = std::max<int64_t>(1, std::llround(perColumn));
        // Without a cursor the keyboard starts from the view's centre point.
        const int64_t from = m_cursorIndex >= 0 ? m_cursorIndex
                                                : std::llround(viewFirst() + viewSpan() / 2);
        // The hover position is dropped so the cursor index is what paintCursor shows.
        m_hoverX = -1;
        setCursorIndex(from + (event->key() == Qt::Key_Left ? -by : by));
        event->accept();
        return;
    }
    if (m_review && (event->key() == Qt::Key_BracketLeft || event->key() == Qt::Key_BracketRight)) {
        // The selection's ends at the keyboard's cursor: [ its start, ] its end.
        if (m_cursorIndex >= 0) {
            const double at = double(m_cursorIndex);
            if (event->key() == Qt::Key_BracketLeft)
                setSelection(at, m_selB >= 0 ? std::max(at, m_selB) : at);
            else
                setSelection(m_selA >= 0 ? std::min(at, m_selA) : at, at);
        }
        event->accept();
        return;
    }
    if (m_review && event->key() == Qt::Key_Backslash) {
        clearSelection();
        event->accept();
        return;
    }
    // Shift with the arrows moves the cursor, whose readout the mouse shows
    // on hover, a fiftieth of the plot at a time.
    const int cursorStep = std::max(1, plotRect().width() / 50);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Space: m_live ? pause() : goLive(); break;
    case Qt::Key_End: goLive(); break;
    case Qt::Key_Home: setViewRange(0, viewSpan()); break;
    case Qt::Key_Left: shift ? moveCursor(-cursorStep) : panColumns(step); break;
    case Qt::Key_Right: shift ? moveCursor(cursorStep) : panColumns(-step); break;
    case Qt::Key_Escape:
        // Without a hover cursor, Escape goes on to the parent and so can reach the window.
        if (m_hoverX < 0) {
            QWidget::keyPressEvent(event);
            return;
        }
        m_hoverX = -1;
        update(plotRect());
        summaryChanged();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomAt(0.8, plotRect().center().x()); break;
    case Qt::Key_Minus: zoomAt(1.25, plotRect().center().x()); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void StripChart::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hoverX >= 0) {
        m_hoverX = -1;
        update(plotRect());
    }
}

void StripChart::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    if (m_review) {
        menu.addAction(tr("Back to the run's &start"), this, [this] { setViewRange(0, viewSpan()); });
        menu.addAction(tr("To the run's &end"), this, &StripChart::goLive);
        menu.addAction(tr("&Whole run"), this, [this] {
            setViewRange(0, double(std::max<int64_t>(1, m_history.count() - 1)));
        });
        menu.addSeparator();
        menu.addAction(tr("Save chart &image..."), this, [this] { saveImageInteractively(); });
        menu.exec(event->globalPos());
        return;
    }
    QAction *pauseAction = menu.addAction(tr("&Pause"), this, &StripChart::pause);
    // The keys shown are the ones keyPressEvent handles while the chart has the focus.
    pauseAction->setShortcut(Qt::Key_Space);
    pauseAction->setEnabled(m_live);
    QAction *liveAction = menu.addAction(tr("&Live"), this, &StripChart::goLive);
    liveAction->setShortcut(Qt::Key_End);
    liveAction->setEnabled(!m_live);
    menu.addAction(tr("Back to the run's &start"), this, [this] { setViewRange(0, viewSpan()); });
    menu.addSeparator();
    menu.addAction(tr("Save chart &image..."), this, [this] { saveImageInteractively(); });
    menu.exec(event->globalPos());
}

bool StripChart::saveImage(const QString &path, int width, int height, const QString &format)
{
    // Anything outside 1 to 20000 pixels each way, and any format other than PNG or SVG, in any
    // case, is refused.
    if (width < 1 || height < 1 || width > 20000 || height > 20000)
        return false;
    const QRect target(0, 0, width, height);
    const bool svgWanted = format.compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0;
    if (!svgWanted && format.compare(QLatin1String("png"), Qt::CaseInsensitive) != 0)
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (svgWanted) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(target.size());
        svg.setViewBox(target);
        // At 96 dpi computeLayout's scale is 1, so text and lines come out at screen size.
        svg.setResolution(96);
        svg.setTitle(tr("Strip chart"));
        QPainter p;
        if (!p.begin(&svg))
            return false;
        render(&p, target);
        if (!p.end())
            return false;
    } else {
        QImage img(target.size(), QImage::Format_ARGB32_Premultiplied);
        // 3780 dots a metre gives a scale of 1 in computeLayout, as the SVG resolution does.
        img.setDotsPerMeterX(3780);   // 96 dpi, the screen's size of text
        img.setDotsPerMeterY(3780);
        img.fill(m_frameColor);
        {
            QPainter p(&img);
            render(&p, target);
        }
        if (!img.save(&buffer, "PNG"))
            return false;
    }
    // The image is built fully in memory first, so a failed render never touches the file on disk.
    if (bytes.isEmpty())
        return false;
    // An image the user already had is replaced only by a whole new one.
    return userfile::Replace(engine::toLocalPath(path).toStdString(),
                             std::string_view(bytes.constData(), size_t(bytes.size())))
           == 0;
}

namespace {

// As the engine's own popups run: on the popup stack, so that input reaches
// it whatever is open beneath, and the keyboard given back when it closes.
int runChartDialog(QDialog &dialog)
{
    // Entering and leaving the popup stack bracket exec, and the keyboard is handed back only
    // after the dialog is off the stack.
    engine::detail::followActiveWindows();
    engine::detail::pushModal(&dialog);
    const int answer = dialog.exec();
    engine::detail::removeModal(&dialog);
    engine::detail::handBackKeyboard(&dialog, true);
    return answer;
}

} // namespace

// Returns 0 when the user cancels the dialog or the file selection, 1 when the image is saved, and
// −1 when it could not be written.
int StripChart::saveImageInteractively()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Save chart image"));
    auto *form = new QFormLayout(&dialog);
    auto *width = new QSpinBox(&dialog);
    width->setRange(100, 10000);
    // The size defaults to the chart's present size, at least 100 px each way.
    width->setValue(std::max(100, this->width()));
    width->setSuffix(tr(" px"));
    auto *height = new QSpinBox(&dialog);
    height->setRange(100, 10000);
    height->setValue(std::max(100, this->height()));
    height->setSuffix(tr(" px"));
    auto *format = new QComboBox(&dialog);
    format->addItem(QStringLiteral("PNG"), QStringLiteral("png"));
    format->addItem(QStringLiteral("SVG"), QStringLiteral("svg"));
    form->addRow(tr("&Width:"), width);
    form->addRow(tr("&Height:"), height);
    form->addRow(tr("&Format:"), format);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    // A dialog as narrow as its fields has its title cut by the window
    // frame ("Save c... mage"): it is made wide enough for the title with
    // room for the frame's buttons.
    dialog.setMinimumWidth(dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) * 3 / 2 + 120);
    // Typing goes to the first field whether or not the window system
    // activates the dialog.
    width->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (runChartDialog(dialog) != QDialog::Accepted)
        return 0;

    const QString ext = format->currentData().toString();
    // The file filter follows the chosen format, for example "*.png".
    const QByteArray pattern = "*." + ext.toLatin1();
    char path[PATH_MAX] = "";
    const int chosen = FileSelectPopupEx("", pattern.constData(), "", "Save chart image", VAL_SAVE_BUTTON, 1, 1,
                                         path, int(sizeof path));
    // Any result that is not positive is treated as no file chosen.
    if (chosen <= 0)
        return 0;
    // The path comes back as local 8-bit text and goes through toLocalPath in saveImage.
    const QString file = QString::fromLocal8Bit(path);
    if (saveImage(file, width->value(), height->value(), ext))
        return 1;
    // The engine's own message popup: answered like every other one in tests.
    MessagePopup("Save chart image",
                 engine::toCp1252(tr("The image could not be written to %1.").arg(file)).constData());
    return -1;
}
