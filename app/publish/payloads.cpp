/*
 * Builds the publisher's JSON payloads by hand: field() appends comma-separated members to an
 * object begun with "{", and every text value goes through jsonString or jsonStringCp1252.
 * Timestamps are printed from a Stamp's instant shifted by its own offset, read back as UTC, so
 * the output does not depend on the process time zone; only localStamp reads the local zone.
 * readingJson turns values a record does not back into null, and discoveryConfigs derives stable
 * Home Assistant ids and topics from the topic prefix.
 */
#include "publish/payloads.h"

#include "unit/runrow.h"

#include "engine/codepage.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace publish {

namespace {

// One code point of JSON string content: quotes, backslashes and control
// characters escaped, the rest as UTF-8.
void appendEscaped(std::string &out, char32_t cp)
{
    switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
        return;
    }
    cp1252::AppendUtf8(out, cp);
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point, or
// 0 when the bytes there are not one (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t &cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    // lo and hi bound only the second byte: after E0 it must be at least A0 (no overlong form),
    // after ED at most 9F (no surrogates), after F0 at least 90, after F4 at most 8F (nothing
    // above U+10FFFF); C0, C1 and F5 upward are rejected outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence running past the end is not valid, so the caller replaces just its lead byte.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char t = b(i + k);
        // Later bytes need only the 80 to BF range. Example: E2 82 AC builds 0x2, then 0x82, then
        // 0x20AC, and returns 3.
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF))
            return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    return n;
}

void field(std::string &out, const char *name, const std::string &jsonValue)
{
    // out starts as "{", so a size above 1 means a member is already there and needs a comma; the
    // value goes in verbatim, so callers pass already-encoded JSON.
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += name;
    out += "\":";
    out += jsonValue;
}

std::string jsonBool(bool b)
{
    return b ? "true" : "false";
}

}  // namespace

std::string jsonString(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeUtf8(utf8, i, cp);
        // Each byte that does not start a valid sequence becomes its own U+FFFD, and scanning
        // resumes at the next byte; E2 82 at the end of the text yields two.
        if (n == 0) {
            cp1252::AppendUtf8(out, 0xFFFD);
            ++i;
            continue;
        }
        appendEscaped(out, cp);
        i += n;
    }
    out += '"';
    return out;
}

std::string jsonStringCp1252(std::string_view cp1252)
{
    std::string out;
    out.reserve(cp1252.size() + 2);
    out += '"';
    for (char ch : cp1252) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Each byte is converted on its own to a code point, then escaped exactly like decoded
        // UTF-8 input.
        appendEscaped(out, cp1252::ToUnicode(c));
    }
    out += '"';
    return out;
}

std::string jsonNumber(double value)
{
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(value))
        return "null";
    char buf[32];
    // to_chars without a format gives the shortest text that reads back as the same double, e.g.
    // 0.1 as "0.1"; 32 bytes holds the longest such text.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string isoTimestamp(const Stamp &stamp)
{
    using namespace std::chrono;
    // The offset is added to the instant and the sum read as UTC below, so the printed fields are
    // the wall clock at that offset.
    const auto local = stamp.time + minutes(stamp.utcOffsetMinutes);
    const auto ms = duration_cast<milliseconds>(local.time_since_epoch()).count();
    // Floor, so instants before 1970 keep a positive millisecond part.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // Example: -1500 ms floors to -2 s, so millis is 500 and the time prints as two seconds before
    // the epoch plus 500 ms.
    const int millis = static_cast<int>(ms - seconds * 1000);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int offset = stamp.utcOffsetMinutes;
    const int absOffset = offset < 0 ? -offset : offset;
    char buf[96];
    // The sign comes from offset, hours and minutes from its absolute value: -90 prints as -01:30,
    // 60 as +01:00.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, offset < 0 ? '-' : '+',
                  absOffset / 60, absOffset % 60);
    return buf;
}

Stamp localStamp(std::chrono::system_clock::time_point time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff is the local offset in seconds east of UTC at that instant, daylight saving
    // included, so dividing by 60 gives minutes.
    return Stamp{time, static_cast<int>(tm.tm_gmtoff / 60)};
}

// seq stays 0 for the publisher to set; thermocouple stays empty when the row has none, and a
// partial row gives record_ok false.
ReadingRow readingOf(const runrow::Row &row, const Stamp &stamp)
{
    ReadingRow r;
    r.timestamp = stamp;
    r.elapsed_s = row.elapsedSeconds;
    r.temperature = row.temperature;
    if (row.hasThermocouple)
        r.thermocouple = row.thermocouple;
    r.unit = row.celsius ? "C" : "F";
    r.high_alarm_level = row.highAlarmLevel;
    r.low_alarm_level = row.lowAlarmLevel;
    r.high_alarm = row.highAlarm;
    r.low_alarm = row.lowAlarm;
    r.maximum = row.maximum;
    r.has_maximum = row.hasMaximum;
    r.minimum = row.minimum;
    r.has_minimum = row.hasMinimum;
    r.average = row.average;
    r.difference = row.difference;
    r.emissivity = row.emissivity;
    r.record_ok = !row.partial;
    return r;
}

std::string readingJson(const ReadingRow &row)
{
    const bool ok = row.record_ok;
    // A measured value is null when the record is partial or its own validity flag is false;
    // elapsed time, alarm levels, alarm flags and emissivity bypass this and are written as they
    // are.
    const auto measured = [ok](double value, bool valid = true) {
        return ok && valid ? jsonNumber(value) : std::string("null");
    };
    std::string out = "{";
    // A seq of 0 leaves the member out rather than writing 0.
    if (row.seq != 0)
        field(out, "seq", std::to_string(row.seq));
    field(out, "timestamp", jsonString(isoTimestamp(row.timestamp)));
    field(out, "elapsed_s", jsonNumber(row.elapsed_s));
    field(out, "temperature", measured(row.temperature));
    // A present thermocouple still goes through measured, so a partial record nulls it too.
    field(out, "thermocouple", row.thermocouple ? measured(*row.thermocouple) : "null");
    field(out, "unit", jsonString(row.unit));
    field(out, "high_alarm_level", jsonNumber(row.high_alarm_level));
    field(out, "low_alarm_level", jsonNumber(row.low_alarm_level));
    field(out, "high_alarm", jsonBool(row.high_alarm));
    field(out, "low_alarm", jsonBool(row.low_alarm));
    field(out, "maximum", measured(row.maximum, row.has_maximum));
    field(out, "minimum", measured(row.minimum, row.has_minimum));
    field(out, "average", measured(row.average));
    field(out, "difference", measured(row.difference));
    field(out, "emissivity", jsonNumber(row.emissivity));
    field(out, "record", ok ? "\"ok\"" : "\"partial\"");
    out += '}';
    return out;
}

std::string alarmJson(const AlarmChange &change)
{
    std::string out = "{";
    field(out, "timestamp", jsonString(isoTimestamp(change.timestamp)));
    field(out, "alarm", change.which == AlarmChange::High ? "\"high\"" : "\"low\"");
    field(out, "state", change.raised ? "\"raised\"" : "\"cleared\"");
    field(out, "value", jsonNumber(change.value));
    field(out, "level", jsonNumber(change.level));
    field(out, "unit", jsonString(change.unit));
    out += '}';
    return out;
}

std::string runJson(const RunChange &change)
{
    // Indexed by RunChange::State, whose enumerators are declared in this order: Started, Stopped,
    // Lost.
    static const char *const kStates[] = {"\"started\"", "\"stopped\"", "\"lost\""};
    std::string out = "{";
    field(out, "timestamp", jsonString(isoTimestamp(change.timestamp)));
    field(out, "state", kStates[change.state]);
    field(out, "csv_file", jsonString(change.csvFile));
    if (!change.resumedFrom.empty())
        field(out, "resumed_from", jsonString(change.resumedFrom));
    out += '}';
    return out;
}

std::string deviceJson(const DeviceInfo &device)
{
    std::string features = "[";
    // The same comma rule as field(): a size above 1 means an element is already there.
    for (const std::string &f : device.features) {
        if (features.size() > 1)
            features += ',';
        features += jsonStringCp1252(f);
    }
    features += ']';
    std::string out = "{";
    field(out, "model", jsonStringCp1252(device.model));
    field(out, "features", features);
    field(out, "print_interval_s", jsonNumber(device.printIntervalSeconds));
    field(out, "emissivity", jsonNumber(device.emissivity));
    field(out, "firmware", jsonStringCp1252(device.firmware));
    out += '}';
    return out;
}

std::vector<Discovery> discoveryConfigs(const std::string &prefix, const DeviceInfo &device,
                                        const std::string &unit)
{
    // Home Assistant takes [a-zA-Z0-9_-] in a discovery topic's object id.
    std::string id;
    // Every character other than a letter, digit or '-' becomes '_'. Example: prefix
    // "tq7xx/host/COM3" gives id "tq7xx_host_COM3".
    for (char c : prefix) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        id += keep ? c : '_';
    }
    std::string dev = "{";
    // This device object is built once and embedded in every config, so all entities group under
    // one device.
    field(dev, "identifiers", "[" + jsonString(id) + "]");
    field(dev, "name", jsonString(prefix));
    field(dev, "manufacturer", jsonString("TQ7xx"));
    field(dev, "model", jsonStringCp1252(device.model));
    if (!device.firmware.empty())
        field(dev, "sw_version", jsonStringCp1252(device.firmware));
    dev += '}';

    // Both must say "online": the publisher reaches the broker (its will
    // says "offline" when it vanishes) and the unit answers it.
    const std::string availability =
        "[{\"topic\":" + jsonString(prefix + "/status") + "},{\"topic\":" + jsonString(prefix + "/unit") + "}]";
    // extra arrives as text beginning with a comma and is spliced in after state_topic. unique_id
    // and object_id are both the id plus what. Example: ("sensor", "temperature") gives the topic
    // homeassistant/sensor/<id>/temperature/config.
    const auto config = [&](const char *component, const std::string &what, const std::string &name,
                            const std::string &extra) {
        std::string out = "{";
        field(out, "name", jsonString(name));
        field(out, "unique_id", jsonString(id + "_" + what));
        field(out, "object_id", jsonString(id + "_" + what));
        field(out, "state_topic", jsonString(prefix + "/reading"));
        out += extra;
        field(out, "availability", availability);
        field(out, "availability_mode", jsonString("all"));
        field(out, "payload_available", jsonString("online"));
        field(out, "payload_not_available", jsonString("offline"));
        field(out, "device", dev);
        out += '}';
        return Discovery{std::string("homeassistant/") + component + "/" + id + "/" + what + "/config", out};
    };
    const std::string degrees = jsonString(unit == "F" ? "\u00B0F" : "\u00B0C");
    // A null value (a partial record, no probe) renders as None: the
    // state becomes unknown instead of a number that was never measured.
    const auto temperature = [&](const char *key) {
        std::string extra = "{";
        field(extra, "value_template", jsonString(std::string("{{ value_json.") + key + " }}"));
        field(extra, "unit_of_measurement", degrees);
        field(extra, "device_class", jsonString("temperature"));
        field(extra, "state_class", jsonString("measurement"));
        field(extra, "suggested_display_precision", "0");
        // The object is begun with "{" only so field() inserts commas; dropping that brace and
        // prefixing a comma makes it ready to splice, unclosed, into config().
        return "," + extra.substr(1);
    };
    const auto alarm = [&](const char *key) {
        std::string extra = "{";
        // A true alarm flag maps to ON and anything else to OFF, the two states a binary sensor
        // expects.
        field(extra, "value_template", jsonString(std::string("{{ 'ON' if value_json.") + key + " else 'OFF' }}"));
        field(extra, "device_class", jsonString("problem"));
        return "," + extra.substr(1);
    };
    std::vector<Discovery> out;
    out.push_back(config("sensor", "temperature", "Temperature", temperature("temperature")));
    bool thermocouple = false;
    // The thermocouple entity depends on a feature string equal to "thermocouple" exactly,
    // compared as raw bytes.
    for (const std::string &f : device.features)
        thermocouple = thermocouple || f == "thermocouple";
    if (thermocouple)
        out.push_back(config("sensor", "thermocouple", "Thermocouple", temperature("thermocouple")));
    out.push_back(config("binary_sensor", "high_alarm", "High alarm", alarm("high_alarm")));
    out.push_back(config("binary_sensor", "low_alarm", "Low alarm", alarm("low_alarm")));
    // The configs come out in this order: temperature, thermocouple when present, high alarm, low
    // alarm.
    return out;
}

}  // namespace publish
