// The serial link to the unit: opening the port, the receive callback, block
// and framed reads, the error report, and the command messages. The module
// owns the port and the receive buffer.
#pragma once

#define MSG_RX_SIZE 400

// The last letter of the record's "End": the serial layer posts the receive
// callback when it arrives.
constexpr int kEventChar = 'd';

// The one receive buffer. Only this module's reads write it; the record
// parser and the unit search read it.
extern unsigned char MsgRx[MSG_RX_SIZE];

int OpenTheComport(int port, int baudRate);
// The same with the device named ("/dev/ttyUSB0"; empty: the port map's COMn).
int OpenThePort(int port, const char *device, int baudRate);
void Event_Char_Detect_Func(int portNumber, int eventMask, void *callbackData);
// Makes Event_Char_Detect_Func the port's receive callback on kEventChar.
int InstallReceiveCallback(int port);
// Non-zero: the receive callback leaves the port alone (a memory transfer is
// reading it); 0: it handles records again.
void HoldReceiveCallback(int hold);
int GetFromPort(int count);
int GetPort(void);
void SetGetPortTime(int seconds);
int GetMsgFromPort(int maxLength);
int GetMsgFromPortWait(int maxLength);
int GetMsg(void);
int GetMsgEx(void);
void commMessageBox(const char *title, int errorCode, unsigned char logIt);

int SendMsg(int command, float value);
int SendMsgToPort(const char *data, int length);
void DoChecksum(const char *text, int length, char *checksum);
