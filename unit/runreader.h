// Reading run files back: the CSV a run wrote row by row and its JSON
// sidecar. Plain C++ (no Qt, no engine), so it is fuzzed alone and any
// program that shows runs links it.
//
// Columns are found by their header names, so a file with more columns
// (a later program's), fewer optional ones, or another order reads the
// same. Whatever a file holds, reading it ends: lines are bounded, a row
// that does not parse is counted and skipped, a last row cut short by a
// crash is said, and the file is read in pieces of a fixed size, so memory
// does not grow with the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runreader {

// What a sidecar says about a run; fields it lacks keep these values.
struct Facts {
    int model = 0;
    std::string port;
    std::string device;
    double printInterval = 0;    // seconds; 0: not said
    std::string version;
    bool hasStart = false;
    time_t start = 0;
    bool hasEnd = false;
    time_t end = 0;
    long long rows = -1;         // -1: not said (a run still going, or killed)
    std::string ended;           // empty: not said
    std::string resumedFrom;     // as written: a bare name lies beside this run
};

// Reads a sidecar's text (a flat JSON object). Unknown keys are ignored;
// false, with the reason, when the text is no JSON object.
bool ParseFacts(std::string_view json, Facts *out, std::string *why = nullptr);

// "2026-12-31T09:05:07+01:00" (or "Z", or without an offset: local time),
// and the local-time column's "2026-12-31 09:05:07". Fractions of a second
// are dropped. False for anything else.
bool ParseTime(std::string_view text, time_t *out);

// One row of a run, placed in time.
struct Sample {
    double seconds = 0;     // since the start of the first run of the chain
    time_t when = 0;        // the row's own time of day (0: the row had none)
    float temperature = 0;
    float thermocouple = 0; // NaN: no valid reading
    float highLevel = 0;    // NaN when the file has no such column
    float lowLevel = 0;
    bool highAlarm = false;
    bool lowAlarm = false;
};

// What a reading found besides the rows it gave.
struct Report {
    long long rows = 0;            // rows given
    long long skipped = 0;         // rows that did not parse (or not in time order)
    long long longLines = 0;       // lines over the length bound, among skipped
    bool cutShort = false;         // the last line had no line end: left out
    bool cancelled = false;
    std::string error;             // non-empty: the file could not be read at all
    // What the user is told: "" when everything was read.
    std::string Note() const;
};

// The longest line taken; a longer one is skipped whole.
constexpr std::size_t kMaxLine = 4096;
// The largest file opened: above it the program says so rather than read for
// minutes.
constexpr long long kMaxFileBytes = 32LL * 1024 * 1024 * 1024;

// One CSV file, row by row.
class RunFile {
public:
    RunFile();
    ~RunFile();
    RunFile(const RunFile &) = delete;
    RunFile &operator=(const RunFile &) = delete;

    // Opens a regular file (never waits on a pipe or device) and reads its
    // header. False with report().error set when it is no run file.
    // `offsetSeconds` is added to every sample's time; `start`, when known
    // (the sidecar's), places rows that have only their time of day.
    bool Open(const std::string &path, double offsetSeconds = 0, time_t start = 0);
    // The next good row; false at the end (or on a read error, said in
    // report().error).
    bool Next(Sample *out);
    // Called with bytesRead() after each piece read from the file (however
    // many of its lines were good): false stops the reading as cancelled.
    void SetProgress(std::function<bool(long long bytesRead)> keepGoing)
    {
        m_keepGoing = std::move(keepGoing);
    }
    const Report &report() const { return m_report; }
    long long bytesRead() const { return m_consumed; }
    long long size() const { return m_size; }
    // The unit of the temperatures: 'C', 'F', or 0 when the file does not say.
    char unit() const { return m_unit; }
    // The header line as written, and the line the last Next() read
    // (valid until the next call), without their line ends.
    const std::string &header() const { return m_header; }
    std::string_view line() const { return m_line; }
    // The time of the first row (0: none read yet, or it had none).
    time_t firstTime() const { return m_firstTime; }

private:
    struct Columns;
    bool ReadLine(std::string_view *line);
    bool ParseRow(std::string_view line, Sample *out);

    int m_fd = -1;
    long long m_size = 0;
    long long m_consumed = 0;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_skipping = false;       // inside a line over the bound
    std::function<bool(long long)> m_keepGoing;
    std::unique_ptr<Columns> m_columns;
    std::vector<std::string_view> m_fields;
    Report m_report;
    std::string m_header;
    std::string_view m_line;
    double m_offset = 0;
    time_t m_start = 0;
    time_t m_firstTime = 0;
    bool m_whenKnown = false;     // m_whenBase set from the first timed row
    double m_whenBase = 0;        // time of day (s since 1970) of elapsed 0
    double m_lastSeconds = -1e300;
    char m_unit = 0;
};

// A run's files: the CSV and, beside it, its sidecar.
std::string SidecarOf(const std::string &csvPath);
// Reads a sidecar from the disk (a regular file, with a bound). False when
// there is none or it does not parse.
bool ReadFacts(const std::string &jsonPath, Facts *out);

// The runs a run continues and is continued by, oldest first, `csvPath`
// among them. `resumed_from` is followed back (a bare name beside the file,
// a path as written); `known` (the folder's sidecars by CSV path) gives the
// runs that resumed from one of the chain's. A loop or a missing file ends
// the chain there.
std::vector<std::string> Chain(const std::string &csvPath,
                               const std::map<std::string, Facts> &known = {});

// The figures of a run's summary line, gathered sample by sample.
class Summary {
public:
    explicit Summary(double interval = 1.0) : m_interval(interval > 0 ? interval : 1.0) {}
    void Add(const Sample &s);
    long long count() const { return m_count; }
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    double average() const { return m_count ? m_sum / double(m_count) : 0; }
    double secondsAboveHigh() const { return m_aboveHigh; }
    double secondsBelowLow() const { return m_belowLow; }
    int alarmsRaised() const { return m_alarms; }
    time_t first() const { return m_first; }
    time_t last() const { return m_last; }
    double firstSeconds() const { return m_firstSeconds; }
    double lastSeconds() const { return m_lastSeconds; }

private:
    double m_interval;
    long long m_count = 0;
    double m_min = 0, m_max = 0, m_sum = 0;
    double m_aboveHigh = 0, m_belowLow = 0;
    int m_alarms = 0;
    bool m_wasHigh = false, m_wasLow = false;
    bool m_wasAbove = false, m_wasBelow = false;
    double m_firstSeconds = 0, m_lastSeconds = 0;
    time_t m_first = 0, m_last = 0;
};

// Turns samples at their own times into points every `interval` seconds, as
// a strip chart holds them: point k is the value of the latest sample at or
// before k * interval; a stretch with no sample for longer than
// `gapIntervals` intervals (a unit that fell silent, the pause between two
// runs of a chain) gives NaN points, drawn as a gap.
class Resampler {
public:
    using Emit = std::function<void(const float *values)>;
    Resampler(double interval, int values, Emit emit, double gapIntervals = 2.5);
    // A sample's values (`values` of them) at `seconds`; earlier times than
    // the last one given are ignored.
    void Add(double seconds, const float *values);
    long long points() const { return m_next; }

private:
    void EmitUpTo(long long k);

    double m_interval;
    int m_values;
    Emit m_emit;
    double m_gap;
    long long m_next = 0;          // the next point to emit
    double m_lastSeconds = -1;
    std::vector<float> m_last;
    std::vector<float> m_nan;
    bool m_have = false;
};

}  // namespace runreader
