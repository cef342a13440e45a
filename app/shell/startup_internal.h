// Start-up pieces that tests drive one by one (the program runs them through
// ProgramMain).
#pragma once

// Steps up to the event loop; 0 on success, -1 when the program cannot start.
int StartUp(int argc, char *argv[]);
// What follows the event loop.
void TearDownProgram(void);
int MainCallback(int panel, int control, int event, void *callbackData, int eventData1,
                 int eventData2);

// Start-up's own state, for tests to look at.
namespace startup_testing {
int ShowProgramPanelsCalls();
int Intro();                 // PNL_INTRO while the intro shows, else 0
int LockHandle();
int Child();                 // the marquee strip
int Marquee();               // the text control on it
int TextLength();            // the text's width in pixels
int Offset();                // the text's left edge
void SetOffset(int left);
} // namespace startup_testing
