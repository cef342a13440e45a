// Every run as a CSV file: the row and sidecar text, the rows of whole runs
// against what tq7xx-sim sent, a folder or disk that refuses them, and the
// run picked up again after its device was pulled and plugged back.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "unit/comms.h"
#include "device/device.h"
#include "monitor/monitor.h"
#include "unit/run.h"
#include "unit/runrow.h"
#include "review/review.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "support/filesizelimit.h"
#include "support/folders.h"
#include "support/program.h"
#include "support/sim.h"
#include "support/wait.h"
#include "programrun.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;
using engine::testing::PopupAnswer;
using engine::testing::PopupKind;
using engine::testing::PopupRequest;

namespace {

// ---- the text of a row and of the sidecar ------------------------------------

// Local time fixed at UTC+01:00 for the test's length.
class FixedZone {
public:
    // Saves any TZ already set before overriding it, so the destructor can restore exactly the
    // prior state, including the case where no TZ was set at all.
    FixedZone()
    {
        if (const char *tz = std::getenv("TZ"))
            m_saved = tz, m_had = true;
        // In POSIX TZ syntax the offset counts west of UTC, so "-1" puts local time one hour east
        // of it; the letters are only the zone's label.
        setenv("TZ", "XXX-1", 1);
        // tzset makes the C library re-read TZ now, so the local-time columns and sidecar times
        // formatted after this use the fixed zone.
        tzset();
    }
    // Runs when the test's local FixedZone leaves scope, so each test that makes one gets the
    // fixed zone only for its own length.
    ~FixedZone()
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        // Re-reading the restored TZ keeps later tests from still formatting times in the fixed
        // zone.
        tzset();
    }

private:
    // The TZ text in force before the constructor; used only when m_had is true.
    std::string m_saved;
    // Tells a saved TZ apart from no TZ at all, so the destructor unsets instead of setting an
    // empty value.
    bool m_had = false;
};

// 2026-12-31 09:05:07 at UTC+01:00.
constexpr time_t kWhen = 1798704307;

// One parameter of RowText: a label for the generated test's name, the row to format, and the
// exact line FormatRow must return for it.
struct RowCase {
    const char *name;
    runrow::Row row;
    const char *line;
};

// gtest calls PrintTo to show a parameter in failure messages; printing only the name keeps them
// readable instead of dumping the row's bytes.
void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

// Fills every column; the expected line shows elapsed 12.34 s as 12.3 and emissivity as two
// decimals, 0.95.
runrow::Row Celsius733()
{
    runrow::Row r;
    r.when = kWhen;
    r.elapsedSeconds = 12.34;
    r.temperature = 38;
    r.hasThermocouple = true;
    r.thermocouple = 35;
    r.celsius = true;
    r.highAlarmLevel = 38;
    r.lowAlarmLevel = 10;
    r.highAlarm = true;
    r.maximum = 40;
    r.minimum = -2;
    r.average = 20;
    r.difference = 42;
    r.emissivity = 0.95;
    return r;
}

// Changes only the unit, the thermocouple and which alarm is up, so its expected line differs from
// the Celsius one just there: an empty thermocouple field, F, and alarm flags 0,1.
runrow::Row Fahrenheit753()
{
    runrow::Row r = Celsius733();
    r.hasThermocouple = false;
    r.celsius = false;
    r.highAlarm = false;
    r.lowAlarm = true;
    return r;
}

// With max and min marked invalid, the expected line has empty maximum and minimum columns, and
// the record column reads "partial" instead of "ok".
runrow::Row PartialWithoutExtremes()
{
    runrow::Row r = Fahrenheit753();
    r.partial = true;
    r.hasMaximum = false;
    r.hasMinimum = false;
    return r;
}

class RowText : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowText, HoldsEveryColumnInItsPlace)
{
    // The zone is fixed before formatting because both the ISO timestamp and the local_time column
    // come from local time and the expected lines carry +01:00.
    FixedZone zone;
    EXPECT_EQ(runrow::FormatRow(GetParam().row), GetParam().line);
}

// The name generator makes each case's test name its name field, so a failure reports e.g.
// fahrenheit_without_thermocouple rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowText,
    ::testing::Values(
        RowCase{"celsius_with_thermocouple", Celsius733(),
                "2026-12-31T09:05:07+01:00,12.3,38,35,C,38,10,1,0,40,-2,20,42,0.95,ok,2026-12-31 09:05:07\n"},
        RowCase{"fahrenheit_without_thermocouple", Fahrenheit753(),
                "2026-12-31T09:05:07+01:00,12.3,38,,F,38,10,0,1,40,-2,20,42,0.95,ok,2026-12-31 09:05:07\n"},
        RowCase{"partial_with_invalid_extremes", PartialWithoutExtremes(),
                "2026-12-31T09:05:07+01:00,12.3,38,,F,38,10,0,1,,,20,42,0.95,partial,2026-12-31 09:05:07\n"}),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.name); });

TEST(RunRowText, TheHeaderNamesTheColumnsOfEveryRow)
{
    const std::string header = runrow::Header();
    EXPECT_EQ(header,
              "timestamp,elapsed_s,temperature,thermocouple,unit,high_alarm_level,low_alarm_level,"
              "high_alarm,low_alarm,maximum,minimum,average,difference,emissivity,record,local_time\n");
    // Equal comma counts mean a row has as many fields as the header; this holds for this row
    // because none of its fields needs quoting for a comma.
    const std::string row = runrow::FormatRow(Celsius733());
    EXPECT_EQ(QByteArray::fromStdString(row).count(','), QByteArray::fromStdString(header).count(','));
}

TEST(RunRowText, FieldsAreQuotedAndTextsConvertedAsNeeded)
{
    // A field with no comma, quote or newline is written bare.
    EXPECT_EQ(runrow::CsvField("plain"), "plain");
    EXPECT_EQ(runrow::CsvField("a,b"), "\"a,b\"");
    // Each quote inside a field is doubled and the whole field enclosed in quotes.
    EXPECT_EQ(runrow::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    // A newline also forces quotes, and stays a raw newline inside them.
    EXPECT_EQ(runrow::CsvField("two\nlines"), "\"two\nlines\"");
    // The degree sign, the euro sign and an undefined byte of Windows-1252.
    EXPECT_EQ(runrow::Cp1252ToUtf8("75 \xB0" "F \x80 \x81"), "75 \xC2\xB0" "F \xE2\x82\xAC \xC2\x81");
    // The reverse conversion turns the same three characters back into their single bytes, so a
    // round trip gives back the original text.
    EXPECT_EQ(runrow::Utf8ToCp1252("75 \xC2\xB0" "F \xE2\x82\xAC \xC2\x81"), "75 \xB0" "F \x80 \x81");
    // Outside Windows-1252, and not UTF-8 at all.
    EXPECT_EQ(runrow::Utf8ToCp1252("\xE2\x84\x83 \xF0\x9F\x94\xA5 \xFF"), "? ? ?");
}

TEST(RunRowText, TheSidecarSaysWhatIsKnownAndNullForTheRest)
{
    FixedZone zone;
    runrow::Facts f;
    f.model = 753;
    f.port = "COM3";
    // The path holds quotes and a backslash, so the expected JSON shows each escaped with a
    // backslash.
    f.device = "/dev/serial/by-id/usb-\"odd\"\\name";
    f.printInterval = 2;
    f.version = "1.11";
    f.start = kWhen;
    // Only the start facts are set here, so every later key is written as null rather than left
    // out.
    const std::string running = runrow::FormatFacts(f);
    EXPECT_EQ(running, "{\n"
                       "  \"model\": 753,\n"
                       "  \"port\": \"COM3\",\n"
                       "  \"device\": \"/dev/serial/by-id/usb-\\\"odd\\\"\\\\name\",\n"
                       "  \"print_interval_s\": 2,\n"
                       "  \"program_version\": \"1.11\",\n"
                       "  \"start_time\": \"2026-12-31T09:05:07+01:00\",\n"
                       "  \"end_time\": null,\n"
                       "  \"rows\": null,\n"
                       "  \"ended\": null,\n"
                       "  \"resumed_from\": null\n"
                       "}\n");
    // An end an hour after the start, so end_time reads 10:05:07 at the same +01:00 offset.
    f.end = kWhen + 3600;
    f.rows = 1800;
    f.ended = "lost unit";
    f.resumedFrom = "runs/2026-12-31_08-00-00_TQ753.csv";
    // Parsing rather than comparing text checks that the filled sidecar is valid JSON and that the
    // escaped device path reads back unchanged.
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(runrow::FormatFacts(f)), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(o.value("device").toString(), QString::fromStdString(f.device));
    EXPECT_EQ(o.value("end_time").toString(), "2026-12-31T10:05:07+01:00");
    EXPECT_EQ(o.value("rows").toInt(), 1800);
    EXPECT_EQ(o.value("ended").toString(), "lost unit");
    EXPECT_EQ(o.value("resumed_from").toString(), QString::fromStdString(f.resumedFrom));
}

// ---- run files on the program ---------------------------------------------------

QJsonObject Facts(const std::string &csvPath)
{
    // The sidecar sits beside the CSV under the same name; dropping the last four characters
    // removes ".csv" before ".json" is added.
    const std::string json = csvPath.substr(0, csvPath.size() - 4) + ".json";
    return QJsonDocument::fromJson(QByteArray::fromStdString(fileBytes(json))).object();
}

// The fields of every complete record the unit sent from `since` on, by tag.
std::vector<std::map<QByteArray, QByteArray>> SentRecords(const QByteArray &sent)
{
    std::vector<std::map<QByteArray, QByteArray>> records;
    for (const QByteArray &record : sent.split('\n')) {
        // A line without "End" is taken as incomplete, cut by the split or still arriving, and is
        // skipped.
        if (!record.contains("End"))
            continue;
        std::map<QByteArray, QByteArray> fields;
        for (const QByteArray &field : record.split(';')) {
            const qsizetype colon = field.indexOf(':');
            // colon > 0 skips pieces with no colon or an empty tag; "IR:38" becomes fields["IR"] =
            // "38", and a repeated tag keeps its last value.
            if (colon > 0)
                fields[field.left(colon)] = field.mid(colon + 1);
        }
        records.push_back(fields);
    }
    return records;
}

constexpr int kPort = 12;

class RunFiles : public ProgramRun {
protected:
    RunFiles() : ProgramRun(kPort) {}
    void TearDown() override
    {
        ProgramRun::TearDown();
        // Several tests change keepCsv, the folder or resume, and the settings outlive a test, so
        // they go back to their defaults here.
        runFileSettings = RunFileSettings{};
    }
    static void Tick()
    {
        engine::testing::FireCtrlCallback(mainPanel, MAIN_TIMER, EVENT_TIMER_TICK);
        // The short pump after the tick lets the callbacks and events it queued run before the
        // next tick.
        pumpUntil([] { return false; }, 20);
    }
    // Until the run file holds `count` rows after its header.
    static bool RowsReach(size_t count)
    {
        // Rows() includes the header line, hence count + 1.
        return pumpUntil([count] { return Rows() >= count + 1; }, kLong);
    }
};

TEST_F(RunFiles, ARunKeepsOneRowPerRecordWithTheUnitsValues)
{
    // A thermocouple model in Celsius, its alarm levels 38 and 10.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--model", "733", "--celsius", "--temps", "20,30,39,41,35,5"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const std::string path = RunCsvPath();
    // rfind at position 0 checks that the path begins with "runs/", i.e. lies in the relative runs
    // folder.
    ASSERT_EQ(path.rfind("runs/", 0), 0u) << path;
    EXPECT_NE(path.find("_TQ733.csv"), std::string::npos) << path;
    ASSERT_TRUE(RowsReach(5));
    // Stop right after a record, before the next one is due.
    const size_t before = Rows();
    // Stopping right after one more row arrives leaves no record in flight between the last row
    // and the stop.
    ASSERT_TRUE(pumpUntil([before] { return Rows() > before; }, kLong));
    PressGo();
    ASSERT_EQ(comMgr.monitorState, STATE_READY);

    const auto rows = CsvRows(path);
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows.front().join(','), QString::fromStdString(runrow::Header()).trimmed());
    // The run's records are the last ones the unit sent (the searches took
    // theirs before it).
    const auto records = SentRecords(sim->sent());
    // The searches took records before the run, so there must be at least as many complete records
    // as data rows.
    ASSERT_GE(records.size(), rows.size() - 1);
    // Pairs the data rows with the last records sent: with 9 records and 7 lines (header plus 6),
    // rows 1 to 6 match records 4 to 9.
    const auto run = std::vector(records.end() - static_cast<long>(rows.size() - 1), records.end());
    for (size_t i = 0; i < run.size(); ++i) {
        const QStringList &row = rows[i + 1];
        // A copy, because the map's operator[] below inserts any missing tag; a tag the unit did
        // not send then compares as empty text.
        auto sent = run[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + row.join(',').toStdString());
        ASSERT_EQ(row.size(), 16);
        EXPECT_EQ(row[2], sent["IR"]);
        EXPECT_EQ(row[3], sent["TC"]);
        EXPECT_EQ(row[4], "C");
        EXPECT_EQ(row[5], sent["HAL"]);
        EXPECT_EQ(row[6], sent["LAL"]);
        const int t = sent["IR"].toInt();
        // The deadband rule: raised at the level, cleared 5 below it (above
        // for the low alarm).
        if (t >= 38) {
            EXPECT_EQ(row[7], "1");
        } else if (t < 33) {
            EXPECT_EQ(row[7], "0");
        }
        // The low alarm is checked only at and below its level 10, with no deadband case in this
        // temperature list.
        EXPECT_EQ(row[8], t <= 10 ? "1" : "0");
        EXPECT_EQ(row[9], sent["MAX"]);
        EXPECT_EQ(row[10], sent["MIN"]);
        EXPECT_EQ(row[11], sent["AVG"]);
        EXPECT_EQ(row[12], sent["DIF"]);
        // The unit sends emissivity in hundredths, so E:95 must appear as 0.95.
        EXPECT_EQ(row[13], QString::number(sent["E"].toInt() / 100.0, 'f', 2));
        EXPECT_EQ(row[14], "ok");
    }
    const QJsonObject facts = Facts(path);
    EXPECT_EQ(facts.value("model").toInt(), 733);
    EXPECT_EQ(facts.value("port").toString(), "COM12");
    EXPECT_EQ(facts.value("device").toString(), QString::fromStdString(sim->device()));
    EXPECT_EQ(facts.value("rows").toInt(), static_cast<int>(rows.size() - 1));
    // PressGo above ended the run, which the sidecar records as a user stop.
    EXPECT_EQ(facts.value("ended").toString(), "user stop");
    EXPECT_FALSE(facts.value("end_time").toString().isEmpty());
    EXPECT_TRUE(facts.value("resumed_from").isNull());
}

TEST_F(RunFiles, PartialRecordsAreMarkedAndKeptWhateverTheChartLogSetting)
{
    comMgr.logEnabled = 1;
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "partial"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    ASSERT_TRUE(RowsReach(2));
    const std::string path = RunCsvPath();
    // While the run is going the sidecar carries no end reason yet.
    EXPECT_TRUE(Facts(path).value("ended").isNull()) << "running: no end yet";
    StopMonitoring();
    const auto rows = CsvRows(path);
    ASSERT_GE(rows.size(), 3u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].value(14), "partial") << rows[i].join(',').toStdString();
    EXPECT_EQ(Facts(path).value("rows").toInt(), static_cast<int>(rows.size() - 1));
    comMgr.logEnabled = 0;
}

TEST_F(RunFiles, WithTheSettingOffNoRunFileIsMade)
{
    // The chart log is on and run files off, showing the chart log setting alone makes no run
    // file.
    runFileSettings.keepCsv = 0;
    comMgr.logEnabled = 1;
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    ASSERT_TRUE(pumpUntil([] { return comMgr.logCount >= 2; }, kLong));
    StopMonitoring();
    comMgr.logEnabled = 0;
    EXPECT_FALSE(pathExists("runs"));
}

// The run file's functions on their own, each record handed to the unit
// layer's step as the receive path hands it.
class RunFileFailures : public RunFiles {
protected:
    void TearDown() override
    {
        // Row leaves the state at monitoring, so it is put back before the base teardown runs.
        comMgr.monitorState = STATE_NO_UNIT;
        RunFiles::TearDown();
    }
    static void Row(bool partial = false)
    {
        // Without LAL: a partial record.
        std::string record = goodRecord();
        // Renaming the tag leaves the record without LAL, which is what makes it partial.
        if (partial)
            record.replace(record.find("LAL:"), 4, "LXL:");
        // The buffer is filled with one byte value before the copy, so no tail of an earlier
        // longer record follows this one; a record longer than the buffer is cut to its size.
        std::memset(MsgRx, 0xFF, sizeof MsgRx);
        std::memcpy(MsgRx, record.data(), std::min(record.size(), sizeof MsgRx));
        // HandleRecord sees the monitoring state the receive path would have during a run.
        comMgr.monitorState = STATE_MONITORING;
        unit::HandleRecord();
    }
    void Run(int records)
    {
        sTime = CVI_Time();
        RunCsvStart();
        for (int i = 0; i < records; ++i)
            Row();
    }
};

TEST_F(RunFileFailures, AFolderThatCannotBeMadeIsReportedOnce)
{
    // A plain file named blocked makes creating blocked/runs fail.
    std::ofstream("blocked") << "a file where the folder should be";
    std::snprintf(runFileSettings.folder, sizeof runFileSettings.folder, "blocked/runs");
    // Twenty rows against a folder that cannot be made must still give a single error entry.
    Run(20);
    RunCsvEnd(RUN_END_USER);
    ASSERT_EQ(countLog("ERR : "), 1);
    // That one entry is the last log line, and it names the intended CSV path.
    const std::string entry = logLines().back();
    EXPECT_NE(entry.find("blocked/runs/"), std::string::npos) << entry;
    EXPECT_NE(entry.find(".csv"), std::string::npos) << entry;
    EXPECT_TRUE(popups().empty()) << "said in the event log, not in a popup";
    std::filesystem::remove("blocked");
}

TEST_F(RunFileFailures, AFullDiskIsReportedOnceAndTheRowsBeforeItStayWhole)
{
    {
        FileSizeLimit limit(600);
        // The limit lives only in this block, so RunCsvEnd below writes the sidecar without it.
        Run(50);
    }
    RunCsvEnd(RUN_END_USER);
    const std::string path = RunCsvPath();
    ASSERT_EQ(countLog("ERR : "), 1);
    const std::string entry = logLines().back();
    EXPECT_NE(entry.find(path), std::string::npos) << entry;
    EXPECT_NE(entry.find("full"), std::string::npos) << entry;
    const std::string bytes = fileBytes(path);
    // At most 600 bytes, yet every line has 16 fields: the rows before the refusal are whole and
    // no part row follows them.
    ASSERT_LE(bytes.size(), 600u);
    const auto rows = CsvRows(path);
    ASSERT_GE(rows.size(), 2u) << "some rows fit";
    for (const QStringList &row : rows)
        EXPECT_EQ(row.size(), 16) << row.join(',').toStdString();
    // The sidecar still records how the run ended even though rows were refused.
    EXPECT_EQ(Facts(path).value("ended").toString(), "user stop");
}

// The desktop's opener is a script of the test's that notes its arguments.
// The Runs window's Show in folder.
TEST_F(RunFiles, ShowInFolderOpensTheFolderMakingItFirst)
{
    const std::string bin = scratchFolder() + "/opener-bin";
    const std::string noted = scratchFolder() + "/opener-arguments";
    std::filesystem::create_directories(bin);
    std::filesystem::remove(noted);
    {
        std::ofstream script(bin + "/xdg-open");
        // The script writes its arguments to a temporary name and renames it, so the wait below
        // never reads a half-written file; its own PATH lets it find mv.
        script << "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > '" << noted << ".tmp' && mv '" << noted
               << ".tmp' '" << noted << "'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH holds only the script's folder, so xdg-open resolves to the script; the previous PATH
    // is kept to put back.
    setenv("PATH", bin.c_str(), 1);
    std::snprintf(runFileSettings.folder, sizeof runFileSettings.folder, "kiln/runs");

    ShowRunsFolder();
    EXPECT_TRUE(std::filesystem::is_directory("kiln/runs"));
    // Polled, since the opener runs as its own process and may finish after ShowRunsFolder
    // returns.
    EXPECT_TRUE(waitUntil([&] { return pathExists(noted); }, kLong));
    const std::string whole = std::filesystem::current_path().string() + "/kiln/runs";
    // The opener is handed the absolute folder: the working directory joined with the relative
    // setting.
    EXPECT_EQ(fileBytes(noted), whole + "\n");
    EXPECT_TRUE(popups().empty());

    // No opener at all: the user is told where the files are.
    std::filesystem::remove(bin + "/xdg-open");
    // With the script gone and PATH holding only its folder, no opener can be found.
    ShowRunsFolder();
    // PATH is restored before the asserts so a failure does not leave it pointing at the script
    // folder.
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups().front().text, "No file manager could be started. The run files are in " + whole + ".");
    std::filesystem::remove_all("kiln");
}

TEST_F(RunFileFailures, AHeaderTheDiskRefusedComesWithTheFirstRowThatFits)
{
    sTime = CVI_Time();
    {
        // The header alone is longer than 40 bytes, so under this limit neither it nor the first
        // row can be written.
        FileSizeLimit limit(40);
        RunCsvStart();
        Row();
    }
    // Past the limit, the partial row is written together with the held-back header; the refused
    // first row is not, so the file holds two lines.
    Row(true);
    const std::string path = RunCsvPath();
    RunCsvEnd(RUN_END_USER);
    EXPECT_EQ(countLog("ERR : "), 1);
    const auto rows = CsvRows(path);
    ASSERT_EQ(rows.size(), 2u) << fileBytes(path);
    EXPECT_EQ(rows[0].join(',') + "\n", QString::fromStdString(runrow::Header()));
    EXPECT_EQ(rows[1].value(14), "partial");
    // The sidecar counts only rows that reached the file.
    EXPECT_EQ(Facts(path).value("rows").toInt(), 1);
}

// ---- picked up again after an unplug ------------------------------------------

class Replug : public RunFiles, public ::testing::WithParamInterface<int> {};

TEST_P(Replug, ResumesOnlyWithTheSetting)
{
    const bool resume = GetParam() != 0;
    runFileSettings.resume = resume;
    // The adapter goes a few records into the run (the two searches take up
    // to four): its device node and its link vanish.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "vanish:7"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const std::string first = RunCsvPath();
    ASSERT_TRUE(pumpUntil([&] { return sim->process().state() == QProcess::NotRunning; }, kLong));
    // Up to twice the watchdog's ticks, stopping as soon as the lost run ends.
    for (int i = 0; i < 2 * GetOffline() && comMgr.monitorState == STATE_MONITORING; ++i)
        Tick();
    ASSERT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(Facts(first).value("ended").toString(), "lost unit");

    // A while without the device, then plugged back behind the same link.
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(comMgr.monitorState, STATE_READY) << "nothing to resume on while it is away";
    clearLog();
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    // Up to six ticks for the returned unit, leaving the loop once monitoring resumes.
    for (int i = 0; i < 6 && comMgr.monitorState != STATE_MONITORING; ++i)
        Tick();

    const int resumedEntries = countLog("INFO: Unit on COM12 reconnected; monitoring resumed.");
    if (!resume) {
        EXPECT_EQ(comMgr.monitorState, STATE_READY);
        EXPECT_EQ(resumedEntries, 0);
        // Without the setting the current run path stays the lost run's.
        EXPECT_EQ(std::string(RunCsvPath()), first) << "no new run";
        return;
    }
    ASSERT_EQ(comMgr.monitorState, STATE_MONITORING);
    EXPECT_EQ(resumedEntries, 1);
    const std::string second = RunCsvPath();
    EXPECT_NE(second, first);
    // By its name: the two lie side by side.
    EXPECT_EQ(Facts(second).value("resumed_from").toString(),
              QString::fromStdString(first.substr(first.find_last_of('/') + 1)));
    EXPECT_TRUE(RowsReach(2)) << "records of the resumed run";
}

// Plugged back while the lost run's warning and save question are still open:
// the unit's new run starts and is recorded at once, and the pending save
// still reports the lost run's samples, not the new run's.
TEST_F(RunFiles, AUnitPluggedBackWhileTheLostRunsQuestionsAreOpenIsRecordedAtOnce)
{
    runFileSettings.resume = 1;
    comMgr.logEnabled = 1;
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "vanish:7"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const std::string first = RunCsvPath();
    ASSERT_TRUE(pumpUntil([&] { return sim->process().state() == QProcess::NotRunning; }, kLong));
    const std::string report = scratchFolder() + "/lost-run.log";
    std::string second;
    size_t secondRowsWhileOpen = 0;
    bool warningOpen = false;
    // The answerer runs while a popup is up, so the replug below happens with the lost run's
    // warning still open.
    setPopupAnswerer([&](const PopupRequest &r) {
        PopupAnswer a;
        // warningOpen makes the replug happen once even if another Warning is shown.
        if (r.title == "Warning" && !warningOpen) {
            // The user has not answered yet: the adapter goes back in.
            warningOpen = true;
            StartSim({});
            for (int i = 0; i < 10 && comMgr.monitorState != STATE_MONITORING; ++i)
                Tick();
            if (comMgr.monitorState == STATE_MONITORING) {
                second = RunCsvPath();
                pumpUntil([&] { return CsvRows(second).size() >= 3; }, kLong);
                // Minus one for the header line.
                secondRowsWhileOpen = CsvRows(second).size() - 1;
            }
        }
        // Saying yes to the save question and giving the report path sends the lost run's samples
        // to report.
        if (r.kind == PopupKind::Confirm)
            a.button = 1;
        if (r.kind == PopupKind::FileSelect)
            a.path = report;
        return a;
    });
    // Ticks until the warning appears rather than a fixed count.
    for (int i = 0; i < 2 * GetOffline() && !warningOpen; ++i)
        Tick();
    // The answerer captures this test's locals by reference, so it is cleared before they go out
    // of scope.
    setPopupAnswerer({});

    ASSERT_TRUE(warningOpen);
    EXPECT_GE(secondRowsWhileOpen, 2u) << "records of the returned unit while the questions were open";
    EXPECT_EQ(comMgr.monitorState, STATE_MONITORING) << "the questions' end leaves the new run going";
    EXPECT_NE(second, first);
    EXPECT_EQ(countLog("INFO: Unit on COM12 reconnected; monitoring resumed."), 1);
    // The report holds the lost run's samples: one line per row of its CSV.
    const std::string bytes = fileBytes(report);
    // The report starts with a 303-byte head; its sample lines follow it.
    ASSERT_GT(bytes.size(), 303u) << "the report was saved";
    size_t samples = 0;
    for (const QByteArray &line : QByteArray::fromStdString(bytes.substr(303)).split('\n'))
        samples += !line.trimmed().isEmpty();
    EXPECT_EQ(samples, CsvRows(first).size() - 1);
    EXPECT_FALSE(pathExists("localfile-lost.txt")) << "the set-aside log goes once reported";
    EXPECT_GT(DataLogHandle(), 0) << "the new run logs into localfile.txt";
}

// Parameters 1 and 0 yield tests named on and off.
INSTANTIATE_TEST_SUITE_P(Setting, Replug, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "on" : "off");
                         });

// ---- kill -9 in the middle of a run ----------------------------------------------

// The CSV files in a folder's runs/.
std::vector<std::string> CsvFiles(const std::string &folder)
{
    std::vector<std::string> files;
    // With the error_code overload, a runs folder not made yet gives an empty listing instead of
    // an exception, so the wait can poll before the child creates it.
    std::error_code ignored;
    for (const auto &e : std::filesystem::directory_iterator(folder + "/runs", ignored))
        if (e.path().extension() == ".csv")
            files.push_back(e.path().string());
    return files;
}

TEST(RunFileKill, AKillAtAnyMomentLeavesOnlyWholeRows)
{
    // The moments after the first rows, chosen once and for all.
    std::mt19937 moments(18);
    std::uniform_int_distribution<int> delay(0, 400);
    const std::string header = runrow::Header();
    // Four kills, each in its own folder with its own wire log.
    for (int kill = 0; kill < 4; ++kill) {
        const std::string folder = scratchFolder() + "/kill" + std::to_string(kill);
        std::filesystem::create_directories(folder);
        const QString wire = QString::fromStdString(folder + "/wire.log");
        QProcess child;
        endWithThisProcess(child, SIGKILL);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the child run its UI code without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        // The arguments the child's main expects: working folder, COM number, wire log path.
        child.start(RUNCSV_CRASH_CHILD, {QString::fromStdString(folder), "13", wire});
        ASSERT_TRUE(child.waitForStarted(5000));
        std::string csv;
        ASSERT_TRUE(waitUntil([&] {
            const auto files = CsvFiles(folder);
            csv = files.empty() ? std::string() : files.front();
            // Rows have begun once the file is more than 100 bytes past the header.
            return !csv.empty() && fileBytes(csv).size() > header.size() + 100;
        }, kLong)) << "no rows from the child: " << child.readAllStandardError().toStdString();
        const int ms = delay(moments);
        waitUntil([] { return false; }, ms);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(5000));

        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(ms) + " ms");
        const std::string bytes = fileBytes(csv);
        ASSERT_EQ(bytes.compare(0, header.size(), header), 0);
        // The header check above ensures the bytes are not empty, so back() is valid; a final
        // newline means no row was cut off.
        ASSERT_EQ(bytes.back(), '\n') << "a row cut short";
        const auto rows = CsvRows(csv);
        for (size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 16) << rows[i].join(',').toStdString();
            EXPECT_TRUE(rows[i][14] == "ok" || rows[i][14] == "partial");
        }
        // No row without a record the unit sent.
        QByteArray sent;
        for (const WireChunk &c : readWireLog(wire))
            if (c.direction == "tx")
                sent += c.bytes;
        // Every row must come from a record the unit sent, though records still in flight at the
        // kill may have no row.
        EXPECT_LE(rows.size() - 1, SentRecords(sent).size());
        const QJsonObject facts = Facts(csv);
        EXPECT_EQ(facts.value("model").toInt(), 753) << "the sidecar was written at the start";
        // The child never ended the run, so the sidecar written at the start still has no end
        // reason.
        EXPECT_TRUE(facts.value("ended").isNull());
    }
}

}  // namespace
