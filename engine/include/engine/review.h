// Windows for looking at finished runs: a table of runs (sortable, filtered
// as the user types) and review windows, each a strip chart of its own over a
// run's whole history, filled off the GUI thread.
//
// Every function is for the GUI thread (UIE_WRONG_THREAD from any other),
// except the ReviewSink* calls, which the loader makes from its own thread.
// Texts are CP1252, as everywhere in the engine's API; file names are not
// texts and never cross here.
#pragma once

// ---- the table of runs -----------------------------------------------------------
enum {
    RUNS_OPEN = 1,        // Open, a double click or Enter on a row
    RUNS_COMPARE = 2,
    RUNS_SHOW_IN_FOLDER = 3,
    RUNS_DELETE = 4,      // Delete, or the Delete key
    RUNS_REFRESH = 5,     // Refresh, F5, and each time the window is shown
};
// `rows` are the row numbers (as given to SetRunsTableRows) of the selected
// rows, in the order shown; count may be 0.
using RunsCallbackPtr = void (*)(int table, int action, const int *rows, int count,
                                 void *callbackData);

// A hidden window with a filter field, a table of `columns` columns and the
// buttons Open, Compare, Show in folder, Delete, Refresh and Close. Returns
// its handle (> 0).
int NewRunsTable(const char *title, int columns, const char *const *headers, RunsCallbackPtr fn,
                 void *callbackData);
// Replaces the rows: `cells` row by row (rows * columns texts). `sortKeys`,
// one per cell, order a column by number where the text would mislead (a
// duration, a date); a NaN key sorts that cell by its text; null: all by
// text. Row r's number is r. The sort and the filter the user chose stay.
int SetRunsTableRows(int table, int rows, const char *const *cells, const double *sortKeys);
// The order a table starts in: `column`, newest (largest) first when
// descending.
int SetRunsTableSort(int table, int column, int descending);
// Shows the window (raised, with the keyboard); RUNS_REFRESH is sent first.
int DisplayRunsTable(int table);
int DiscardRunsTable(int table);
// The rows the filter leaves, as shown (for tests and the program's status).
int GetRunsTableShown(int table, int *rows, int max);
// Selects shown rows by number (others are deselected).
int SetRunsTableSelection(int table, const int *rows, int count);

// ---- review windows --------------------------------------------------------------
enum {
    REVIEW_EXPORT_CSV = 1,   // the user asked for the selected span (else the view) as CSV
    REVIEW_CLOSED = 2,       // the window was closed; its handle is gone after the call
};
using ReviewCallbackPtr = void (*)(int review, int action, void *callbackData);

// What a review window shows: traces drawn (each named in the legend, in its
// colour, 0xRRGGBB), side values kept for the readout only, a point every
// `interval` seconds from `startSeconds` (seconds since 1970; negative: only
// elapsed time is known), the y axis from yMin to yMax named yName.
struct ReviewShape {
    int traces = 1;
    const char *const *traceNames = nullptr;
    const int *traceColors = nullptr;
    int sideValues = 0;
    const char *const *sideNames = nullptr;
    double interval = 1.0;
    double startSeconds = -1;
    double yMin = 0;
    double yMax = 100;
    const char *yName = "";
};

// A hidden review window titled `title` (the run's name). Returns its handle.
int NewReviewWindow(const char *title, const ReviewShape *shape, ReviewCallbackPtr fn,
                    void *callbackData);
int DisplayReviewWindow(int review);
// Closes and discards the window (REVIEW_CLOSED is not sent); a load in
// progress is cancelled and waited for first.
int DiscardReviewWindow(int review);
// The summary line under the chart, and a note beside it (what was skipped).
int SetReviewSummary(int review, const char *text);
int SetReviewNote(int review, const char *text);
// The y axis, once the run's extremes are known.
int SetReviewYRange(int review, double yMin, double yMax);
// Moments worth finding (a crossing of an alarm level), in seconds since the
// run's point 0: Next and Previous put the cursor on them.
int SetReviewMarks(int review, const double *seconds, int count);
// The span the user selected on the chart (Shift and a drag, or [ and ]
// at the cursor), else the span in view; seconds since point 0.
int GetReviewSpan(int review, double *fromSeconds, double *toSeconds);
// The keyboard's cursor (seconds since point 0; negative: none) and the
// readout it shows (up to `size` bytes with the zero).
int GetReviewCursor(int review, double *seconds, char *readout, int size);
// Writes the view as an image (format "png" or "svg"), as its Save chart
// image dialog would, without asking. Path in the file system's encoding.
int SaveReviewImage(int review, const char *path, int width, int height, const char *format);

// Filling a review window's chart. `load` runs on a thread of its own and
// hands the points over one by one through the sink (traces then side
// values, NaN for a gap); meanwhile the window shows a progress bar with
// Cancel. When it returns, the points become the chart's history at once and
// `done` runs on the GUI thread with load's result and whether the user
// cancelled. Both always run, once; `done` also when the window is discarded
// first (review then names a window that is gone).
struct ReviewSink;
using ReviewLoadPtr = int (*)(ReviewSink *sink, void *callbackData);
using ReviewDonePtr = void (*)(int review, int result, int cancelled, void *callbackData);
int LoadReview(int review, const char *what, ReviewLoadPtr load, ReviewDonePtr done,
               void *callbackData);
// One point: the shape's traces then its side values.
void ReviewSinkAppend(ReviewSink *sink, const float *values);
// How far the load is (0..1); returns 1 when the user cancelled (the loader
// then returns soon).
int ReviewSinkProgress(ReviewSink *sink, double fraction);
// The points held so far; false once the history holds no more (255 days).
int ReviewSinkFull(ReviewSink *sink);
