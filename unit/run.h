// A run as the unit layer keeps it, for every program: the run file (its CSV
// and JSON sidecar), the one step each record takes, the watchdog, and the
// watch for a lost run's device to come back. What a program shows of these
// it learns through its listener (unit/listener.h).
#pragma once

#include <ctime>
#include <string>

// How a run ended, as its sidecar says.
enum { RUN_END_USER = 1, RUN_END_LOST, RUN_END_QUIT, RUN_END_SIGNAL, RUN_END_DURATION };

namespace unit {

// Both programs tick the watchdog this often: GetOffline() ticks of it are
// twice the print interval, at least 10 s.
constexpr double kWatchdogTickSeconds = 0.5;

// Where a run's rows go.
struct RunFiles {
    bool keep = true;
    // A file of its own per run, named by its start and model, in this folder
    // (relative to the working folder, or absolute)...
    std::string folder = "runs";
    // ...or every run appended to this one file ("-": standard output, with
    // no sidecar). A file already holding rows gets no second header.
    std::string csvFile;
};

struct RunInfo {
    time_t start = 0;              // the run's start, to the second
    std::string port;              // "COM11", or the device path given
    std::string version;           // of the program writing the run
    std::string resumedFrom;       // the lost run's CSV this one follows
    RunFiles files;
};

// The clocks rows are stamped with; a program may give its own (tests fix
// them). Null: time() and the steady clock.
void SetRunClocks(time_t (*wallClock)(), double (*monotonicSeconds)());

// A run starts: the watchdog is armed, the alarm flags' last state forgotten,
// the run files made (once the model is known: a unit that started by itself
// is named by its first record). A run still going is ended first.
void RunStart(const RunInfo &info);
// The run ends: the CSV synced and closed, the sidecar's end facts written.
// Nothing when no run is going.
void RunEnd(int how);
bool RunGoing();
// The CSV file of the run going, else of the last run ("" when none).
const char *RunCsvPath();
// Rows written by the run going, or by the last run.
long long RunRows();
// The run's sidecar (the JSON beside the CSV), "" when none.
const char *RunFactsPath();

// Clears both alarm flags (a run's end) and tells which were up.
struct AlarmsCleared {
    bool high = false;
    bool low = false;
};
AlarmsCleared ClearAlarmFlags();

// One watchdog tick (kWatchdogTickSeconds), made only while a run is going:
// counts offlineTicks down and, when it reaches 0, tells the listener the
// unit is lost and returns true.
bool WatchdogTick();

// The lost run the run going follows ("" when it is no resumed run).
const char *RunResumedFrom();

// The device behind the run's port, noted at its start, for the sidecar and
// a later return ("" when the port map cannot tell). A port opened by its
// device path (`device` not empty) is that device.
void NoteRunDevice(int port, const std::string &device = {});
const char *RunDeviceId();
// At a lost-unit end: whether the run's device went (pulled), so that its
// return is worth watching for.
bool RunDeviceGone();
// Watches for the lost run's device: once it is back and has settled, the
// listener's deviceReturned is called, once.
void WatchForReturn(const std::string &previousCsv);
void StopWatchingForReturn();
bool WatchingForReturn();
int WatchedPort();
// One step of that watch, on the watchdog's ticks.
void ReturnTick();

// The receive path's step for one whole record in MsgRx (the listener
// takes it or not; it is parsed, the deadband applied, its row written, and
// the listener told). Public for tests that feed MsgRx themselves.
void HandleRecord();

}  // namespace unit
