// The JSON bodies of the published topics, as pure functions of plain
// structs: no clock, no locale, no state. Texts that come from the unit
// (model, features, firmware) are CP1252 bytes and are converted; every
// other text is taken as UTF-8, and bytes that are not are replaced with
// U+FFFD, so a payload is always valid UTF-8 JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// A moment and the UTC offset it was seen at, written as ISO 8601 with the
// offset and milliseconds: "2026-12-16T05:01:02.345+01:00".
struct Stamp {
    std::chrono::system_clock::time_point time{};
    int utcOffsetMinutes = 0;
};
std::string isoTimestamp(const Stamp &stamp);
// The local offset at `time`, for a Stamp made from the system clock.
Stamp localStamp(std::chrono::system_clock::time_point time);

// One processed record, named as the run CSV's columns are, so that a row
// and its message can be joined field by field.
struct ReadingRow {
    // Per unit, rising by one from reading to reading, across restarts: the
    // publisher sets it (0: not numbered, left out of the message).
    std::uint64_t seq = 0;
    Stamp timestamp;
    double elapsed_s = 0;
    double temperature = 0;
    std::optional<double> thermocouple;  // none: the unit has no probe reading
    std::string unit;                    // as the CSV writes it ("C" / "F")
    double high_alarm_level = 0;
    double low_alarm_level = 0;
    bool high_alarm = false;
    bool low_alarm = false;
    double maximum = 0;
    bool has_maximum = true;  // the unit marks an invalid maximum or minimum
    double minimum = 0;
    bool has_minimum = true;
    double average = 0;
    double difference = 0;
    double emissivity = 0;
    bool record_ok = true;  // the CSV's `record`: "ok", or "partial" when tags were missing
};

}  // namespace publish

namespace runrow {
struct Row;
}

namespace publish {

// The reading for a run file's row, as the program and the logger send it:
// the same values, the same rules (no thermocouple where the row has none).
ReadingRow readingOf(const runrow::Row &row, const Stamp &stamp);

struct AlarmChange {
    Stamp timestamp;
    enum Which { High, Low } which = High;
    bool raised = true;  // false: cleared
    double value = 0;    // the temperature that raised or cleared it
    double level = 0;    // the alarm level it crossed
    std::string unit;
};

struct RunChange {
    Stamp timestamp;
    enum State { Started, Stopped, Lost } state = Started;
    std::string csvFile;  // the run's CSV file name
    // A run started because its unit came back: the lost run's CSV file
    // name, or its start time when it kept no file. Empty otherwise.
    std::string resumedFrom;
};

// What the unit says about itself (CP1252 texts, as received).
struct DeviceInfo {
    std::string model;
    std::vector<std::string> features;
    double printIntervalSeconds = 0;
    double emissivity = 0;
    std::string firmware;
};

// {"seq","timestamp","elapsed_s","temperature","thermocouple","unit",
//  "high_alarm_level","low_alarm_level","high_alarm","low_alarm","maximum",
//  "minimum","average","difference","emissivity","record"}. A value the
// record does not vouch for is null, never a number: the thermocouple of a
// unit without one, an invalid maximum or minimum, and every measured value
// of a partial record (the parser stops at the first missing tag, so what
// follows it, the temperature included, is the previous record's or none).
std::string readingJson(const ReadingRow &row);
// {"timestamp","alarm":"high"|"low","state":"raised"|"cleared","value","level","unit"}
std::string alarmJson(const AlarmChange &change);
// {"timestamp","state":"started"|"stopped"|"lost","csv_file"[,"resumed_from"]}
std::string runJson(const RunChange &change);
// {"model","features":[...],"print_interval_s","emissivity","firmware"}
std::string deviceJson(const DeviceInfo &device);

// Home Assistant's MQTT discovery: the topics and retained configs that make
// the unit appear as a device with a temperature sensor, a thermocouple
// sensor when the model has a probe, and its high and low alarms as binary
// sensors, all reading `<prefix>/reading` and available while both
// `<prefix>/status` (the publisher) and `<prefix>/unit` (the unit answers)
// say "online". Ids come from the prefix, which is one per unit, so they stay
// the same from run to run.
struct Discovery {
    std::string topic;
    std::string payload;
};
std::vector<Discovery> discoveryConfigs(const std::string &prefix, const DeviceInfo &device,
                                        const std::string &unit);

// Pieces the builders share, public for the tests and for other payloads.
// A JSON string literal (with its quotes) of UTF-8 or CP1252 text.
std::string jsonString(std::string_view utf8);
std::string jsonStringCp1252(std::string_view cp1252);
// A JSON number, shortest form that reads back the same; null when not finite.
std::string jsonNumber(double value);

}  // namespace publish
