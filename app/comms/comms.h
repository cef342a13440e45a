// The serial link to the unit: opening the port, the receive callback, block
// and framed reads, the error report, and the command messages. The module
// owns the port and the receive buffer.
#pragma once

#define MSG_RX_SIZE 400

// The one receive buffer. Only this module's reads write it; the record
// parser and the unit search read it.
extern unsigned char MsgRx[MSG_RX_SIZE];

int OpenTheComport(int port, int baudRate);
void Event_Char_Detect_Func(int portNumber, int eventMask, void *callbackData);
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
