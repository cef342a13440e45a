// Seams for tests: answering popups, firing callbacks, bounded event loops,
// a fixed clock and the print target. Not used by the program itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine::testing {

// Print: the print preview and dialog shown when printing has no file named
// (title: the document's name; buttons "Print", "Cancel").
enum class PopupKind { Message, Confirm, Generic, FileSelect, Print };

struct PopupRequest {
    PopupKind kind;
    std::string title;                 // CP1252, as the program passed it
    std::string text;
    std::vector<std::string> buttons;  // labels in order (Generic); "Yes","No" (Confirm); "OK"
    std::string defaultDirectory;      // FileSelect
    std::string fileSpec;              // FileSelect
    int maxLength = 0;                 // Generic with an input field
};

struct PopupAnswer {
    int button = 1;        // Message: ignored; Confirm, Print: 1 yes, 0 no; Generic: 1..3
    std::string text;      // Generic input field
    std::string path;      // FileSelect, in the file system's encoding: empty = cancel.
                           // Print: the PDF file chosen in the dialog, empty = the
                           // default printer
};

// While set, every popup is answered by the responder instead of being shown.
void SetPopupResponder(std::function<PopupAnswer(const PopupRequest &)> responder);
void ClearPopupResponder();

// Calls a control's callback as the event loop would for that event.
int FireCtrlCallback(int panel, int control, int event, int eventData1 = 0, int eventData2 = 0);
// Calls a menu item's callback.
int FireMenuCallback(int panel, int menuItem);
// Processes events for the given time (or until the predicate holds).
void RunEventLoopFor(int milliseconds);
bool RunEventLoopUntil(const std::function<bool()> &done, int timeoutMilliseconds);

// Fixes the clock that GetSystemDate, CVI_GetSystemTime and CVI_Time read.
void SetFixedClock(int year, int month, int day, int hour, int minute, int second);
void ClearFixedClock();
// Makes GetSystemDate / CVI_GetSystemTime fail (for the "no time stamp" path).
void SetClockFailure(bool fail);

// Sends printing into a PDF file instead of the default printer (also what
// users without a printer set). Empty: the default printer.
void SetPrintTarget(const std::string &pdfPath);

// The tone the program last asked for with StartPCSound, 0 after StopPCSound:
// what it asked for, whether or not a sound device played it.
unsigned int RequestedToneHertz();
// System beeps asked for (CVI_Beep) since the process started.
unsigned int BeepCount();
// What SoundOutputAvailable answers: 0 or 1 whatever the machine has; -1
// asks the machine again.
void SetSoundOutputAvailable(int available);
// Panel files are read from this folder instead of the program's (empty:
// the program's again).
void SetPanelFolder(const std::string &folder);
// The panel of the topmost popup installed with InstallPopup, 0 when none.
int TopPopupPanel();
// The text of the help viewer's page (empty when it is not shown), and
// following a link of that page as a click would.
std::string HelpPageText();
bool FollowHelpLink(const std::string &target);
// The points a strip chart holds (at most its points per screen), and the
// newest value of one trace (1-based; NaN when it has none). Negative
// codes for a bad handle.
int ChartPointCount(int panel, int control);
double ChartLastValue(int panel, int control, int trace);
// Points of the run the chart keeps in its history (since StartStripChartRun).
long long ChartRunPointCount(int panel, int control);
// The chart's hover readout of a run point (UTF-8; empty when it has none).
std::string ChartReadoutText(int panel, int control, long long index);

}  // namespace engine::testing

namespace engine::testing {

// Loads the browser's web view module from `path` instead of the program's
// directory (a missing file stands for a machine without Qt WebEngine);
// empty restores the usual place.
void SetBrowserModulePath(const std::string &path);

// What a browser instance looks like from outside (UTF-8 texts).
struct BrowserState {
    bool exists = false;      // the handle is held
    bool alive = false;       // not closed by the user, not quit, its page process running
    bool visible = false;
    bool menuBar = false, addressBar = false, toolBar = false;
    bool hasView = false;     // a web view was made (the web engine started)
    std::string title;        // the page's title
    std::string url;          // the page's address
    std::string windowTitle;
};
BrowserState GetBrowserState(int handle);

}  // namespace engine::testing
