// The desktop program and tq7xx-log fed the same records through the unit
// layer: each through its own listener, each writing its own run file and
// publishing to its own recorder. Their rows and messages must be the same,
// record for record, whatever the record: the two programs differ only in
// what they show.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logging.h"
#include "monitor/monitor.h"
#include "monitor/publishing.h"
#include "publish/client.h"
#include "support/folders.h"
#include "support/program.h"
#include "unit/comms.h"
#include "unit/listener.h"
#include "unit/run.h"
#include "unit/tq7xx.h"
#include "unit/unit.h"
#include "engine/utility.h"

namespace {

using testsupport::fileBytes;
using testsupport::scratchFolder;

// What a program published, as the payloads' texts, in order.
class Recorder : public publish::Client {
public:
    explicit Recorder(std::vector<std::string> *out) : m_out(out) {}
    const std::string &prefix() const override { return m_prefix; }
    void start() override {}
    publish::StopResult stop(std::chrono::milliseconds) override { return {}; }
    void publishReading(const publish::ReadingRow &row) override
    {
        m_out->push_back("reading " + publish::readingJson(row));
    }
    void publishAlarm(const publish::AlarmChange &change) override
    {
        m_out->push_back("alarm " + publish::alarmJson(change));
    }
    void publishRun(const publish::RunChange &) override {}
    void setDevice(const publish::DeviceInfo &, const std::string &) override {}
    void setUnitState(publish::UnitState) override {}

private:
    std::vector<std::string> *m_out;
    std::string m_prefix = "test";
};

std::string Record(const std::string &fields)
{
    return fields + "End\r\n";
}

// A sequence that takes every path a record can take: valid, partial (tags
// missing after HAL), bad (no temperature), Celsius, an unknown unit value,
// both alarms crossing their levels and held by the deadband, and a
// thermocouple model whose probe reading is marked invalid.
const std::vector<std::string> kRecords = {
    Record("TQ:753;E:95;MAX:80;MIN:70;DIF:10;AVG:75;HAL:100;LAL:50;AMB:72;PRN:1;IR:75;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:76;HAL:100;AMB:72;PRN:1;IR:76;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:76;HAL:100;LAL:50;AMB:72;PRN:1;CF:0;LF:0;"),
    Record("TQ:753;E:90;MAX:25;MIN:20;DIF:5;AVG:22;HAL:38;LAL:10;AMB:22;PRN:1;IR:20;CF:1;LF:0;"),
    Record("TQ:753;E:90;MAX:25;MIN:20;DIF:5;AVG:22;HAL:100;LAL:50;AMB:72;PRN:1;IR:80;CF:2;LF:12;"),
    Record("TQ:753;E:95;MAX:100;MIN:70;DIF:30;AVG:85;HAL:100;LAL:50;AMB:72;PRN:1;IR:100;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:100;MIN:70;DIF:30;AVG:86;HAL:100;LAL:50;AMB:72;PRN:1;IR:97;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:100;MIN:70;DIF:30;AVG:86;HAL:100;LAL:50;AMB:72;PRN:1;IR:94;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:100;MIN:50;DIF:50;AVG:80;HAL:100;LAL:50;AMB:72;PRN:1;IR:50;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:100;MIN:50;DIF:50;AVG:79;HAL:100;LAL:50;AMB:72;PRN:1;IR:53;CF:0;LF:0;"),
    Record("TQ:753;E:95;MAX:100;MIN:50;DIF:50;AVG:78;HAL:100;LAL:50;AMB:72;PRN:1;IR:56;CF:0;LF:0;"),
    Record("TQ:733;E:95;MAX:80;MIN:70;DIF:10;AVG:75;DIS:12;HAL:100;TC:65;TEF:1;LAL:50;AMB:72;PRN:1;IR:70;"
           "CF:0;LF:0;"),
    Record("TQ:733;E:95;MAX:80;MIN:70;DIF:10;AVG:75;DIS:12;HAL:100;TC:66;TEF:0;LAL:50;AMB:72;PRN:1;IR:71;"
           "CF:0;LF:0;"),
};

// Hands `record` up the way the receive path does: MsgRx filled as a read
// leaves it, then the layer's step.
void Feed(const std::string &record, void (*step)())
{
    std::memset(MsgRx, 0xFF, sizeof MsgRx);
    std::memcpy(MsgRx, record.data(), std::min(record.size(), sizeof MsgRx));
    step();
}

// The rows of a run file without the columns that say when (the two programs
// ran at different moments).
std::vector<std::string> RowsWithoutTimes(const std::string &path)
{
    std::vector<std::string> rows;
    std::istringstream lines(fileBytes(path));
    std::string line;
    std::getline(lines, line);   // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        std::string kept;
        for (size_t i = 2; i < fields.size(); ++i) {
            if (i == 15)
                continue;   // local_time
            kept += fields[i] + ",";
        }
        rows.push_back(kept);
    }
    return rows;
}

std::vector<std::string> WithoutTimestamps(std::vector<std::string> messages)
{
    // When, and how long into the run: the two runs were at other moments.
    static const std::regex stamp("\"(timestamp\":\"[^\"]*\"|elapsed_s\":[0-9.e+-]*),?");
    for (std::string &m : messages)
        m = std::regex_replace(m, stamp, "");
    return messages;
}

class RecordPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::startProgram(); }
    void SetUp() override
    {
        m_start = comMgr;
        m_irTempReceived = irTempReceived;
    }
    void TearDown() override
    {
        comMgr = m_start;
        irTempReceived = m_irTempReceived;
    }
    // Every run begins from the same state of the unit.
    void Reset()
    {
        comMgr = m_start;
        irTempReceived = m_irTempReceived;
    }

    ComMgr m_start{};
    bool m_irTempReceived = false;
};

TEST_F(RecordPath, TheProgramAndTheLoggerWriteTheSameRowsAndPublishTheSameMessages)
{
    // The desktop program: its run's files in a folder of the test's, both
    // alarms on, as tq7xx-log always has them.
    Reset();
    std::vector<std::string> programSent;
    PublishingUseClient(std::make_unique<Recorder>(&programSent));
    std::snprintf(runFileSettings.folder, sizeof runFileSettings.folder, "%s/program-runs",
                  scratchFolder().c_str());
    comMgr.hiAlarmEnabled = 1;
    comMgr.loAlarmEnabled = 1;
    sTime = CVI_Time();
    RunCsvStart();
    comMgr.monitorState = STATE_MONITORING;
    for (const std::string &record : kRecords)
        Feed(record, [] { ProcessComCallback(); });
    const std::string programCsv = RunCsvPath();
    RunCsvEnd(RUN_END_USER);
    comMgr.monitorState = STATE_NO_UNIT;
    PublishingUseClient(nullptr);
    runFileSettings = RunFileSettings{};

    // tq7xx-log: one CSV file it appends to.
    Reset();
    std::vector<std::string> loggerSent;
    logger::RunOptions options;
    options.port.com = 3;
    options.csv = scratchFolder() + "/logger.csv";
    logger::Logging logging(options, std::make_unique<Recorder>(&loggerSent));
    unit::Listener *program = unit::SetListener(&logging);
    logging.beginRun();
    for (const std::string &record : kRecords)
        Feed(record, unit::HandleRecord);
    logging.endRun(RUN_END_USER);
    unit::SetListener(program);

    const std::vector<std::string> programRows = RowsWithoutTimes(programCsv);
    const std::vector<std::string> loggerRows = RowsWithoutTimes(options.csv);
    // Every record but the bad one makes a row.
    ASSERT_EQ(programRows.size(), kRecords.size() - 1) << fileBytes(programCsv);
    EXPECT_EQ(loggerRows, programRows);
    // The rows say what the records said: Celsius only for CF:1; the high
    // alarm raised at its level, held at 97 and cleared at 94; the low one
    // likewise; no thermocouple where the unit marked it invalid.
    EXPECT_EQ(programRows[2], "20,,C,38,10,0,0,25,20,22,5,0.90,ok,");
    EXPECT_EQ(programRows[3], "80,,F,100,50,0,0,,,22,5,0.90,ok,");
    EXPECT_EQ(programRows[4].substr(0, 16), "100,,F,100,50,1,");
    EXPECT_EQ(programRows[5].substr(0, 15), "97,,F,100,50,1,");
    EXPECT_EQ(programRows[6].substr(0, 15), "94,,F,100,50,0,");
    EXPECT_EQ(programRows[7].substr(0, 17), "50,,F,100,50,0,1,");
    EXPECT_EQ(programRows[8].substr(0, 17), "53,,F,100,50,0,1,");
    EXPECT_EQ(programRows[9].substr(0, 17), "56,,F,100,50,0,0,");
    EXPECT_EQ(programRows[10].substr(0, 4), "70,,");
    EXPECT_EQ(programRows[11].substr(0, 6), "71,66,") << "a valid probe reading is kept";
    EXPECT_EQ(programRows[1].substr(programRows[1].size() - 9), ",partial,");
    EXPECT_EQ(programRows[1].substr(0, 4), "75,,") << "a partial record keeps the last temperature";

    ASSERT_FALSE(programSent.empty());
    EXPECT_EQ(WithoutTimestamps(loggerSent), WithoutTimestamps(programSent));
    int alarms = 0;
    for (const std::string &m : programSent)
        alarms += m.rfind("alarm ", 0) == 0;
    EXPECT_EQ(alarms, 4) << "high raised and cleared, low raised and cleared";
}

}  // namespace
