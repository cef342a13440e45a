// The strip chart's calls: plotting, clearing, axes and traces.

#include "core/cp1252.h"
#include "core/errors.h"
#include "ui/control_internal.h"
#include "ui/stripchart/stripchart.h"
#include "engine/ui.h"
#include "testing/testing.h"

#include <QDateTime>

#include <cmath>

#include <vector>

using namespace engine::detail;
using engine::fromCp1252;

namespace {

// Gathers count values from a typed array into doubles. It starts at index start and steps skip +
// 1 elements each time: start 1, skip 2, count 3 reads elements 1, 4 and 7. It returns false for a
// null array, a negative argument or an unknown data type. A count of 0 yields an empty vector and
// true.
bool readValues(const void *values, int count, int start, int skip, int dataType,
                std::vector<double> &out)
{
    if (!values || count < 0 || start < 0 || skip < 0)
        return false;
    out.resize(size_t(count));
    const size_t stride = size_t(skip) + 1;
    for (int i = 0; i < count; ++i) {
        const size_t k = size_t(start) + size_t(i) * stride;
        switch (dataType) {
        case VAL_CHAR: out[i] = static_cast<const char *>(values)[k]; break;
        case VAL_INTEGER: out[i] = static_cast<const int *>(values)[k]; break;
        case VAL_SHORT_INTEGER: out[i] = static_cast<const short *>(values)[k]; break;
        case VAL_FLOAT: out[i] = static_cast<const float *>(values)[k]; break;
        case VAL_DOUBLE: out[i] = static_cast<const double *>(values)[k]; break;
        case VAL_UNSIGNED_SHORT_INTEGER: out[i] = static_cast<const unsigned short *>(values)[k]; break;
        case VAL_UNSIGNED_CHAR: out[i] = static_cast<const unsigned char *>(values)[k]; break;
        default: return false;
        }
    }
    return true;
}

int plotValues(int panel, int control, const std::vector<double> &v)
{
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (!c.plot.chart)
        return UIE_BAD_CONTROL;
    // The number of values must be a multiple of the trace count. With 3 traces, 6 values are
    // accepted and 7 give UIE_BAD_VALUE.
    if (v.size() % size_t(c.plot.chart->traceCount()) != 0)
        return UIE_BAD_VALUE;
    c.plot.chart->appendPoints(v.data(), int(v.size()));
    return 0;
}

// Returns the control's chart, or null. *rc receives checkHandle's result, or UIE_BAD_CONTROL when
// the control has no chart, so callers can pass rc straight back.
StripChart *chartOf(int panel, int control, int *rc)
{
    *rc = checkHandle(panel, control);
    if (*rc < 0)
        return nullptr;
    StripChart *chart = findControl(panel, control)->plot.chart;
    if (!chart)
        *rc = UIE_BAD_CONTROL;
    return chart;
}

}  // namespace

int PlotStripChart(int panel, int control, const void *values, int count, int startIndex,
                   int skip, int dataType)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    // The values are read here in the caller's thread, so the caller's array is needed only for
    // the length of this call. The converted vector is then moved into the GUI-thread work.
    std::vector<double> v;
    if (!readValues(values, count, startIndex, skip, dataType, v))
        return UIE_BAD_VALUE;
    return changeOnGui(panel, control,
                       [=, v = std::move(v)] { return plotValues(panel, control, v); });
}

int ClearStripChart(int panel, int control)
{
    return changeOnGui(panel, control, [=]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            chart->clear();
        return rc;
    });
}

int StartStripChartRun(int panel, int control)
{
    // Dated here, in the caller's thread, not when the GUI thread gets to it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return changeOnGui(panel, control, [=]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            chart->startRun(now);
        return rc;
    });
}

int SetStripChartSideName(int panel, int control, int index, const char *name)
{
    // Side-value indices start at 1 and are checked before any GUI work is queued.
    if (index < 1 || index > StripChart::MaxSideValues)
        return UIE_INDEX_OUT_OF_RANGE;
    return changeOnGui(panel, control, [=, name = HeldString(name)]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            chart->setSideValueName(index, fromCp1252(name));
        return rc;
    });
}

int SetStripChartSideValue(int panel, int control, int index, double value)
{
    if (index < 1 || index > StripChart::MaxSideValues)
        return UIE_INDEX_OUT_OF_RANGE;
    return changeOnGui(panel, control, [=]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            chart->setSideValue(index, value);
        return rc;
    });
}

int StripChartImagePopup(int panel, int control)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    // Unlike the other calls, this one runs directly and only on the GUI thread, because saving
    // asks the user interactively.
    if (!onGuiThread())
        return UIE_WRONG_THREAD;
    int rc;
    StripChart *chart = chartOf(panel, control, &rc);
    if (!chart)
        return rc;
    const int saved = chart->saveImageInteractively();
    // A negative result from the chart becomes UIE_BAD_FILE with a message; any other result is
    // returned as it stands.
    return saved < 0 ? fail(UIE_BAD_FILE, QStringLiteral("the chart image was not written")) : saved;
}

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max)
{
    return changeOnGui(panel, control, [=]() -> int {
        int rc;
        StripChart *chart = chartOf(panel, control, &rc);
        if (!chart)
            return rc;
        // The chart scales its y axis by hand only; the x axis follows the points.
        if (axis != VAL_LEFT_YAXIS)
            return UIE_BAD_ATTRIBUTE;
        if (mode != VAL_MANUAL)
            return UIE_BAD_VALUE;
        // The chart decides whether the range is acceptable; a refusal becomes UIE_BAD_VALUE.
        return chart->setYRange(min, max) ? 0 : UIE_BAD_VALUE;
    });
}

int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max)
{
    return askOnGui([=]() -> int {
        int rc;
        StripChart *chart = chartOf(panel, control, &rc);
        if (!chart)
            return rc;
        if (axis != VAL_LEFT_YAXIS)
            return UIE_BAD_ATTRIBUTE;
        auto [lo, hi] = chart->yRange();
        // The mode is always reported as manual, since that is the only mode the setter accepts.
        // Null out pointers are skipped.
        if (mode) *mode = VAL_MANUAL;
        if (min) *min = lo;
        if (max) *max = hi;
        return 0;
    });
}

int SetAxisTimeFormat(int panel, int control, int axis, int format, const char *timeFormat)
{
    return changeOnGui(panel, control, [=, timeFormat = HeldString(timeFormat)]() -> int {
        int rc;
        StripChart *chart = chartOf(panel, control, &rc);
        if (!chart)
            return rc;
        if (axis != VAL_BOTTOM_XAXIS)
            return UIE_BAD_ATTRIBUTE;
        // The format code is stored on the control, and the time format text goes to the chart.
        findControl(panel, control)->plot.xFormat = format;
        chart->setTimeFormat(fromCp1252(timeFormat));
        return 0;
    });
}

int SetTraceAttribute(int panel, int control, int trace, int attribute, int value)
{
    return changeOnGui(panel, control, [=]() -> int {
        int rc;
        StripChart *chart = chartOf(panel, control, &rc);
        if (!chart)
            return rc;
        if (attribute != ATTR_TRACE_COLOR)
            return UIE_BAD_ATTRIBUTE;
        // Trace numbers start at 1 and may not exceed the chart's current trace count.
        if (trace < 1 || trace > chart->traceCount())
            return UIE_INDEX_OUT_OF_RANGE;
        chart->setTraceColor(trace, colorFromInt(value));
        return 0;
    });
}

int engine::testing::ChartPointCount(int panel, int control)
{
    return askOnGui([=]() -> int {
        int rc;
        StripChart *chart = chartOf(panel, control, &rc);
        // Returns the chart's point count, or the error code from chartOf.
        return chart ? chart->pointCount() : rc;
    });
}

double engine::testing::ChartLastValue(int panel, int control, int trace)
{
    // NaN remains when there is no chart or the handles are bad, because askOnGui's return value
    // is not used here.
    double value = std::nan("");
    askOnGui([&]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            value = chart->lastValue(trace);
        return 0;
    });
    return value;
}

long long engine::testing::ChartRunPointCount(int panel, int control)
{
    // -1 is returned when the chart cannot be found.
    long long count = -1;
    askOnGui([&]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            count = chart->history().count();
        return 0;
    });
    return count;
}

std::string engine::testing::ChartReadoutText(int panel, int control, long long index)
{
    // The text stays empty when the chart cannot be found.
    std::string text;
    askOnGui([&]() -> int {
        int rc;
        if (StripChart *chart = chartOf(panel, control, &rc))
            text = chart->readoutText(index).toStdString();
        return 0;
    });
    return text;
}
