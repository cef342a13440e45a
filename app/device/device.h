// Device data on the screen: the readings display, the unit search on the
// main panel and the list of serial ports. The module owns the readouts of
// PNL_MAIN and the communication LED; the unit itself (parser, search,
// download) is the unit layer's.
#pragma once

#include "unit/unit.h"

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

// The unit search on the main panel, and port detection
int FindUnit(void);
int QueryUnit(void);
int DetectSerialPorts(void);
