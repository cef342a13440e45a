// The monitoring run, the strip chart and time base, alarms, the chart data
// log. The module owns the run's state machine, MAIN_CHART and the alarm tone.
#pragma once

#include <ctime>

#include "unit/run.h"

namespace unit {
struct Record;
}

// The program's whole step for the record in MsgRx: the unit layer's step,
// which hands the finished record to the listener (ShowRecord).
int ProcessComCallback(void);
// Whether a record that arrived is for a run: none in STATE_NO_UNIT; in
// STATE_READY a unit that transmits by itself starts one (ContinuePRNGun).
int TakeRecord(void);
// What the program does with a finished record: the chart's inputs, the
// chart data log, the alarm indications, the readouts, the LEDs.
void ShowRecord(const unit::Record &record);
// The lost-unit end of a run, when the watchdog gave the unit up.
void EndLostRun(void);
// 1 while a lost run's warning and save question are open.
int LostRunQuestionsOpen(void);
// A lost run's device is back: a new run, resumed from `previousCsv`.
void ResumeRun(int port, const char *previousCsv);
// Registers the program's listener on the unit layer (at start).
void ListenToUnit(void);
// One application-timer tick of a run: the watchdog, then the alarm tone.
void WatchdogTick(void);
void AlarmSoundTick(int beepPhase);
int ContinuePRNGun(void);
// The stop by the user (MAIN_GO's STOP): the stop command, "Monitoring
// stopped!", the save offer. 1 when no run is going any more, 0 when the stop
// command could not be sent and the run goes on.
int StopMonitoring(void);
// The end of a run for a quit that asks nothing: the stop command, the
// "Monitoring stopped!" entry, and the log kept in localfile.txt. Any later
// end of a run keeps its log the same way.
void EndRunForQuit(void);
void PollUnitCleanup(int how);

int PlotData(int reserved, int timerId, int event, void *callbackData, int eventData1,
             int eventData2);
int ScaleChartTemp(void);
// Hands the temperature, alarm levels, chart limits and time base to the plot
// timer's thread; called on the GUI thread whenever one of them changed.
void PublishPlotInputs(void);
// The unit the settings panel's chart limits are expressed in (0 Fahrenheit).
extern int prevUnit2;

void ChangeUnitsTemp(int unit);
// Applies a time base to MAIN_CHART, MAIN_ELAPSED and the plot timer; returns
// 0 when the value has no row (nothing changed). logIt writes the change event.
int ApplyTimeBase(unsigned short timeBase, int logIt);

// The deadband rule: sets and clears comMgr's alarm flags from one record.
void UpdateAlarmFlags(void);
// Raises or lowers the indications where the flags changed.
void CheckAlarms(void);
// which 1: the high alarm; any other value: the low one.
void NotifyAlaram(int which);
void ClearAlarm(int which);
int PlaySoundEx(const char *file, int async, int loop, int useDefault, int stopCurrent);

int OpenDataToFile(void);
int StreamDataToFile(void);
// A copy that failed keeps the log where it is (closed) instead of deleting it.
// A log set aside (SetDataLogAside) is the one asked about, and taken first.
int LogtoFile(void);
// A lost run's log moves aside (localfile-lost.txt) for its pending save
// question, so that a run which starts meanwhile opens localfile.txt afresh.
void SetDataLogAside(void);
// 0, or the copy's negative status when the report could not be made.
int SaveChart(void);
// From now on (for the rest of the process) a run's end asks nothing and
// keeps its log in localfile.txt; an open log is closed at once.
void KeepDataLogAtQuit(void);
int ResetDataToFile(void);
// Closes the log without deleting it (a start that failed); tfp becomes 0.
void CloseDataToFile(void);
// The chart data log's handle: greater than 0 while open, 0 after a reset.
int DataLogHandle(void);
// Start and end of the run (the report's header).
extern time_t sTime;
extern time_t eTime;

// ---- run files and the resume after a replug ---------------------------------
// Settings of their own beside the nine values (the settings store keeps
// them under a key of their own; the panel file holds their defaults).
struct RunFileSettings {
    int keepCsv = 1;          // every run keeps runs/<start>_TQ<model>.csv
    char folder[260] = "runs";   // relative to the working folder, or absolute
    int resume = 1;           // a run lost with its device resumes when it is back
};
extern RunFileSettings runFileSettings;

// At each run's start (after sTime is set): the CSV file with its header and
// the sidecar. A folder or file that cannot be written is said once in the
// event log; the run goes on.
void RunCsvStart(void);
// The run's end: the file synced and closed, the sidecar rewritten. Nothing
// when no run file is open.
void RunCsvEnd(int how);
// The CSV file of the run going or of the last one ("" when none).
const char *RunCsvPath(void);
// The next run's sidecar names `previous` (a CSV file) as the run it resumes.
void RunCsvResumeFrom(const char *previous);
// The stop that QuitRoutine makes: StopMonitoring, the run's end told as a quit.
int StopMonitoringForQuit(void);

// After a lost run's questions were answered: waits for its device to come
// back (when the setting is on and the device went).
void WatchForReturn(int deviceGone);
// Each application-timer tick: a device that is back resumes the run.
void ResumeTick(void);
// Starts a run as GO would in STATE_READY; 1 when it is going.
int StartMonitoring(void);
