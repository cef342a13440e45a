// Start-up, main loop and shutdown; settings store; About, help, password.
#pragma once

// The program's entry sequence (main forwards to it).
int ProgramMain(int argc, char *argv[]);
void ShowProgramPanels(void);
void QuitRoutine(void);

// Settings store
void GetStartUpParms(void);
void SaveStartUpParms(void);

// About, help and password
void DisplayAbout(void);
void DisplayPassword(void);
void AppHideHistory(void);
