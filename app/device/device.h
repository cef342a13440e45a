// Device data: the record parser, the readings display, the unit search and
// the list of serial ports. The module owns the Reading set in comMgr, the
// readouts of PNL_MAIN and the communication LED.
#pragma once

// Parser
int ProcessTQ750Data(void);
void SetFeatures(int modelCode);
// Set by the parser once a record has brought a temperature ("IR:"): until
// then irTemp is no reading, and the temperature readout says so.
extern bool irTempReceived;

// Readings display
int DisplayTQ750Data(void);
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

// Unit discovery and port detection
int FindUnit(void);
int QueryUnit(void);
int GetOffline(void);
int DetectSerialPorts(void);
