// The monitoring run's state machine: MAIN_GO's stop, start and search, each
// received record, the run a transmitting unit starts by itself, the
// watchdog for a silent unit, and the end of a run.
#include "monitor/monitor.h"

#include <cstdio>

#include "unit/comms.h"
#include "unit/listener.h"
#include "unit/run.h"
#include "device/device.h"
#include "histbuf/histbuf.h"
#include "monitor/publishing.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "tq7xx_uir.h"

namespace {

void InstallReceiveCallback()
{
    ::InstallReceiveCallback(comMgr.comPort);
}

int EnablePlotTimer()
{
    // The tick reads what it plots from its own copies: they must hold this
    // run's values before the first one.
    PublishPlotInputs();
    return SetAsyncTimerAttribute(plotTimer, ASYNC_ATTR_ENABLED, 1);
}

// Disabling waits for a tick in progress, so the counters it advances can
// be reset here without racing it.
void StopPlotting()
{
    SetAsyncTimerAttribute(plotTimer, ASYNC_ATTR_ENABLED, 0);
    comMgr.plotTicks = 0;
    comMgr.periodCount = 0;
    symbol_blinks &= uint8_t(~kOffscaleBlink);
    display_blinks &= uint8_t(~kTemperatureBlink);
}

// How the run going will have ended when StopRun ends it.
int stopReason = RUN_END_USER;
// A lost run's warning and save question are open.
bool lostRunQuestionsOpen = false;

void LogRunStart()
{
    sTime = CVI_Time();
    char text[96];
    std::snprintf(text, sizeof text, "Monitoring started, at Temperature: %d %s", GetTemp(),
                  TempUnitLetter());
    SendStat(LOG_STAT, text, 0, 0);
    unit::NoteRunDevice(comMgr.comPort);
    RunCsvStart();
    PublishDevice();
    PublishRunChange(publish::RunChange::Started, runFileSettings.keepCsv ? RunCsvPath() : "",
                     unit::RunResumedFrom());
}

void ResetElapsed()
{
    comMgr.elapsedSeconds = 0;
    comMgr.elapsedMinutes = 0;
    comMgr.elapsedHours = 0;
    comMgr.elapsedDays = 0;
}

// A start that failed after the log was opened: no run, GO again.
void AbandonStart()
{
    comMgr.monitorState = STATE_READY;
    EnableUser();
    CloseDataToFile();
}

bool StopRun()
{
    // Records dispatched while the stop command is sent are ignored.
    comMgr.monitorState = STATE_NO_UNIT;
    if (!SendMsg(CMD_STOP, 0.0f)) {
        comMgr.monitorState = STATE_MONITORING;
        return false;
    }
    // A record that crossed the stop command was held back during the byte
    // pauses; dispatched after this stop, in STATE_READY, it would start a
    // new run by itself. It is dispatched here, to be ignored.
    ProcessSystemEvents();
    StopPlotting();
    RunCsvEnd(stopReason);
    PublishRunChange(publish::RunChange::Stopped, runFileSettings.keepCsv ? RunCsvPath() : "");
    PollUnitCleanup(1);
    StopPCSound();
    CommLed(LED_OFF);
    PublishAlarmsCleared(unit::ClearAlarmFlags());
    CheckAlarms();
    LogtoFile();
    comMgr.monitorState = STATE_READY;
    return true;
}

bool StartRun()
{
    ClearStripChart(mainPanel, MAIN_CHART);
    if (!FindUnit())
        return false;
    if (comMgr.autoScale)
        ScaleChartTemp();
    InstallReceiveCallback();
    OpenDataToFile();
    Delay(0.25);
    if (!SendMsg(CMD_START, 0.0f)) {
        AbandonStart();
        return false;
    }
    if (EnablePlotTimer() != 0) {
        MyMessageBox("Error", "Monitoring process did not start properly!", 1, LOG_ERR);
        AbandonStart();
        return false;
    }
    LogRunStart();
    if (comMgr.timeBase == 1 || comMgr.timeBase == 10)
        SetCtrlVal(mainPanel, MAIN_ELAPSED, "0h:0m:0s");
    else if (comMgr.timeBase == 24 || comMgr.timeBase == 60)
        SetCtrlVal(mainPanel, MAIN_ELAPSED, "0d:0h:0m");
    ResetElapsed();
    comMgr.monitorState = STATE_MONITORING;
    comMgr.offlineTicks = GetOffline();
    DisableUser();
    return true;
}

} // namespace

int StartMonitoring(void)
{
    return comMgr.monitorState == STATE_READY && StartRun() ? 1 : 0;
}

int StopMonitoringForQuit(void)
{
    stopReason = RUN_END_QUIT;
    const int stopped = StopMonitoring();
    stopReason = RUN_END_USER;
    return stopped;
}

int GoCB(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    switch (comMgr.monitorState) {
    case STATE_MONITORING:
        StopMonitoring();
        break;
    case STATE_READY:
        StartRun();
        break;
    case STATE_NO_UNIT:
        if (FindUnit())
            PublishDevice();
        InstallReceiveCallback();
        break;
    default:
        break;
    }
    return 0;
}

int StopMonitoring(void)
{
    if (comMgr.monitorState != STATE_MONITORING)
        return 1;
    return StopRun() ? 1 : 0;
}

void EndRunForQuit(void)
{
    RunCsvEnd(RUN_END_SIGNAL);
    KeepDataLogAtQuit();
    if (comMgr.monitorState != STATE_MONITORING)
        return;
    PublishRunChange(publish::RunChange::Stopped, runFileSettings.keepCsv ? RunCsvPath() : "");
    comMgr.monitorState = STATE_NO_UNIT;
    // Whether or not the unit hears it, the program is going.
    SendMsg(CMD_STOP, 0.0f);
    StopPlotting();
    StopPCSound();
    SendStat(LOG_STAT, "Monitoring stopped!", 0, 0);
    PublishAlarmsCleared(unit::ClearAlarmFlags());
    CheckAlarms();
    comMgr.monitorState = STATE_READY;
}

int ContinuePRNGun(void)
{
    ClearStripChart(mainPanel, MAIN_CHART);
    if (comMgr.autoScale)
        ScaleChartTemp();
    OpenDataToFile();
    if (EnablePlotTimer() != 0) {
        MyMessageBox("Error", "Monitoring process did not start properly!", 1, LOG_ERR);
        AbandonStart();
        return 0;
    }
    // The temperature is the previous record's: the new one is parsed after.
    LogRunStart();
    SetCtrlVal(mainPanel, MAIN_ELAPSED, "--:--:--");
    ResetElapsed();
    comMgr.monitorState = STATE_MONITORING;
    comMgr.offlineTicks = GetOffline();
    comMgr.unitLost = 0;
    DisableUser();
    button_blinks &= uint8_t(~kGoBlink);
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, MakeColor(192, 192, 192));
    return 1;
}

int ProcessComCallback(void)
{
    unit::HandleRecord();
    return 0;
}

int TakeRecord(void)
{
    switch (comMgr.monitorState) {
    case STATE_NO_UNIT:
        return 0;
    case STATE_READY:
        return ContinuePRNGun();
    default:
        return 1;
    }
}

void ShowRecord(const unit::Record &record)
{
    PublishPlotInputs();
    StreamDataToFile();
    CheckAlarms();
    // The broker gets the row the run file got, and gets it with no file kept.
    PublishRecord(record);
    if (record.extremesInvalid) {
        display_blinks |= kTemperatureBlink;
        SetCtrlVal(mainPanel, MAIN_STATUS_LED, 1);
    } else {
        display_blinks &= uint8_t(~kTemperatureBlink);
        SetCtrlVal(mainPanel, MAIN_STATUS_LED, 0);
    }
    DisplayTQ750Data();
    if (record.result == RECORD_OK)
        CommLed(LED_BLINK);
}

void PollUnitCleanup(int how)
{
    if (how) {
        SendStat(LOG_STAT, "Monitoring stopped!", 0, 0);
        AnnounceText("Monitoring stopped!");
        EnableUser();
        return;
    }
    EnableFind();
    // Before the popup: a unit plugged back while it is open starts its run
    // from inside it, and that run's state must stand when it closes.
    comMgr.monitorState = STATE_NO_UNIT;
    AnnounceText("Could not retrieve some or all of the parameters.\nMonitoring stopped!");
    MyMessageBox("Warning",
                 "Could not retrieve some or all of the parameters.\nMonitoring stopped!", 1,
                 LOG_WARN);
}

void WatchdogTick(void)
{
    if (comMgr.monitorState == STATE_MONITORING)
        unit::WatchdogTick();
}

void EndLostRun(void)
{
    // Records of a unit that merely goes on sending start nothing until the
    // lost run's questions are answered (STATE_NO_UNIT, as during a stop by
    // the user). A unit whose device went and came back does not wait for
    // the user: its run starts and is recorded while they are still open.
    comMgr.monitorState = STATE_NO_UNIT;
    // Told before anything else: the device may come back at any moment.
    const int deviceGone = unit::RunDeviceGone();
    PublishUnitState(deviceGone ? publish::UnitState::Gone : publish::UnitState::Silent);
    StopPlotting();
    RunCsvEnd(RUN_END_LOST);
    PublishRunChange(publish::RunChange::Lost, runFileSettings.keepCsv ? RunCsvPath() : "");
    StopPCSound();
    PublishAlarmsCleared(unit::ClearAlarmFlags());
    CheckAlarms();
    comMgr.unitLost = 1;
    CommLed(LED_RED);
    MarkReadoutsStale();
    // The lost run's samples wait for their question in a file of their
    // own; a resumed run logs into localfile.txt afresh.
    SetDataLogAside();
    WatchForReturn(deviceGone);
    lostRunQuestionsOpen = true;
    PollUnitCleanup(0);
    LogtoFile();
    lostRunQuestionsOpen = false;
    if (comMgr.monitorState == STATE_NO_UNIT)
        comMgr.monitorState = STATE_READY;
}

int LostRunQuestionsOpen(void)
{
    return lostRunQuestionsOpen ? 1 : 0;
}
