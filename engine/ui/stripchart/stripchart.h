// The strip chart control: a scrolling plot of up to eight traces fed point by
// point. One screen holds `pointsPerScreen` points per trace in a fixed ring;
// once it is full every new point pushes the oldest out and the x axis moves
// on. The x value of a point is its index since the last clear times the x
// gain, and the x-axis labels show that as elapsed time.
//
// Painting stays cheap at a full 24-hour screen: when points outnumber pixel
// columns each trace is drawn as one min/max bar per column, and repaints are
// coalesced to at most 25 per second, covering only the plot area unless the
// axis labels changed.
//
// Beyond the screen, the chart keeps the whole run (ChartHistory) and can be
// looked back through: Pause (its tool button or the space bar) freezes the
// view while points go on arriving, the wheel zooms the time axis around the
// pointer, dragging pans, Live (or End) returns to the moving edge. Hovering
// shows a cursor line and the nearest sample's time and values; the keyboard
// does all of it too (space, End, Home, arrows, + and -, Shift+arrows for the
// cursor, Escape to put it away). The live
// view, and what it costs, stay as they were: it paints from the screen's
// ring alone, and a frozen view is not repainted when points arrive.
//
// All members are for the GUI thread only.
#pragma once

#include "ui/stripchart/charthistory.h"

#include <QColor>
#include <QFont>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class QPaintDevice;
class QPainter;
class QToolButton;

// The extent of one pixel column of a trace: the smallest and largest value
// of the points that fall in it and the first and last of them in time.
struct ColumnSpan {
    int column;
    double min;
    double max;
    double first;
    double last;
};

// Reduces a run of held points to one ColumnSpan per pixel column that holds
// at least one of them, in column order. Held point i (0 = oldest) lies in
// column round(i * (columns - 1) / (pointsPerScreen - 1)), so a full screen
// spans columns 0 .. columns - 1. The run is given as up to two segments (the
// two halves of a ring), `older` first. NaN values are skipped; a column with
// only NaN values has no span. `out` is cleared and refilled (its capacity is
// kept, so a caller that reuses it does not allocate). Needs pointsPerScreen
// >= 2 and columns >= 1; returns the number of spans.
int reduceToColumns(std::span<const double> older, std::span<const double> newer,
                    int pointsPerScreen, int columns, std::vector<ColumnSpan> &out);

// Where grid line k of `divisions` lies across a plot `plotWidth` pixels wide
// that starts at plotLeft: the first line on the first column, the last on
// the last, the others rounded to the nearest column.
int xAtDivision(int plotLeft, int plotWidth, int k, int divisions);

// Which x divisions carry a label: every step-th from division 0, for the
// smallest step that divides `divisions` and keeps labels `labelWidth` wide,
// centred on their grid lines (placed by xAtDivision), at least `minGap`
// apart. Dividing the divisions keeps the last line labelled and the labels
// on round times (every 2, 3, 4, 6... hours of 24). When not even the two end
// labels fit, returns divisions + 1: division 0 alone is labelled. Needs
// divisions >= 1.
int xLabelStep(int divisions, int plotWidth, double labelWidth, double minGap);

// The labels of the y grid lines from min to max in `divisions` steps: the
// values exactly when one decimal at most shows them, else rounded to whole
// numbers (a step of 10 or more) or to one decimal, with more only when
// neighbouring labels would read the same. No "-0". Needs divisions >= 1.
QStringList yAxisLabels(double min, double max, int divisions);

class StripChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxTraces = 8;
    static constexpr int MinPointsPerScreen = 2;
    static constexpr int MaxPointsPerScreen = 100000;

    explicit StripChart(QWidget *parent = nullptr);
    ~StripChart() override;

    // 1..MaxTraces (clamped); default 1. Clears the chart when it changes.
    void setTraceCount(int n);
    int traceCount() const { return m_traceCount; }
    // trace is 1-based; out-of-range traces are ignored.
    void setTraceColor(int trace, QColor c);
    QColor traceColor(int trace) const;
    // The name shown in the legend; traces without a name are left out of it.
    void setTraceName(int trace, QString name);

    // Side values: numbers the chart keeps with each point, in its history as
    // it keeps the traces, and shows in the hover readout under their names,
    // but does not draw (the thermocouple reading beside the temperature).
    // k is 1-based (1..MaxSideValues, others ignored). Naming value k makes
    // the chart keep at least k side values; a change of that count empties
    // the history as a change of traces does.
    static constexpr int MaxSideValues = 2;
    void setSideValueName(int k, QString name);
    int sideValueCount() const { return m_sideCount; }
    // The value each point appended from now on carries, until the next
    // call; NaN (the start) reads "----" in the readout: no valid reading.
    void setSideValue(int k, double value);

    // Clamped to MinPointsPerScreen..MaxPointsPerScreen. Clears the chart.
    void setPointsPerScreen(int n);
    int pointsPerScreen() const { return m_pointsPerScreen; }
    // x value of point i (counted from the last clear) = i * seconds.
    // Non-finite or non-positive gains are ignored.
    void setXGain(double seconds);
    double xGain() const { return m_xGain; }
    void setXName(QString name);
    void setYName(QString name);
    QString xName() const { return m_xName; }
    QString yName() const { return m_yName; }

    // Manual y scaling. Returns false and keeps the current range when min is
    // not below max or either is not finite.
    bool setYRange(double min, double max);
    std::pair<double, double> yRange() const { return {m_yMin, m_yMax}; }

    // Format of the x-axis labels (see formatElapsed); empty: plain seconds.
    void setTimeFormat(QString fmt);
    // Number of grid divisions (1..100, clamped); labels sit on each line.
    void setXDivisions(int n);
    void setYDivisions(int n);
    void setGridColor(QColor c);
    void setPlotBackground(QColor c);

    // Appends count / traceCount() points: values go round-robin to traces
    // 1..n, one x position per n values. A trailing incomplete point (count
    // not a multiple of n) is dropped. Non-finite values are kept: NaN leaves
    // a gap in the trace, infinities are pinned to the plot's edge.
    void appendPoints(const double *values, int count);
    // Empties the screen; the next point is at x = 0 again. The run's history
    // goes on (a chart cleared every hour still scrolls back to its start).
    void clear();

    // ---- the run's history and the view on it --------------------------------
    // Begins a run: empties the screen and the history, returns to the live
    // view, and dates the run's first point (the next one appended) at
    // startMsecs, milliseconds since 1970 UTC. Without it the history runs
    // from the chart's last change of traces or x gain, dated by the clock
    // when its first point arrived.
    void startRun(qint64 startMsecs);
    const ChartHistory &history() const { return m_history; }
    // Milliseconds since 1970 UTC of the run's point 0; -1 before any point.
    qint64 runStartMsecs() const { return m_runStartMsecs; }

    // Live: the view follows the newest point (the screen). Otherwise the
    // view is frozen on a range of the run's points, and the chart says so.
    bool isLive() const { return m_live; }
    // The visible range as run point indices: the point at the plot's left
    // edge (fractions allowed) and the number of point intervals across it.
    // Live, the screen's: its oldest point and pointsPerScreen() - 1.
    double viewFirst() const;
    double viewSpan() const;
    // The number of the run's points a frozen view may show (those appended
    // before its last pause, zoom or pan).
    int64_t viewEnd() const { return m_live ? m_history.count() : m_viewEnd; }
    // Freezes the view where it is (nothing when already frozen).
    void pause();
    // Back to the moving edge.
    void goLive();
    // Freezes the view on a range (clamped: spans from MinViewSpan to the whole
    // run, starting no earlier than the run and with at least half the plot
    // on its points).
    void setViewRange(double first, double span);
    // Zooms the time axis by `factor` (below 1: in) around widget column x,
    // which keeps showing the same instant.
    void zoomAt(double factor, int x);
    // Moves the view by a number of plot columns (positive: back in time).
    void panColumns(double columns);
    static constexpr double MinViewSpan = 10;

    // The run's point nearest widget column x in the present view, or -1
    // (outside the plot, or no point yet).
    int64_t sampleAt(int x) const;
    // The hover readout of a run point: its time of day, the time elapsed
    // since the run began, each trace's value and then each side value's
    // (min-max once the point is older than the full-resolution history).
    QString readoutText(int64_t index) const;
    // Where the hover readout is drawn for the cursor at widget column x:
    // beside the cursor line, at the height and on the side where it hides
    // the least of the traces near the cursor. Empty when there is no sample
    // at x.
    QRect readoutRect(int x) const;
    // The cursor's column (-1: no cursor).
    int hoverX() const { return m_hoverX; }
    // What a screen reader gives as the chart's description: the time
    // across the view, live or paused, each trace's latest value (and its
    // lowest and highest in view where they differ), the cursor's readout.
    QString accessibleSummary() const;
    // A time span in words a reader speaks well: "1 h 30 min", "45 s".
    static QString spokenDuration(double seconds);

    // ---- a finished run under review -------------------------------------------
    // Takes a run's whole history, filled elsewhere (off the GUI thread), as
    // the chart's own: the chart becomes a review of it, with no live edge
    // (no Pause or Live; End goes to the run's end) and the view on the
    // whole run. startMsecs dates point 0 (-1: only elapsed time is known).
    void adoptHistory(ChartHistory &&history, qint64 startMsecs);
    bool isReview() const { return m_review; }
    // The keyboard's cursor: a run point the readout describes while the
    // mouse is not over the plot (-1: none). Setting it brings it into view.
    void setCursorIndex(int64_t index);
    int64_t cursorIndex() const { return m_cursorIndex; }
    // A span of the run the user picked (Shift and a drag, or [ and ] at the
    // keyboard's cursor), as run point indices, first <= last; shaded on the
    // plot. False when there is none.
    bool selection(double *first, double *last) const;
    void setSelection(double first, double last);
    void clearSelection();

    // Writes what the view shows (without the cursor) as a `width` x `height`
    // image to path: format "png" or "svg". False when the file could not be
    // written.
    bool saveImage(const QString &path, int width, int height, const QString &format);
    // The "Save chart image..." dialog (size and format), then the file
    // dialog, then saveImage; failures in a message box. Returns 1 when the
    // image was written, 0 when the user cancelled, -1 when it could not be
    // written.
    int saveImageInteractively();

    // Points of one trace currently held (<= pointsPerScreen).
    int pointCount() const { return m_count; }
    // Index since the last clear of the oldest held point; held point i has
    // the x value (firstPointIndex() + i) * xGain().
    int64_t firstPointIndex() const { return m_total - m_count; }
    // Held point i (0 = oldest) of a trace (1-based); NaN when out of range.
    double value(int trace, int i) const;
    // The newest value of a trace; NaN when the chart is empty.
    double lastValue(int trace) const;
    // The x-axis label of every grid line, left to right (xDivisions + 1);
    // only every xLabelStep()-th of them is drawn.
    QStringList xLabels() const;
    // The step between drawn x labels at the widget's present size (see
    // xLabelStep).
    int shownXLabelStep() const;

    // Where the plot area lies in the widget, and where render() puts it for
    // a given target rectangle on a given device (fonts are measured there).
    QRect plotRect() const;
    QRect plotRectIn(const QRect &target, const QPaintDevice *device) const;

    // Draws the whole chart (frame, grid, axis labels and names, legend,
    // traces) into target, for printing or export. target is in the device's
    // own pixels (no scaling transform on the painter): margins and line
    // widths grow with the device's resolution, and text keeps the size it
    // has on a 96-dpi screen (a font set in pixels is turned into points).
    void render(QPainter *p, const QRect &target);
    // The same in paper colours: a white ground, a light grid, black text and
    // the traces darkened, whatever the screen's theme; text is at least
    // PaperMinPointSize high.
    void renderOnPaper(QPainter *p, const QRect &target);
    static constexpr qreal PaperMinPointSize = 9.0;
    using QWidget::render;

    // An elapsed time as text. fmt is strftime-like: %H hours, %M minutes,
    // %S seconds, each at least two digits, %% a percent sign; anything else
    // is copied. Being elapsed time, the largest unit in fmt is not wrapped
    // (3600 s in "%M:%S" is "60:00"), smaller ones are. Times are rounded to
    // the millisecond before whole seconds are taken, so a sum a hair under a
    // second (0.1 added ten times) still shows that second. Negative times
    // read as 0.
    static QString formatElapsed(double seconds, const QString &fmt);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Layout {
        QRect target;
        QRect plot;
        QRect xLabels;      // the strip under the plot where the x labels go
        QRect legend;
        qreal scale = 1.0;  // device pixels per 1/96 inch
        QFont font;         // the chart's font as drawn on that device
        int xLabelStep = 1;
    };

    Layout computeLayout(const QRect &target, const QPaintDevice *device) const;
    QFont fontOn(const QPaintDevice *device) const;
    void paintFrame(QPainter &p, const Layout &l, const QStringList &xLabels);
    void paintPlot(QPainter &p, const Layout &l);
    void paintTrace(QPainter &p, const Layout &l, int trace);
    void paintHistoryTrace(QPainter &p, const Layout &l, int trace);
    void paintCursor(QPainter &p, const Layout &l);
    QSize readoutSize(const QString &text, const QFont &font) const;
    void paintViewNote(QPainter &p, const Layout &l);
    void viewChanged();
    void summaryChanged();
    // Moves the cursor by a number of columns; the first move puts it on
    // the plot's right edge.
    void moveCursor(int columns);
    QString yUnit() const;
    void placeButtons();
    void resetHistory();
    const Layout &widgetLayout() const;
    QString xLabelAt(int division) const;
    QStringList yLabels() const;
    void resetData();
    void invalidateLayout();
    void scheduleRepaint();
    void flushRepaint();

    int m_traceCount = 1;
    int m_pointsPerScreen = 100;
    double m_xGain = 1.0;
    double m_yMin = 0.0;
    double m_yMax = 100.0;
    int m_xDivisions = 10;
    int m_yDivisions = 10;
    QString m_xName;
    QString m_yName;
    QString m_timeFormat;
    QColor m_traceColors[MaxTraces];
    QString m_traceNames[MaxTraces];
    int m_sideCount = 0;
    QString m_sideNames[MaxSideValues];
    double m_sideValues[MaxSideValues];
    std::vector<double> m_historyPoint;   // a point with its side values, for the history
    QColor m_frameColor;
    QColor m_plotColor;
    QColor m_gridColor;
    QColor m_textColor;
    qreal m_minPointSize = 0;   // set while drawing on paper

    // Trace t (0-based) holds its ring at m_data[t * m_pointsPerScreen ...].
    // m_head is the slot of the oldest point; m_total counts the points since
    // the last clear.
    std::vector<double> m_data;
    int m_head = 0;
    int m_count = 0;
    int64_t m_total = 0;

    mutable bool m_layoutValid = false;
    mutable Layout m_layout;
    QTimer m_repaintTimer;
    bool m_plotDirty = false;
    QStringList m_shownXLabels;

    ChartHistory m_history;
    qint64 m_runStartMsecs = -1;
    bool m_live = true;
    double m_viewFirst = 0;
    double m_viewSpan = 1;
    int64_t m_viewEnd = 0;
    int m_hoverX = -1;          // widget column of the cursor line, -1: none
    int64_t m_cursorIndex = -1; // the keyboard's cursor, a run point
    double m_selA = -1;         // the selection's two ends, -1: none
    double m_selB = -1;
    bool m_selecting = false;
    double pointAt(double x) const;
    bool m_review = false;
    bool m_dragging = false;
    double m_dragX = 0;
    QToolButton *m_pauseButton = nullptr;
    QToolButton *m_liveButton = nullptr;

    // Scratch space reused by every paint so painting does not allocate.
    std::vector<float> m_colMin;
    std::vector<float> m_colMax;
    std::vector<ColumnSpan> m_spans;
    std::vector<QRect> m_bars;
    QPolygonF m_polyline;
};
