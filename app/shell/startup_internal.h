// Start-up pieces that tests drive one by one (the program runs them through
// ProgramMain).
#pragma once

extern int marquee;
extern int textLength;
extern int offset;

// Steps up to the event loop; 0 on success, -1 when the program cannot start.
int StartUp(int argc, char *argv[]);
// What follows the event loop.
void TearDownProgram(void);
int MainCallback(int panel, int control, int event, void *callbackData, int eventData1,
                 int eventData2);

namespace startup_testing {
int ShowProgramPanelsCalls();
int IntroTicksLeft();
void Reset();
} // namespace startup_testing
