// The program's side of looking at finished runs: what the Runs window lists,
// what a review window loads and sums up, the CSV of a span. The windows are
// the engine's (engine/review.h); the files are read with review/runreader,
// off the GUI thread wherever a file's length is the user's to choose.
#include "review/review.h"

#include "monitor/monitor.h"
#include "unit/runrow.h"
#include "unit/runreader.h"
#include "shell/messages.h"
#include "engine/cmdline.h"
#include "engine/fileio.h"
#include "engine/review.h"
#include "engine/ui.h"
#include "engine/utility.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// The NaN marks a value not known yet: the alarm levels before any row has one, and a point in a
// comparison where a run has no reading.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Beyond this many crossings a run's marks stop: Next and Previous stay
// useful and the list stays small.
constexpr std::size_t kMaxMarks = 10000;
// There are eight entries, one per compared run in its order; CompareRuns refuses more than eight,
// so each trace has one.
constexpr int kTraceColors[] = {0xFFD24A, 0x4FC3F7, 0xFF5252, 0x81C784,
                                0xBA68C8, 0xFF8A65, 0xE0E0E0, 0x4DB6AC};

// Turns UTF-8 paths and names into the code page of the text handed to the windows and message
// boxes.
std::string Cp(const std::string &utf8)
{
    return runrow::Utf8ToCp1252(utf8);
}

// Keeps what follows the last slash and drops a trailing ".csv", so "runs/a.csv" gives "a". With
// no slash, npos + 1 wraps to 0 and the whole path is kept. A name of just ".csv" stays as it is,
// since more than four characters are needed.
std::string NameOf(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
        name.resize(name.size() - 4);
    return name;
}

// Zero stands for an unknown time and gives an empty text, as does a failed conversion.
std::string LocalTime(time_t t)
{
    if (t == 0)
        return std::string();
    struct tm local {};
    char text[32];
    if (!localtime_r(&t, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
        return std::string();
    return text;
}

// NaN and negative values give an empty text, because the test is written so that NaN fails it.
// For example, 3725 s gives "01:01:05" and 90061 s gives "1d 01:01:01"; days appear only from
// 86400 s on.
std::string Duration(double seconds)
{
    if (!(seconds >= 0))
        return std::string();
    const long long s = std::llround(seconds);
    char text[48];
    if (s >= 86400)
        std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld", s / 86400, s / 3600 % 24,
                      s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// Always one decimal. A unit of 0, meaning the run's unit is not known yet, gives the bare number.
std::string Degrees(double v, char unit)
{
    char text[32];
    if (unit)
        std::snprintf(text, sizeof text, "%.1f \xB0%c", v, unit);
    else
        std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A relative path is joined to the working folder. If getcwd fails, the path comes back unchanged.
// The absolute form serves both the export's own-file check and the argument given to the
// desktop's opener.
std::string Absolute(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

// ---- one run's chain, read ---------------------------------------------------------

struct Part {
    // The path of this part's CSV, as Chain gave it.
    std::string csv;
    // Valid only when hasFacts is set.
    runreader::Facts facts;
    bool hasFacts = false;
    double offset = 0;   // seconds from the chain's start to this part's
};

// One run as its chain of parts, each part a CSV that resumed the one before it.
struct RunPlan {
    std::string name;    // the newest part's, as the title
    std::vector<Part> parts;
    // The smallest print interval found in any part's sidecar; when none has one, it is guessed
    // from the first part's rows.
    double interval = 1;
    // Epoch seconds of the chain's start, or 0 when it cannot be found.
    time_t start = 0;
    // The parts' sizes added up; this is the denominator of the load's progress.
    long long bytes = 0;
};

// A run's interval when its sidecar does not say: the smallest step between
// its first rows.
double GuessInterval(const std::string &csv)
{
    // A file that cannot be opened, or that has no usable step, gives 1 second.
    runreader::RunFile file;
    if (!file.Open(csv))
        return 1;
    runreader::Sample s;
    double last = -1, best = 0;
    // Only the first 20 rows are looked at. Steps under 0.05 s are skipped so repeated timestamps
    // do not give a zero interval. For example, seconds 0, 0, 2, 3 give 1.
    for (int i = 0; i < 20 && file.Next(&s); ++i) {
        const double step = s.seconds - last;
        if (last >= 0 && step >= 0.05 && (best == 0 || step < best))
            best = step;
        last = s.seconds;
    }
    return best > 0 ? best : 1;
}

RunPlan PlanRun(const std::string &csv, const std::map<std::string, runreader::Facts> &known)
{
    RunPlan plan;
    plan.name = NameOf(csv);
    // The known sidecars let Chain find the parts that resumed this CSV.
    for (const std::string &path : runreader::Chain(csv, known)) {
        Part part;
        part.csv = path;
        part.hasFacts = runreader::ReadFacts(runreader::SidecarOf(path), &part.facts);
        long long size = 0;
        // A size counts only when FileExists answers 1; a missing part adds nothing to the total.
        if (FileExists(path.c_str(), &size) == 1)
            plan.bytes += size;
        plan.parts.push_back(part);
    }
    // Zero means no interval yet, so the first positive print interval is taken and each later one
    // can only lower it.
    plan.interval = 0;
    for (const Part &p : plan.parts)
        if (p.hasFacts && p.facts.printInterval > 0)
            plan.interval = plan.interval > 0 ? std::min(plan.interval, p.facts.printInterval)
                                              : p.facts.printInterval;
    if (plan.interval <= 0)
        plan.interval = GuessInterval(csv);
    // Each part placed by its own start; a part without one follows on.
    const Part &first = plan.parts.front();
    plan.start = first.hasFacts && first.facts.hasStart ? first.facts.start : 0;
    // Without a start in the sidecar, it is worked back from the first row: with when = 1000 and
    // seconds = 30, the start is 970.
    if (plan.start == 0) {
        runreader::RunFile f;
        runreader::Sample s;
        if (f.Open(first.csv) && f.Next(&s) && s.when)
            plan.start = s.when - time_t(s.seconds);
    }
    // A part without its own start, or any part when the chain's start is unknown, keeps offset 0.
    // The clamp keeps a part dated before the first one from getting a negative offset.
    for (Part &p : plan.parts)
        if (p.hasFacts && p.facts.hasStart && plan.start)
            p.offset = std::max(0.0, double(p.facts.start - plan.start));
    return plan;
}

// ---- a review window's load ---------------------------------------------------------

struct Review {
    // The engine's id for the review window.
    int window = 0;
    RunPlan plan;
    runreader::Summary summary;
    // Elapsed seconds at which the temperature went above the high level or below the low level,
    // at most kMaxMarks of them.
    std::vector<double> marks;
    // Sentences joined by AddNote and shown as the window's note; LoadDone also uses them as the
    // reason a run cannot be opened.
    std::string notes;
    // Zero until the first row is read.
    char unit = 0;
    // Set only when the run has a single part and that part cannot be opened.
    bool failed = false;
    long long rows = 0;
    float levelMin = kNaN, levelMax = kNaN;   // the alarm levels' extremes, for the y axis
    // Set by LoadDone and reported by RunReviewReady.
    bool ready = false;
};

// Each entry owns its Review, keyed by window. It is erased when the window closes or the load
// fails. The loader and LoadDone receive the raw pointer, so LoadDone checks that pointer against
// the one held here.
std::map<int, std::unique_ptr<Review>> reviews;

// Empty text adds nothing; otherwise one space separates it from what is already there.
void AddNote(std::string &notes, const std::string &text)
{
    if (text.empty())
        return;
    notes += notes.empty() ? "" : " ";
    notes += text;
}

// LoadReview's loader for one run. It streams every part's rows into the sink and fills the
// summary, marks, level extremes and notes. It returns -1 only when the run's single part could
// not be opened.
int LoadRun(ReviewSink *sink, void *data)
{
    Review &r = *static_cast<Review *>(data);
    r.summary = runreader::Summary(r.plan.interval);
    // Each point carries four values: the three traces and the one side value declared in
    // OpenRunReview, in that order.
    runreader::Resampler points(r.plan.interval, 4,
                                [sink](const float *v) { ReviewSinkAppend(sink, v); });
    // Bytes of the parts already read, so progress runs over the whole chain and not just the
    // current part.
    long long before = 0;
    bool wasAbove = false, wasBelow = false, first = true;
    for (std::size_t k = 0; k < r.plan.parts.size(); ++k) {
        const Part &part = r.plan.parts[k];
        runreader::RunFile file;
        const time_t partStart = part.hasFacts && part.facts.hasStart ? part.facts.start : 0;
        if (!file.Open(part.csv, part.offset, partStart)) {
            AddNote(r.notes, Cp(NameOf(part.csv)) + ": " + file.report().error + ".");
            // With several parts, one that fails is noted and the others still load.
            r.failed = r.plan.parts.size() == 1;
            continue;
        }
        if (k > 0)
            AddNote(r.notes, "Resumed as " + Cp(NameOf(part.csv)) + " after a gap.");
        // The callback returns false to stop reading: when the sink reports Cancel, meaning
        // ReviewSinkProgress is true, or when the sink is full. before is captured by value at
        // this part. The max keeps an unknown total of 0 from dividing by zero. For example,
        // before = 1000, bytes = 500 and a total of 3000 give 0.5.
        file.SetProgress([sink, before, &r](long long bytes) {
            return !ReviewSinkProgress(sink, double(before + bytes) / double(std::max(1LL, r.plan.bytes)))
                   && !ReviewSinkFull(sink);
        });
        runreader::Sample s;
        while (file.Next(&s)) {
            if (r.unit == 0)
                r.unit = file.unit();
            r.summary.Add(s);
            // A comparison with a NaN level is false, so a row without levels is neither above nor
            // below.
            const bool above = s.temperature > s.highLevel, below = s.temperature < s.lowLevel;
            // Only entering a band adds a mark, never staying in it, and the very first row is
            // never marked. With high = 25, temperatures 10, 30, 31, 10, 30 mark the second and
            // fifth rows.
            if (!first && r.marks.size() < kMaxMarks && ((above && !wasAbove) || (below && !wasBelow)))
                r.marks.push_back(s.seconds);
            wasAbove = above;
            wasBelow = below;
            first = false;
            // NaN levels are skipped. The negated tests are also true while the extreme is still
            // NaN, so the first real level sets it.
            for (const float level : {s.highLevel, s.lowLevel}) {
                if (std::isnan(level))
                    continue;
                if (!(r.levelMin <= level))
                    r.levelMin = level;
                if (!(r.levelMax >= level))
                    r.levelMax = level;
            }
            // The order must match the trace names, plus the side value, in OpenRunReview.
            const float v[4] = {s.temperature, s.highLevel, s.lowLevel, s.thermocouple};
            points.Add(s.seconds, v);
        }
        r.rows += file.report().rows;
        if (!file.report().error.empty())
            AddNote(r.notes, Cp(NameOf(part.csv)) + ": " + file.report().error + ".");
        const std::string note = file.report().Note();
        if (!note.empty())
            AddNote(r.notes, (r.plan.parts.size() > 1 ? Cp(NameOf(part.csv)) + ": " : std::string())
                                 + note + ".");
        before += file.size();
        // A cancel ends the load; the remaining parts are not read.
        if (file.report().cancelled)
            break;
    }
    return r.failed ? -1 : 0;
}

// The review window's callback. A close drops the Review, and an export writes the rows of the
// selected span to a CSV the user chooses. Every other action is ignored.
void ReviewAction(int window, int action, void *)
{
    const auto it = reviews.find(window);
    if (it == reviews.end())
        return;
    if (action == REVIEW_CLOSED) {
        reviews.erase(it);
        return;
    }
    if (action != REVIEW_EXPORT_CSV)
        return;
    const Review &r = *it->second;
    // The span is compared with the rows' elapsed seconds.
    double from = 0, to = 0;
    GetReviewSpan(window, &from, &to);
    char path[512] = "";
    const std::string suggestion = r.plan.name + "_span.csv";
    if (FileSelectPopup("", "*.csv", "*.csv", "Export the selected span as CSV", VAL_SAVE_BUTTON, 0, 1, 1,
                        1, path) == VAL_NO_FILE_SELECTED)
        return;
    std::string target = path;
    // A name without ".csv" at its end gets it added.
    if (target.size() < 4 || target.compare(target.size() - 4, 4, ".csv") != 0)
        target += ".csv";
    // Paths are compared as text after being made absolute; when a match is found, nothing is
    // written.
    for (const Part &p : r.plan.parts)
        if (Absolute(p.csv) == Absolute(target)) {
            MyMessageBox("Export CSV", "A run's own file is never written over: choose another name.", 0, 0);
            return;
        }
    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    // The rows as the run wrote them, the first part's header on top.
    std::string out;
    long long rows = 0;
    bool header = false;
    for (const Part &p : r.plan.parts) {
        runreader::RunFile file;
        // A part that cannot be opened is left out without a message.
        if (!file.Open(p.csv, p.offset, p.hasFacts && p.facts.hasStart ? p.facts.start : 0))
            continue;
        if (!header) {
            out += file.header() + "\n";
            header = true;
        }
        runreader::Sample s;
        while (file.Next(&s)) {
            // Half an interval of slack on each side. From 100 to 200 with an interval of 2, rows
            // from 99 through 201 are kept.
            if (s.seconds < from - r.plan.interval / 2)
                continue;
            // The first row past the span ends this part; later parts are still read.
            if (s.seconds > to + r.plan.interval / 2)
                break;
            out.append(file.line());
            out += '\n';
            ++rows;
        }
    }
    const int handle = OpenFileForReplace(target.c_str(), VAL_BINARY);
    bool ok = handle > 0;
    if (ok) {
        // The length passed is capped at the largest int, the size WriteFile takes.
        ok = CVI_WriteFile(handle, out.data(), int(std::min<std::size_t>(out.size(), 0x7FFFFFFF))) >= 0;
        // The file is closed even after a failed write, and either failure makes the export fail.
        ok = CVI_CloseFile(handle) >= 0 && ok;
    }
    SetMouseCursor(VAL_DEFAULT_CURSOR);
    const std::string text = ok ? std::to_string(rows) + " rows written to " + Cp(target) + "."
                                : "The file " + Cp(target) + " could not be written: " + FileErrorText();
    MyMessageBox("Export CSV", text.c_str(), 0, 0);
}

// LoadReview's completion for one run. It reports a run that could not be read at all, or else
// writes the summary line, fits the y axis to the readings and nearby levels, and shows the notes
// and marks.
void LoadDone(int window, int result, int cancelled, void *data)
{
    const auto it = reviews.find(window);
    // The pointer check ignores a completion whose Review is no longer the one held for this
    // window.
    if (it == reviews.end() || it->second.get() != data)
        return;
    Review &r = *it->second;
    r.ready = true;
    // A failure that still read some rows is shown like any run, with its notes.
    if (result < 0 && r.rows == 0) {
        const std::string text = "The run " + Cp(r.plan.name) + " cannot be opened: " + r.notes;
        // The Review is erased first, so a later callback for this window finds nothing.
        reviews.erase(it);
        // Not from inside the window's own call: after it has returned.
        PostDeferredCall([](void *w) { DiscardReviewWindow(int(reinterpret_cast<intptr_t>(w))); },
                         reinterpret_cast<void *>(intptr_t(window)));
        MyMessageBox("Open run", text.c_str(), 0, 0);
        return;
    }
    const runreader::Summary &s = r.summary;
    std::string text;
    if (s.count() == 0) {
        text = "The run holds no readings.";
    } else {
        // The end is the last row's clock time; failing that, it is the start plus the last
        // elapsed seconds.
        const time_t end = s.last() ? s.last() : r.plan.start + time_t(s.lastSeconds());
        text = "Start " + LocalTime(r.plan.start ? r.plan.start : s.first()) + "   End " + LocalTime(end)
               + "   Duration " + Duration(s.lastSeconds()) + "   Minimum " + Degrees(s.minimum(), r.unit)
               + "   Maximum " + Degrees(s.maximum(), r.unit) + "   Average "
               + Degrees(s.average(), r.unit) + "   Above the high level "
               + Duration(s.secondsAboveHigh()) + "   Below the low level "
               + Duration(s.secondsBelowLow()) + "   Alarms raised " + std::to_string(s.alarmsRaised());
        // The levels in view too, as long as they are near the readings.
        double lo = s.minimum(), hi = s.maximum();
        // A level is brought into view when it lies within max(20, span) of the readings. With
        // readings from 20 to 30, a high level of 45 is shown (it is under 50) and one of 80 is
        // not. NaN extremes fail both tests and change nothing.
        const double near = std::max(20.0, hi - lo);
        if (r.levelMin >= lo - near)
            lo = std::min<double>(lo, r.levelMin);
        if (r.levelMax <= hi + near)
            hi = std::max<double>(hi, r.levelMax);
        // The margin is 8 % of the range, but at least 2. A range of 20 to 45 gets a margin of 2
        // and becomes 18 to 47.
        const double margin = std::max(2.0, (hi - lo) * 0.08);
        SetReviewYRange(window, std::floor(lo - margin), std::ceil(hi + margin));
    }
    SetReviewSummary(window, text.c_str());
    // A cancel the reader had not seen yet (between two pieces of the file).
    if (cancelled && r.notes.find("cancelled") == std::string::npos)
        AddNote(r.notes, "Reading was cancelled: only the start of the run is shown.");
    SetReviewNote(window, r.notes.c_str());
    // The marks are what the window's Next and Previous step through.
    SetReviewMarks(window, r.marks.data(), int(r.marks.size()));
}

// The sidecars beside a run, by their CSV's path: where the runs that
// resumed it are found.
std::map<std::string, runreader::Facts> FactsBeside(const std::string &csv)
{
    std::map<std::string, runreader::Facts> known;
    const std::size_t slash = csv.find_last_of('/');
    // A bare file name means the working folder.
    const std::string folder = slash == std::string::npos ? "." : csv.substr(0, slash);
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // Only sidecars that name a run they resumed are kept, since only those can add parts to a
        // chain.
        if (it->path().extension() != ".json")
            continue;
        runreader::Facts f;
        if (!runreader::ReadFacts(it->path().string(), &f) || f.resumedFrom.empty())
            continue;
        std::string name = it->path().filename().string();
        // The extension is known to be ".json", so its last five characters are swapped for
        // ".csv".
        name.replace(name.size() - 5, 5, ".csv");
        // The key is built with the same folder prefix the given CSV path has.
        known[slash == std::string::npos ? name : folder + "/" + name] = f;
    }
    return known;
}

// ---- comparing ---------------------------------------------------------------------

struct Compare {
    int window = 0;
    // One plan per distinct run, in the order chosen. summaries and notes are indexed the same
    // way.
    std::vector<RunPlan> plans;
    // The smallest interval among the runs; it is the chart's step.
    double interval = 1;
    std::vector<runreader::Summary> summaries;
    std::vector<std::string> notes;
    // The unit of the last run that had one, set at the end of LoadCompare.
    char unit = 0;
    bool ready = false;
};

std::map<int, std::unique_ptr<Compare>> compares;

// One run's rows in step with the chart's points: point k takes the latest
// row at or before it, held while the gap is short.
struct Stepper {
    // Points into Compare::plans, which must not change size while the load runs.
    const RunPlan *plan = nullptr;
    std::size_t part = 0;
    std::unique_ptr<runreader::RunFile> file;
    // The row read ahead, valid only while hasNext is set.
    runreader::Sample next;
    bool hasNext = false;
    float last = kNaN;
    // Very negative, so the hold test fails and the run shows NaN until its first row is taken.
    double lastSeconds = -1e300;
    // The sizes of the parts already finished; bytes() adds what has been read of the current
    // part.
    long long bytesBefore = 0;
    runreader::Summary *summary = nullptr;
    std::string *notes = nullptr;
    ReviewSink *sink = nullptr;
    char unit = 0;

    // Reads the next row into next, moving on through later parts as each one ends or fails to
    // open. Each part leaves a note. hasNext stays false once every part is used up.
    void Advance()
    {
        hasNext = false;
        while (true) {
            if (file && file->Next(&next)) {
                if (!unit)
                    unit = file->unit();
                hasNext = true;
                return;
            }
            if (file) {
                AddNote(*notes, file->report().Note());
                bytesBefore += file->size();
                file.reset();
                ++part;
            }
            if (part >= plan->parts.size())
                return;
            const Part &p = plan->parts[part];
            file = std::make_unique<runreader::RunFile>();
            // A NaN fraction leaves the bar alone and only asks for Cancel.
            file->SetProgress([this](long long) { return !ReviewSinkProgress(sink, std::nan("")); });
            if (!file->Open(p.csv, p.offset, p.hasFacts && p.facts.hasStart ? p.facts.start : 0)) {
                AddNote(*notes, file->report().error);
                file.reset();
                ++part;
            }
        }
    }
    long long bytes() const { return bytesBefore + (file ? file->bytesRead() : 0); }
};

// LoadReview's loader for a comparison. It walks every run in step at k times the chart's interval
// and appends one value per run for each point. It stops once no run has rows left, or on cancel
// or a full sink.
int LoadCompare(ReviewSink *sink, void *data)
{
    Compare &c = *static_cast<Compare *>(data);
    const std::size_t n = c.plans.size();
    // Sized once and never grown, because each Stepper's progress callback holds that Stepper's
    // address.
    std::vector<Stepper> steps(n);
    long long total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        steps[i].plan = &c.plans[i];
        steps[i].sink = sink;
        steps[i].summary = &c.summaries[i];
        steps[i].notes = &c.notes[i];
        steps[i].Advance();
        total += c.plans[i].bytes;
    }
    std::vector<float> point(n);
    for (long long k = 0;; ++k) {
        const double t = double(k) * c.interval;
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            Stepper &s = steps[i];
            // A row counts toward the point it is nearest to or earlier. With an interval of 1 and
            // t = 5, rows up to 5.5 s are taken.
            while (s.hasNext && s.next.seconds <= t + c.interval / 2) {
                s.summary->Add(s.next);
                s.last = s.next.temperature;
                s.lastSeconds = s.next.seconds;
                s.Advance();
            }
            any = any || s.hasNext;
            // The last reading is held for up to 2.5 of the run's own intervals; past that the run
            // shows a gap. An interval of 2 holds for 5 s.
            point[i] = t - s.lastSeconds <= 2.5 * s.plan->interval ? s.last : kNaN;
        }
        // The point is appended before the end test, so the final point after the last rows is
        // kept.
        ReviewSinkAppend(sink, point.data());
        if (!any)
            break;
        // Progress and Cancel are checked every 65536 points, when the low 16 bits of k are zero.
        if ((k & 0xFFFF) == 0) {
            long long done = 0;
            for (const Stepper &s : steps)
                done += s.bytes();
            if (ReviewSinkProgress(sink, double(done) / double(std::max(1LL, total))) || ReviewSinkFull(sink))
                break;
        }
    }
    for (const Stepper &s : steps)
        if (s.unit)
            c.unit = s.unit;
    return 0;
}

// A comparison cannot be exported; the user is told to open a single run.
void CompareAction(int window, int action, void *)
{
    if (action == REVIEW_CLOSED)
        compares.erase(window);
    else if (action == REVIEW_EXPORT_CSV)
        MyMessageBox("Export CSV", "Open a single run to export its rows as CSV.", 0, 0);
}

// LoadReview's completion for a comparison. It writes one summary line per run and sets the y axis
// over every run with readings. It also joins the per-run notes, each under its run's name.
void CompareDone(int window, int, int cancelled, void *data)
{
    const auto it = compares.find(window);
    if (it == compares.end() || it->second.get() != data)
        return;
    Compare &c = *it->second;
    c.ready = true;
    std::string text, notes;
    // The extremes start inverted, so when no run has readings the y axis is left as it was.
    double lo = 1e300, hi = -1e300;
    for (std::size_t i = 0; i < c.plans.size(); ++i) {
        const runreader::Summary &s = c.summaries[i];
        text += (i ? "\n" : "") + Cp(c.plans[i].name) + ": ";
        if (s.count() == 0) {
            text += "no readings";
        } else {
            text += "start " + LocalTime(c.plans[i].start) + ", duration " + Duration(s.lastSeconds())
                    + ", minimum " + Degrees(s.minimum(), c.unit) + ", maximum "
                    + Degrees(s.maximum(), c.unit) + ", average " + Degrees(s.average(), c.unit)
                    + ", alarms raised " + std::to_string(s.alarmsRaised());
            lo = std::min(lo, s.minimum());
            hi = std::max(hi, s.maximum());
        }
        if (!c.notes[i].empty())
            AddNote(notes, Cp(c.plans[i].name) + ": " + c.notes[i] + ".");
    }
    if (lo <= hi) {
        const double margin = std::max(2.0, (hi - lo) * 0.08);
        SetReviewYRange(window, std::floor(lo - margin), std::ceil(hi + margin));
    }
    if (cancelled)
        AddNote(notes, "Reading was cancelled: only the start of the runs is shown.");
    SetReviewSummary(window, text.c_str());
    SetReviewNote(window, notes.c_str());
}

// ---- the Runs window ---------------------------------------------------------------

constexpr int kColumns = 10;
// The order must match the order in which FillTable pushes each row's cells and keys.
const char *const kHeaders[kColumns] = {"Start", "Duration", "Model", "Rows", "Lowest", "Highest",
                                        "Alarms", "Ended", "Resumed from", "File"};

struct Listed {
    std::string csv;
    runreader::Facts facts;
    bool hasFacts = false;
    // The size at listing time. A cached scan is reused only while the size has not changed.
    long long size = 0;
    // From the CSV itself, filled by the scan below.
    bool scanned = false;
    std::string error;   // why the CSV cannot be read
    runreader::Summary summary;
    char unit = 0;
};

// Zero while there is no Runs window.
int runsTable = 0;
// The table's row numbers and the scan results both index this vector.
std::vector<Listed> listed;
// The CSV scans run on a thread of their own; a later refresh makes the
// running one stop (its generation is stale).
std::atomic<int> scanGeneration{0};
std::thread scanner;
std::mutex scanLock;
std::vector<std::pair<std::size_t, Listed>> scanned;   // under scanLock
// Kept across refreshes and dropped for a run that is deleted.
std::map<std::string, std::pair<long long, Listed>> scanCache;   // by path: size, result

void FillTable();

// Runs on the GUI thread as a deferred call. It takes the finished scans under the lock and
// applies them outside it.
void ScanResults(void *)
{
    std::vector<std::pair<std::size_t, Listed>> done;
    {
        std::lock_guard guard(scanLock);
        done.swap(scanned);
    }
    for (auto &[index, item] : done) {
        // The list may have been rebuilt since the scan began, so a result lands only where the
        // same CSV still sits at that index.
        if (index < listed.size() && listed[index].csv == item.csv) {
            scanCache[item.csv] = {item.size, item};
            listed[index] = item;
        }
    }
    if (!done.empty())
        FillTable();
}

// Bumping the generation first makes a running scan return at its next check, and only then is it
// joined. The thread works on copies of the unscanned items and never touches listed.
void StartScan()
{
    const int generation = ++scanGeneration;
    if (scanner.joinable())
        scanner.join();
    std::vector<std::pair<std::size_t, Listed>> work;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (!listed[i].scanned)
            work.emplace_back(i, listed[i]);
    if (work.empty())
        return;
    scanner = std::thread([generation, work = std::move(work)]() mutable {
        for (auto &[index, item] : work) {
            runreader::RunFile file;
            // A run without a print interval in its sidecar is summed with 1 s.
            const double interval = item.hasFacts && item.facts.printInterval > 0 ? item.facts.printInterval : 1;
            item.summary = runreader::Summary(interval);
            if (file.Open(item.csv, 0, item.hasFacts && item.facts.hasStart ? item.facts.start : 0)) {
                runreader::Sample s;
                long long n = 0;
                while (file.Next(&s)) {
                    item.summary.Add(s);
                    // The generation is checked every 65536 rows, so a stale scan of a long file
                    // ends early.
                    if ((++n & 0xFFFF) == 0 && scanGeneration != generation)
                        return;
                }
                item.unit = file.unit();
            } else {
                item.error = Cp(file.report().error);
            }
            item.scanned = true;
            // A scan made stale during its last rows is dropped, not posted.
            if (scanGeneration != generation)
                return;
            {
                std::lock_guard guard(scanLock);
                scanned.emplace_back(index, item);
            }
            // One deferred call per item, so the table fills in as each file is done.
            PostDeferredCall(ScanResults, nullptr);
        }
    });
}

void ListFolder()
{
    listed.clear();
    std::error_code error;
    const std::string folder = RunsFolder();
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path &p = it->path();
        // Directories and other non-regular entries named ".csv" are skipped.
        if (p.extension() != ".csv" || !it->is_regular_file(error))
            continue;
        Listed item;
        item.csv = folder + "/" + p.filename().string();
        item.hasFacts = runreader::ReadFacts(runreader::SidecarOf(item.csv), &item.facts);
        item.size = (long long)it->file_size(error);
        // A cached result for the same path and size replaces the fresh item, scan included.
        if (const auto c = scanCache.find(item.csv); c != scanCache.end() && c->second.first == item.size)
            item = c->second.second;
        listed.push_back(std::move(item));
    }
}

// The run being written now is the program's current CSV, whose sidecar does not yet say how it
// ended.
bool IsLive(const Listed &item)
{
    const char *live = RunCsvPath();
    return live && item.csv == live && item.hasFacts && item.facts.ended.empty();
}

// Hands the table ten cells and ten sort keys per listed run, row after row. A NaN key marks an
// unknown value or a column that sorts by text. "..." stands for what the scan has not filled in
// yet.
void FillTable()
{
    std::vector<std::string> cells;
    std::vector<double> keys;
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (const Listed &item : listed) {
        const runreader::Facts &f = item.facts;
        const runreader::Summary &s = item.summary;
        const bool known = item.scanned && s.count() > 0;
        // The sidecar's start comes first, then the first row's time.
        const time_t start = f.hasStart ? f.start : s.first();
        double duration = f.hasStart && f.hasEnd ? double(f.end - f.start) : none;
        if (std::isnan(duration) && known)
            duration = s.lastSeconds();
        // The sidecar's row count comes first, then the scanned count; -1 shows as pending.
        const long long rows = f.rows >= 0 ? f.rows : (item.scanned ? s.count() : -1);
        std::string ended = f.ended;
        // The precedence runs: running, then the read error, then the sidecar's ending, then a
        // text for a missing ending.
        if (IsLive(item))
            ended = "running";
        else if (!item.error.empty())
            ended = item.error;
        else if (ended.empty())
            ended = item.hasFacts ? "did not end (killed?)" : "no sidecar";
        std::string resumed = f.resumedFrom;
        if (resumed.size() > 4 && resumed.compare(resumed.size() - 4, 4, ".csv") == 0)
            resumed = NameOf(resumed);
        const std::string pending = item.scanned ? "" : "...";
        cells.push_back(LocalTime(start));
        keys.push_back(double(start));   // a run of unknown start sorts as the oldest
        cells.push_back(std::isnan(duration) ? pending : Duration(duration));
        keys.push_back(duration);
        cells.push_back(f.model ? "TQ" + std::to_string(f.model) : "");
        keys.push_back(f.model ? double(f.model) : none);
        cells.push_back(rows >= 0 ? std::to_string(rows) : pending);
        keys.push_back(rows >= 0 ? double(rows) : none);
        cells.push_back(known ? Degrees(s.minimum(), item.unit) : pending);
        keys.push_back(known ? s.minimum() : none);
        cells.push_back(known ? Degrees(s.maximum(), item.unit) : pending);
        keys.push_back(known ? s.maximum() : none);
        cells.push_back(item.scanned ? std::to_string(s.alarmsRaised()) : pending);
        keys.push_back(item.scanned ? double(s.alarmsRaised()) : none);
        cells.push_back(ended);
        keys.push_back(none);
        cells.push_back(Cp(resumed));
        keys.push_back(none);
        cells.push_back(Cp(NameOf(item.csv)));
        keys.push_back(none);
    }
    // The pointers stay valid only while cells is alive, that is, for the call below.
    std::vector<const char *> pointers;
    for (const std::string &c : cells)
        pointers.push_back(c.c_str());
    SetRunsTableRows(runsTable, int(listed.size()), pointers.data(), keys.data());
}

// Cached results show at once, and the rest fill in as the scan finishes each file.
void Refresh()
{
    ListFolder();
    FillTable();
    StartScan();
}


// Row numbers outside the listing are dropped before any action is handled.
void RunsAction(int, int action, const int *rows, int count, void *)
{
    std::vector<const Listed *> chosen;
    for (int i = 0; i < count; ++i)
        if (rows[i] >= 0 && std::size_t(rows[i]) < listed.size())
            chosen.push_back(&listed[std::size_t(rows[i])]);
    switch (action) {
    case RUNS_REFRESH:
        Refresh();
        return;
    case RUNS_SHOW_IN_FOLDER:
        ShowRunsFolder();
        return;
    case RUNS_OPEN:
        if (chosen.empty())
            MyMessageBox("Runs", "Select a run to open.", 0, 0);
        for (const Listed *item : chosen)
            OpenRunReview(item->csv.c_str());
        return;
    case RUNS_COMPARE: {
        if (chosen.size() < 2) {
            MyMessageBox("Runs", "Select two or more runs to compare (Ctrl or Shift with a click, or Shift with the arrow keys).", 0, 0);
            return;
        }
        std::vector<std::string> paths;
        for (const Listed *item : chosen)
            paths.push_back(item->csv);
        CompareRuns(paths);
        return;
    }
    case RUNS_DELETE: {
        if (chosen.empty())
            return;
        // One live run among those chosen cancels the whole delete before anything is asked.
        for (const Listed *item : chosen)
            if (IsLive(*item)) {
                MyMessageBox("Runs", "The run that is going on now cannot be deleted.", 0, 0);
                return;
            }
        const std::string question =
            chosen.size() == 1
                ? "Delete the run " + Cp(NameOf(chosen[0]->csv)) + "? Its CSV file and its sidecar are deleted."
                : "Delete these " + std::to_string(chosen.size()) + " runs? Their CSV files and sidecars are deleted.";
        if (!ConfirmPopup("Delete runs", question.c_str()))
            return;
        std::string failed;
        for (const Listed *item : chosen) {
            // The CSV and its sidecar are each deleted only if present; each failure is collected
            // for a single message.
            for (const std::string &path : {item->csv, runreader::SidecarOf(item->csv)})
                if (FileExists(path.c_str(), nullptr) == 1 && CVI_DeleteFile(path.c_str()) < 0)
                    failed += " " + Cp(path);
            scanCache.erase(item->csv);
        }
        if (!failed.empty())
            MyMessageBox("Delete runs", ("These files could not be deleted:" + failed).c_str(), 0, 0);
        Refresh();
        return;
    }
    default:
        return;
    }
}

std::vector<std::string> commandLineFiles;

}  // namespace

std::string RunsFolder(void)
{
    // An empty folder setting falls back to "runs", relative to the working folder.
    return runFileSettings.folder[0] ? runFileSettings.folder : "runs";
}

void ShowRunsFolder(void)
{
    std::string folder = RunsFolder();
    if (MakeDir(folder.c_str()) < 0) {
        MyMessageBox("Runs", ("The folder " + Cp(folder) + " could not be made.").c_str(), 0, 0);
        return;
    }
    // The folder is one argument of the desktop's opener, never a command
    // line. It is given whole: a program started from the menu works in a
    // folder its user did not choose, and a full path never reads as an
    // option.
    folder = Absolute(folder);
    const char *arguments[] = {folder.c_str(), nullptr};
    if (LaunchExecutableEx("xdg-open", arguments, LE_SHOWNORMAL, nullptr) < 0) {
        // A machine without a desktop's opener: the user can still go there.
        const std::string text = "No file manager could be started. The run files are in " + Cp(folder) + ".";
        MyMessageBox("Runs", text.c_str(), 0, 0);
    }
}

void ShowRunsWindow(void)
{
    // The table is made once and then only shown again. It is sorted on its first column, Start.
    if (runsTable <= 0) {
        runsTable = NewRunsTable("Runs", kColumns, kHeaders, RunsAction, nullptr);
        if (runsTable <= 0)
            return;
        SetRunsTableSort(runsTable, 0, 1);
    }
    DisplayRunsTable(runsTable);
}

int OpenRunReview(const char *csvPath)
{
    // Empty or null paths are refused with UIE_BAD_VALUE.
    if (!csvPath || !*csvPath)
        return UIE_BAD_VALUE;
    auto r = std::make_unique<Review>();
    r->plan = PlanRun(csvPath, FactsBeside(csvPath));
    const char *names[] = {"Temperature", "High level", "Low level"};
    const int colors[] = {0xFFD24A, 0xFF5252, 0x4FC3F7};
    const char *side[] = {"Thermocouple"};
    ReviewShape shape;
    shape.traces = 3;
    shape.traceNames = names;
    shape.traceColors = colors;
    shape.sideValues = 1;
    shape.sideNames = side;
    shape.interval = r->plan.interval;
    // -1 when the start is unknown; the chart then has no clock time.
    shape.startSeconds = r->plan.start ? double(r->plan.start) : -1;
    shape.yMin = 0;
    shape.yMax = 200;
    shape.yName = "Temperature";
    const std::string title = Cp(r->plan.name);
    const int window = NewReviewWindow(title.c_str(), &shape, ReviewAction, nullptr);
    if (window <= 0)
        return window;
    r->window = window;
    Review *data = r.get();
    // The map owns the Review, and the load gets the raw pointer.
    reviews[window] = std::move(r);
    DisplayReviewWindow(window);
    LoadReview(window, title.c_str(), LoadRun, LoadDone, data);
    return window;
}

int CompareRuns(const std::vector<std::string> &csvPaths)
{
    if (csvPaths.size() < 2)
        return UIE_BAD_VALUE;
    // Eight is the number of trace colours.
    if (csvPaths.size() > 8) {
        MyMessageBox("Compare", "At most eight runs can be compared on one chart.", 0, 0);
        return UIE_BAD_VALUE;
    }
    auto c = std::make_unique<Compare>();
    // Only the first path's folder is searched for resuming sidecars.
    const auto known = FactsBeside(csvPaths.front());
    std::vector<std::string> names;
    c->interval = 0;
    for (const std::string &path : csvPaths) {
        // Parts of one resumed run are one run: it is compared once.
        RunPlan plan = PlanRun(path, known);
        // Two chosen files with the same first part are one resumed run and are counted once.
        if (std::any_of(c->plans.begin(), c->plans.end(), [&plan](const RunPlan &p) {
                return p.parts.front().csv == plan.parts.front().csv;
            }))
            continue;
        c->plans.push_back(std::move(plan));
        names.push_back(Cp(c->plans.back().name));
        c->interval = c->interval > 0 ? std::min(c->interval, c->plans.back().interval)
                                      : c->plans.back().interval;
    }
    // Fewer than two distinct runs is nothing to compare.
    if (c->plans.size() < 2) {
        MyMessageBox("Compare", "These runs are parts of one run (it was resumed): Open shows it whole.", 0, 0);
        return UIE_BAD_VALUE;
    }
    // Every summary is built on the common interval, the chart's step, not on its own run's.
    c->summaries.assign(c->plans.size(), runreader::Summary(c->interval));
    c->notes.assign(c->plans.size(), std::string());
    std::vector<const char *> namePointers;
    for (const std::string &n : names)
        namePointers.push_back(n.c_str());
    ReviewShape shape;
    shape.traces = int(c->plans.size());
    shape.traceNames = namePointers.data();
    shape.traceColors = kTraceColors;
    shape.interval = c->interval;
    shape.startSeconds = -1;   // runs of different days: elapsed time only
    shape.yName = "Temperature";
    shape.yMin = 0;
    shape.yMax = 200;
    std::string title = "Compare: " + names[0];
    for (std::size_t i = 1; i < names.size(); ++i)
        title += ", " + names[i];
    const int window = NewReviewWindow(title.c_str(), &shape, CompareAction, nullptr);
    if (window <= 0)
        return window;
    c->window = window;
    Compare *data = c.get();
    compares[window] = std::move(c);
    DisplayReviewWindow(window);
    LoadReview(window, "the runs", LoadCompare, CompareDone, data);
    return window;
}

void OpenCommandLineRuns(void)
{
    for (int i = 0; i < CommandLineFileCount(); ++i)
        OpenRunReview(CommandLineFile(i));
}

// Answers true once the window's load has completed, and false for an unknown window.
bool RunReviewReady(int window)
{
    if (const auto it = reviews.find(window); it != reviews.end())
        return it->second->ready;
    const auto it = compares.find(window);
    return it != compares.end() && it->second->ready;
}

void CloseReviews(void)
{
    // The scan is stopped and joined before the lists it posts to are discarded.
    ++scanGeneration;
    if (scanner.joinable())
        scanner.join();
    // The ids are gathered first, so the maps are not walked while their windows are discarded.
    std::vector<int> windows;
    for (const auto &[w, r] : reviews)
        windows.push_back(w);
    for (const auto &[w, c] : compares)
        windows.push_back(w);
    for (const int w : windows)
        DiscardReviewWindow(w);
    reviews.clear();
    compares.clear();
    if (runsTable > 0)
        DiscardRunsTable(runsTable);
    runsTable = 0;
}

void MenuOpenRun(int, int, void *, int)
{
    char path[512] = "";
    // A run is opened only when a file was chosen.
    if (FileSelectPopup(RunsFolder().c_str(), "*.csv", "*.csv", "Open a run file", VAL_LOAD_BUTTON, 0, 0, 1, 0,
                        path) != VAL_NO_FILE_SELECTED)
        OpenRunReview(path);
}
