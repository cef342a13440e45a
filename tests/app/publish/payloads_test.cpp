/*
 * Tests the JSON text builders of the publisher: string escaping with repair of malformed UTF-8,
 * CP1252 texts from the unit, numbers, offset-carrying timestamps, and the reading, alarm, run,
 * device and discovery payloads. Most checks compare the exact text, then feed it to Qt's JSON
 * parser through parse and roundTrip. That way each payload is shown to be valid JSON as well as
 * to hold the expected values. Table-driven cases use SCOPED_TRACE so a failure names its case.
 */
#include "unit/runrow.h"
#include "publish/payloads.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace publish;
using namespace std::chrono;

namespace {

// 2026-12-16 05:01:02.345 UTC
const system_clock::time_point kInstant = system_clock::time_point(milliseconds(1797397262345LL));

// A failed parse or a non-object is reported through non-fatal EXPECTs, and doc.object() is still
// returned (empty for a non-object). The caller's later value checks then fail too, instead of the
// test stopping.
QJsonObject parse(const std::string &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json << ": " << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject()) << json;
    return doc.object();
}

// The string a JSON parser reads back from jsonString's output.
std::string roundTrip(const std::string &literal)
{
    // The literal is wrapped as the value of key "s" because parse accepts only an object; an
    // invalid literal fails parse's expectations.
    const QJsonObject o = parse("{\"s\":" + literal + "}");
    return o.value("s").toString().toStdString();
}

}  // namespace

TEST(PublishPayloads, StringsAreEscapedAndAlwaysValidUtf8)
{
    struct Case {
        const char *name;
        std::string in;
        std::string literal;  // what jsonString writes
    };
    // Each malformed input expects the same three-byte replacement once per offending byte. For
    // example, the four-byte sequence past the limit yields four copies and the cut-off tail two.
    const Case cases[] = {
        {"plain", "TQ750", "\"TQ750\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"two-, three- and four-byte UTF-8", "\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x94\xA5",
         "\"\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x94\xA5\""},
        {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"Latin-1 byte, not UTF-8", "25\xB0", "\"25\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate half", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut-off sequence at the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string literal = jsonString(c.in);
        EXPECT_EQ(literal, c.literal);
        // The return value is discarded; the call is there for parse's checks that the literal is
        // valid JSON.
        roundTrip(literal);  // parses
    }
    // This checks the reverse direction: the parser recovers exactly the original quote, backslash
    // and newline.
    EXPECT_EQ(roundTrip(jsonString("a\"b\\c\n")), "a\"b\\c\n");
}

TEST(PublishPayloads, UnitTextsAreReadAsCp1252)
{
    struct Case {
        const char *name;
        std::string in;
        std::string literal;
    };
    const Case cases[] = {
        {"ASCII", "V1.11", "\"V1.11\""},
        {"euro and trade mark from 0x80..0x9F", "\x80\x99", "\"\xE2\x82\xAC\xE2\x84\xA2\""},
        {"degree from the Latin-1 half", "\xB0" "C", "\"\xC2\xB0" "C\""},
        {"undefined byte keeps its code point", "\x81", "\"\xC2\x81\""},
        {"quote and controls from the unit", "\"\r\n", "\"\\\"\\r\\n\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Single bytes are mapped as CP1252, so each high byte comes back as a multi-byte UTF-8
        // sequence, while quotes and controls are escaped as in jsonString.
        EXPECT_EQ(jsonStringCp1252(c.in), c.literal);
        roundTrip(jsonStringCp1252(c.in));
    }
}

TEST(PublishPayloads, NumbersReadBackExactlyAndNonFiniteIsNull)
{
    // Exact read-back forces jsonNumber to emit enough digits: 0.1 + 0.2 needs 17 significant
    // digits, and the maximum double needs its full exponent.
    for (double v : {0.0, 23.4, -40.0, 1e-7, 1e21, 0.1 + 0.2, 9999.9, std::numeric_limits<double>::max()}) {
        const std::string text = jsonNumber(v);
        EXPECT_EQ(parse("{\"v\":" + text + "}").value("v").toDouble(), v) << text;
    }
    // This pins the shortest form: 23.4 must not gain trailing digits.
    EXPECT_EQ(jsonNumber(23.4), "23.4");
    // NaN and both infinities have no JSON number form, so they are written as null.
    EXPECT_EQ(jsonNumber(std::nan("")), "null");
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(jsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

TEST(PublishPayloads, TimestampsCarryTheirOffset)
{
    struct Case {
        int offset;
        system_clock::time_point time;
        const char *text;
    };
    // The negative offset moves the clock back across midnight: 05:01:02.345 minus 5:30 gives
    // 23:31:02.345 of the previous day. The -1 ms case checks that a time before the epoch reads
    // .999, not rounded up.
    const Case cases[] = {
        {0, kInstant, "2026-12-16T05:01:02.345+00:00"},
        {60, kInstant, "2026-12-16T06:01:02.345+01:00"},
        {-330, kInstant, "2026-12-15T23:31:02.345-05:30"},
        {840, kInstant, "2026-12-16T19:01:02.345+14:00"},
        {0, system_clock::time_point(milliseconds(-1)), "1969-12-31T23:59:59.999+00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isoTimestamp(Stamp{c.time, c.offset}), c.text);
    // The local offset is the one the C library gives for that instant.
    const Stamp local = localStamp(kInstant);
    const std::time_t t = system_clock::to_time_t(kInstant);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff is seconds east of UTC, so it is divided by 60 to compare with the stamp's
    // minutes.
    EXPECT_EQ(local.utcOffsetMinutes, tm.tm_gmtoff / 60);
}

TEST(PublishPayloads, ReadingHasTheRowsValues)
{
    ReadingRow row;
    row.timestamp = Stamp{kInstant, 60};
    row.elapsed_s = 12.5;
    row.temperature = 123.4;
    row.unit = "C";
    row.high_alarm_level = 150;
    row.low_alarm_level = -10.5;
    row.high_alarm = false;
    row.low_alarm = true;
    row.maximum = 130;
    row.record_ok = true;
    row.minimum = 120;
    row.has_minimum = false;  // the unit marked it invalid
    row.average = 125;
    row.difference = 10;
    row.emissivity = 0.95;
    row.record_ok = true;
    // With seq unset, no seq key appears and the key order is fixed. The unset thermocouple is
    // null, and has_minimum false makes minimum null even though minimum holds 120.
    EXPECT_EQ(readingJson(row),
              "{\"timestamp\":\"2026-12-16T06:01:02.345+01:00\",\"elapsed_s\":12.5,\"temperature\":123.4,"
              "\"thermocouple\":null,\"unit\":\"C\",\"high_alarm_level\":150,\"low_alarm_level\":-10.5,"
              "\"high_alarm\":false,\"low_alarm\":true,\"maximum\":130,\"minimum\":null,\"average\":125,"
              "\"difference\":10,\"emissivity\":0.95,\"record\":\"ok\"}");

    // Numbered by the publisher: the number comes first.
    row.seq = 41;
    row.thermocouple = 98.6;
    QJsonObject o = parse(readingJson(row));
    // rfind with position 0 returns 0 only when the text starts with the prefix, so seq must be
    // the first key.
    EXPECT_EQ(readingJson(row).rfind("{\"seq\":41,", 0), 0u) << readingJson(row);
    EXPECT_EQ(o.value("thermocouple").toDouble(), 98.6);

    // A partial record vouches for no measured value: the parser stopped at
    // the missing tag, so what it holds is the previous record's (or 0).
    row.record_ok = false;
    // Alarm levels and seq are kept for a partial record; only the measured values become null.
    o = parse(readingJson(row));
    for (const char *measured : {"temperature", "thermocouple", "maximum", "minimum", "average", "difference"})
        EXPECT_TRUE(o.value(measured).isNull()) << measured;
    EXPECT_EQ(o.value("record").toString(), "partial");
    EXPECT_EQ(o.value("high_alarm_level").toDouble(), 150);
    EXPECT_EQ(o.value("seq").toInteger(), 41);
    // NaN in a complete record is still null, through the same rule as jsonNumber.
    row.temperature = std::nan("");
    row.record_ok = true;
    EXPECT_TRUE(parse(readingJson(row)).value("temperature").isNull());
}

// The program and the logger both send a run file's row: its thermocouple
// is sent only where the row has a valid one.
TEST(PublishPayloads, ReadingOfARunRowKeepsItsValues)
{
    runrow::Row row;
    row.elapsedSeconds = 3.5;
    row.temperature = 72;
    row.thermocouple = 65;
    row.celsius = true;
    row.highAlarmLevel = 100;
    row.lowAlarmLevel = 50;
    row.highAlarm = true;
    row.maximum = 80;
    row.minimum = 60;
    row.average = 70;
    row.difference = 20;
    row.emissivity = 0.95;
    row.partial = true;
    const Stamp stamp{kInstant, 60};
    // The same row is converted with and without a valid thermocouple; only has_value of the
    // optional should change.
    for (const bool valid : {false, true}) {
        row.hasThermocouple = valid;
        const ReadingRow r = readingOf(row, stamp);
        EXPECT_EQ(r.thermocouple.has_value(), valid);
        if (valid) {
            EXPECT_EQ(*r.thermocouple, 65);
        }
        EXPECT_EQ(r.timestamp.time, stamp.time);
        EXPECT_EQ(r.elapsed_s, 3.5);
        EXPECT_EQ(r.temperature, 72);
        // celsius true maps to unit "C".
        EXPECT_EQ(r.unit, "C");
        EXPECT_EQ(r.high_alarm_level, 100);
        EXPECT_EQ(r.low_alarm_level, 50);
        EXPECT_TRUE(r.high_alarm);
        EXPECT_FALSE(r.low_alarm);
        EXPECT_EQ(r.maximum, 80);
        EXPECT_EQ(r.minimum, 60);
        EXPECT_EQ(r.average, 70);
        EXPECT_EQ(r.difference, 20);
        EXPECT_EQ(r.emissivity, 0.95);
        // row.partial true maps to record_ok false.
        EXPECT_FALSE(r.record_ok);
    }
}

TEST(PublishPayloads, AlarmRunAndDevice)
{
    // The fields are read back one by one: Low gives "low", false gives "cleared", then value 4.5,
    // level 5 and unit "F".
    const QJsonObject alarm = parse(alarmJson(AlarmChange{Stamp{kInstant, 0}, AlarmChange::Low, false, 4.5, 5, "F"}));
    EXPECT_EQ(alarm.value("alarm").toString(), "low");
    EXPECT_EQ(alarm.value("state").toString(), "cleared");
    EXPECT_EQ(alarm.value("value").toDouble(), 4.5);
    EXPECT_EQ(alarm.value("level").toDouble(), 5);
    EXPECT_EQ(alarm.value("unit").toString(), "F");
    EXPECT_EQ(alarm.value("timestamp").toString(), "2026-12-16T05:01:02.345+00:00");
    // Only the state is checked here, so a default Stamp is enough.
    EXPECT_EQ(parse(alarmJson(AlarmChange{Stamp{}, AlarmChange::High, true, 0, 0, "C"})).value("state"), "raised");

    struct RunCase {
        RunChange::State state;
        const char *text;
    };
    for (const RunCase &c : {RunCase{RunChange::Started, "started"}, RunCase{RunChange::Stopped, "stopped"},
                             RunCase{RunChange::Lost, "lost"}}) {
        // A file name holding a space and quotes must survive escaping. The empty fourth field
        // means the key resumed_from is left out entirely.
        const QJsonObject run = parse(runJson(RunChange{Stamp{kInstant, 0}, c.state, "runs/2026-12-16 \"a\".csv", {}}));
        EXPECT_EQ(run.value("state").toString(), c.text);
        EXPECT_EQ(run.value("csv_file").toString(), "runs/2026-12-16 \"a\".csv");
        EXPECT_FALSE(run.contains("resumed_from")) << "only a resumed run names the one it follows";
    }
    const QJsonObject resumed =
        parse(runJson(RunChange{Stamp{kInstant, 0}, RunChange::Started, "b.csv", "a.csv"}));
    EXPECT_EQ(resumed.value("resumed_from").toString(), "a.csv");

    // Texts from the unit are outside input: quotes, controls and CP1252.
    DeviceInfo device{"TQ750 \"x\"", {"laser", "th\xE9rmocouple"}, 1, 0.95, "FW 1.2\r\n\x80"};
    // The model, features and firmware go through the CP1252 path, so the single high bytes come
    // back as multi-byte UTF-8 while quotes and CR LF are kept.
    const QJsonObject d = parse(deviceJson(device));
    EXPECT_EQ(d.value("model").toString(), "TQ750 \"x\"");
    EXPECT_EQ(d.value("features").toArray().size(), 2);
    EXPECT_EQ(d.value("features").toArray().at(1).toString(), QString::fromUtf8("th\xC3\xA9rmocouple"));
    EXPECT_EQ(d.value("print_interval_s").toDouble(), 1);
    EXPECT_EQ(d.value("emissivity").toDouble(), 0.95);
    EXPECT_EQ(d.value("firmware").toString(), QString::fromUtf8("FW 1.2\r\n\xE2\x82\xAC"));
}

// One device per unit: the temperature, the probe where the model has one,
// and the two alarms, each available only while the publisher and the unit
// both say "online".
TEST(PublishPayloads, DiscoveryDescribesTheUnitsSensorsAndAlarms)
{
    // The node id in topics and ids replaces '/' and '.' with '_' and keeps '-', turning this
    // prefix into tq7xx_bench-2_lab_COM3.
    const std::string prefix = "tq7xx/bench-2.lab/COM3";
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "with a thermocouple" : "without");
        DeviceInfo device{"TQ750", {}, 1, 0.95, "1.2"};
        if (probe)
            device.features = {"thermocouple", "memory"};
        // The probe case also lists "memory", which adds no topic. The order is temperature,
        // thermocouple if present, then the high and low alarms.
        const std::vector<Discovery> configs = discoveryConfigs(prefix, device, "F");
        std::vector<std::string> topics;
        for (const Discovery &d : configs)
            topics.push_back(d.topic);
        std::vector<std::string> want = {"homeassistant/sensor/tq7xx_bench-2_lab_COM3/temperature/config"};
        if (probe)
            want.push_back("homeassistant/sensor/tq7xx_bench-2_lab_COM3/thermocouple/config");
        want.push_back("homeassistant/binary_sensor/tq7xx_bench-2_lab_COM3/high_alarm/config");
        want.push_back("homeassistant/binary_sensor/tq7xx_bench-2_lab_COM3/low_alarm/config");
        // ASSERT stops this pass on a wrong list, so the per-config checks below only run on the
        // expected topics.
        ASSERT_EQ(topics, want);

        for (const Discovery &d : configs) {
            const QJsonObject o = parse(d.payload);
            // "/config" is 7 characters, so searching back from size - 8 finds the slash before
            // the entity name. For ".../temperature/config", what is "temperature/config", and the
            // substr before its '/' gives "temperature".
            const std::string what = d.topic.substr(d.topic.rfind('/', d.topic.size() - 8) + 1);
            SCOPED_TRACE(what);
            EXPECT_EQ(o.value("state_topic").toString(), "tq7xx/bench-2.lab/COM3/reading");
            EXPECT_EQ(o.value("unique_id").toString().toStdString(),
                      "tq7xx_bench-2_lab_COM3_" + what.substr(0, what.find('/')));
            const QJsonArray availability = o.value("availability").toArray();
            ASSERT_EQ(availability.size(), 2);
            EXPECT_EQ(availability.at(0).toObject().value("topic").toString(), "tq7xx/bench-2.lab/COM3/status");
            EXPECT_EQ(availability.at(1).toObject().value("topic").toString(), "tq7xx/bench-2.lab/COM3/unit");
            // Two availability topics with mode "all" make an entity available only while both
            // report "online".
            EXPECT_EQ(o.value("availability_mode").toString(), "all");
            EXPECT_EQ(o.value("payload_available").toString(), "online");
            const QJsonObject dev = o.value("device").toObject();
            EXPECT_EQ(dev.value("identifiers").toArray().at(0).toString(), "tq7xx_bench-2_lab_COM3");
            EXPECT_EQ(dev.value("sw_version").toString(), "1.2");
            // "/sensor/" does not occur in "/binary_sensor/", where an underscore precedes
            // "sensor", so this separates the two kinds.
            if (d.topic.find("/sensor/") != std::string::npos) {
                EXPECT_EQ(o.value("unit_of_measurement").toString(), QString::fromUtf8("\xC2\xB0" "F"));
                EXPECT_EQ(o.value("device_class").toString(), "temperature");
                EXPECT_EQ(o.value("state_class").toString(), "measurement");
                EXPECT_EQ(o.value("value_template").toString().toStdString(),
                          "{{ value_json." + what.substr(0, what.find('/')) + " }}");
            } else {
                EXPECT_EQ(o.value("device_class").toString(), "problem");
                // For the binary alarms, only the template's mention of the field name is
                // required.
                EXPECT_NE(o.value("value_template").toString().toStdString().find(what.substr(0, what.find('/'))),
                          std::string::npos);
            }
        }
    }
    // The first config is the temperature sensor, checked here with the Celsius unit and a
    // one-part prefix.
    EXPECT_EQ(parse(discoveryConfigs("p", DeviceInfo{"TQ750", {}, 1, 1, ""}, "C")[0].payload)
                  .value("unit_of_measurement")
                  .toString(),
              QString::fromUtf8("\xC2\xB0" "C"));
}
