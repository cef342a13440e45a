// Numbers are written with the C locale's point, whatever the locale.
#include "csvrow.h"

#include "tq7xx.h"

#include <cstdio>
#include <cstdlib>

namespace logger {

namespace {

// Status bits of the record: the maximum (8) or the minimum (4) is not valid.
constexpr int kMaximumInvalid = 8;
constexpr int kMinimumInvalid = 4;

}  // namespace

// Builds the text from the fields of localtime_r and its tm_gmtoff offset; gives an empty string
// when the time cannot be broken down.
std::string IsoLocalTime(time_t t)
{
    struct tm local {};
    if (!localtime_r(&t, &local))
        return std::string();
    char text[96];
    const long offset = local.tm_gmtoff;
    // The sign is printed apart from the absolute offset, so -5400 seconds gives 90 minutes and
    // prints as "-01:30".
    const long minutes = std::labs(offset) / 60;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string CsvHeader()
{
    return "timestamp,elapsed_s,temperature,thermocouple,unit,high_alarm_level,low_alarm_level,"
           "high_alarm,low_alarm,maximum,minimum,average,difference,emissivity,record\n";
}

std::string CsvRow(time_t when, double elapsedSeconds, bool partial)
{
    const ComMgr &m = comMgr;
    const bool thermocouple = (m.features & FEATURE_TC) != 0;
    std::string row = IsoLocalTime(when);
    char text[256];
    std::snprintf(text, sizeof text, ",%.1f,%d,", elapsedSeconds, m.irTemp);
    row += text;
    // Only a meter with FEATURE_TC gets a thermocouple value; otherwise that column stays empty
    // between its commas.
    if (thermocouple)
        row += std::to_string(m.tcTemp);
    row += m.tempUnit != 0 ? ",C," : ",F,";
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,", m.hiAlarmLevel, m.loAlarmLevel,
                  m.hiAlarmActive ? 1 : 0, m.loAlarmActive ? 1 : 0);
    row += text;
    // A set status bit leaves the maximum's or minimum's column empty in place of a value that is
    // not valid.
    if (!(m.statusFlags & kMaximumInvalid))
        row += std::to_string(m.maxTemp);
    row += ',';
    if (!(m.statusFlags & kMinimumInvalid))
        row += std::to_string(m.minTemp);
    // Emissivity is held in hundredths, so 95 prints as 0.95.
    std::snprintf(text, sizeof text, ",%d,%d,%.2f,", m.avgTemp, m.difTemp, m.emissivity / 100.0);
    row += text;
    row += partial ? "partial\n" : "ok\n";
    return row;
}

}  // namespace logger
