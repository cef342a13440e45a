// Device data: the record parser, the readings display, the unit search and
// the list of serial ports. The module owns the Reading set in comMgr, the
// readouts of PNL_MAIN and the communication LED.
#pragma once

#include <cstddef>

// Parser
int ProcessTQ750Data(void);
void SetFeatures(int modelCode);
// Set by the parser once a record has brought a temperature ("IR:"): until
// then irTemp is no reading, and the temperature readout says so.
extern bool irTempReceived;

// Readings display
int DisplayTQ750Data(void);
// Greys the readouts: the unit is lost and they show its last record. The
// next record's DisplayTQ750Data shows them as current again.
void MarkReadoutsStale(void);
int UpdateLALQuartz(void);
int UpdateHALQuartz(void);
// Sets MAIN_COMM_LED; every call flips a phase (0 at start), which paces
// LED_BLINK.
void CommLed(int state);
int GetTemp(void);
int GetLal(void);
int GetHal(void);
const char *GetTempUnitStr(void);
float GetAlarmDeadband(void);

// The unit search's device step (search.cpp, tq7xx_device): stops and
// starts the unit, reads until a record holding "End", parses it and stops
// the unit again. 1 when a unit answered and took the stop; 0 otherwise,
// after a last stop, with unitLost set. `searching` runs once the port is
// open, `parsed` with the parser's result; either may be null.
struct SearchSteps {
    void (*searching)(void) = nullptr;
    void (*parsed)(int record) = nullptr;
};
int SearchUnit(const SearchSteps &steps);
// Records may stay away this many watchdog seconds before the unit counts as
// silent: four print intervals, at least 20.
int GetOffline(void);
bool ContainsNoCase(const unsigned char *data, size_t size, const char *needle);

// The memory download's device step (download.cpp, tq7xx_device): the dump
// command, then every block read handed to `write` (false: it could not be
// kept) until the line is quiet for a second. The records received, or -1
// when a command, a read or a write failed or more than `limit` bytes came.
// `sent` runs once the command is out.
struct DownloadSteps {
    bool (*write)(const unsigned char *bytes, int count, void *context) = nullptr;
    void (*sent)(void *context) = nullptr;
    void *context = nullptr;
    long long limit = 16LL * 1024 * 1024;
};
long long DownloadMemory(const DownloadSteps &steps);

// The unit search on the main panel, and port detection
int FindUnit(void);
int QueryUnit(void);
int DetectSerialPorts(void);
