// The monitoring run, the strip chart and time base, alarms, the chart data
// log. The module owns the run's state machine, MAIN_CHART and the alarm tone.
#pragma once

#include <ctime>

int ProcessComCallback(void);
// One application-timer tick of a run: the watchdog, then the alarm tone.
void WatchdogTick(void);
void AlarmSoundTick(int beepPhase);
int ContinuePRNGun(void);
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
int LogtoFile(void);
int SaveChart(void);
int ResetDataToFile(void);
// Closes the log without deleting it (a start that failed); tfp becomes 0.
void CloseDataToFile(void);
// The chart data log's handle: greater than 0 while open, 0 after a reset.
int DataLogHandle(void);
// Start and end of the run (the report's header).
extern time_t sTime;
extern time_t eTime;
