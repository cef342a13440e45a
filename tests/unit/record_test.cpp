// What every program makes of a processed record: its row of the run file
// and its alarm flags under the deadband rule.

#include "unit/record.h"
#include "unit/runrow.h"
#include "unit/tq7xx.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A TQ733 record (thermocouple model) in Celsius, every value valid.
void SetRecord()
{
    comMgr.features = FEATURE_TC;
    comMgr.irTemp = 38;
    comMgr.tcTemp = 35;
    comMgr.tcError = 0;
    comMgr.tempUnit = 1;
    comMgr.hiAlarmLevel = 38;
    comMgr.loAlarmLevel = 10;
    comMgr.hiAlarmActive = 1;
    comMgr.loAlarmActive = 0;
    comMgr.maxTemp = 40;
    comMgr.minTemp = -2;
    comMgr.avgTemp = 20;
    comMgr.difTemp = 42;
    comMgr.emissivity = 95;
    comMgr.statusFlags = 0;
}

struct RowCase {
    const char *name;
    void (*change)();
    bool partial;
    std::string fields;  // the row after its timestamp
};

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class RecordRowText : public ::testing::TestWithParam<RowCase> {};

TEST_P(RecordRowText, TakesEveryColumnFromTheRecord)
{
    SetRecord();
    GetParam().change();
    const std::string row = runrow::FormatRow(RecordRow(1798704307, 12.34, GetParam().partial));
    // The columns between the two that say when.
    const size_t first = row.find(',') + 1;
    EXPECT_EQ(row.substr(first, row.rfind(',') - first) + "\n", GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordRowText,
    ::testing::Values(
        RowCase{"whole", [] {}, false, "12.3,38,35,C,38,10,1,0,40,-2,20,42,0.95,ok\n"},
        // The unit flags its thermocouple reading as not valid: no value.
        RowCase{"thermocouple_error", [] { comMgr.tcError = 1; }, false,
                "12.3,38,,C,38,10,1,0,40,-2,20,42,0.95,ok\n"},
        RowCase{"model_without_thermocouple", [] { comMgr.features = 0; }, false,
                "12.3,38,,C,38,10,1,0,40,-2,20,42,0.95,ok\n"},
        RowCase{"fahrenheit_low_alarm",
                [] {
                    comMgr.tempUnit = 0;
                    comMgr.hiAlarmActive = 0;
                    comMgr.loAlarmActive = 1;
                },
                false, "12.3,38,35,F,38,10,0,1,40,-2,20,42,0.95,ok\n"},
        RowCase{"invalid_maximum", [] { comMgr.statusFlags = 8; }, false,
                "12.3,38,35,C,38,10,1,0,,-2,20,42,0.95,ok\n"},
        RowCase{"invalid_minimum_partial", [] { comMgr.statusFlags = 4; }, true,
                "12.3,38,35,C,38,10,1,0,40,,20,42,0.95,partial\n"}),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.name); });

// tq7xx-log turns both alarms on whatever the program's settings say; the
// program passes its switches. A switched-off alarm still clears.
TEST(AlarmDeadband, RaisesAtTheLevelAndClearsOnlyPastTheDeadband)
{
    SetRecord();
    comMgr.hiAlarmLevel = 100;
    comMgr.loAlarmLevel = 40;
    comMgr.hiAlarmEnabled = comMgr.loAlarmEnabled = 0;
    comMgr.hiAlarmActive = comMgr.loAlarmActive = 0;
    struct Step {
        int temperature;
        bool enabled;
        int high, low;
    };
    const Step steps[] = {
        {99, true, 0, 0},  {100, true, 1, 0}, {96, true, 1, 0}, {95, true, 0, 0},
        {40, true, 0, 1},  {44, true, 0, 1},  {45, true, 0, 0}, {100, false, 0, 0},
        {40, false, 0, 0}, {39, true, 0, 1},  {44, false, 0, 1}, {45, false, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("temperature " + std::to_string(s.temperature) + (s.enabled ? " on" : " off"));
        comMgr.irTemp = s.temperature;
        ApplyAlarmDeadband(s.enabled, s.enabled);
        EXPECT_EQ(comMgr.hiAlarmActive, s.high);
        EXPECT_EQ(comMgr.loAlarmActive, s.low);
    }
}

}  // namespace
