// The run file's text. Numbers are written with the C locale's point, never
// a locale's comma, so that every spreadsheet and pandas read them alike.
#include "unit/runrow.h"

#include "engine/codepage.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace runrow {

namespace {

// The header's sixteen names, in the order FormatRow writes its sixteen fields; a column added
// here needs its field at the same place there. The line end is part of the constant.
constexpr char kColumns[] =
    "timestamp,elapsed_s,temperature,thermocouple,unit,high_alarm_level,low_alarm_level,"
    "high_alarm,low_alarm,maximum,minimum,average,difference,emissivity,record,local_time\n";

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            // The widest result, six characters and the terminator, fits the eight bytes.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Int(int value)
{
    return std::to_string(value);
}

}  // namespace

std::string Cp1252ToUtf8(const std::string &text)
{
    return cp1252::ToUtf8(text);
}

std::string Utf8ToCp1252(const std::string &text)
{
    return cp1252::FromUtf8(text);
}

std::string CsvField(const std::string &text)
{
    // Text without a comma, quote or line end is written bare; otherwise it is quoted with each
    // quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string IsoLocalTime(time_t t)
{
    struct tm local {};
    // When the time cannot be converted, the field is left empty rather than filled with a wrong
    // time.
    if (!localtime_r(&t, &local))
        return std::string();
    char text[96];
    // tm_gmtoff is seconds east of UTC. For -16200 the sign is '-', 16200 / 60 = 270 minutes, and
    // the suffix is -04:30; leftover seconds of an offset are dropped.
    const long offset = local.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string BaseName(time_t t, int model)
{
    struct tm local {};
    localtime_r(&t, &local);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d_TQ%d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  model);
    return text;
}

std::string SpreadsheetTime(time_t t)
{
    struct tm local {};
    if (!localtime_r(&t, &local))
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string Header()
{
    return kColumns;
}

std::string FormatRow(const Row &row)
{
    char elapsed[32], emissivity[16];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", row.elapsedSeconds);
    std::snprintf(emissivity, sizeof emissivity, "%.2f", row.emissivity);
    std::string line;
    line.reserve(160);
    // A missing thermocouple, maximum or minimum gives an empty field, so the row keeps all
    // sixteen fields and each stays under its header name.
    const std::string fields[] = {
        CsvField(IsoLocalTime(row.when)),
        elapsed,
        Int(row.temperature),
        row.hasThermocouple ? Int(row.thermocouple) : std::string(),
        row.celsius ? "C" : "F",
        Int(row.highAlarmLevel),
        Int(row.lowAlarmLevel),
        row.highAlarm ? "1" : "0",
        row.lowAlarm ? "1" : "0",
        row.hasMaximum ? Int(row.maximum) : std::string(),
        row.hasMinimum ? Int(row.minimum) : std::string(),
        Int(row.average),
        Int(row.difference),
        emissivity,
        row.partial ? "partial" : "ok",
        // The same moment as the first column, in the form a spreadsheet
        // takes for a date and time without an import step.
        SpreadsheetTime(row.when),
    };
    // Commas go only between fields, none after the last, and a single '\n' ends the row.
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0)
            line += ',';
        line += fields[i];
    }
    return line + '\n';
}

std::string FormatFacts(const Facts &facts)
{
    // An unknown value is written as a bare JSON null, not as an empty string.
    const auto optional = [](bool known, const std::string &value) {
        return known ? value : std::string("null");
    };
    std::string out = "{\n";
    out += "  \"model\": " + Int(facts.model) + ",\n";
    out += "  \"port\": " + JsonString(facts.port) + ",\n";
    out += "  \"device\": " + optional(!facts.device.empty(), JsonString(facts.device)) + ",\n";
    out += "  \"print_interval_s\": " + Int(facts.printInterval) + ",\n";
    out += "  \"program_version\": " + JsonString(facts.version) + ",\n";
    // The start time is always written, even when it is 0.
    out += "  \"start_time\": " + JsonString(IsoLocalTime(facts.start)) + ",\n";
    out += "  \"end_time\": " + optional(facts.end != 0, JsonString(IsoLocalTime(facts.end))) + ",\n";
    // A negative row count is written as null, the same "not said" a reader keeps as -1.
    out += "  \"rows\": " + optional(facts.rows >= 0, std::to_string(facts.rows)) + ",\n";
    out += "  \"ended\": " + optional(!facts.ended.empty(), JsonString(facts.ended)) + ",\n";
    // The last key has no trailing comma, so the object stays valid JSON.
    out += "  \"resumed_from\": "
           + optional(!facts.resumedFrom.empty(), JsonString(facts.resumedFrom)) + "\n";
    return out + "}\n";
}

}  // namespace runrow
