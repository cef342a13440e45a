// The chart data log "localfile.txt" (one line per processed record, with
// room for a report header at its head) and the chart report saved from it
// at the end of a run; and the viewer of the last memory-download file.
#include "monitor/monitor.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "device/device.h"
#include "histbuf/histbuf.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/codepage.h"
#include "engine/fileio.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "tq7xx_uir.h"

time_t sTime = 0;
time_t eTime = 0;

namespace {

// The open log's handle: greater than 0 while open, 0 otherwise.
int tfp = 0;

constexpr char kLogFile[] = "localfile.txt";
// A lost run's log while its save question is open: a run that starts
// meanwhile (its unit plugged back) writes localfile.txt afresh.
constexpr char kLostLogFile[] = "localfile-lost.txt";
constexpr long kReservedHead = 300;
constexpr int kLogFullSamples = 500000;
constexpr char kRule[] = "------------------------------------------------";

// A full disk must not go unnoticed for hours, nor fill the event log: the
// first failed write of a run is reported, the rest are not.
bool writeFailureReported = false;

void ReportWriteFailure()
{
    if (writeFailureReported)
        return;
    writeFailureReported = true;
    const std::string reason = FileErrorText();
    char text[256];
    std::snprintf(text, sizeof text,
                  "Chart data could not be written to %s: %s. Logging goes on.", kLogFile,
                  reason.c_str());
    SendStat(LOG_ERR, text, 0, 0);
}

// Each sample line reaches the kernel as it is written, so a crash or a kill
// loses none. A power cut loses what the kernel has not yet put on the disk:
// the log is synced at most this often (and at the end of the run), which
// bounds that loss without a disk wait on every record.
constexpr double kSyncInterval = 10.0;
double lastSync = 0.0;
bool syncedOnce = false;

void SyncLog()
{
    if (tfp <= 0)
        return;
    lastSync = Timer();
    syncedOnce = true;
    if (SyncFileToDisk(tfp) < 0)
        ReportWriteFailure();
}

// asctime's text of a local time, without its newline.
std::string TimeText(time_t t)
{
    struct tm local {};
    char text[32] = "";
    if (!localtime_r(&t, &local) || !asctime_r(&local, text))
        return "?";
    std::string s = text;
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace

int DataLogHandle(void)
{
    return tfp;
}

void CloseDataToFile(void)
{
    if (tfp > 0)
        CVI_CloseFile(tfp);
    // A closed handle's number is handed out again: a stale one would write
    // samples into somebody else's file.
    tfp = 0;
}

int OpenDataToFile(void)
{
    if (!comMgr.logEnabled)
        return 0;
    writeFailureReported = false;
    tfp = CVI_OpenFile(kLogFile, VAL_READ_WRITE, VAL_TRUNCATE, VAL_ASCII);
    syncedOnce = false;
    if (tfp <= 0) {
        tfp = 0;
        const std::string reason = FileErrorText();
        char text[256];
        std::snprintf(text, sizeof text, "%s. Chart data logging will not be possible.",
                      reason.c_str());
        MyMessageBox("Error", text, 1, LOG_ERR);
        return 0;
    }
    // The head stays zero bytes until a report header is written into it.
    if (SetFilePtr(tfp, kReservedHead, SEEK_FROM_START) < 0 || WriteLine(tfp, "", 1) < 0)
        ReportWriteFailure();
    return 0;
}

int StreamDataToFile(void)
{
    if (!comMgr.logEnabled || tfp <= 0)
        return 0;
    const char *unit = TempUnitLetter();
    char tc[16];
    // A model without a thermocouple sends no valid reading either.
    if (comMgr.tcError == 0 && (comMgr.features & FEATURE_TC))
        std::snprintf(tc, sizeof tc, "%d", comMgr.tcTemp);
    else
        std::strcpy(tc, "----");
    int month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    // A clock that cannot be read leaves its fields at 0: the sample is
    // still logged, in its place.
    if (GetSystemDate(&month, &day, &year) < 0)
        month = day = 0;
    if (CVI_GetSystemTime(&hours, &minutes, &seconds) < 0)
        hours = minutes = seconds = 0;
    char line[128];
    std::snprintf(line, sizeof line,
                  "%d/%d %02d:%02d:%02d      %d \xB0%s           %s \xB0%s", month, day, hours,
                  minutes, seconds, GetTemp(), unit, tc, unit);
    if (WriteLine(tfp, line, -1) < 0)
        ReportWriteFailure();
    else if (!syncedOnce || Timer() - lastSync >= kSyncInterval)
        SyncLog();
    if (++comMgr.logCount > kLogFullSamples)
        symbol_blinks |= kLogFullBlink;
    return 0;
}

namespace {

// Set by a quit that asks nothing: the run's log stays in localfile.txt for
// the user to find.
bool keepLogAtQuit = false;

// The log a report is made from: the run's own, or a lost run's set aside,
// with the run's start and end (a new run may have begun since).
struct ReportLog {
    int handle = 0;
    const char *path = kLogFile;
    time_t start = 0;
    time_t end = 0;
};
ReportLog lostLog;

int SaveChartFrom(const ReportLog &log);

// The end of a run whose samples must not be thrown away: the log is closed
// where it is, and the next run starts afresh.
void CloseAndKeepLog()
{
    comMgr.logCount = 0;
    symbol_blinks &= uint8_t(~kLogFullBlink);
    SyncLog();
    CloseDataToFile();
}

} // namespace

void KeepDataLogAtQuit(void)
{
    // A run that goes on to the end of the program (its stop could not be
    // sent) ends its run file here.
    RunCsvEnd(RUN_END_QUIT);
    keepLogAtQuit = true;
    if (tfp > 0)
        CloseAndKeepLog();
}

void SetDataLogAside(void)
{
    if (tfp <= 0)
        return;
    SyncLog();
    CloseDataToFile();
    comMgr.logCount = 0;
    symbol_blinks &= uint8_t(~kLogFullBlink);
    // A rename within the folder: the samples stay on the disk throughout.
    if (std::rename(kLogFile, kLostLogFile) != 0) {
        tfp = CVI_OpenFile(kLogFile, VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_ASCII);
        return;
    }
    lostLog.handle = CVI_OpenFile(kLostLogFile, VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_ASCII);
    lostLog.path = kLostLogFile;
    lostLog.start = sTime;
    lostLog.end = CVI_Time();
}

int LogtoFile(void)
{
    if (lostLog.handle > 0) {
        // The lost run's question, whatever run has begun since.
        const ReportLog log = lostLog;
        lostLog = ReportLog{};
        bool copyFailed = false;
        if (!keepLogAtQuit) {
            SetInputMode(mainPanel, -1, 0);
            if (ConfirmPopup("Save Chart", "Save chart data to a file?"))
                copyFailed = SaveChartFrom(log) < 0;
            SetInputMode(mainPanel, -1, 1);
        }
        CVI_CloseFile(log.handle);
        if (!copyFailed && !keepLogAtQuit)
            CVI_DeleteFile(log.path);
        else if (tfp <= 0 && FileExists(kLogFile, nullptr) == 0)
            // Kept, and no run has a log since (a resumed run that a quit
            // ended keeps its own): where the user looks for it.
            std::rename(log.path, kLogFile);
        return 0;
    }
    eTime = CVI_Time();
    if (keepLogAtQuit) {
        CloseAndKeepLog();
        return 0;
    }
    if (comMgr.logEnabled && tfp > 0) {
        // The samples are on the disk before anybody is asked about them.
        SyncLog();
        SetInputMode(mainPanel, -1, 0);
        bool copyFailed = false;
        if (ConfirmPopup("Save Chart", "Save chart data to a file?"))
            copyFailed = SaveChart() < 0;
        // A report that could not be made leaves the samples where they are;
        // so does a quit that came while the question was open.
        if (copyFailed || keepLogAtQuit)
            CloseAndKeepLog();
        else
            ResetDataToFile();
        SetInputMode(mainPanel, -1, 1);
    }
    return 0;
}

int SaveChart(void)
{
    ReportLog log;
    log.handle = tfp;
    log.start = sTime;
    log.end = eTime;
    return SaveChartFrom(log);
}

namespace {

int SaveChartFrom(const ReportLog &log)
{
    char title[64], start[64], end[64], interval[64], shown[32] = "";
    std::snprintf(title, sizeof title, "Report: TQ-%d Series Chart Data", comMgr.modelCode);
    std::snprintf(start, sizeof start, "Log start time:   %s", TimeText(log.start).c_str());
    std::snprintf(end, sizeof end, "Log end time:     %s", TimeText(log.end).c_str());
    GetCtrlVal(mainPanel, MAIN_INTERVAL, shown);
    std::snprintf(interval, sizeof interval, "Time Interval:    %s", shown);

    // The report may go as deep as the system allows; the dialog suggests a
    // name that dates the run, so two reports of a day do not meet.
    char path[PATH_MAX] = "";
    char suggested[64] = "";
    struct tm started {};
    if (localtime_r(&log.start, &started))
        std::strftime(suggested, sizeof suggested, "chart_%Y-%m-%d_%H-%M-%S.log", &started);
    const int chosen = FileSelectPopupEx("", ".log", suggested, "Save Plot Data", VAL_SAVE_BUTTON, 1, 0,
                                         path, static_cast<int>(sizeof path));
    if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED)
        return 0;

    const char *header[] = {kRule, title, start, end, interval, kRule, "",
                            "TIME               TEMPERATURE      THERMOCOUPLE"};
    if (log.handle > 0 && SetFilePtr(log.handle, 0, SEEK_FROM_START) >= 0) {
        for (const char *line : header) {
            // The seventh line is one zero byte, like the line that ends the head.
            const int count = *line ? -1 : 1;
            if (WriteLine(log.handle, line, count) < 0)
                break;
        }
        SetFilePtr(log.handle, 0, SEEK_FROM_END);
    }

    // The samples are worth a report even when the header could not be
    // written (a full disk): the copy is made all the same, and its own
    // status is the one reported. An existing report is replaced in one
    // step by the copy: until it has succeeded, the user's old file stays.
    const int status = CVI_CopyFile(log.path, path);
    char text[128];
    if (status < 0) {
        std::snprintf(text, sizeof text, "Status error (%d) when saving chart data!", status);
        MyMessageBox("Error", text, 1, LOG_ERR);
        return status;
    }
    // Where it went, in the program's code page (a letter it lacks shows as '?').
    const std::string saved = "Chart data saved successfully!\n" + cp1252::FromUtf8(path);
    MyMessageBox("Save Chart", saved.c_str(), 1, LOG_STAT);
    return 0;
}

} // namespace

int ResetDataToFile(void)
{
    comMgr.logCount = 0;
    symbol_blinks &= uint8_t(~kLogFullBlink);
    CloseDataToFile();
    CVI_DeleteFile(kLogFile);
    return 0;
}

int ViewCB(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT || comMgr.memFile[0] == '\0')
        return 0;
    // The path is one argument of the desktop's opener, never a command
    // line; "./" keeps a name that starts with "-" from reading as an option.
    std::string path = comMgr.memFile;
    if (path[0] != '/')
        path = "./" + path;
    const char *arguments[] = {path.c_str(), nullptr};
    if (LaunchExecutableEx("xdg-open", arguments, LE_SHOWNORMAL, nullptr) < 0) {
        // A machine without a desktop's opener: the user can still open it.
        const std::string text = "No text viewer could be started. The memory file is "
                                 + cp1252::FromUtf8(comMgr.memFile) + ".";
        MyMessageBox("View", text.c_str(), 0, 0);
    }
    return 0;
}
