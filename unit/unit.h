// The unit as every program that runs it sees it: the record parser, the
// unit search, the memory download, the watchdog period and the unit letter,
// over the Reading set in comMgr. Nothing here draws.
#pragma once

#include <cstddef>

// Parser
int ProcessTQ750Data(void);
void SetFeatures(int modelCode);
// Set by the parser once a record has brought a temperature ("IR:"): until
// then irTemp is no reading, and the temperature readout says so.
extern bool irTempReceived;
float GetAlarmDeadband(void);

// The unit's "CF:" value 1 is Celsius; any other value is Fahrenheit. Every
// readout, file and message takes its letter from here.
bool TempUnitIsCelsius(void);
// "C" or "F", by the rule above.
const char *TempUnitLetter(void);

// The unit search's device step: stops and starts the unit, reads until a
// record holding "End", parses it and stops the unit again. 1 when a unit
// answered and took the stop; 0 otherwise, after a last stop, with unitLost
// set. `searching` runs once the port is open, `parsed` with the parser's
// result; either may be null.
struct SearchSteps {
    void (*searching)(void) = nullptr;
    void (*parsed)(int record) = nullptr;
};
int SearchUnit(const SearchSteps &steps);
// What made the last SearchUnit fail, for the user ("" after a success).
const char *SearchFailure(void);
// Whether the last failed search heard data that made no usable record (a
// unit whose records never end, a device that is no unit), as against a
// silent line or a port or command that failed (said where it failed).
bool SearchHeardOnlyNoise(void);
// Records may stay away this many watchdog ticks (kWatchdogTickSeconds each)
// before the unit counts as silent: four print intervals, at least 20, which
// is twice the print interval and at least 10 s.
int GetOffline(void);
bool ContainsNoCase(const unsigned char *data, size_t size, const char *needle);

// The memory download's device step: the dump command, then every block read
// handed to `write` (false: it could not be kept) until the line is quiet for
// a second. The records received, or -1 when a command, a read or a write
// failed or more than `limit` bytes came. `sent` runs once the command is out.
struct DownloadSteps {
    bool (*write)(const unsigned char *bytes, int count, void *context) = nullptr;
    void (*sent)(void *context) = nullptr;
    void *context = nullptr;
    long long limit = 16LL * 1024 * 1024;
};
long long DownloadMemory(const DownloadSteps &steps);
