#include "unit/record.h"

#include "unit/unit.h"
#include "unit/tq7xx.h"

namespace {

// Status bits: the maximum (8) or the minimum (4) is not valid.
constexpr int kMaximumInvalid = 8;
constexpr int kMinimumInvalid = 4;

}  // namespace

void ApplyAlarmDeadband(bool highEnabled, bool lowEnabled)
{
    const int t = comMgr.irTemp;
    const int h = comMgr.hiAlarmLevel;
    const int l = comMgr.loAlarmLevel;
    const float d = GetAlarmDeadband();

    // Between the level and its clearing point the flag keeps its value, so
    // a temperature hovering at the level does not flap the alarm.
    if (t >= h && highEnabled)
        comMgr.hiAlarmActive = 1;
    else if (h - d >= t)
        comMgr.hiAlarmActive = 0;

    if (t <= l && lowEnabled)
        comMgr.loAlarmActive = 1;
    else if (l + d <= t)
        comMgr.loAlarmActive = 0;
}

runrow::Row RecordRow(time_t when, double elapsedSeconds, bool partial)
{
    runrow::Row row;
    row.when = when;
    row.elapsedSeconds = elapsedSeconds;
    row.temperature = comMgr.irTemp;
    // A model without a thermocouple sends no valid reading either.
    row.hasThermocouple = comMgr.tcError == 0 && (comMgr.features & FEATURE_TC);
    row.thermocouple = comMgr.tcTemp;
    row.celsius = TempUnitIsCelsius();
    row.highAlarmLevel = comMgr.hiAlarmLevel;
    row.lowAlarmLevel = comMgr.loAlarmLevel;
    row.highAlarm = comMgr.hiAlarmActive != 0;
    row.lowAlarm = comMgr.loAlarmActive != 0;
    row.hasMaximum = !(comMgr.statusFlags & kMaximumInvalid);
    row.maximum = comMgr.maxTemp;
    row.hasMinimum = !(comMgr.statusFlags & kMinimumInvalid);
    row.minimum = comMgr.minTemp;
    row.average = comMgr.avgTemp;
    row.difference = comMgr.difTemp;
    row.emissivity = comMgr.emissivity / 100.0;
    row.partial = partial;
    return row;
}
