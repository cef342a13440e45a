// Every run as a CSV file in the runs folder, whatever the chart data log
// does. The file itself is the unit layer's (unit/runfile.h), as it is for
// tq7xx-log: the program gives it its settings, its clocks and its name.
#include "monitor/monitor.h"

#include <string>
#include <unistd.h>

#include "histbuf/histbuf.h"
#include "monitor/publishing.h"
#include "review/review.h"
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
    ShowRunsWindow();
}
