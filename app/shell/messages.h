// Messages to the user, the busy panel and the modes of MAIN_GO. The module
// owns the busy panel and the error state.
#pragma once

#include <string>

// PNL_BUSY, a child of PNL_MAIN: StartUp loads it, the busy message shows it.
extern int magicmsg__;

void MyMessageBox(const char *title, const char *message, unsigned char logIt, int kind);
// The engine's text for the last file error without its closing full stop,
// for the messages that put one of their own after it.
std::string FileErrorText(void);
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
