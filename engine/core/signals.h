// The part of the signal handling that needs widgets is the UI's: it hooks
// itself in here.
#pragma once

namespace engine::detail {

// Called after the program's termination callback (the UI closes every open
// popup as if cancelled, so that the nested loops they run unwind).
void setAfterTermination(void (*afterwards)());
// Called when the program installs its termination callback; false fails it.
void setOnTerminationInstalled(bool (*installed)());
// True for the first end of the program (a signal or a lost display), which
// runs the callback; a later one ends the process at once.
bool claimTermination();
// The program's termination callback (null before it is installed).
void (*terminationCallback())(int);

// When the display goes (Qt's X11 plugin calls exit()), the program ends as on
// a signal: set up with the termination callback (lostdisplay.cpp).
void watchForLostDisplayWithTermination();

} // namespace engine::detail
