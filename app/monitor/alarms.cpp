// Alarms: the flags by the program's settings (the deadband rule is the
// device layer's, shared with tq7xx-log), raising and clearing the
// indications, the tone, the settings panel's level checks, and wave playback.
#include "monitor/monitor.h"
#include "monitor/monitor_internal.h"

#include <cstdio>

#include "device/device.h"
#include "unit/record.h"
#include "histbuf/histbuf.h"
#include "monitor/publishing.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "tq7xx_uir.h"

namespace {

constexpr unsigned int kAlarmToneHertz = 2500;
constexpr int kHigh = 1;

// The indication currently raised (LED on, raising logged), per alarm.
int hiAlarmShown = 0;
int loAlarmShown = 0;

// The entry text is formatted into its own buffer: the shared one may hold
// text that a caller is still using.
void LogAlarm(int kind, const char *format, int level)
{
    char text[64];
    std::snprintf(text, sizeof text, format, level);
    SendStat(kind, text, 0, 0);
    AnnounceText(text);
}

// Whether the event log was told that the machine cannot sound the tone.
bool silenceReported = false;

void StartAlarmTone()
{
    if (!silenceReported && !SoundOutputAvailable()) {
        // The LEDs and entries still tell of the alarm; that it cannot be
        // heard is said once, not at every beep.
        silenceReported = true;
        SendStat(LOG_WARN, "No sound device: the alarm tone cannot be heard.", 0, 0);
    }
    StartPCSound(kAlarmToneHertz);
}

}  // namespace

void UpdateAlarmFlags(void)
{
    ApplyAlarmDeadband(comMgr.hiAlarmEnabled != 0, comMgr.loAlarmEnabled != 0);
}

void NotifyAlaram(int which)
{
    if (which == kHigh) {
        SetCtrlVal(mainPanel, MAIN_HIGH_LED, 1);
        // The trailing space and "FPM" are what users' logs have always held.
        LogAlarm(LOG_WARN, "High alarm velocity reached: %d FPM ", comMgr.hiAlarmLevel);
    } else {
        SetCtrlVal(mainPanel, MAIN_LOW_LED, 1);
        LogAlarm(LOG_WARN, "Low alarm velocity reached: %d FPM", comMgr.loAlarmLevel);
    }
}

void ClearAlarm(int which)
{
    if (which == kHigh) {
        SetCtrlVal(mainPanel, MAIN_HIGH_LED, 0);
        SendStat(LOG_INFO, "High alarm cleared", 0, 0);
        AnnounceText("High alarm cleared");
    } else {
        SetCtrlVal(mainPanel, MAIN_LOW_LED, 0);
        SendStat(LOG_INFO, "Low alarm cleared", 0, 0);
        AnnounceText("Low alarm cleared");
    }
}

void CheckAlarms(void)
{
    struct Pair {
        uint8_t active;
        int &shown;
        int which;
    };
    const Pair pairs[] = {{comMgr.hiAlarmActive, hiAlarmShown, kHigh},
                          {comMgr.loAlarmActive, loAlarmShown, 0}};
    for (const Pair &p : pairs) {
        if (p.active && !p.shown) {
            NotifyAlaram(p.which);
            p.shown = 1;
        } else if (!p.active && p.shown) {
            ClearAlarm(p.which);
            p.shown = 0;
        }
    }
}

void AlarmSoundTick(int beepPhase)
{
    if (comMgr.hiAlarmActive || comMgr.loAlarmActive) {
        if (!comMgr.soundEnabled)
            return;
        if (beepPhase)
            StartAlarmTone();
        else
            StopPCSound();
        return;
    }
    StopPCSound();
}

int LowAlarmSet(int panel, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    int low = 0, high = 0;
    GetCtrlVal(panel, control, &low);
    GetCtrlVal(panel, SETTINGS_HAL, &high);
    if (low < high) {
        comMgr.settingsError = 0;
    } else {
        MyMessageBox("Error", "Low alarm value must be lower than the high alarm value!", 0, 0);
        comMgr.settingsError = 1;
    }
    return 0;
}

int HiAlarmSet(int panel, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    int high = 0, low = 0;
    GetCtrlVal(panel, control, &high);
    GetCtrlVal(panel, SETTINGS_LAL, &low);
    if (high > low) {
        comMgr.settingsError = 0;
    } else {
        MyMessageBox("Error", "High alarm value must be higher than the low alarm value!", 0, 0);
        comMgr.settingsError = 1;
    }
    return 0;
}

int PlaySoundEx(const char *file, int async, int loop, int useDefault, int stopCurrent)
{
    unsigned int flags = SND_SYNC;
    if (loop)
        flags = SND_ASYNC | SND_LOOP;
    else if (async)
        flags = SND_ASYNC;
    if (!useDefault)
        flags |= SND_NODEFAULT;
    if (!stopCurrent)
        flags |= SND_NOSTOP;
    return sndPlaySound(file, flags);
}

namespace monitor_testing {

void ForgetSilenceReported() { silenceReported = false; }

} // namespace monitor_testing
