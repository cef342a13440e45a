// Finished runs looked at again: the Runs window (File > Runs...), a review
// window per run, and runs compared on one chart. Nothing here writes to a
// run's files; Delete in the Runs window removes a run's two files, after a
// question.
#pragma once

#include <string>
#include <vector>

// The Runs window: made once, refreshed each time it is shown.
void ShowRunsWindow(void);
// Opens a run (the whole chain of runs it resumed or was resumed by) in a
// review window of its own. The reading goes on after the call returns; a
// file that cannot be read is said in a message. Returns the window's
// handle, or a negative code when none was opened.
int OpenRunReview(const char *csvPath);
// Two or more runs on one chart, aligned at their starts.
int CompareRuns(const std::vector<std::string> &csvPaths);
// Opens the run files named on the command line, once the program is up.
void OpenCommandLineRuns(void);
// The runs folder: the setting's, else "runs".
std::string RunsFolder(void);
// Opens the runs folder in the desktop's file manager.
void ShowRunsFolder(void);
// Whether a review window's reading has ended and its chart, summary and
// notes are set (tests and the benchmark wait on it); false for a window
// that is gone.
bool RunReviewReady(int window);
// At the program's end: stops the Runs window's scan and every load, and
// closes the review windows.
void CloseReviews(void);
