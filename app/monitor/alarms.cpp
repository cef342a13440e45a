// Alarms: raising and clearing, the tone, and wave playback.
#include "monitor/monitor.h"

#include "engine/toolbox.h"
#include "tq7xx_uir.h"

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

// Not built yet (alarms): no indication changes.
void CheckAlarms(void)
{
}

// Not built yet (alarms): no tone.
void AlarmSoundTick(int)
{
}

// Not built yet (alarms): the settings panel's level checks accept anything.
int LowAlarmSet(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (alarms).
int HiAlarmSet(int, int, int, void *, int, int)
{
    return 0;
}
