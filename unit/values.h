// The unit's messages as both programs publish and print them, filled from
// comMgr in one place.
#pragma once

#include <string>
#include <vector>

#include "publish/client.h"
#include "publish/payloads.h"
#include "unit/listener.h"
#include "unit/run.h"

namespace unit {

// The model's features by name: "thermocouple", "distance", "memory".
std::vector<std::string> FeatureNames();
// The retained `device` description.
publish::DeviceInfo DeviceOf();
// An alarm raised or cleared by the record now in comMgr.
publish::AlarmChange AlarmChangeOf(const publish::Stamp &stamp, bool high, bool raised);
// What a finished record publishes, in this order in both programs: its
// reading (stamped with the record's time), then each alarm it raised or
// cleared.
void PublishRecord(publish::Client &client, const Record &record);
// The alarms a run's end cleared.
void PublishAlarmsCleared(publish::Client &client, const publish::Stamp &stamp, const AlarmsCleared &cleared);
// A run's start, end or loss; file names without their folder (the folder
// is this machine's business).
publish::RunChange RunChangeOf(const publish::Stamp &stamp, publish::RunChange::State state,
                               const std::string &csvPath, const std::string &resumedFrom = {});
// One line of JSON describing the unit and its last record, for a probe.
// `port` is how the user named the port ("COM3", "/dev/ttyUSB0").
std::string ProbeJson(const std::string &port);

}  // namespace unit
