/*
 * Records each point of a run twice: into a full-resolution ring per value, and into every coarse
 * level's ring of min/max buckets, so that append does all the work and the readers only look
 * things up. configure fixes the shape and drops the buffers, allocate creates them lazily on the
 * first append, and clear only resets the counters. Stale slots after clear or after a ring wraps
 * are harmless, because a bucket's first point overwrites both its extremes and value() refuses
 * indexes older than firstFull(). extent picks the finest level that still holds the range,
 * falling back to coarser ones for old or wide ranges.
 */
#include "ui/stripchart/charthistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

} // namespace

void ChartHistory::configure(int traces, double interval)
{
    // Fewer than one value per point is raised to one, so every buffer has at least one trace row.
    m_traces = std::max(1, traces);
    m_interval = std::isfinite(interval) && interval > 0 ? interval : 1.0;
    // The ring holds one point more than a day needs. At 0.1 s that is ceil(864000) + 1 = 864001
    // points, exactly MaxFullPoints, while shorter intervals are capped by it.
    const double full = std::ceil(FullResolutionSeconds / m_interval) + 1;
    m_fullCapacity = int(std::min<double>(full, MaxFullPoints));
    // Levels are added until the coarsest covers RunLimitSeconds. At a 1 s interval, level 1
    // covers 65536 × 16 s, about 1.0e6 s, and level 2 covers 65536 × 256 s, about 1.7e7 s, both
    // short of about 2.2e7 s, so the loop stops at levelCount 3.
    m_levelCount = 1;
    while (m_levelCount < MaxLevels
           && double(LevelCapacity) * double(bucketWidth(m_levelCount)) * m_interval < RunLimitSeconds)
        ++m_levelCount;
    // Dropping the buffers makes the next append reallocate them at the new shape.
    m_full.reset();
    m_levels.clear();
    clear();
}

void ChartHistory::clear()
{
    m_fullSlot = 0;
    m_count = 0;
    m_fullHeld = 0;
}

int64_t ChartHistory::bucketWidth(int level)
{
    int64_t w = 1;
    for (int k = 0; k < level; ++k)
        w *= LevelFactor;
    return w;
}

void ChartHistory::allocate()
{
    // Default-initialised: the pages are touched only as points reach them.
    m_full = std::make_unique_for_overwrite<float[]>(std::size_t(m_traces) * m_fullCapacity);
    m_levels.clear();
    for (int k = 0; k < m_levelCount; ++k)
        m_levels.push_back(
            std::make_unique_for_overwrite<float[]>(std::size_t(m_traces) * LevelCapacity * 2));
}

void ChartHistory::append(const double *values)
{
    if (!m_full)
        allocate();
    const int64_t i = m_count;
    const std::size_t slot = m_fullSlot;
    for (int t = 0; t < m_traces; ++t)
        m_full[std::size_t(t) * m_fullCapacity + slot] = float(values[t]);
    if (++m_fullSlot == std::size_t(m_fullCapacity))
        m_fullSlot = 0;

    // Widths and capacity are powers of two: shifts and masks, no division
    // on the path every point takes.
    static_assert(LevelFactor == 16 && (LevelCapacity & (LevelCapacity - 1)) == 0);
    for (int k = 0; k < m_levelCount; ++k) {
        // Level k (0-based) has buckets of 16^(k+1) points, which is 2^(4(k+1)), so the bucket is
        // i >> shift. For example, point 35 at level 1 lies in bucket 35 >> 4 = 2, slot 2, and it
        // is not that bucket's first point because 35 & 15 = 3.
        const int shift = 4 * (k + 1);
        // A bucket's first point resets both extremes. This discards whatever a reused slot held
        // 65536 buckets ago or before a clear().
        const bool first = (i & ((int64_t(1) << shift) - 1)) == 0;
        const std::size_t bslot = std::size_t((i >> shift) & (LevelCapacity - 1));
        float *level = m_levels[std::size_t(k)].get();
        for (int t = 0; t < m_traces; ++t) {
            float *b = level + (std::size_t(t) * LevelCapacity + bslot) * 2;
            const float v = float(values[t]);
            if (first) {
                b[0] = v;
                b[1] = v;
            } else if (!std::isnan(v)) {
                // NaN compares false, so a bucket that began empty takes the
                // first value, and later ones widen it.
                if (!(b[0] <= v))
                    b[0] = v;
                if (!(b[1] >= v))
                    b[1] = v;
            }
        }
    }
    ++m_count;
    // m_fullHeld saturates at the ring's size, so firstFull() moves forward one point per append
    // once the ring is full.
    m_fullHeld = std::min<int64_t>(m_fullHeld + 1, m_fullCapacity);
}

double ChartHistory::value(int trace, int64_t index) const
{
    if (trace < 0 || trace >= m_traces || index < firstFull() || index >= m_count)
        return std::numeric_limits<double>::quiet_NaN();
    // Slot index % m_fullCapacity matches where append wrote point index, because m_fullSlot
    // starts at 0 together with m_count and wraps at the same capacity.
    return m_full[std::size_t(trace) * m_fullCapacity + std::size_t(index % m_fullCapacity)];
}

int64_t ChartHistory::firstBucket(int level) const
{
    if (level < 1 || level > m_levelCount || m_count == 0)
        return 0;
    // With 20 points at level 1 the newest bucket is 19 / 16 = 1 and the oldest is 0. Once more
    // than 65536 buckets exist, the oldest is the newest minus 65535.
    const int64_t newest = (m_count - 1) / bucketWidth(level);
    return std::max<int64_t>(0, newest - LevelCapacity + 1);
}

MinMax ChartHistory::bucket(int level, int trace, int64_t b) const
{
    if (level < 1 || level > m_levelCount || trace < 0 || trace >= m_traces || m_count == 0
        || b < firstBucket(level) || b > (m_count - 1) / bucketWidth(level))
        return {NaNf, NaNf};
    const float *p = m_levels[std::size_t(level - 1)].get()
                     + (std::size_t(trace) * LevelCapacity + std::size_t(b % LevelCapacity)) * 2;
    return {p[0], p[1]};
}

std::size_t ChartHistory::boundBytes() const
{
    // Four bytes per value: the full ring plus two floats per bucket per level. For example, 4
    // values at 1 s give 4 × 4 × (86401 + 3 × 131072) = 7,673,872 bytes.
    return sizeof(float) * std::size_t(m_traces)
           * (std::size_t(m_fullCapacity) + std::size_t(m_levelCount) * LevelCapacity * 2);
}

std::size_t ChartHistory::allocatedBytes() const
{
    return m_full ? boundBytes() : 0;
}

MinMax ChartHistory::extent(int trace, int64_t from, int64_t to) const
{
    MinMax r{NaNf, NaNf};
    from = std::max<int64_t>(0, from);
    to = std::min(to, m_count);
    // An empty or reversed range, after clipping to the points appended, gives {NaN, NaN}.
    if (from >= to || trace < 0 || trace >= m_traces)
        return r;
    auto widen = [&r](float lo, float hi) {
        if (std::isnan(lo))
            return;
        if (!(r.min <= lo))
            r.min = lo;
        if (!(r.max >= hi))
            r.max = hi;
    };
    // A level with at least 64 buckets in the range keeps the loop short.
    int level = 0;
    auto holds = [&](int k) {
        return k == 0 ? from >= firstFull() : firstBucket(k) * bucketWidth(k) <= from;
    };
    // Each step moves to a coarser level while the current one no longer reaches back to `from`,
    // or while the next one would still give at least 64 buckets. For 10000 points this stops at
    // level 1, since 1024 ≤ 10000 but 16384 > 10000, and the loop then reads 625 buckets of 16
    // points.
    while (level < m_levelCount && (!holds(level) || bucketWidth(level + 1) * 64 <= to - from))
        ++level;
    if (level == 0) {
        for (int64_t i = from; i < to; ++i) {
            const float v = float(value(trace, i));
            widen(v, v);
        }
    } else {
        const int64_t w = bucketWidth(level);
        // The first and last bucket are read whole, so points just outside [from, to) that share
        // those buckets count too.
        for (int64_t b = from / w; b <= (to - 1) / w; ++b) {
            const MinMax mm = bucket(level, trace, b);
            widen(mm.min, mm.max);
        }
    }
    return r;
}
