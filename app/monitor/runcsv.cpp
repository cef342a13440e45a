// Every run as a CSV file in the runs folder, whatever the chart data log
// does. The file itself is the unit layer's (unit/runfile.h), as it is for
// tq7xx-log: the program gives it its settings, its clocks and its name.
#include "monitor/monitor.h"

#include <string>
#include <unistd.h>

#include "histbuf/histbuf.h"
#include "shell/messages.h"
#include "unit/run.h"
#include "unit/runrow.h"
#include "unit/tq7xx.h"
#include "engine/fileio.h"
#include "engine/utility.h"

RunFileSettings runFileSettings;

namespace {

std::string nextResumedFrom;

}  // namespace

void RunCsvResumeFrom(const char *previous)
{
    nextResumedFrom = previous ? previous : "";
}

const char *RunCsvPath(void)
{
    return unit::RunCsvPath();
}

void RunCsvStart(void)
{
    unit::RunInfo info;
    info.start = sTime;
    info.port = "COM" + std::to_string(comMgr.comPort);
    info.version = runrow::Cp1252ToUtf8(VERSION);
    info.resumedFrom = nextResumedFrom;
    nextResumedFrom.clear();
    info.files.keep = runFileSettings.keepCsv != 0;
    info.files.folder = runFileSettings.folder[0] ? runFileSettings.folder : "runs";
    unit::RunStart(info);
}

void RunCsvEnd(int how)
{
    unit::RunEnd(how);
}

void MenuRuns(int, int, void *, int)
{
    std::string folder = runFileSettings.folder[0] ? runFileSettings.folder : "runs";
    if (MakeDir(folder.c_str()) < 0) {
        MyMessageBox("Runs", ("The folder " + runrow::Utf8ToCp1252(folder) + " could not be made.").c_str(), 0, 0);
        return;
    }
    // The folder is one argument of the desktop's opener, never a command
    // line. It is given whole: a program started from the menu works in a
    // folder its user did not choose, and a full path never reads as an
    // option.
    if (folder[0] != '/') {
        char here[4096];
        folder = getcwd(here, sizeof here) ? std::string(here) + "/" + folder : "./" + folder;
    }
    const char *arguments[] = {folder.c_str(), nullptr};
    if (LaunchExecutableEx("xdg-open", arguments, LE_SHOWNORMAL, nullptr) < 0) {
        // A machine without a desktop's opener: the user can still go there.
        const std::string text = "No file manager could be started. The run files are in "
                                 + runrow::Utf8ToCp1252(folder) + ".";
        MyMessageBox("Runs", text.c_str(), 0, 0);
    }
}
