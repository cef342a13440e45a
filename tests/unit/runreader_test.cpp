// The run-file reader against files the writer wrote and files no writer
// should have: cut short, other columns, stray bytes, a pipe, a giant.
#include "unit/runreader.h"

#include "unit/runrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates one temporary folder on the first call and hands the same path to every later call,
// since the static initializer runs only once. mkdtemp rewrites the X's in place, which is why the
// name is a writable array and not a literal.
std::string Folder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/runreader_test.XXXXXX";
        return std::string(mkdtemp(name));
    }();
    return folder;
}

// Writes in binary and truncates, so CRLF pairs, zero bytes and invalid UTF-8 reach the file
// unchanged. The temporary stream closes at the end of the statement, so the file is complete
// before its path is returned.
std::string Write(const std::string &name, const std::string &text)
{
    const std::string path = Folder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// Row i steps time and elapsed seconds by one. Only even rows carry a thermocouple value, and the
// high alarm is set from i = 3 on, where 23 > 22.
runrow::Row WriterRow(int i)
{
    runrow::Row r;
    r.when = 1797000000 + i;
    r.elapsedSeconds = 1.0 + i;
    r.temperature = 20 + i;
    r.hasThermocouple = i % 2 == 0;
    r.thermocouple = 30 + i;
    r.celsius = true;
    r.highAlarmLevel = 22;
    r.lowAlarmLevel = 10;
    r.highAlarm = 20 + i > 22;
    r.emissivity = 0.95;
    return r;
}

std::string WriterFile(int rows)
{
    std::string text = runrow::Header();
    for (int i = 0; i < rows; ++i)
        text += runrow::FormatRow(WriterRow(i));
    return text;
}

// When Open fails, no sample is read, but the report is still copied out so that callers can check
// its error text.
std::vector<runreader::Sample> ReadAll(const std::string &path, runreader::Report *report = nullptr)
{
    runreader::RunFile file;
    std::vector<runreader::Sample> out;
    if (file.Open(path)) {
        runreader::Sample s;
        while (file.Next(&s))
            out.push_back(s);
    }
    if (report)
        *report = file.report();
    return out;
}

TEST(RunReader, ReadsWhatTheWriterWrote)
{
    const std::string path = Write("writer.csv", WriterFile(5));
    runreader::RunFile file;
    ASSERT_TRUE(file.Open(path)) << file.report().error;
    std::vector<runreader::Sample> got;
    runreader::Sample s;
    while (file.Next(&s))
        got.push_back(s);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(file.unit(), 'C');
    for (int i = 0; i < 5; ++i) {
        const auto &g = got[std::size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(g.seconds, 1.0 + i);
        EXPECT_EQ(g.when, 1797000000 + i);
        EXPECT_EQ(g.temperature, 20 + i);
        if (i % 2 == 0) {
            EXPECT_EQ(g.thermocouple, 30 + i);
        } else {
            // Odd rows were written without a thermocouple value, and the reader gives NaN for the
            // empty column.
            EXPECT_TRUE(std::isnan(g.thermocouple));
        }
        EXPECT_EQ(g.highLevel, 22);
        EXPECT_EQ(g.lowLevel, 10);
        EXPECT_EQ(g.highAlarm, 20 + i > 22);
    }
    EXPECT_EQ(file.report().Note(), "");
    // Equal counts mean the reader consumed every byte, with nothing left unread at the end.
    EXPECT_EQ(file.bytesRead(), file.size());
}

// Files that are not quite (or not at all) what the writer makes. Each row:
// the text, the rows read, the rows skipped, cut short, and the start of the
// error (empty: the file opens).
struct BadFile {
    const char *name;
    std::string text;
    long long rows;
    long long skipped;
    bool cutShort;
    std::string error;
};

void PrintTo(const BadFile &b, std::ostream *os)
{
    *os << b.name;
}

class RunReaderBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(RunReaderBadFiles, OpensWhatIsValidAndSaysWhatItSkipped)
{
    const BadFile &b = GetParam();
    runreader::Report report;
    const auto samples = ReadAll(Write(std::string(b.name) + ".csv", b.text), &report);
    // Only the start of the error is compared, so the reader may add detail after the expected
    // words.
    if (!b.error.empty()) {
        EXPECT_EQ(report.error.substr(0, b.error.size()), b.error) << report.error;
        EXPECT_TRUE(samples.empty());
        return;
    }
    EXPECT_EQ(report.error, "");
    EXPECT_EQ((long long)samples.size(), b.rows);
    EXPECT_EQ(report.skipped, b.skipped);
    EXPECT_EQ(report.cutShort, b.cutShort);
    // The note must be empty exactly when no line was skipped and the file was not cut short.
    EXPECT_EQ(report.Note().empty(), b.skipped == 0 && !b.cutShort);
}

// Three whole rows, then a row with no line end: three rows are read and the file counts as cut
// short.
const std::string kHalfRow = WriterFile(3) + "2026-12-18T00:10:49+00:00,4.0,2";
// The columns are found by name rather than position. The extra column is ignored, and the quoted
// "a,b" stays a single field, so the time still sits in column three.
const std::string kOtherOrder =
    "local_time,temperature,elapsed_s,extra\n"
    "2026-12-18 00:10:46,21,1.0,x\n"
    "2026-12-18 00:10:47,22,2.0,\"a,b\"\n";
// The middle row has bytes that are no UTF-8 where its temperature should be. That row is skipped,
// and the rows before and after it are still read.
const std::string kStrayBytes = runrow::Header() + runrow::FormatRow(WriterRow(0))
                                + "2026-12-18T00:10:47+00:00,2.0,\xff\xfe,,C\n"
                                + runrow::FormatRow(WriterRow(2));
// The 100000-byte line lies beyond the reader's line bound. It counts as one skipped line, and
// rows 0, 1 and 3 are read.
const std::string kLongLine = WriterFile(2) + std::string(100000, 'x') + "\n"
                              + runrow::FormatRow(WriterRow(3));
// Three MiB of zero bytes after one row hold no line end, so the tail is reported as cut short and
// not as skipped lines.
const std::string kNoLineEnd = WriterFile(1) + std::string(3 * 1024 * 1024, '\0');
// CRLF line ends, 3.0 after 5.0 going back in time, a blank line, and 7.0 with no temperature.
// Only two data rows are read.
const std::string kBackwards =
    "elapsed_s,temperature\r\n5.0,20\r\n3.0,21\r\n6.0,22\r\n\r\n7.0,\r\n";

// Each case's name serves both as its file name and as the test name.
INSTANTIATE_TEST_SUITE_P(
    Files, RunReaderBadFiles,
    ::testing::Values(
        BadFile{"half_row_at_the_end", kHalfRow, 3, 0, true, ""},
        BadFile{"other_order_extra_columns", kOtherOrder, 2, 0, false, ""},
        BadFile{"stray_bytes_in_a_row", kStrayBytes, 2, 1, false, ""},
        BadFile{"a_line_beyond_the_bound", kLongLine, 3, 1, false, ""},
        BadFile{"zeros_after_a_crash", kNoLineEnd, 1, 0, true, ""},
        BadFile{"time_going_backwards_crlf", kBackwards, 2, 2, false, ""},
        BadFile{"header_only", runrow::Header(), 0, 0, false, ""},
        BadFile{"empty", "", 0, 0, false, "the file is empty"},
        BadFile{"no_temperature", "time,value\n1,2\n", 0, 0, false, "it has no temperature column"},
        BadFile{"no_time", "temperature,unit\n1,C\n", 0, 0, false, "it has no time column"},
        BadFile{"not_utf8_header", "\xff\xfe\x00t\x00", 0, 0, false, "it has no header line"},
        BadFile{"open_quote", "\"temperature,elapsed_s\n", 0, 0, false, "its first line is no CSV"}),
    [](const auto &info) { return std::string(info.param.name); });

// With no elapsed column, seconds are measured from the first row's time of day, so 00:10:46 gives
// 0 and 00:10:56 gives 10.
TEST(RunReader, RowsWithoutElapsedTimeArePlacedByTheirTimeOfDay)
{
    const std::string path =
        Write("times.csv", "timestamp,temperature\n"
                           "2026-12-18T00:10:46+01:00,1\n2026-12-18T00:10:56+01:00,2\n");
    const auto samples = ReadAll(path);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_DOUBLE_EQ(samples[0].seconds, 0);
    EXPECT_DOUBLE_EQ(samples[1].seconds, 10);
}

TEST(RunReader, RefusesWhatIsNoRegularFileOrTooLarge)
{
    const std::string fifo = Folder() + "/pipe.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    runreader::RunFile pipe;
    EXPECT_FALSE(pipe.Open(fifo));   // returns at once: nobody writes the pipe
    EXPECT_EQ(pipe.report().error, "it is not a regular file");

    const std::string huge = Write("huge.csv", "");
    // truncate grows the empty file sparsely to one byte past the limit. If the filesystem
    // refuses, GTEST_SKIP ends the test, which also skips the missing-file check below.
    if (truncate(huge.c_str(), runreader::kMaxFileBytes + 1) != 0)
        GTEST_SKIP() << "no sparse file here";
    runreader::RunFile big;
    EXPECT_FALSE(big.Open(huge));
    EXPECT_EQ(big.report().error, "the file is larger than 32 GB");
    // The file is removed at once because its apparent size is over the limit.
    unlink(huge.c_str());

    runreader::RunFile missing;
    EXPECT_FALSE(missing.Open(Folder() + "/nothing.csv"));
    EXPECT_NE(missing.report().error.find("cannot be opened"), std::string::npos);
}

// A file of nothing but bad lines gives no row to stop at: the progress call
// still comes after each piece read, and its answer ends the reading.
TEST(RunReader, ProgressIsAskedWhileOnlyBadLinesAreReadAndCanStopIt)
{
    // Over 6 MiB of lines that are not rows, so reading takes several pieces and the progress
    // callback is reached more than once.
    std::string text = runrow::Header();
    while (text.size() < 6 * 1024 * 1024)
        text += "not,a,row\n";
    const std::string path = Write("junk.csv", text);
    runreader::RunFile file;
    ASSERT_TRUE(file.Open(path));
    std::vector<long long> calls;
    file.SetProgress([&calls](long long bytes) {
        calls.push_back(bytes);
        // Returning true lets reading go on, so the first call continues and the second stops it.
        return calls.size() < 2;
    });
    runreader::Sample s;
    EXPECT_FALSE(file.Next(&s));
    EXPECT_TRUE(file.report().cancelled);
    // Stopping through the callback is reported as cancelled, not as a file cut short.
    EXPECT_FALSE(file.report().cutShort);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_LT(calls[0], calls[1]);
    EXPECT_LT(file.bytesRead(), file.size());
    EXPECT_NE(file.report().Note().find("cancelled"), std::string::npos);
}

TEST(RunReader, ParsesTimes)
{
    // The space-separated form is read as local time, so TZ is pinned to UTC to make it land on
    // the same instant as the others.
    setenv("TZ", "UTC", 1);
    tzset();
    const struct {
        const char *text;
        bool ok;
        time_t when;
    } rows[] = {
        {"2026-12-18T00:10:46+00:00", true, 1797552646},
        {"2026-12-18T01:10:46+01:00", true, 1797552646},
        {"2026-12-17T19:40:46-04:30", true, 1797552646},
        {"2026-12-18T00:10:46Z", true, 1797552646},
        {"2026-12-18T00:10:46.250+00:00", true, 1797552646},
        {"2026-12-18 00:10:46", true, 1797552646},   // local time, here UTC
        {"2026-13-18T00:10:46+00:00", false, 0},
        {"2026-12-18T00:10:46+0000", false, 0},
        {"2026-12-18", false, 0},
        {"", false, 0},
    };
    for (const auto &r : rows) {
        time_t t = 0;
        EXPECT_EQ(runreader::ParseTime(r.text, &t), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(t, r.when) << r.text;
        }
    }
}

TEST(RunReader, ReadsTheSidecarTheWriterWrote)
{
    // The sidecar is written by the writer and read back. The quotes in device check that escaping
    // survives the trip.
    runrow::Facts written;
    written.model = 753;
    written.port = "COM11";
    written.device = "/dev/serial/by-id/usb-\"x\"";
    written.printInterval = 2;
    written.version = "1.11";
    written.start = 1797552646;
    written.end = 1797552700;
    written.rows = 27;
    written.ended = "lost unit";
    written.resumedFrom = "2026-12-17_23-00-00_TQ753.csv";
    runreader::Facts read;
    ASSERT_TRUE(runreader::ParseFacts(runrow::FormatFacts(written), &read));
    EXPECT_EQ(read.model, 753);
    EXPECT_EQ(read.port, "COM11");
    EXPECT_EQ(read.device, written.device);
    EXPECT_EQ(read.printInterval, 2);
    EXPECT_TRUE(read.hasStart);
    EXPECT_EQ(read.start, written.start);
    EXPECT_TRUE(read.hasEnd);
    EXPECT_EQ(read.end, written.end);
    EXPECT_EQ(read.rows, 27);
    EXPECT_EQ(read.ended, "lost unit");
    EXPECT_EQ(read.resumedFrom, written.resumedFrom);

    // A run still going: nulls stay "not said".
    written.end = 0;
    written.rows = -1;
    written.ended.clear();
    written.resumedFrom.clear();
    ASSERT_TRUE(runreader::ParseFacts(runrow::FormatFacts(written), &read));
    EXPECT_FALSE(read.hasEnd);
    EXPECT_EQ(read.rows, -1);
    EXPECT_EQ(read.ended, "");

    // Refused: empty text, an array, a key with no value, an unclosed object, and text after the
    // object.
    for (const char *bad : {"", "[]", "{\"model\": }", "{\"model\": 1", "{\"a\":1} x"})
        EXPECT_FALSE(runreader::ParseFacts(bad, &read)) << bad;
    // Unknown keys are skipped whole, even a nested object holding a "}" inside a string, and
    // later keys are still read.
    EXPECT_TRUE(runreader::ParseFacts("{\"later\": {\"x\": [1, \"}\"]}, \"model\": 3}", &read));
    EXPECT_EQ(read.model, 3);
}

TEST(RunReader, FollowsAChainOfResumedRuns)
{
    const std::string dir = Folder() + "/chain";
    mkdir(dir.c_str(), 0700);
    const auto run = [&dir](const std::string &name, const std::string &from) {
        runrow::Facts f;
        f.resumedFrom = from;
        std::ofstream(dir + "/" + name + ".json") << runrow::FormatFacts(f);
        std::ofstream(dir + "/" + name + ".csv") << runrow::Header();
        return dir + "/" + name + ".csv";
    };
    const std::string a = run("a", "");
    const std::string b = run("b", "a.csv");             // a bare name: beside it
    const std::string c = run("c", dir + "/b.csv");      // a path as written
    const std::string lone = run("lone", "gone.csv");    // its previous part was deleted
    run("loop1", "loop2.csv");
    const std::string loop2 = run("loop2", "loop1.csv");

    const std::vector<std::string> whole{a, b, c};
    // From the last part, the chain is followed back through each resumed_from and listed oldest
    // first.
    EXPECT_EQ(runreader::Chain(c), whole);
    // The known sidecars, keyed by CSV path, let a chain also be found forward from its first or
    // middle part.
    std::map<std::string, runreader::Facts> known;
    for (const auto &p : {a, b, c, lone, loop2}) {
        runreader::Facts f;
        ASSERT_TRUE(runreader::ReadFacts(runreader::SidecarOf(p), &f));
        known[p] = f;
    }
    EXPECT_EQ(runreader::Chain(a, known), whole);
    EXPECT_EQ(runreader::Chain(b, known), whole);
    // A missing previous part ends the chain, so the run stands alone.
    EXPECT_EQ(runreader::Chain(lone, known), std::vector<std::string>{lone});
    // Two runs naming each other give two entries, not an endless chain.
    EXPECT_EQ(runreader::Chain(loop2).size(), 2u);
}

TEST(RunReader, SumsUpARun)
{
    // 1-s samples: 20, 25, 26, (a 100-s gap), 24, 5, 5; high level 22, low 10.
    runreader::Summary sum(1.0);
    const struct {
        double s;
        float t;
        bool high, low;
    } rows[] = {{0, 20, false, false}, {1, 25, true, false},   {2, 26, true, false},
                {102, 24, true, false}, {103, 5, false, true}, {104, 5, false, true}};
    for (const auto &r : rows) {
        runreader::Sample s;
        s.seconds = r.s;
        s.temperature = r.t;
        s.highLevel = 22;
        s.lowLevel = 10;
        s.highAlarm = r.high;
        s.lowAlarm = r.low;
        sum.Add(s);
    }
    EXPECT_EQ(sum.count(), 6);
    EXPECT_EQ(sum.minimum(), 5);
    EXPECT_EQ(sum.maximum(), 26);
    // 20 + 25 + 26 + 24 + 5 + 5 = 105 over six samples.
    EXPECT_DOUBLE_EQ(sum.average(), 105.0 / 6);
    // Above from 1 s to 3 s, the gap counted as one interval, and 102 to 103.
    EXPECT_DOUBLE_EQ(sum.secondsAboveHigh(), 3);
    // Only the interval from 103 to 104 starts below the low level. The last sample starts no
    // interval, so it adds nothing.
    EXPECT_DOUBLE_EQ(sum.secondsBelowLow(), 1);
    // The high alarm stays raised across the gap, so it counts once.
    EXPECT_EQ(sum.alarmsRaised(), 2);   // one high alarm (held over the gap), one low
}

TEST(RunReader, ResamplesAtTheChartsIntervalWithGaps)
{
    std::vector<float> points;
    // Points are 1 s apart and each carries one value. The callback receives each point once, in
    // order.
    runreader::Resampler r(1.0, 1, [&points](const float *v) { points.push_back(v[0]); });
    const float v[] = {1, 2, 3, 4, 5};
    r.Add(1.0, &v[0]);   // point 0 has no sample: NaN
    r.Add(2.1, &v[1]);
    // Point 3 has no sample of its own and repeats the last value, 2. Then 3 lands on point 4.
    r.Add(4.0, &v[2]);   // point 3 holds 2 (a short gap)
    r.Add(4.2, &v[3]);   // same point as the last: not emitted again
    // Four empty points before 9.0 are emitted as NaN instead of repeating the last value.
    r.Add(9.0, &v[4]);   // points 5..8: a gap
    r.Add(3.0, &v[0]);   // back in time: ignored
    ASSERT_EQ(points.size(), 10u);
    EXPECT_TRUE(std::isnan(points[0]));
    EXPECT_EQ(points[1], 1);
    EXPECT_EQ(points[2], 2);
    EXPECT_EQ(points[3], 2);
    EXPECT_EQ(points[4], 3);
    for (int k = 5; k <= 8; ++k)
        EXPECT_TRUE(std::isnan(points[std::size_t(k)])) << k;
    EXPECT_EQ(points[9], 5);
    // The sample back in time added no point, so the count stays at 10.
    EXPECT_EQ(r.points(), 10);
}

}  // namespace
