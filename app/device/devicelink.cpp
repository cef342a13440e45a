// The desktop program's side of the device layer: a port's failures as a
// beep, a popup and an event-log line, a record handed to the monitoring
// run, the LED red when the receive path fails.
#include "comms/devicelink.h"
#include "device/device.h"
#include "histbuf/histbuf.h"
#include "monitor/monitor.h"
#include "tq7xx.h"
#include "engine/ui.h"
#include "engine/utility.h"

extern "C" {

void DeviceShowError(const char *title, const char *shown, const char *logged, unsigned char logIt)
{
    CVI_Beep();
    if (logIt)
        SendStat(LOG_ERR, logged, 0, 0);
    MessagePopup(title, shown);
}

void DeviceReceiveFailed(const char *text)
{
    if (text)
        SendStat(LOG_ERR, text, 0, 0);
    CommLed(LED_RED);
}

int DeviceRecordReceived(void)
{
    return ProcessComCallback();
}

void DeviceServeEvents(void)
{
    ProcessSystemEvents();
}

void DeviceWriteFailed(void)
{
    SetMouseCursor(VAL_DEFAULT_CURSOR);
}
}
