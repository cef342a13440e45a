// The logger's CSV rows: the columns of the desktop program's run file.
#pragma once

#include <ctime>
#include <string>

namespace logger {

// The header line, with its line feed.
std::string CsvHeader();
// The row of the record now in comMgr, with its line feed.
std::string CsvRow(time_t when, double elapsedSeconds, bool partial);
// ISO 8601 local time with its offset: "2026-12-31T09:05:07+01:00".
std::string IsoLocalTime(time_t t);

}  // namespace logger
