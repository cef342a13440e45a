// The engine's user-interface layer: panels loaded from panel files, controls,
// menus, popups, the event loop, timers and the strip chart.
//
// Every function returns a handle or count (>= 0) on success and a negative
// UIE_* code on failure; GetUILErrorString() gives the text of any code.
// Text crosses this API as CP1252 bytes (degree sign 0xB0).
//
// Calls are meant for the GUI thread. A call from any other thread (the plot
// timer's) is marshalled to the GUI thread: setters are queued and return at
// once after checking that the panel and control exist; getters wait for the
// answer. A call on a discarded panel or control returns UIE_BAD_HANDLE or
// UIE_BAD_CONTROL from any thread and never crashes.
#pragma once

#include <cstddef>

// ---- events ------------------------------------------------------------------
enum {
    EVENT_NONE = 0,
    EVENT_COMMIT = 1,
    EVENT_VAL_CHANGED = 2,
    EVENT_LEFT_CLICK = 3,
    EVENT_RIGHT_CLICK = 4,
    EVENT_KEYPRESS = 5,
    EVENT_GOT_FOCUS = 6,
    EVENT_LOST_FOCUS = 7,
    EVENT_CLOSE = 8,        // panel callback: the user asked to close the window
    EVENT_TIMER_TICK = 9,
    EVENT_IDLE = 10,
    EVENT_DISCARD = 11,
    EVENT_END_TASK = 12,
};

// Key codes in the first event-data word of EVENT_KEYPRESS.
enum {
    VAL_MENUKEY_MODIFIER = 0x40000,   // Ctrl
    VAL_SHIFT_MODIFIER = 0x20000,
    VAL_UP_ARROW_VKEY = 0x0600,
    VAL_DOWN_ARROW_VKEY = 0x0700,
    VAL_ENTER_VKEY = 0x0500,
    VAL_ESC_VKEY = 0x0400,
    VAL_F1_VKEY = 0x0F00,   // F1 to F12 follow, 0x100 apart
    VAL_F3_VKEY = VAL_F1_VKEY + 2 * 0x100,
    VAL_F12_VKEY = VAL_F1_VKEY + 11 * 0x100,
};

// ---- error codes -------------------------------------------------------------
enum {
    UIE_NO_ERROR = 0,
    UIE_NOT_INITIALIZED = -1,
    UIE_BAD_HANDLE = -2,          // panel handle not valid (never loaded or discarded)
    UIE_BAD_CONTROL = -3,         // control id not valid on that panel
    UIE_BAD_ATTRIBUTE = -4,       // attribute not valid for that control
    UIE_BAD_VALUE = -5,           // value out of range or wrong type for the control
    UIE_FILE_NOT_FOUND = -6,      // panel file missing
    UIE_BAD_PANEL_FILE = -7,      // panel file unreadable, not valid JSON, or malformed
    UIE_NO_SUCH_RESOURCE = -8,    // resource number not in the panel file
    UIE_UNKNOWN_CALLBACK = -9,    // panel file names a callback that is not registered
    UIE_DUPLICATE_CONTROL = -10,  // two controls with one number on a panel
    UIE_INDEX_OUT_OF_RANGE = -11,
    UIE_OUT_OF_MEMORY = -12,
    UIE_NO_PRINTER = -13,         // no default printer and no PDF target set
    UIE_PRINT_FAILED = -14,
    UIE_PRINT_CANCELLED = -15,
    UIE_BAD_FILE = -16,           // file to print cannot be read
    UIE_TOO_MANY_TIMERS = -17,
    UIE_BAD_TIMER = -18,
    UIE_BAD_LOCK = -19,
    UIE_WRONG_THREAD = -20,
    UIE_NOT_A_POPUP = -21,
    UIE_BAD_MENU = -22,
};

// ---- callback forms ----------------------------------------------------------
using CtrlCallbackPtr = int (*)(int panel, int control, int event, void *callbackData,
                                int eventData1, int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void *callbackData,
                                 int eventData1, int eventData2);
using MenuCallbackPtr = void (*)(int menuBar, int menuItem, void *callbackData, int panel);
using MainCallbackPtr = int (*)(int panelOrMenuBar, int controlOrMenuItem, int event,
                                void *callbackData, int eventData1, int eventData2);

// The one name -> function table that panel files are resolved against.
// Register every callback before loading a panel; a panel file that names an
// unregistered callback fails to load with UIE_UNKNOWN_CALLBACK.
void RegisterCtrlCallback(const char *name, CtrlCallbackPtr fn);
void RegisterPanelCallback(const char *name, PanelCallbackPtr fn);
void RegisterMenuCallback(const char *name, MenuCallbackPtr fn);

// ---- engine life -------------------------------------------------------------
// Starts the engine (creates the application object). Returns 1 on success, 0 on
// failure. argc/argv must outlive the engine. When the windowing platform
// cannot start (no display to open), prints one line saying so and ends the
// process with status 255, the status of a program whose engine did not start.
int InitCVIRTE(void *instance, char **argv, void *reserved);
void CloseCVIRTE(void);

// ---- panels ------------------------------------------------------------------
// Loads panel `resource` of panel file `file` (looked up in the program's
// directory unless absolute). parent 0: top-level window; else a child panel
// drawn inside the parent. Returns the new panel handle (> 0).
int LoadPanel(int parent, const char *file, int resource);
// Reads and checks panel `resource` of `file` as LoadPanel does, without
// building it. Returns 0, or the code (and last error) LoadPanel would give.
int CheckPanel(const char *file, int resource);
int NewPanel(int parent, const char *title, int top, int left, int height, int width);
// Discards the panel and its child panels; callbacks of its controls stop.
int DiscardPanel(int panel);
int DisplayPanel(int panel);
int HidePanel(int panel);
// Shows the panel application-modal and returns at once; the modality ends
// when the panel is hidden or discarded.
int InstallPopup(int panel);
int RemovePopup(int hideOnly);
int SetPanelPos(int panel, int top, int left);
// Moves top-level `panel` where it can be seen beside top-level `other`: to its
// right, left, below or above, where the screen's work area holds it whole;
// otherwise over `other`, which DisplayPanel(other) then keeps beneath it.
int SetPanelPosBeside(int panel, int other);
int SetPanelAttribute(int panel, int attribute, int value);
int SetPanelAttribute(int panel, int attribute, const char *value);
int GetPanelAttribute(int panel, int attribute, int *value);
int GetPanelAttribute(int panel, int attribute, char *value);
int GetPanelMenuBar(int panel);
int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int value);
int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int *value);

// ---- controls ----------------------------------------------------------------
enum {
    CTRL_NUMERIC = 1,
    CTRL_TEXT_MSG = 2,
    CTRL_STRING = 3,
    CTRL_RING = 4,
    CTRL_CHECK_BOX = 5,
    CTRL_COMMAND_BUTTON = 6,
    CTRL_LED = 7,
    CTRL_INDICATOR = 8,
    CTRL_PICTURE_RING = 9,
    CTRL_LIST_BOX = 10,
    CTRL_TIMER = 11,
    CTRL_STRIP_CHART = 12,
    CTRL_PICTURE = 13,
    CTRL_DECORATION = 14,
};

// Creates a control on a panel; returns its id (> 0).
int NewCtrl(int panel, int style, const char *label, int top, int left);
int DiscardCtrl(int panel, int control);

// Values use the control's own data type; a mismatched type is converted where
// that is lossless and refused with UIE_BAD_VALUE otherwise.
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, unsigned char value);
int SetCtrlVal(int panel, int control, unsigned short value);
int SetCtrlVal(int panel, int control, float value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char *value);
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, unsigned char *value);
int GetCtrlVal(int panel, int control, unsigned short *value);
int GetCtrlVal(int panel, int control, float *value);
int GetCtrlVal(int panel, int control, double *value);
// Copies the text value with its terminating zero; the caller's buffer must
// hold it (a string control caps it at ATTR_MAX_ENTRY_LENGTH).
int GetCtrlVal(int panel, int control, char *value);

enum {
    // appearance
    ATTR_DIMMED = 100,
    ATTR_VISIBLE = 101,
    ATTR_LABEL_TEXT = 102,          // "__" marks the next letter as the mnemonic
    ATTR_LABEL_COLOR = 103,
    ATTR_TEXT_COLOR = 104,
    ATTR_TEXT_BGCOLOR = 105,
    ATTR_TEXT_FONT = 106,
    ATTR_TEXT_POINT_SIZE = 107,
    ATTR_TEXT_BOLD = 108,
    ATTR_CMD_BUTTON_COLOR = 109,
    ATTR_SHORTCUT_KEY = 110,        // VAL_MENUKEY_MODIFIER | 'G'
    ATTR_ON_COLOR = 111,
    ATTR_OFF_COLOR = 112,
    ATTR_FRAME_COLOR = 113,
    ATTR_BACKCOLOR = 114,
    ATTR_TOP = 115,
    ATTR_LEFT = 116,
    ATTR_WIDTH = 117,
    ATTR_HEIGHT = 118,
    ATTR_LABEL_TOP = 119,           // read only
    ATTR_LABEL_LEFT = 120,          // read only
    ATTR_LABEL_WIDTH = 121,         // read only
    ATTR_LABEL_HEIGHT = 122,        // read only
    ATTR_DATA_TYPE = 123,           // read only
    ATTR_CTRL_STYLE = 124,          // read only
    ATTR_MAX_ENTRY_LENGTH = 125,
    ATTR_INTERVAL = 126,            // timer control, seconds (double)
    ATTR_ENABLED = 127,             // timer control
    ATTR_CALLBACK_DATA = 128,
    ATTR_NO_EDIT_TEXT = 129,
    ATTR_PRECISION = 130,
    // strip chart
    ATTR_POINTS_PER_SCREEN = 200,
    ATTR_XAXIS_GAIN = 201,          // double
    ATTR_XNAME = 202,
    ATTR_YNAME = 203,
    ATTR_NUM_TRACES = 204,
    ATTR_TRACE_COLOR = 205,         // SetTraceAttribute
    ATTR_XDIVISIONS = 206,
    ATTR_YDIVISIONS = 207,
    ATTR_GRID_COLOR = 208,
    ATTR_PLOT_BGCOLOR = 209,
    ATTR_XFORMAT = 210,             // VAL_ABSOLUTE_TIME_FORMAT etc.
    // panels
    ATTR_TITLE = 300,
    ATTR_WINDOW_ZOOM = 301,         // VAL_NO_ZOOM, VAL_MAXIMIZE, VAL_MINIMIZE
    ATTR_TITLEBAR_VISIBLE = 302,
    ATTR_SIZABLE = 303,
    ATTR_MOVABLE = 304,
    ATTR_FRAME_STYLE = 305,
    ATTR_PANEL_PARENT = 306,        // read only
    ATTR_CONFORM_TO_SYSTEM = 307,
    // a frame around a text message or indicator (0 or 1)
    ATTR_HIGHLIGHT = 610,
};

enum {
    VAL_AUTO_CENTER = -32768,       // ATTR_TOP / ATTR_LEFT of a panel: centre it
    VAL_NO_ZOOM = 0,
    VAL_MAXIMIZE = 1,
    VAL_MINIMIZE = 2,
    VAL_NO_FRAME = 0,
    VAL_OUTLINED_FRAME = 1,
    VAL_RAISED_OUTLINED_FRAME = 2,
};

// Colours are 0xRRGGBB.
enum {
    VAL_BLACK = 0x000000,
    VAL_WHITE = 0xFFFFFF,
    VAL_RED = 0xFF0000,
    VAL_GREEN = 0x00FF00,
    VAL_DK_GREEN = 0x008000,
    VAL_YELLOW = 0xFFFF00,
    VAL_LT_GRAY = 0xCCCCCC,
    VAL_GRAY = 0x808080,
    VAL_DK_GRAY = 0x404040,
    VAL_TRANSPARENT = 0x1000000,
};
int MakeColor(int red, int green, int blue);

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int SetCtrlAttribute(int panel, int control, int attribute, const char *value);
int GetCtrlAttribute(int panel, int control, int attribute, int *value);
int GetCtrlAttribute(int panel, int control, int attribute, double *value);
int GetCtrlAttribute(int panel, int control, int attribute, char *value);
// Bounding box of the control with its label (what centring works on).
int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width);

// Switches user input to one control, or to all controls of the panel when
// control is -1, off (0) or on (1). Independent of dimming.
int SetInputMode(int panel, int control, int on);

// ---- lists and rings ---------------------------------------------------------
// Items of list boxes and rings. An item label may begin with the escape code
// "\033fgRRGGBB"; a list box draws the text after the code in that colour.
// index -1 appends.
int InsertListItem(int panel, int control, int index, const char *label, int value);
int DeleteListItem(int panel, int control, int index, int count);   // count -1: to the end
int ClearListCtrl(int panel, int control);
int GetNumListItems(int panel, int control, int *count);
int GetCtrlIndex(int panel, int control, int *index);               // -1 when empty
int SetCtrlIndex(int panel, int control, int index);
int GetLabelFromIndex(int panel, int control, int index, char *label);
int GetLabelLengthFromIndex(int panel, int control, int index, int *length);
int GetValueFromIndex(int panel, int control, int index, int *value);
int GetIndexFromValue(int panel, int control, int *index, int value);

// ---- strip chart ---------------------------------------------------------------
enum { VAL_CHAR = 1, VAL_INTEGER = 2, VAL_SHORT_INTEGER = 3, VAL_FLOAT = 4, VAL_DOUBLE = 5,
       VAL_UNSIGNED_SHORT_INTEGER = 6, VAL_UNSIGNED_CHAR = 7, VAL_STRING = 8 };
enum { VAL_LEFT_YAXIS = 1, VAL_BOTTOM_XAXIS = 2 };
enum { VAL_MANUAL = 0, VAL_AUTOSCALE = 1 };
enum { VAL_ABSOLUTE_TIME_FORMAT = 1, VAL_RELATIVE_TIME_FORMAT = 2 };

// Appends points: with n traces, `count` must be a multiple of n and the values
// go round-robin to traces 1..n (one x position per n values).
int PlotStripChart(int panel, int control, const void *values, int count,
                   int startIndex, int skip, int dataType);
// Empties the chart's screen; the next point is at x = 0. The history of the
// run (see StartStripChartRun) is kept.
int ClearStripChart(int panel, int control);
// Begins a run on a strip chart: empties it and the history it keeps of a
// run (every point of the last 24 hours, the whole run up to 255 days as
// coarser min/max columns), which the user can pause, zoom, pan and read
// with a cursor. The next point plotted is the run's first, dated by the
// clock at this call; later ones follow at the x-axis gain (the plot
// interval). Callable from any thread, in order with PlotStripChart.
int StartStripChartRun(int panel, int control);
// Values a strip chart keeps with each point beside its traces without
// drawing them (index 1 or 2): its history holds them as it holds the
// traces, and its hover readout shows them under their names, "----" for a
// value that is not a number (no valid reading). Naming a new one empties
// the history, as a change of traces does. A value set goes with every
// point plotted after it. Callable from any thread, in order with
// PlotStripChart.
int SetStripChartSideName(int panel, int control, int index, const char *name);
int SetStripChartSideValue(int panel, int control, int index, double value);
// The strip chart's "Save chart image" dialog, as its context menu opens it:
// the image's size and format (PNG or SVG), then the file; a file that could
// not be written is said in a message box. GUI thread. 1 when the image was
// written, 0 when the user cancelled, UIE_BAD_FILE when it was not written.
int StripChartImagePopup(int panel, int control);
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max);
int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max);
// x-axis labels show the elapsed time of each point (index * x gain) in a
// strftime-like format ("%M:%S", "%H:%M").
int SetAxisTimeFormat(int panel, int control, int axis, int format, const char *timeFormat);
int SetTraceAttribute(int panel, int control, int trace, int attribute, int value);

// ---- text size ---------------------------------------------------------------
int GetTextDisplaySize(const char *text, const char *font, int *height, int *width);

// ---- popups ------------------------------------------------------------------
enum { VAL_OK_BUTTON = 1, VAL_SAVE_BUTTON = 2, VAL_SELECT_BUTTON = 3, VAL_LOAD_BUTTON = 4 };
enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };
enum { VAL_GENERIC_POPUP_BTN1 = 1, VAL_GENERIC_POPUP_BTN2 = 2, VAL_GENERIC_POPUP_BTN3 = 3,
       VAL_GENERIC_POPUP_NO_CTRL = 0 };
enum { VAL_GENERIC_POPUP_INPUT_STRING = 1 };
enum { VAL_CENTER_BUTTON = 0 };

// Modal message with one OK button; returns when the user closes it.
int MessagePopup(const char *title, const char *message);
// Yes/No question: 1 for Yes, 0 for No.
int ConfirmPopup(const char *title, const char *message);
// Up to three buttons (null or empty labels are left out). With the
// VAL_GENERIC_POPUP_INPUT_STRING option an input field of at most maxLength
// characters is shown and its text copied to response. Enter presses
// enterButton, Escape presses escapeButton. Returns the button pressed (1..3).
int GenericMessagePopup(const char *title, const char *message,
                        const char *button1, const char *button2, const char *button3,
                        char *response, int maxLength, int buttonAlignment, int options,
                        int enterButton, int escapeButton);
// File dialog. fileSpec such as ".txt" or "*.log"; restrictExtension limits
// the choice to that extension. Returns VAL_NO_FILE_SELECTED (cancel),
// VAL_EXISTING_FILE_SELECTED or VAL_NEW_FILE_SELECTED, pathName receiving the
// full path (at most 260 bytes with the zero; for a longer one the user is
// told so and asked again). Paths, here and in every file
// function, are in the file system's encoding (UTF-8), not CP1252. Without
// allowMakeDirectory the dialog offers no way to make a folder.
int FileSelectPopup(const char *defaultDirectory, const char *fileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory,
                    int restrictExtension, int allowCancel, int allowMakeDirectory,
                    char *pathName);
// The path buffer FileSelectPopup fills, zero included.
#define MAX_PATHNAME_LEN 260
// As FileSelectPopup, with the dialog's file name filled in with
// suggestedName ("" for none) and a pathName of pathNameSize bytes. A path
// the buffer cannot hold is never returned: the user is told so and asked
// again (a cancel then still gives VAL_NO_FILE_SELECTED).
int FileSelectPopupEx(const char *defaultDirectory, const char *fileSpec, const char *suggestedName,
                      const char *title, int buttonLabel, int restrictExtension, int allowMakeDirectory,
                      char *pathName, int pathNameSize);

// Gives the control the keyboard: its panel's window is raised and asked to
// be active, the control takes the focus, and an entry's text is selected so
// that typing replaces it. 0 or a negative code.
int SetActiveCtrl(int panel, int control);
// The control of the panel that holds the focus in its window, 0 for none.
int GetActiveCtrl(int panel);

// ---- screen readers ------------------------------------------------------------
// Says `text` (CP1252; colour codes are left out) to a screen reader as an
// alert of the program's active window, without moving the keyboard: an
// alarm raised or cleared, a unit lost, a run ended. Callable from any
// thread; returns 0 at once (nothing is sent while no reader listens), or
// UIE_NOT_INITIALIZED without the engine.
int AnnounceText(const char *text);

// ---- event loop --------------------------------------------------------------
int RunUserInterface(void);
int QuitUserInterface(int returnCode);
int ProcessSystemEvents(void);
// Draws the shown panels now: waits until the window system has shown every
// visible top-level panel (at most half a second) and paints what is pending.
// Input, timers and program callbacks stay queued for the event loop. 0, or
// UIE_NOT_INITIALIZED without the engine; off the GUI thread it does nothing.
int ProcessDrawEvents(void);
// Runs fn(callbackData) on the GUI thread from its event loop, later; returns
// at once from any thread (0, UIE_BAD_VALUE or UIE_NOT_INITIALIZED).
using DeferredCallbackPtr = void (*)(void *callbackData);
int PostDeferredCall(DeferredCallbackPtr fn, void *callbackData);
// The main callback receives EVENT_IDLE (when idle events are on) at most once
// per idle event rate.
int InstallMainCallback(MainCallbackPtr fn, void *callbackData, int idleEvents);
int SetIdleEventRate(int milliseconds);
int SetSleepPolicy(int policy);
enum { VAL_DEFAULT_CURSOR = 0, VAL_HOUR_GLASS_CURSOR = 1, VAL_CHECK_CURSOR = 2 };
int SetMouseCursor(int cursor);

// ---- printing ----------------------------------------------------------------
// ATTR_PRINT_TITLE: a line of text printed above a control (CP1252; empty:
// none), set with the text form of SetPrintAttribute.
enum { ATTR_ORIENTATION = 400, ATTR_PRINT_AREA_HEIGHT = 401, ATTR_PRINT_AREA_WIDTH = 402,
       ATTR_PRINT_TO_PDF = 403, ATTR_PRINT_TITLE = 404 };
enum { VAL_PORTRAIT = 0, VAL_LANDSCAPE = 1, VAL_USE_ENTIRE_PAPER = -1, VAL_INTEGRAL_SCALE = -2 };
enum { VAL_FULL_PAGE = 1, VAL_SCALE_TO_FIT = 2 };
// Printing goes into a PDF file when one is named: the output file given,
// else the PDF target (engine::testing::SetPrintTarget), else the file in
// the environment variable TQ7XX_PRINT_PDF. Otherwise it goes to the default
// printer, or, when the call asks for confirmation or there is no default
// printer, the user is shown a print preview whose Print button opens the
// print dialog (any printer, or "Print to File (PDF)"). Closing either
// returns UIE_PRINT_CANCELLED.
//
// Prints a control with the title line above it. A strip chart is drawn
// afresh for the paper and, scaled to fit, fills the print area; other
// controls are scaled images of the screen. Returns 0 or a negative code.
int PrintCtrl(int panel, int control, const char *fileName, int scaling, int confirmDialog);
int SetPrintAttribute(int attribute, int value);
int SetPrintAttribute(int attribute, const char *text);
int GetPrintAttribute(int attribute, int *value);
// Prints a text file (CP1252) on as many pages as it takes.
int PrintTextFile(const char *fileName, const char *outputFile);

// ---- help --------------------------------------------------------------------
// The help viewer shows a manual written in Markdown: "name.hlp" names the
// folder "name" beside it (in the working folder or the program's), whose
// "index.md" is the contents page. HELP_CONTENTS opens it (0, or -1 when
// there is no such manual), HELP_QUIT closes the viewer.
enum { HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_CONTENTS = 3 };
int SystemHelp(const char *helpFile, int command, int additionalLong, const char *additionalString);

// ---- errors ------------------------------------------------------------------
// The text of a code. While `code` is the last failure of this engine (a
// panel file that did not load, say), the text ends with its detail:
// "...: panels.uir: PNL_SETUP: SETUP_OK: unknown key 'buttoncolour'".
const char *GetUILErrorString(int code);
// The detail of the last failure alone ("" when it had none).
const char *GetUILErrorDetail(void);
