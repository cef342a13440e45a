// Messages to the user, the busy panel and the modes of MAIN_GO.
#pragma once

extern int isError;

void MyMessageBox(const char *title, const char *message, unsigned char logIt, int kind);
int DisplayMagicMsg(const char *message);
int HideMagicMsg(void);
int VekErrorMessage(const char *message);
int DimmAppWindow(int panel, int menuBar);
int UnDimmAppWindow(int panel, int menuBar);
int EnableUser(void);
int DisableUser(void);
int EnableFind(void);
int DisableFind(void);
void SetErrorLed(int errorState, const char *message);
