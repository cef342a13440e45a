// The event log: the list of coloured, time-stamped lines on PNL_HISTORY,
// its indicators, and "hist.dat", which carries the list from run to run.

#include "histbuf/histbuf.h"
#include "histbuf/histbuf_internal.h"

#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/fileio.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "history_uir.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>
#include <unistd.h>

int historyHandle = 0;

namespace {

uint32_t histCount = 0;          // lines in HISTORY_LIST, read back after every change
int histSaveOnClose = 0;         // 1: CloseHistory writes "hist.dat" back
uint16_t BLINK_REG = 0;          // bit 1 << kind: that kind's LED blinks
// The previous search and where the next one starts; kept for the whole run.
char histSearchText[26] = "";
uint32_t histSearchPos = 0;

constexpr const char *kHistFile = "hist.dat";
constexpr int kLineSize = 200;         // a line is at most 199 characters
constexpr int kStoredLineMax = 100;    // characters kept per line of "hist.dat"
constexpr uint32_t kCap = 1000;

int histfile = 0;
int histErrStat = 0;

constexpr const char *kWhite = "\033fgFFFFFF";

struct Kind {
    const char *colour;
    const char *prefix;
};

// Indexed by event kind; 0 is not a kind.
constexpr Kind kKinds[] = {
    {nullptr, nullptr},
    {"\033fg00FF00", "DONE: "},
    {kWhite, "INFO: "},
    {"\033fgFFFF00", "WARN: "},
    {"\033fgFF0000", "ERR : "},
    {kWhite, "STAT: "},
    {kWhite, "STAT: "},
};

// Appends to a fixed line buffer, cutting what does not fit.
class LineBuilder {
public:
    void append(const char *text)
    {
        if (!text)
            return;
        size_t room = sizeof m_line - 1 - m_length;
        size_t n = std::min(std::strlen(text), room);
        std::memcpy(m_line + m_length, text, n);
        m_length += n;
        m_line[m_length] = '\0';
    }
    const char *text() const { return m_line; }

private:
    char m_line[kLineSize] = {};
    size_t m_length = 0;
};

void dropOldestOverCap()
{
    if (histCount > kCap)
        DeleteListItem(historyHandle, HISTORY_LIST, 0, 1);
}

void refreshCountAndSelectLast()
{
    int count = 0;
    if (GetNumListItems(historyHandle, HISTORY_LIST, &count) < 0)
        return;
    histCount = static_cast<uint32_t>(count);
    if (histCount > 0)
        SetCtrlIndex(historyHandle, HISTORY_LIST, static_cast<int>(histCount - 1));
}

void setLed(int led, int on)
{
    SetCtrlVal(historyHandle, led, on);
}

void allLedsOff()
{
    setLed(HISTORY_DONE_LED, 0);
    setLed(HISTORY_INFO_LED, 0);
    setLed(HISTORY_ERR_LED, 0);
    setLed(HISTORY_WARN_LED, 0);
}

// The text of one list line. Lines are at most 199 characters when the log
// wrote them, but the list accepts anything, so the length is asked first.
std::string listLine(int index)
{
    int length = 0;
    if (GetLabelLengthFromIndex(historyHandle, HISTORY_LIST, index, &length) < 0 || length < 0)
        return {};
    std::string label(static_cast<size_t>(length) + 1, '\0');
    if (GetLabelFromIndex(historyHandle, HISTORY_LIST, index, label.data()) < 0)
        return {};
    label.resize(std::strlen(label.c_str()));
    return label;
}

// Replaces "hist.dat" with the list in one step, so the old log survives a
// failed write. A "hist.dat" the user made read-only is left alone, as an
// unwritable file would be, and that is a failure to save like any other.
// Returns 0 or a negative FMTIO_* code.
int saveHistFile()
{
    if (::access(kHistFile, F_OK) == 0 && ::access(kHistFile, W_OK) != 0)
        return FMTIO_ACCESS_DENIED;
    histfile = OpenFileForReplace(kHistFile, VAL_ASCII);
    if (histfile <= 0) {
        histfile = 0;
        return GetFmtIOError();
    }
    int rc = 0;
    for (uint32_t i = 0; rc >= 0 && i < histCount; ++i) {
        std::string line = listLine(static_cast<int>(i));
        rc = WriteLine(histfile, line.c_str(), static_cast<int>(line.size()));
    }
    // Closing puts the new log in place, unless a write failed.
    const int closed = CVI_CloseFile(histfile);
    histfile = 0;
    return rc < 0 ? rc : closed;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The line without its first colour code ("\033fgRRGGBB").
std::string withoutColourCode(const std::string &line)
{
    for (size_t i = 0; i + 9 <= line.size(); ++i) {
        if (line[i] != '\033' || line[i + 1] != 'f' || line[i + 2] != 'g')
            continue;
        bool code = true;
        for (size_t k = 3; k < 9; ++k)
            code = code && isHex(line[i + k]);
        if (code)
            return line.substr(0, i) + line.substr(i + 9);
    }
    return line;
}

// An event's line begins with its time stamp ("3/7 09:05 ") or, without a
// clock, its colour code. An event written with a line break in its text is
// stored as two lines, the second with neither: it is read back as part of
// its event. (A text file's lines, between a white mark and an empty line,
// and lines of anything else stay entries of their own.)
bool startsEvent(const char *line)
{
    if (std::strncmp(line, "\033fg", 3) == 0)
        return true;
    int month = 0, day = 0, hours = 0, minutes = 0, used = 0;
    return std::sscanf(line, "%d/%d %d:%d %n", &month, &day, &hours, &minutes, &used) == 4 && used > 0;
}

}  // namespace

void SendStat(int kind, const char *text, int value, int blink)
{
    if (historyHandle == 0)
        return;
    LineBuilder line;
    if (!text)
        text = "";

    dropOldestOverCap();

    int month, day, year, hours, minutes, seconds;
    if (GetSystemDate(&month, &day, &year) == 0 && CVI_GetSystemTime(&hours, &minutes, &seconds) == 0) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%d/%d %02d:%02d ", month, day, hours, minutes);
        line.append(stamp);
    }

    auto appendEvent = [&](int k) {
        line.append(kKinds[k].colour);
        line.append(kKinds[k].prefix);
        line.append(text);
        if (value != 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(value));
            line.append(hex);
        }
    };
    auto addLine = [&] { InsertListItem(historyHandle, HISTORY_LIST, -1, line.text(), 0); };

    switch (kind) {
    case LOG_DONE:
        setLed(HISTORY_DONE_LED, 1);
        appendEvent(kind);
        addLine();
        setLed(HISTORY_ERR_LED, 0);
        break;
    case LOG_INFO:
        setLed(HISTORY_INFO_LED, 1);
        appendEvent(kind);
        addLine();
        break;
    case LOG_WARN:
        setLed(HISTORY_WARN_LED, 1);
        appendEvent(kind);
        addLine();
        break;
    case LOG_ERR:
        setLed(HISTORY_ERR_LED, 1);
        appendEvent(kind);
        setLed(HISTORY_DONE_LED, 0);
        histErrStat = 0;
        addLine();
        break;
    case LOG_STAT:
        appendEvent(kind);
        addLine();
        break;
    case LOG_RESET:
        if (*text) {
            appendEvent(kind);
            addLine();
        }
        allLedsOff();
        BLINK_REG = 0;
        blink = 0;
        break;
    default:
        break;
    }

    refreshCountAndSelectLast();

    if (blink && kind >= 0 && kind < 16)
        BLINK_REG = static_cast<uint16_t>(BLINK_REG | (1u << kind));
}

void SendTextFile(int kind, const char *fileName)
{
    if (historyHandle == 0)
        return;
    dropOldestOverCap();

    if (kind == LOG_STAT && fileName) {
        int file = CVI_OpenFile(fileName, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
        if (file > 0) {
            SetFilePtr(file, 0, SEEK_FROM_START);
            InsertListItem(historyHandle, HISTORY_LIST, -1, kWhite, 0);
            char line[kStoredLineMax + 1];
            bool any = false;
            while (ReadLine(file, line, kStoredLineMax) >= 0) {
                InsertListItem(historyHandle, HISTORY_LIST, -1, line, 0);
                any = true;
            }
            InsertListItem(historyHandle, HISTORY_LIST, -1, any ? "" : kWhite, 0);
            CVI_CloseFile(file);
        }
    }

    refreshCountAndSelectLast();
}

int InitHistoryViewer(int saveOnClose, int timerOn)
{
    if (historyHandle == 0)
        return 1;
    int result = 0;

    histfile = CVI_OpenFile(kHistFile, VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_ASCII);
    if (histfile > 0) {
        char line[kStoredLineMax + 1];
        // A read error ends the loading as the end of the file does.
        std::string entry;
        bool haveEntry = false;
        bool entryIsEvent = false;   // only an event's text can run on
        bool inTextFile = false;
        auto flush = [&] {
            if (haveEntry)
                InsertListItem(historyHandle, HISTORY_LIST, -1, entry.c_str(), 0);
            haveEntry = false;
        };
        while (ReadLine(histfile, line, kStoredLineMax) >= 0) {
            const bool textFileMark = std::strcmp(line, kWhite) == 0;
            const bool eventStart = startsEvent(line);
            if (!inTextFile && haveEntry && entryIsEvent && !textFileMark && !eventStart && line[0] != '\0') {
                entry += '\n';
                entry += line;
                continue;
            }
            flush();
            entry = line;
            haveEntry = true;
            entryIsEvent = eventStart && !textFileMark;
            if (textFileMark)
                inTextFile = !inTextFile;
            else if (inTextFile && line[0] == '\0')
                inTextFile = false;
        }
        flush();
        int count = 0;
        if (GetNumListItems(historyHandle, HISTORY_LIST, &count) >= 0)
            histCount = static_cast<uint32_t>(count);
        CVI_CloseFile(histfile);
        histfile = 0;
        SetFileAttrs(kHistFile, 0, 0, 1, 0);
    } else {
        histfile = 0;
        result = 2;
    }

    histSaveOnClose = saveOnClose;
    if (timerOn == 0)
        DisableHistTimer();
    return result;
}

void ShowHistoryPanel(void)
{
    // Its first showing puts the log where it can be seen beside the main
    // window (or over it on a small screen); after that it stays where the
    // user puts it.
    static int placed = 0;
    if (placed != historyHandle && mainPanel > 0) {
        SetPanelPosBeside(historyHandle, mainPanel);
        placed = historyHandle;
    }
    DisplayPanel(historyHandle);
}

int HideHistory(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) {
        HidePanel(panel);
        AppHideHistory();
    }
    return 0;
}

// The panel's close box hides it, as its own Hide button does.
int HistoryPanelCB(int panel, int event, void *, int, int)
{
    if (event == EVENT_CLOSE)
        HideHistory(panel, 0, EVENT_COMMIT, nullptr, 0, 0);
    return 0;
}

int StatusCenterTimer(int, int, int event, void *, int, int)
{
    if (event != EVENT_TIMER_TICK)
        return 0;
    static constexpr struct {
        int bit;
        int led;
    } kBlinkers[] = {
        {1, HISTORY_DONE_LED}, {4, HISTORY_ERR_LED}, {2, HISTORY_INFO_LED}, {3, HISTORY_WARN_LED}};
    for (const auto &b : kBlinkers) {
        if (!(BLINK_REG & (1u << b.bit)))
            continue;
        int on = 0;
        GetCtrlVal(historyHandle, b.led, &on);
        SetCtrlVal(historyHandle, b.led, on ? 0 : 1);
    }
    return 0;
}

void DisableHistTimer(void)
{
    SetCtrlAttribute(historyHandle, HISTORY_TIMER, ATTR_ENABLED, 0);
}

int CloseHistory(void)
{
    if (historyHandle == 0)
        return 0;
    int saved = 0;
    if (histSaveOnClose == 1)
        saved = saveHistFile();
    else
        CVI_DeleteFile(kHistFile);
    DisableHistTimer();
    DiscardPanel(historyHandle);
    // Nothing can be logged on a discarded panel; say so to SendStat.
    historyHandle = 0;
    return saved;
}

int IsHistErrStat(void)
{
    return histErrStat;
}

void ClearHistErrStat(void)
{
    histErrStat = 0;
}

// ---- search, erase, keys, print ---------------------------------------------------

namespace {

// Walks on from histSearchPos to the next line holding histSearchText.
void searchOn()
{
    // An empty text is found nowhere: the walk ends with the end-of-list message.
    for (; histSearchPos < histCount; ++histSearchPos) {
        std::string line = listLine(static_cast<int>(histSearchPos));
        if (FindPattern(line.c_str(), 0, -1, histSearchText, 0, 0) >= 0) {
            SetCtrlIndex(historyHandle, HISTORY_LIST, static_cast<int>(histSearchPos));
            ++histSearchPos;
            break;
        }
    }
    if (histSearchPos >= histCount) {
        histSearchPos = 0;
        MessagePopup("Serach Info...", "Nothing from here to the end of the viewer.");
    }
}

}  // namespace

int FindInHistory(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    int selected = -1;
    if (GetCtrlIndex(historyHandle, HISTORY_LIST, &selected) < 0 || selected < 0)
        return 0;

    char typed[26] = "";
    int button = GenericMessagePopup("Event Log", "Search for:", "Search", "Forget it", nullptr,
                                     typed, 25, VAL_CENTER_BUTTON, VAL_GENERIC_POPUP_INPUT_STRING,
                                     VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN2);
    if (button != VAL_GENERIC_POPUP_BTN1)
        return 0;
    typed[25] = '\0';

    if (std::strcmp(typed, histSearchText) != 0)
        histSearchPos = 0;
    std::strcpy(histSearchText, typed);
    searchOn();
    return 0;
}

// F3: the previous search once more, from where it stopped, without asking;
// with no previous search it asks as Find does.
int FindNextInHistory(int panel, int control, int event, void *data, int eventData1,
                      int eventData2)
{
    if (event != EVENT_COMMIT)
        return 0;
    if (histSearchText[0] == '\0')
        return FindInHistory(panel, control, event, data, eventData1, eventData2);
    int selected = -1;
    if (GetCtrlIndex(historyHandle, HISTORY_LIST, &selected) < 0 || selected < 0)
        return 0;
    searchOn();
    return 0;
}

int EraseHistory(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    if (!ConfirmPopup("Erase Log", "Are you sure you want to delete all events?"))
        return 1;
    ClearListCtrl(historyHandle, HISTORY_LIST);
    histCount = 0;
    SendStat(LOG_WARN, "Log events were erased!", 0, 0);
    setLed(HISTORY_DONE_LED, 0);
    setLed(HISTORY_INFO_LED, 0);
    setLed(HISTORY_ERR_LED, 0);
    setLed(HISTORY_WARN_LED, 0);
    return 0;
}

// The list box would also move its selection on an arrow key by itself, so
// the keys handled here are reported as used (1) and go no further: one
// press, one line.
int MsgBoxEvents(int, int, int event, void *, int eventData1, int)
{
    if (event != EVENT_KEYPRESS)
        return 0;
    int index = -1;
    switch (eventData1) {
    case VAL_DOWN_ARROW_VKEY:
        GetCtrlIndex(historyHandle, HISTORY_LIST, &index);
        if (static_cast<uint32_t>(index) < histCount - 1)
            SetCtrlIndex(historyHandle, HISTORY_LIST, index + 1);
        return 1;
    case VAL_UP_ARROW_VKEY:
        GetCtrlIndex(historyHandle, HISTORY_LIST, &index);
        if (index > 0)
            SetCtrlIndex(historyHandle, HISTORY_LIST, index - 1);
        return 1;
    default:
        return 0;
    }
}

int WriteHistPrintout(int file)
{
    static const char kRule[] = "--------------------------------";
    time_t now = CVI_Time();
    struct tm local {};
    char stamp[64] = "";
    char timeLine[80];
    if (localtime_r(&now, &local))
        asctime_r(&local, stamp);
    std::snprintf(timeLine, sizeof timeLine, "Time:   %s", stamp);

    const char *header[] = {kRule, "Report: Event Log Printout", "", timeLine, kRule, ""};
    for (const char *h : header)
        if (WriteLine(file, h, -1) < 0)
            return -1;

    int count = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &count);
    for (int i = 0; i < count; ++i) {
        std::string line = withoutColourCode(listLine(i));
        if (WriteLine(file, line.c_str(), static_cast<int>(line.size())) < 0)
            return -1;
    }
    return 0;
}

int PrintHistory(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    if (!ConfirmPopup("Event Log", "Send all log events to the default printer?"))
        return 1;

    SetInputMode(panel, -1, 0);
    ProcessSystemEvents();

    auto fileError = [panel](int file) {
        int code = GetFmtIOError();
        if (file > 0)
            CVI_CloseFile(file);
        SetInputMode(panel, -1, 1);
        MessagePopup("Print Error", GetFmtIOErrorString(code));
        return 0;
    };

    int file = CVI_OpenFile("hist.tmp", VAL_READ_WRITE, VAL_TRUNCATE, VAL_ASCII);
    if (file <= 0)
        return fileError(0);
    if (WriteHistPrintout(file) < 0)
        return fileError(file);
    // A full disk may only show when the last buffered bytes are written.
    if (CVI_CloseFile(file) != 0)
        return fileError(0);

    int status = PrintTextFile("hist.tmp", nullptr);
    CVI_DeleteFile("hist.tmp");
    SetInputMode(panel, -1, 1);
    if (status >= 0)
        MessagePopup("Event Log", "Log events printed successfully!");
    else if (status != UIE_PRINT_CANCELLED)
        MessagePopup("Print Error", GetUILErrorString(status));
    return 0;
}

namespace histbuf_testing {

uint32_t &histCount() { return ::histCount; }
int &histSaveOnClose() { return ::histSaveOnClose; }
uint16_t &BLINK_REG() { return ::BLINK_REG; }
char *histSearchText() { return ::histSearchText; }
uint32_t &histSearchPos() { return ::histSearchPos; }

} // namespace histbuf_testing
