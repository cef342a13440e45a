/*
 * Brings up the program under test once per process. It guards the port map, moves into the
 * scratch folder, starts the engine, sends every popup through a recorder and loads the panels.
 * Each popup is stored with the number of log lines at that moment. The event log is read back
 * from the history panel's list, starting at an index that clearLog moves forward.
 */
#include "program.h"

#include "engine.h"
#include "folders.h"

#include "engine/ui.h"
#include "histbuf/histbuf.h"
#include "history_uir.h"
#include "testing/testing.h"
#include "shell/messages.h"
#include "monitor/monitor.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "tq7xx_uir.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

bool g_started = false;
std::vector<Popup> g_popups;
int g_logStart = 0;
std::function<engine::testing::PopupAnswer(const engine::testing::PopupRequest &)> g_answerer;

std::string stripLine(const std::string &line)
{
    // "3/7 09:05 " then ESC "fgRRGGBB", then the prefix and the text.
    const size_t esc = line.find('\033');
    if (esc == std::string::npos)
        return line;
    // Skips ESC and the 8 characters that follow it, so "3/7 09:05 \033fg112233ERR : x" gives "ERR
    // : x". A line without ESC is returned whole.
    return line.substr(esc + 9);
}

}  // namespace

void startProgram()
{
    if (g_started)
        return;
    // Set before the steps that can throw, so a failed start is not tried again by a later call.
    g_started = true;
    guardPortMap();
    // The event log reads and writes "hist.dat" in the working directory.
    if (chdir(scratchFolder().c_str()) != 0)
        throw std::runtime_error("chdir failed");
    if (!startEngine("tq7xx-program-tests"))
        throw std::runtime_error("engine did not start");
    engine::testing::SetPopupResponder([](const engine::testing::PopupRequest &request) {
        // The log line count at the moment the popup appears lets a test check that the entry was
        // already written.
        g_popups.push_back({request.title, request.text, static_cast<int>(logLines().size())});
        // Without an answerer, the default-constructed PopupAnswer is returned.
        return g_answerer ? g_answerer(request) : engine::testing::PopupAnswer{};
    });
    RegisterTq7xxUirCallbacks();
    RegisterHistoryUirCallbacks();
    ListenToUnit();
    mainPanel = LoadPanel(0, "tq7xx.uir", PNL_MAIN);
    settingsPanel = LoadPanel(0, "tq7xx.uir", PNL_SETTINGS);
    historyHandle = LoadPanel(0, "history.uir", PNL_HISTORY);
    // The busy panel is loaded with mainPanel as its first argument, so it must follow the main
    // panel's load.
    magicmsg__ = LoadPanel(mainPanel, "tq7xx.uir", PNL_BUSY);
    if (mainPanel <= 0 || settingsPanel <= 0 || historyHandle <= 0 || magicmsg__ <= 0)
        throw std::runtime_error("panels did not load");
    InitHistoryViewer(0, 0);
}

void stopProgram()
{
    if (!g_started)
        return;
    engine::testing::ClearPopupResponder();
    stopEngine();
    // Handles go back to 0, so logLines returns an empty list once the program is stopped.
    mainPanel = settingsPanel = historyHandle = magicmsg__ = 0;
    g_started = false;
}

void setPopupAnswerer(
    std::function<engine::testing::PopupAnswer(const engine::testing::PopupRequest &)> answerer)
{
    g_answerer = std::move(answerer);
}

const std::vector<Popup> &popups()
{
    return g_popups;
}

void clearPopups()
{
    g_popups.clear();
}

std::vector<std::string> logLines()
{
    if (historyHandle <= 0)
        return {};
    int count = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &count);
    std::vector<std::string> lines;
    // Items before g_logStart stay in the list, and clearLog only moves this starting index.
    for (int i = g_logStart; i < count; ++i) {
        int length = 0;
        GetLabelLengthFromIndex(historyHandle, HISTORY_LIST, i, &length);
        // One extra byte for the terminating NUL; the string is then cut at the first NUL.
        std::string label(static_cast<size_t>(length) + 1, '\0');
        GetLabelFromIndex(historyHandle, HISTORY_LIST, i, label.data());
        label.resize(std::strlen(label.c_str()));
        lines.push_back(stripLine(label));
    }
    return lines;
}

void clearLog()
{
    int count = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &count);
    // With 12 items now, later logLines calls return items 12 and on only.
    g_logStart = count;
}

int countLog(const std::string &prefix)
{
    int n = 0;
    for (const auto &line : logLines())
        if (line.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

std::string goodRecord()
{
    return "TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:75;HAL:100;TC:72;TEF:0;LAL:50;AMB:72;PRN:1;"
           "IR:75;CF:0;LF:0;End";
}

std::string recordPaddedTo(std::size_t length)
{
    std::string body = goodRecord();
    // The 99-character record loses its "End", leaving 96 characters. For length 120, 120 - 96 - 3
    // = 21 dashes are appended, and "End" brings the total back to 120.
    body.resize(body.size() - 3);
    // Filler the parser skips; it holds no "d", so only the last letter of
    // "End" fires the receive event.
    body.append(length - body.size() - 3, '-');
    return body + "End";
}

}  // namespace testsupport
