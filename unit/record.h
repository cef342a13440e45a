// What becomes of a processed record in every program that runs the unit
// (the desktop program and tq7xx-log): its alarm flags under the deadband
// rule, and its row of the run file. Both read the Reading set in comMgr.
#pragma once

#include <ctime>

#include "unit/runrow.h"

// Sets comMgr.hiAlarmActive and loAlarmActive for the record now in comMgr:
// an alarm is raised when the temperature reaches its level, if it is enabled,
// and cleared once the temperature is GetAlarmDeadband() back inside the
// level, enabled or not; between the two the flag keeps its value.
void ApplyAlarmDeadband(bool highEnabled, bool lowEnabled);

// The run file's row of the record now in comMgr, seen at `when`; `partial`:
// the record lacked optional tags.
runrow::Row RecordRow(time_t when, double elapsedSeconds, bool partial);
