// What a strip chart keeps of a whole run, beyond the screen it shows: every
// point of the last 24 hours, and the whole run (up to 255 days) as min/max
// buckets at coarser levels, so that a paused view can go back to the run's
// start. A point holds the chart's traces and the values it keeps beside
// them without drawing them (the thermocouple reading), each kept the same
// way. Plain data, no Qt: the widget paints from it.
//
// Memory is bounded whatever the run's length: with n values a point and a
// point interval of g seconds,
//   full resolution: min(ceil(86400 / g) + 1, MaxFullPoints) points of n floats
//   coarse levels:   levelCount() levels of LevelCapacity buckets of n min/max
//                    float pairs (bucket width 16, 256, 4096... points)
// boundBytes() gives the sum. At the program's intervals, 3 traces and the
// thermocouple (n = 4; each value adds a quarter of these): 0.1 s 13.8 MB +
// 6.3 MB, 0.4 s 3.5 MB + 6.3 MB, 10 s 0.1 MB + 4.2 MB. The buffers are
// allocated when a run's first point arrives and the pages of memory are
// only touched as points fill them, so a short run costs little.
// At intervals under 0.1 s the full resolution covers less than 24 hours
// (MaxFullPoints), and under 0.1 s / 16 the coarse levels less than 255 days
// (MaxLevels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The smallest and largest value of the points a bucket covers; NaN for both
// when none of them had a value.
struct MinMax {
    float min;
    float max;
};

class ChartHistory {
public:
    static constexpr double FullResolutionSeconds = 24 * 3600.0;
    static constexpr double RunLimitSeconds = 255 * 24 * 3600.0;
    static constexpr int MaxFullPoints = 864001;       // 24 hours at 0.1 s
    static constexpr int LevelFactor = 16;             // points per bucket grow 16-fold a level
    static constexpr int LevelCapacity = 65536;        // buckets a level keeps
    static constexpr int MaxLevels = 5;

    // Empties the history and sets its shape: `traces` values per point (the
    // "traces" of the calls below are these values, 0-based), a point every
    // `interval` seconds (non-positive: 1 s).
    void configure(int traces, double interval);
    // Empties the history; the next point is the run's point 0.
    void clear();

    // One point: traceCount() values. NaN values leave gaps (skipped by the
    // buckets); infinities count as values.
    void append(const double *values);

    int traceCount() const { return m_traces; }
    double interval() const { return m_interval; }
    // Points appended since the run began.
    int64_t count() const { return m_count; }
    // The oldest point still held at full resolution (count() when none).
    int64_t firstFull() const { return m_count - m_fullHeld; }
    int fullCapacity() const { return m_fullCapacity; }
    // A point's value at full resolution; NaN when out of range or no
    // longer held (trace is 0-based).
    double value(int trace, int64_t index) const;

    // Coarse levels 1..levelCount(); level k's buckets hold bucketWidth(k)
    // points each, bucket b the points b * width .. (b + 1) * width - 1.
    int levelCount() const { return m_levelCount; }
    static int64_t bucketWidth(int level);
    // The oldest bucket a level still holds (its newest is the one point
    // count() - 1 lies in).
    int64_t firstBucket(int level) const;
    // A bucket's extremes; {NaN, NaN} when out of range or not held.
    MinMax bucket(int level, int trace, int64_t b) const;

    // The extremes of a trace over the points from .. to - 1, from the
    // finest level that holds them, in a bounded number of steps (so a
    // bucket at either end may add a few points outside the range).
    MinMax extent(int trace, int64_t from, int64_t to) const;

    // The memory the history may take at most with its present shape, and
    // what it has allocated so far.
    std::size_t boundBytes() const;
    std::size_t allocatedBytes() const;

private:
    void allocate();

    int m_traces = 1;
    double m_interval = 1.0;
    int m_fullCapacity = 0;
    int m_levelCount = 0;
    int64_t m_count = 0;
    int64_t m_fullHeld = 0;
    std::size_t m_fullSlot = 0;   // where point m_count goes: m_count % m_fullCapacity
    // Trace t's full-resolution ring at m_full[t * m_fullCapacity ...]; point
    // i in slot i % m_fullCapacity.
    std::unique_ptr<float[]> m_full;
    // Level k (0-based here) at m_levels[k]: trace t's buckets at
    // [(t * LevelCapacity + slot) * 2], min then max; bucket b in slot
    // b % LevelCapacity.
    std::vector<std::unique_ptr<float[]>> m_levels;
};
