// The chart data log "localfile.txt" and the report saved from it: the bytes
// of both, the questions at the end of a run, and what happens to the
// user's files when something fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/fileio.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "support/filesizelimit.h"
#include "support/folders.h"
#include "support/program.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;
using engine::testing::PopupAnswer;
using engine::testing::PopupKind;
using engine::testing::PopupRequest;

namespace {

// The working log lives in the current folder under this name. SetUp unlinks it, and the tests use
// whether it still exists to tell if a save consumed it.
const std::string kLog = "localfile.txt";



// Binary mode writes the bytes exactly as given, with no newline translation. It plants an older
// report before a save.
void Spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The header lines with the fixed clock's times and model 753.
std::string Header(const std::string &interval)
{
    // Every line ends in CR LF. With "1 sec" the header is 300 bytes: 295 fixed bytes plus the
    // five of the interval text. So "10 sec" gives 301 bytes, "1000 sec" gives 303 and "" gives
    // 295.
    const std::string rule(48, '-');
    return rule + "\r\n" + "Report: TQ-753 Series Chart Data\r\n" +
           "Log start time:   Thu Dec 31 09:05:07 2026\r\n" +
           "Log end time:     Thu Dec 31 09:05:07 2026\r\n" + "Time Interval:    " + interval +
           "\r\n" + rule + "\r\n" + std::string(1, '\0') + "\r\n" +
           "TIME               TEMPERATURE      THERMOCOUPLE\r\n";
}

// This is three bytes. Directly after a 300-byte header it completes the 303 bytes that come
// before the first sample line.
const std::string kZeroLine = std::string(1, '\0') + "\r\n";

// The fixed clock makes every time stamp and both header times read 12/31 09:05:07. Model code 753
// matches "TQ-753" in Header.
class DataLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        engine::testing::SetFixedClock(2026, 12, 31, 9, 5, 7);
        // Unlinking both files first keeps leftovers from an earlier test out of the pathExists
        // and byte checks.
        report = scratchFolder() + "/run.log";
        ::unlink(report.c_str());
        ::unlink(kLog.c_str());
        comMgr.logEnabled = 1;
        comMgr.logCount = 0;
        comMgr.modelCode = 753;
        comMgr.tempUnit = 0;
        // With tcError set, the thermocouple column shows "----" unless a test clears it.
        comMgr.tcError = 1;
        comMgr.features = FEATURE_DISTANCE | FEATURE_MEMORY;   // model 753's
        symbol_blinks = 0;
        // A one-digit interval text gives the exact 300-byte header that most tests compare
        // against.
        SetCtrlVal(mainPanel, MAIN_INTERVAL, "1 sec");
        sTime = CVI_Time();
        clearPopups();
        clearLog();
        // By default the answer is Yes to the save question, and the file dialog returns the
        // scratch report path.
        Answer(true, report);
    }
    void TearDown() override
    {
        // This runs before the popup answerer and the fixed clock are removed.
        ResetDataToFile();
        setPopupAnswerer({});
        engine::testing::ClearFixedClock();
        comMgr.logEnabled = 0;
    }
    // Yes or No to the save question; the file dialog's choice ("" cancels).
    void Answer(bool save, std::string path)
    {
        // The lambda captures by value, so it stays valid after Answer returns. Popups of any
        // other kind get a default PopupAnswer.
        setPopupAnswerer([save, path](const PopupRequest &r) {
            PopupAnswer a;
            if (r.kind == PopupKind::Confirm)
                a.button = save ? 1 : 0;
            if (r.kind == PopupKind::FileSelect)
                a.path = path;
            return a;
        });
    }
    static void Sample(int temperature)
    {
        // Each call writes one line stamped with the fixed clock and adds one to logCount.
        comMgr.irTemp = temperature;
        StreamDataToFile();
    }
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> t;
        // The titles come back in the order the popups were shown.
        for (const Popup &p : popups())
            t.push_back(p.title);
        return t;
    }
    std::string report;
};

TEST_F(DataLog, AThreeRecordRunIsSavedByteForByte)
{
    OpenDataToFile();
    ASSERT_GT(DataLogHandle(), 0);
    Sample(75);
    Sample(76);
    // Only this third sample has a thermocouple reading, so only its line shows 72 instead of
    // "----".
    comMgr.tcError = 0;
    comMgr.tcTemp = 72;
    comMgr.features = FEATURE_TC | FEATURE_DISTANCE;
    Sample(77);
    EXPECT_EQ(comMgr.logCount, 3);
    LogtoFile();

    const std::string lines = "12/31 09:05:07      75 \xB0" "F           ---- \xB0" "F\r\n"
                              "12/31 09:05:07      76 \xB0" "F           ---- \xB0" "F\r\n"
                              "12/31 09:05:07      77 \xB0" "F           72 \xB0" "F\r\n";
    const std::string header = Header("1 sec");
    ASSERT_EQ(header.size(), 300u) << "a one-digit interval fills the head exactly";
    EXPECT_EQ(fileBytes(report), header + kZeroLine + lines);
    // The sequence is the save question, then the file dialog, then the success message.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Save Chart", "Save Plot Data", "Save Chart"}));
    EXPECT_EQ(popups().back().text, "Chart data saved successfully!\n" + report) << "says where";
    EXPECT_EQ(countLog("STAT: Chart data saved successfully!"), 1);
    EXPECT_FALSE(pathExists(kLog)) << "the log is deleted after the save";
    // A handle of zero means the log is closed after the save.
    EXPECT_EQ(DataLogHandle(), 0);
}

struct HeadCase {
    const char *name;
    const char *interval;
    // This is the first 303 bytes of the report.
    std::string head;   // bytes 0-302 of the report after the header
};

void PrintTo(const HeadCase &c, std::ostream *os) { *os << c.name; }

class ReportHead : public DataLog, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(ReportHead, TheHeaderCoversTheReservedAreaByItsLength)
{
    const HeadCase &c = GetParam();
    SetCtrlVal(mainPanel, MAIN_INTERVAL, c.interval);
    OpenDataToFile();
    Sample(75);
    LogtoFile();
    const std::string bytes = fileBytes(report);
    // The slice below needs the whole 303-byte reserved area to be present.
    ASSERT_GE(bytes.size(), 303u);
    EXPECT_EQ(bytes.substr(0, 303), c.head);
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, ReportHead,
    ::testing::Values(
        HeadCase{"one_digit", "1 sec", Header("1 sec") + kZeroLine},
        // 301 bytes: the line feed lands on the zero byte, leaving CR LF.
        HeadCase{"two_digits", "10 sec", Header("10 sec") + "\r\n"},
        HeadCase{"four_digits", "1000 sec", Header("1000 sec")},
        // A shorter header leaves zero bytes up to the zero-byte line.
        HeadCase{"no_interval_text", "", Header("") + std::string(5, '\0') + kZeroLine}),
    [](const ::testing::TestParamInfo<HeadCase> &info) { return std::string(info.param.name); });

TEST_F(DataLog, DisabledLoggingWritesNothingAndAsksNothing)
{
    // With logging off, none of OpenDataToFile, Sample or LogtoFile touch a file or ask anything.
    comMgr.logEnabled = 0;
    OpenDataToFile();
    Sample(75);
    LogtoFile();
    EXPECT_FALSE(pathExists(kLog));
    EXPECT_EQ(DataLogHandle(), 0);
    EXPECT_TRUE(popups().empty());
}

TEST_F(DataLog, DecliningOrCancellingDiscardsTheLogWithoutAReport)
{
    // When save is false the answer is No, giving one popup. When save is true the dialog returns
    // "", so the save question and the dialog make two popups and no message follows.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "dialog cancelled" : "No to the question");
        // Clearing per pass keeps the popup count to this pass alone.
        clearPopups();
        Answer(save, "");
        OpenDataToFile();
        Sample(75);
        LogtoFile();
        EXPECT_FALSE(pathExists(kLog));
        EXPECT_FALSE(pathExists(report));
        EXPECT_EQ(popups().size(), save ? 2u : 1u) << "no message after a cancel";
    }
}

TEST_F(DataLog, ALogThatCannotBeOpenedIsReportedAndTheRunGoesOnUnlogged)
{
    // A folder with the log's name makes opening the log as a file fail.
    ASSERT_EQ(::mkdir(kLog.c_str(), 0755), 0);
    OpenDataToFile();
    Sample(75);
    EXPECT_EQ(DataLogHandle(), 0);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    const std::string text = popups()[0].text;
    EXPECT_NE(text.find(". Chart data logging will not be possible."), std::string::npos) << text;
    // The message joins its parts with exactly one period between them.
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    EXPECT_EQ(countLog("ERR : "), 1);
    LogtoFile();
    // With no log open, LogtoFile shows neither the question nor any message.
    EXPECT_EQ(popups().size(), 1u) << "nothing to save";
    ::rmdir(kLog.c_str());
}

TEST_F(DataLog, AnExistingReportIsReplaced)
{
    Spit(report, "an older report");
    OpenDataToFile();
    Sample(75);
    LogtoFile();
    const std::string bytes = fileBytes(report);
    // The old 15-byte content is gone and the new header starts the file.
    EXPECT_EQ(bytes.substr(0, 300), Header("1 sec"));
    EXPECT_NE(bytes.find("      75 \xB0" "F"), std::string::npos);
}

TEST_F(DataLog, AFailedCopyKeepsTheOldReport)
{
    Spit(report, "an older report");
    OpenDataToFile();
    // Each line is 45 bytes, so 200 lines plus 303 give a 9303-byte report, well past the
    // 1000-byte limit.
    for (int i = 0; i < 200; ++i)
        Sample(75);
    {
        // The limit ends with this block, so the later reads of the log are not limited.
        FileSizeLimit limit(1000);
        LogtoFile();
    }
    EXPECT_EQ(fileBytes(report), "an older report");
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().back().title, "Error");
    EXPECT_EQ(popups().back().text.rfind("Status error (", 0), 0u) << popups().back().text;
    EXPECT_NE(popups().back().text.find(") when saving chart data!"), std::string::npos);
    EXPECT_EQ(countLog("ERR : Status error ("), 1);
    // The samples are still there for another try: only the report failed.
    const std::string log = fileBytes(kLog);
    EXPECT_EQ(log.substr(0, 300), Header("1 sec"));
    // The 300-byte header was written into the log even though the copy failed.
    EXPECT_EQ(log.size(), 303u + 200u * std::string("12/31 09:05:07      75 \xB0" "F           ---- \xB0" "F\r\n").size());
    EXPECT_EQ(DataLogHandle(), 0) << "closed";
    // The count is reset even though the save failed.
    EXPECT_EQ(comMgr.logCount, 0);
}

TEST_F(DataLog, AHeaderThatCannotBeWrittenStillGivesAReportOfTheSamples)
{
    OpenDataToFile();
    Sample(75);
    Sample(76);
    // The log's handle fails every write from now on, as on a full disk.
    const int handle = DataLogHandle();
    ASSERT_GT(handle, 0);
    // Closing the handle behind the log's back makes every later write through it fail.
    ASSERT_EQ(CVI_CloseFile(handle), 0);
    LogtoFile();
    const std::string lines = "12/31 09:05:07      75 \xB0" "F           ---- \xB0" "F\r\n"
                              "12/31 09:05:07      76 \xB0" "F           ---- \xB0" "F\r\n";
    // The reserved area keeps the 300 zero bytes it had when the log was opened, and the samples
    // follow it unchanged.
    EXPECT_EQ(fileBytes(report), std::string(300, '\0') + kZeroLine + lines);
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().back().text, "Chart data saved successfully!\n" + report);
    EXPECT_FALSE(pathExists(kLog));
}

// A path as long as the system allows (a folder and a name of CJK letters,
// 363 bytes, past the 259 bytes of a classic path) gets its report. A name
// longer than the file system takes (90 CJK letters, 270 bytes) is refused
// with a message and the dialog comes back; the log goes only after the
// report is made.
TEST_F(DataLog, AReportOnALongPathIsSavedWholeAndATooLongNameIsAskedAgain)
{
    // Each letter is three bytes: 60 letters make a 180-byte folder name, 40 letters plus ".log"
    // make a 124-byte file name, and 90 letters plus ".log" make 274 bytes.
    auto cjk = [](int letters) {
        std::string text;
        for (int i = 0; i < letters; ++i)
            text += "\xE5\xA0\xB1";
        return text;
    };
    const std::string folder = scratchFolder() + "/" + cjk(60);
    // An existing folder from an earlier run is accepted.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST, true);
    const std::string longReport = folder + "/" + cjk(40) + ".log";
    ASSERT_GT(longReport.size(), 259u);
    const std::string tooLong = scratchFolder() + "/" + cjk(90) + ".log";
    // Each file dialog takes the front answer. The too-long name is offered first and the usable
    // path second.
    std::vector<std::string> answers{tooLong, longReport};
    setPopupAnswerer([&answers](const PopupRequest &r) {
        PopupAnswer a;
        if (r.kind == PopupKind::Confirm)
            a.button = 1;
        if (r.kind == PopupKind::FileSelect && !answers.empty()) {
            a.path = answers.front();
            answers.erase(answers.begin());
        }
        return a;
    });
    OpenDataToFile();
    Sample(75);
    LogtoFile();
    // An empty queue means the dialog was shown twice.
    EXPECT_TRUE(answers.empty()) << "the dialog came back after the name that could not be used";
    const std::string bytes = fileBytes(longReport);
    EXPECT_EQ(bytes.substr(0, 300), Header("1 sec"));
    EXPECT_NE(bytes.find("      75 \xB0" "F"), std::string::npos);
    EXPECT_FALSE(pathExists(kLog));
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().back().text.rfind("Chart data saved successfully!\n", 0), 0u) << popups().back().text;
    ::unlink(longReport.c_str());
    ::rmdir(folder.c_str());
}

// A full disk cuts a sample line short; when space returns, the next line
// starts on a line of its own: the log, and so the report, holds whole lines.
TEST_F(DataLog, AFullDiskLeavesOnlyWholeSampleLines)
{
    const std::string line = "12/31 09:05:07      75 \xB0" "F           ---- \xB0" "F\r\n";
    OpenDataToFile();
    Sample(75);
    const std::string before = fileBytes(kLog);
    {
        // A 45-byte line against a limit 22 bytes past the current size lets only half a line fit.
        FileSizeLimit full(before.size() + line.size() / 2);
        Sample(75);
    }
    // The cut-short line is not left in the file.
    EXPECT_EQ(fileBytes(kLog), before);
    Sample(75);
    EXPECT_EQ(fileBytes(kLog), before + line);
    // The answer is No, so the log is discarded rather than saved.
    Answer(false, "");
    LogtoFile();
}

TEST_F(DataLog, EachSampleIsInTheFileOnceWritten)
{
    OpenDataToFile();
    // Right after opening, the log holds only the zeroed reserved area and the zero-byte line. The
    // header is filled in at save time.
    const std::string head = std::string(300, '\0') + kZeroLine;
    EXPECT_EQ(fileBytes(kLog), head);
    Sample(75);
    // Read through a descriptor of its own, as after a crash.
    EXPECT_EQ(fileBytes(kLog), head + "12/31 09:05:07      75 \xB0" "F           ---- \xB0" "F\r\n");
    Answer(false, "");
    LogtoFile();
}

struct ThermocoupleCase {
    const char *name;
    int features;
    int tcError;
    const char *column;
};

void PrintTo(const ThermocoupleCase &c, std::ostream *os) { *os << c.name; }

class ThermocoupleColumn : public DataLog,
                           public ::testing::WithParamInterface<ThermocoupleCase> {};

TEST_P(ThermocoupleColumn, ShowsTheReadingOnlyWhenThereIsOne)
{
    const ThermocoupleCase &c = GetParam();
    // The features and tcError values are set before OpenDataToFile and sample from the values in
    // effect for that line.
    comMgr.features = c.features;
    comMgr.tcError = c.tcError;
    // A reading of 0 makes the with_thermocouple case print "0" in the column.
    comMgr.tcTemp = 0;
    OpenDataToFile();
    Sample(75);
    const std::string log = fileBytes(kLog);
    ASSERT_GT(log.size(), 303u);
    // After byte 303 there is only the one sample line.
    EXPECT_EQ(log.substr(303), std::string("12/31 09:05:07      75 \xB0" "F           ") + c.column +
                                   " \xB0" "F\r\n");
    Answer(false, "");
    LogtoFile();
}

INSTANTIATE_TEST_SUITE_P(
    Models, ThermocoupleColumn,
    ::testing::Values(ThermocoupleCase{"with_thermocouple", FEATURE_TC | FEATURE_DISTANCE, 0, "0"},
                      ThermocoupleCase{"thermocouple_error", FEATURE_TC, 1, "----"},
                      ThermocoupleCase{"without_thermocouple", FEATURE_DISTANCE | FEATURE_MEMORY, 0,
                                       "----"}),
    [](const ::testing::TestParamInfo<ThermocoupleCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(DataLog, AFullDiskIsReportedOnceAndLoggingGoesOn)
{
    OpenDataToFile();
    {
        // The log reaches the 2000-byte limit after a few dozen lines, so most of these writes
        // fail.
        FileSizeLimit limit(2000);
        for (int i = 0; i < 1000; ++i)
            Sample(75);
    }
    // Samples are still counted while the disk is full.
    EXPECT_EQ(comMgr.logCount, 1000);
    const auto lines = logLines();
    // The failure is logged once, not once per failed write.
    ASSERT_EQ(countLog("ERR : "), 1) << (lines.empty() ? "" : lines.back());
    EXPECT_NE(lines.back().find("localfile.txt"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("full"), std::string::npos) << lines.back();
    Answer(false, "");
    LogtoFile();
}

TEST_F(DataLog, MoreThan500000SamplesBlinkLogFullUntilTheNextRun)
{
    OpenDataToFile();
    // 499999 + 1 makes 500000, which is still within the limit. The next sample makes 500001.
    comMgr.logCount = 499999;
    Sample(75);
    EXPECT_EQ(symbol_blinks & 4, 0);
    Sample(75);
    // Bit 4 of symbol_blinks is the log-full blink.
    EXPECT_EQ(symbol_blinks & 4, 4);
    Answer(false, "");
    LogtoFile();
    // LogtoFile clears the blink and the count even after the answer is No.
    EXPECT_EQ(symbol_blinks & 4, 0);
    EXPECT_EQ(comMgr.logCount, 0);
}

}  // namespace
