// The run file's text: its CSV header and rows, and its JSON sidecar, as pure
// functions of plain values. Nothing here touches a panel, a file or Qt (of
// the engine only its plain code page), so any program that writes run files
// (the headless logger too) links this and writes the same columns.
#pragma once

#include <ctime>
#include <string>

namespace runrow {

// One processed record, as the run file keeps it.
struct Row {
    time_t when = 0;            // local time of the record, to the second
    double elapsedSeconds = 0;  // since the run started
    int temperature = 0;
    bool hasThermocouple = false;
    int thermocouple = 0;
    bool celsius = false;
    int highAlarmLevel = 0;
    int lowAlarmLevel = 0;
    bool highAlarm = false;     // the flags after the deadband rule
    bool lowAlarm = false;
    bool hasMaximum = true;     // the unit marks an invalid maximum or minimum
    int maximum = 0;
    bool hasMinimum = true;
    int minimum = 0;
    int average = 0;
    int difference = 0;
    double emissivity = 0;      // 0.10 .. 1.00
    bool partial = false;       // the record lacked optional tags
};

// What the sidecar says about a run. Texts are UTF-8 (file names as the file
// system spells them).
struct Facts {
    int model = 0;
    std::string port;           // "COM11"
    std::string device;         // the device behind the port, empty if unknown
    int printInterval = 0;      // seconds
    std::string version;
    time_t start = 0;
    time_t end = 0;             // 0: the run has not ended (yet)
    long long rows = -1;        // -1: not known until the run ends
    std::string ended;          // "user stop", "lost unit", "quit", "signal"; empty while running
    std::string resumedFrom;    // the previous run's CSV file, when this run resumed it
};

// The header line, with its line feed.
std::string Header();
// One row with its line feed: fields separated by commas, quoted as RFC 4180
// wants where a field needs it.
std::string FormatRow(const Row &row);
// The sidecar's whole content, with a final line feed.
std::string FormatFacts(const Facts &facts);

// ISO 8601 local time with its offset from UTC: "2026-12-31T09:05:07+01:00".
std::string IsoLocalTime(time_t t);
// Local time as spreadsheets read a date and time: "2026-12-31 09:05:07".
std::string SpreadsheetTime(time_t t);
// The run file's name for a run started at `t`: "2026-12-31_09-05-07_TQ753".
std::string BaseName(time_t t, int model);
// A field quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string &text);
// Windows-1252 bytes (the program's texts) as UTF-8, and back, by the code
// page of engine/codepage.h; a character Windows-1252 lacks (or a byte that
// is no UTF-8) becomes '?'.
std::string Cp1252ToUtf8(const std::string &text);
std::string Utf8ToCp1252(const std::string &text);

}  // namespace runrow
