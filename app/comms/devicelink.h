// What the device layer (tq7xx_device: the port, the record parser, the
// commands, the unit search) asks of the program that links it. The device
// layer draws nothing and shows nothing: each program defines these once,
// the desktop program with its popups, event log and LED
// (device/devicelink.cpp), the headless logger with lines on stderr.
#pragma once

extern "C" {

// A failure of the port to report: `shown` for the user, `logged` for the
// event log (when logIt is non-zero), a beep in a program that has one.
void DeviceShowError(const char *title, const char *shown, const char *logged, unsigned char logIt);
// The receive callback could not read the record; `text` is the reason the
// first time, null after that (a failing port is reported once).
void DeviceReceiveFailed(const char *text);
// A whole record is in MsgRx.
int DeviceRecordReceived(void);
// Between the bytes of a command: a program with windows lets them repaint.
void DeviceServeEvents(void);
// A command did not go out whole (before its error is reported).
void DeviceWriteFailed(void);
}
