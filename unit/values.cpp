/*
 * Builds the publish library's messages and a probe's JSON line from what comMgr holds at the
 * moment of the call, so each function describes the record the parser last wrote. PublishRecord
 * takes one stamp from the row's own time and shares it between the reading and any alarm edges,
 * reading first. Alarm changes, whether from a record or from a run's end, take the current
 * temperature and the level of the side they name.
 */
#include "unit/values.h"

#include <chrono>

#include "unit/tq7xx.h"
#include "unit/unit.h"

namespace unit {

// Names follow the feature bits in a fixed order; features 5 gives "thermocouple", "memory", and a
// model with no bits gives an empty list.
std::vector<std::string> FeatureNames()
{
    std::vector<std::string> names;
    if (comMgr.features & FEATURE_TC)
        names.push_back("thermocouple");
    if (comMgr.features & FEATURE_DISTANCE)
        names.push_back("distance");
    if (comMgr.features & FEATURE_MEMORY)
        names.push_back("memory");
    return names;
}

publish::DeviceInfo DeviceOf()
{
    publish::DeviceInfo device;
    device.model = "TQ" + std::to_string(comMgr.modelCode);
    device.features = FeatureNames();
    device.printIntervalSeconds = comMgr.printInterval;
    // comMgr keeps emissivity times 100, so 95 becomes 0.95.
    device.emissivity = comMgr.emissivity / 100.0;
    // The unit's records carry no firmware text.
    return device;
}

publish::AlarmChange AlarmChangeOf(const publish::Stamp &stamp, bool high, bool raised)
{
    publish::AlarmChange change;
    change.timestamp = stamp;
    change.which = high ? publish::AlarmChange::High : publish::AlarmChange::Low;
    change.raised = raised;
    // The value is the current irTemp, so an alarm change must be built while comMgr still holds
    // the record that caused it.
    change.value = comMgr.irTemp;
    change.level = high ? comMgr.hiAlarmLevel : comMgr.loAlarmLevel;
    change.unit = TempUnitLetter();
    return change;
}

namespace {

// The text after the last '/', or the whole path when it has none; an empty resumedFrom stays
// empty.
std::string BareName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void PublishRecord(publish::Client &client, const Record &record)
{
    // One stamp, from the record's time and not the clock, so the reading and its alarms agree.
    const publish::Stamp stamp = publish::localStamp(std::chrono::system_clock::from_time_t(record.row.when));
    client.publishReading(publish::readingOf(record.row, stamp));
    if (record.high != AlarmEdge::None)
        client.publishAlarm(AlarmChangeOf(stamp, true, record.high == AlarmEdge::Raised));
    if (record.low != AlarmEdge::None)
        client.publishAlarm(AlarmChangeOf(stamp, false, record.low == AlarmEdge::Raised));
}

void PublishAlarmsCleared(publish::Client &client, const publish::Stamp &stamp, const AlarmsCleared &cleared)
{
    if (cleared.high)
        client.publishAlarm(AlarmChangeOf(stamp, true, false));
    if (cleared.low)
        client.publishAlarm(AlarmChangeOf(stamp, false, false));
}

publish::RunChange RunChangeOf(const publish::Stamp &stamp, publish::RunChange::State state,
                               const std::string &csvPath, const std::string &resumedFrom)
{
    publish::RunChange change;
    change.timestamp = stamp;
    change.state = state;
    change.csvFile = BareName(csvPath);
    change.resumedFrom = BareName(resumedFrom);
    return change;
}

std::string ProbeJson(const std::string &port)
{
    using publish::jsonNumber;
    using publish::jsonString;
    const ComMgr &m = comMgr;
    std::string features = "[";
    // A comma goes before every name but the first: once a name follows "[" the text is longer
    // than one character.
    for (const std::string &name : FeatureNames())
        features += (features.size() > 1 ? "," : "") + jsonString(name);
    features += "]";
    // Null in the JSON when the model has no thermocouple or the unit reported a thermocouple
    // error.
    const bool thermocouple = (m.features & FEATURE_TC) && m.tcError == 0;
    std::string out = "{";
    out += "\"port\":" + jsonString(port);
    out += ",\"model\":" + std::to_string(m.modelCode);
    out += ",\"features\":" + features;
    out += ",\"temperature\":" + std::to_string(m.irTemp);
    out += ",\"thermocouple\":" + (thermocouple ? std::to_string(m.tcTemp) : std::string("null"));
    out += ",\"unit\":" + jsonString(TempUnitLetter());
    out += ",\"high_alarm_level\":" + std::to_string(m.hiAlarmLevel);
    out += ",\"low_alarm_level\":" + std::to_string(m.loAlarmLevel);
    out += ",\"maximum\":" + std::to_string(m.maxTemp);
    out += ",\"minimum\":" + std::to_string(m.minTemp);
    out += ",\"average\":" + std::to_string(m.avgTemp);
    out += ",\"difference\":" + std::to_string(m.difTemp);
    out += ",\"ambient\":" + std::to_string(m.ambientTemp);
    out += ",\"emissivity\":" + jsonNumber(m.emissivity / 100.0);
    out += ",\"print_interval_s\":" + std::to_string(m.printInterval);
    out += ",\"status_flags\":" + std::to_string(m.statusFlags);
    return out + "}";
}

}  // namespace unit
