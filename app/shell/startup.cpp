// The program's spine: start-up, the application timer, the marquee and the
// orderly shutdown.
#include "shell/shell.h"
#include "shell/startup_internal.h"

#include <cstdio>

#include "device/device.h"
#include "monitor/monitor.h"
#include "monitor/publishing.h"
#include "shell/messages.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "engine/cmdline.h"
#include "engine/fileio.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "histbuf/histbuf.h"
#include "review/review.h"
#include "history_uir.h"
#include "tq7xx_uir.h"
#include "webview/iedemo.h"

int mainPanel = 0;
int settingsPanel = 0;
int plotTimer = 0;

std::atomic<uint8_t> symbol_blinks{0};
std::atomic<uint8_t> button_blinks{0};
std::atomic<uint8_t> display_blinks{0};

namespace {

// PNL_INTRO while the intro shows; 0 once it has given way to the main window.
int intro = 0;
// The intro's time runs only once it is on screen: a start-up popup (the
// settings warning) holds it, instead of the main window appearing over the
// popup while it waits for its OK.
bool introShown = false;
int lockHandle = 0;

// The marquee strip: the child panel, its text control, the text's width and
// its left edge, which MainCallback moves.
int child = 0;
int marquee = 0;
int textLength = 0;
int offset = 0;

// Start-up's text buffer for formatted messages; the marquee text is
// formatted into it.
char buf[1024];

uint8_t blinkPhase = 0;
uint8_t beepPhase = 0;
int8_t introTicks = 10;
int showProgramPanelsCalls = 0;

const char kMarqueeFormat[] =
    "KORVUSOFT\xAE IR TQ7xx Access  _Version %s  -  "
    "www.korvusoft.example  -  Infrared temperature, watched for you.";

// Intervals, names and formats of the chart's four time bases live with the
// chart; the settings panel fields are read in their own data types.
void CopySettingsDefaults()
{
    GetCtrlVal(settingsPanel, SETTINGS_COMPORT, &comMgr.comPort);
    GetCtrlVal(settingsPanel, SETTINGS_SOUND, &comMgr.soundEnabled);
    GetCtrlVal(settingsPanel, SETTINGS_TIME_BASE, &comMgr.timeBase);
    GetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, &comMgr.autoScale);
    GetCtrlVal(settingsPanel, SETTINGS_SHOW_HISTORY, &comMgr.showHistory);
    GetCtrlVal(settingsPanel, SETTINGS_MAXIMIZE, &comMgr.maximize);
    GetCtrlVal(settingsPanel, SETTINGS_LOG, &comMgr.logEnabled);
    GetCtrlVal(settingsPanel, SETTINGS_UNITS, &comMgr.tempUnit);
    GetCtrlVal(settingsPanel, SETTINGS_LAL, &comMgr.loAlarmLevel);
    GetCtrlVal(settingsPanel, SETTINGS_HAL, &comMgr.hiAlarmLevel);
    GetCtrlVal(settingsPanel, SETTINGS_AMBIENT, &comMgr.ambientTemp);
    float emissivity = 0.0f;
    GetCtrlVal(settingsPanel, SETTINGS_EMISSIVITY, &emissivity);
    comMgr.emissivity = static_cast<float>(emissivity * 100.0);
    GetCtrlVal(settingsPanel, SETTINGS_INTERVAL, &comMgr.printInterval);
}

void QuitOnSignal(int signalNumber);

void ReportLoadFailure(const char *what, int code)
{
    std::fprintf(stderr, "tq7xx-access: cannot load %s: %s\n", what, GetUILErrorString(code));
}

// The event log and the settings panel, the settings' defaults from it, then
// what was stored. -1 when the event log cannot be built.
int LoadSettings()
{
    historyHandle = LoadPanel(0, "history.uir", PNL_HISTORY);
    if (historyHandle < 0) {
        ReportLoadFailure("the event log (history.uir)", historyHandle);
        historyHandle = 0;
        return -1;
    }
    settingsPanel = LoadPanel(0, "tq7xx.uir", PNL_SETTINGS);
    CopySettingsDefaults();
    CmtNewLock(nullptr, 0, &lockHandle);
    GetStartUpParms();
    return 0;
}

} // namespace

int StartUp(int argc, char *argv[])
{
    (void)argc;
    if (InitCVIRTE(nullptr, argv, nullptr) == 0)
        return -1;

    RegisterTq7xxUirCallbacks();
    RegisterHistoryUirCallbacks();
    ListenToUnit();

    // Only the intro is built before it shows: it is a picture, and the
    // first panel with text pays for loading the fonts (20 to 30 ms). The
    // other panel files are checked here, so a broken one still ends the
    // start before anything shows.
    if (const int rc = CheckPanel("tq7xx.uir", PNL_MAIN); rc < 0) {
        ReportLoadFailure("the main window (tq7xx.uir)", rc);
        return -1;
    }
    if (const int rc = CheckPanel("history.uir", PNL_HISTORY); rc < 0) {
        ReportLoadFailure("the event log (history.uir)", rc);
        return -1;
    }
    intro = LoadPanel(0, "tq7xx.uir", PNL_INTRO);

    // The settings' warning comes before the intro: on a first start the
    // panels it needs are built first.
    const bool settingsFirst = !StartUpParmsComplete();
    if (settingsFirst && LoadSettings() < 0)
        return -1;

    if (intro > 0) {
        AnimateCtrl_ConvertFromPictRing(intro, INTRO_ANIMATION);
        AnimateCtrl_SetAttribute(intro, INTRO_ANIMATION, ATTR_ANIMATE_FRAME_DELAY, 0.0625);
        AnimateCtrl_SetAttribute(intro, INTRO_ANIMATION, ATTR_ANIMATE_STOP_ON_LAST, 1.0);
        DisplayPanel(intro);
        introShown = true;
        ProcessDrawEvents();
    } else {
        // A negative handle would read as "intro still showing" to AppTimer.
        intro = 0;
    }

    if (!settingsFirst && LoadSettings() < 0)
        return -1;

    mainPanel = LoadPanel(0, "tq7xx.uir", PNL_MAIN);
    if (mainPanel < 0) {
        ReportLoadFailure("the main window (tq7xx.uir)", mainPanel);
        return -1;
    }
    magicmsg__ = LoadPanel(mainPanel, "tq7xx.uir", PNL_BUSY);
    SetCtrlAttribute(mainPanel, MAIN_TIMER, ATTR_ENABLED, 1);
    plotTimer = NewAsyncTimer(0.1, -1, 0, PlotData, &comMgr);
    // Behind the intro too: switched on, publishing loads its module.
    PublishingApply();

    if (intro > 0) {
        if (comMgr.soundEnabled) {
            char path[300];
            char dir[260] = "";
            GetProjectDir(dir);
            std::snprintf(path, sizeof path, "%s/Get Ready.wav", dir);
            PlaySoundEx(path, 1, 0, 0, 1);
        }
    } else {
        ShowProgramPanels();
    }

    InstallTerminationCallback(QuitOnSignal);
    // The first window goes on screen before the browser's preparation, the
    // slowest step of the start-up, holds the event loop back.
    ProcessDrawEvents();
    InitIExplorer();
    return 0;
}

void TearDownProgram(void)
{
    CloseReviews();
    CloseIExplorer();
    DiscardPanel(mainPanel);
    DiscardPanel(settingsPanel);
    DiscardAsyncTimer(plotTimer);
    CmtDiscardLock(lockHandle);
    CloseCom(comMgr.comPort);
    CloseCVIRTE();
}

int ProgramMain(int argc, char *argv[])
{
    if (StartUp(argc, argv) != 0) {
        // The engine may be up with no panel loaded: it must still be closed
        // here, before static destruction would take the application down.
        CloseCVIRTE();
        return -1;
    }
    // Non-zero when the quit could not save what it had to (the event log).
    const int status = RunUserInterface();
    TearDownProgram();
    return status == 0 ? 0 : 1;
}

void ShowProgramPanels(void)
{
    ++showProgramPanelsCalls;

    child = NewPanel(mainPanel, "", 0, 0, 25, 850);
    SetPanelAttribute(child, ATTR_TITLEBAR_VISIBLE, 0);
    SetPanelAttribute(child, ATTR_SIZABLE, 0);
    SetPanelAttribute(child, ATTR_MOVABLE, 0);
    SetPanelAttribute(child, ATTR_BACKCOLOR, VAL_BLACK);
    SetPanelAttribute(child, ATTR_FRAME_STYLE, VAL_NO_FRAME);

    std::snprintf(buf, sizeof buf, kMarqueeFormat, VERSION);

    marquee = NewCtrl(child, CTRL_TEXT_MSG, buf, 5, 50);
    SetCtrlVal(child, marquee, buf);
    SetCtrlAttribute(child, marquee, ATTR_TEXT_FONT, "NIAppMetaFont");
    SetCtrlAttribute(child, marquee, ATTR_TEXT_COLOR, 0xFFFFFF);
    SetCtrlAttribute(child, marquee, ATTR_TEXT_BGCOLOR, 0x000000);

    GetCtrlVal(child, marquee, buf);
    int textHeight = 0;
    GetTextDisplaySize(buf, "NIAppMetaFont", &textHeight, &textLength);

    DisplayPanel(child);

    InstallMainCallback(MainCallback, nullptr, 1);
    SetIdleEventRate(25);

    button_blinks |= kGoBlink;

    if (comMgr.maximize)
        SetPanelAttribute(mainPanel, ATTR_WINDOW_ZOOM, VAL_MAXIMIZE);

    ApplyTimeBase(comMgr.timeBase, 0);

    InitHistoryViewer(1, 0);
    SetPanelPos(historyHandle, 35, 35);
    SendStat(LOG_STAT, "Program started!", 0, 0);

    if (comMgr.showHistory)
        ShowHistoryPanel();

    DisplayPanel(mainPanel);
    // Runs named on the command line open once the unit search below is done:
    // the search keeps the GUI thread until then.
    if (CommandLineFileCount() > 0 && showProgramPanelsCalls == 1)
        PostDeferredCall([](void *) { OpenCommandLineRuns(); }, nullptr);

    if (OpenTheComport(comMgr.comPort, 9600) == 0) {
        if (FindUnit())
            PublishDevice();
        InstallReceiveCallback(comMgr.comPort);
        ScaleChartTemp();
    } else {
        // The port is closed: the first search must open it.
        comMgr.unitLost = 1;
        EnableFind();
    }
    // During the search GO was dimmed and the keyboard went to the first
    // control that took it; it belongs on GO (or FIND).
    SetActiveCtrl(mainPanel, MAIN_GO);
}

int AppTimer(int, int, int event, void *, int, int)
{
    if (event != EVENT_TIMER_TICK)
        return 0;

    blinkPhase ^= 1;
    beepPhase ^= 1;

    if (intro) {
        if (introShown && --introTicks < 0) {
            DiscardPanel(intro);
            intro = 0;
            ShowProgramPanels();
        }
        return 0;
    }

    if (comMgr.monitorState == STATE_MONITORING) {
        WatchdogTick();
        AlarmSoundTick(beepPhase);
    }
    ResumeTick();

    if (button_blinks & kGoBlink)
        SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR,
                         blinkPhase ? 0xE0E0E0 : 0xC0C0C0);

    SetCtrlAttribute(mainPanel, MAIN_TEMPERATURE, ATTR_TEXT_COLOR,
                     (display_blinks & kTemperatureBlink) && blinkPhase ? MakeColor(204, 204, 153)
                                                        : MakeColor(48, 48, 48));

    const uint8_t symbols = symbol_blinks;
    SetCtrlAttribute(mainPanel, MAIN_SPARE_INDICATOR, ATTR_VISIBLE, (symbols & kSpareBlink) && blinkPhase);
    SetCtrlAttribute(mainPanel, MAIN_OFFSCALE, ATTR_VISIBLE, (symbols & kOffscaleBlink) && blinkPhase);
    SetCtrlAttribute(mainPanel, MAIN_LOGFULL, ATTR_VISIBLE, (symbols & kLogFullBlink) && blinkPhase);
    return 0;
}

int MainCallback(int, int, int event, void *, int, int)
{
    if (event != EVENT_IDLE)
        return 0;
    --offset;
    if (offset <= -textLength)
        offset = 750;
    SetCtrlAttribute(child, marquee, ATTR_LEFT, offset);
    return 0;
}

namespace {

// Saves what the session holds and leaves the event loop. `ask`: a failure
// to save the event log is told in a popup too (a quit by a signal has
// nobody to click it away).
void FinishQuit(bool ask)
{
    SaveStartUpParms();
    // `offline` and what is still queued go out before the window does.
    PublishingStop();
    SystemHelp("tq7xx_prgmr.hlp", HELP_QUIT, 0, nullptr);
    // Before the main window shows, the event log has not been read: closing
    // it then would replace hist.dat with nothing.
    const int logSaved = showProgramPanelsCalls > 0 ? CloseHistory() : 0;
    StopPCSound();
    SetCtrlAttribute(mainPanel, MAIN_TIMER, ATTR_ENABLED, 0);
    if (logSaved != 0) {
        // The event log is gone with its panel: this can only be told.
        std::snprintf(buf, sizeof buf, "The event log could not be saved to hist.dat: %s",
                      GetFmtIOErrorString(logSaved));
        std::fprintf(stderr, "tq7xx-access: %s\n", buf);
        if (ask) {
            CVI_Beep();
            MessagePopup("Error", buf);
        }
    }
    QuitUserInterface(logSaved != 0 ? 1 : 0);
}

bool quitBySignal = false;

// A logout, a shutdown or Ctrl+C: Quit, without a question. A run's stop
// command goes out and its samples stay in localfile.txt for the user.
void QuitOnSignal(int)
{
    if (quitBySignal)
        return;
    quitBySignal = true;
    EndRunForQuit();
    FinishQuit(false);
}

} // namespace

void QuitRoutine(void)
{
    // A run is ended the user's way first: the unit stops transmitting and
    // the user is offered the report. A run whose stop cannot be sent keeps
    // its samples in localfile.txt.
    if (!StopMonitoringForQuit())
        KeepDataLogAtQuit();
    FinishQuit(true);
}

int QuitCB(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        QuitRoutine();
    return 0;
}

// Bound to a control by the panel file; it has nothing to do.
int ModeCB(int, int, int, void *, int, int)
{
    return 0;
}

void MenuQuit(int, int, void *, int)
{
    QuitRoutine();
}

// The main window's close box ends the program the same orderly way.
int MainPanelCB(int, int event, void *, int, int)
{
    if (event == EVENT_CLOSE)
        QuitRoutine();
    return 0;
}

namespace startup_testing {

int ShowProgramPanelsCalls() { return showProgramPanelsCalls; }
int Intro() { return intro; }
int LockHandle() { return lockHandle; }
int Child() { return child; }
int Marquee() { return marquee; }
int TextLength() { return textLength; }
int Offset() { return offset; }
void SetOffset(int left) { offset = left; }

} // namespace startup_testing
