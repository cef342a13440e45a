// Every run as a CSV file in the runs folder, whatever the chart data log
// does: one row per processed record, each in the file before its record's
// processing ends, so a crash or kill -9 leaves whole rows only; and a JSON
// sidecar with the run's facts, written at the start and replaced at the end,
// so that a run killed on the way still says what it was.
#include "monitor/monitor.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "device/device.h"
#include "device/record.h"
#include "histbuf/histbuf.h"
#include "monitor/publishing.h"
#include "monitor/runrow.h"
#include "review/review.h"
#include "shell/messages.h"
#include "tq7xx.h"
#include "engine/fileio.h"
#include "engine/utility.h"

RunFileSettings runFileSettings;

namespace {

// Same rule as the chart data log: a row is in the kernel at once, on the
// disk within this many seconds (and at the run's end).
constexpr double kSyncInterval = 10.0;
// Two runs started within the same second get "-2", "-3"... after the name.
constexpr int kMaxSameSecond = 99;

struct Run {
    bool going = false;
    bool opened = false;      // the files were made (or tried)
    int file = 0;             // the CSV's handle, 0 when it could not be opened
    std::string csvPath;
    std::string factsPath;
    runrow::Facts facts;
    double startTimer = 0;
    long long rows = 0;
    long long wholeBytes = 0;   // the header and the rows written whole
    bool headerWritten = false;
    bool failureReported = false;
    bool synced = false;
    double lastSync = 0;
};

Run run;
void OpenRunFiles();
std::string lastCsv;
std::string nextResumedFrom;

// A full disk or a folder that cannot be written is said once a run, and the
// run goes on without its file (or without the rest of it).
void ReportFailure(const std::string &path, const std::string &reason)
{
    if (run.failureReported)
        return;
    run.failureReported = true;
    char text[512];
    // The event log's texts are Windows-1252; the name is the file system's.
    std::snprintf(text, sizeof text, "Run data could not be written to %s: %s. Monitoring goes on.",
                  runrow::Utf8ToCp1252(path).c_str(), reason.c_str());
    SendStat(LOG_ERR, text, 0, 0);
}

void WriteFacts()
{
    const std::string text = runrow::FormatFacts(run.facts);
    const int handle = OpenFileForReplace(run.factsPath.c_str(), VAL_BINARY);
    if (handle <= 0) {
        ReportFailure(run.factsPath, FileErrorText());
        return;
    }
    const int written = CVI_WriteFile(handle, text.data(), static_cast<int>(text.size()));
    if (CVI_CloseFile(handle) < 0 || written < 0)
        ReportFailure(run.factsPath, FileErrorText());
}

void Sync()
{
    if (run.file <= 0)
        return;
    run.synced = true;
    run.lastSync = Timer();
    if (SyncFileToDisk(run.file) < 0)
        ReportFailure(run.csvPath, FileErrorText());
}

// "runs/2026-12-31_09-05-07_TQ753", unused so far as .csv and .json.
std::string FreeBaseName(const std::string &folder, time_t start, int model)
{
    const std::string base = folder + "/" + runrow::BaseName(start, model);
    std::string candidate = base;
    for (int n = 2; n <= kMaxSameSecond; ++n) {
        if (FileExists((candidate + ".csv").c_str(), nullptr) == 0
            && FileExists((candidate + ".json").c_str(), nullptr) == 0)
            return candidate;
        candidate = base + "-" + std::to_string(n);
    }
    return candidate;
}

// A full disk takes the part of a row that fitted: it is cut off again, and
// the file reopened without what the failed write left buffered, so that the
// file holds whole rows only and takes the next row when there is room.
void DropPartialWrite()
{
    CVI_CloseFile(run.file);
    SetFileLength(run.csvPath.c_str(), run.wholeBytes);
    run.file = CVI_OpenFile(run.csvPath.c_str(), VAL_WRITE_ONLY, VAL_APPEND, VAL_BINARY);
    if (run.file <= 0)
        run.file = 0;
}

// Writes a row (or, with an empty one, just the header) in one write, the
// header first as long as the file has none. False when it failed.
bool WriteRow(const std::string &row)
{
    if (run.file <= 0)
        return false;
    const std::string line = (run.headerWritten ? std::string() : runrow::Header()) + row;
    if (line.empty())
        return true;
    if (CVI_WriteFile(run.file, line.data(), static_cast<int>(line.size())) < 0) {
        ReportFailure(run.csvPath, FileErrorText());
        DropPartialWrite();
        return false;
    }
    run.wholeBytes += static_cast<long long>(line.size());
    run.headerWritten = true;
    return true;
}

runrow::Row CurrentRow(int recordResult)
{
    return RecordRow(CVI_Time(), Timer() - run.startTimer, recordResult == RECORD_PARTIAL);
}

const char *EndName(int how)
{
    switch (how) {
    case RUN_END_USER: return "user stop";
    case RUN_END_LOST: return "lost unit";
    case RUN_END_QUIT: return "quit";
    case RUN_END_SIGNAL: return "signal";
    default: return "unknown";
    }
}

}  // namespace

void RunCsvResumeFrom(const char *previous)
{
    nextResumedFrom = previous ? previous : "";
}

namespace {

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

const char *RunCsvPath(void)
{
    return run.going ? run.csvPath.c_str() : lastCsv.c_str();
}

void RunCsvStart(void)
{
    if (run.going)
        RunCsvEnd(0);
    const std::string resumedFrom = nextResumedFrom;
    nextResumedFrom.clear();
    if (!runFileSettings.keepCsv)
        return;
    run = Run{};
    run.going = true;
    run.startTimer = Timer();

    runrow::Facts &facts = run.facts;
    facts.port = "COM" + std::to_string(comMgr.comPort);
    facts.device = RunDeviceId();
    facts.printInterval = comMgr.printInterval;
    facts.version = runrow::Cp1252ToUtf8(VERSION);
    facts.start = sTime;
    facts.resumedFrom = resumedFrom;
    // A run the unit started before any search has no model yet: its files
    // are made once its first record told it.
    if (comMgr.modelCode != 0)
        OpenRunFiles();
}

namespace {

void OpenRunFiles()
{
    run.opened = true;
    run.facts.model = comMgr.modelCode;
    const std::string folder = runFileSettings.folder[0] ? runFileSettings.folder : "runs";
    const std::string base = FreeBaseName(folder, run.facts.start, run.facts.model);
    run.csvPath = base + ".csv";
    run.factsPath = base + ".json";
    // The previous part of the run by its name alone when it lies beside
    // this one, so that the folder can be moved as a whole.
    std::string &previous = run.facts.resumedFrom;
    if (!previous.empty() && FolderOf(previous) == FolderOf(run.csvPath))
        previous = previous.substr(previous.find_last_of('/') + 1);
    if (const int rc = MakeDir(folder.c_str()); rc < 0) {
        ReportFailure(run.csvPath, rc == -6 ? "Access denied" : "the folder could not be made");
        return;
    }
    // The sidecar first: a run whose CSV cannot be written still says what
    // it was.
    WriteFacts();
    run.file = CVI_OpenFile(run.csvPath.c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY);
    if (run.file <= 0) {
        run.file = 0;
        ReportFailure(run.csvPath, FileErrorText());
        return;
    }
    WriteRow(std::string());
}

}  // namespace

void RunCsvRow(int recordResult)
{
    if (run.going && !run.opened)
        OpenRunFiles();
    const runrow::Row row = CurrentRow(recordResult);
    // The broker gets the row the file gets, and gets it with no file kept.
    PublishReadingRow(row);
    if (!run.going || run.file <= 0)
        return;
    if (WriteRow(runrow::FormatRow(row)))
        ++run.rows;
    if (!run.synced || Timer() - run.lastSync >= kSyncInterval)
        Sync();
}

void RunCsvEnd(int how)
{
    if (!run.going)
        return;
    Sync();
    if (run.file > 0)
        CVI_CloseFile(run.file);
    run.file = 0;
    run.facts.end = CVI_Time();
    run.facts.rows = run.rows;
    run.facts.ended = EndName(how);
    if (FileExists(run.factsPath.c_str(), nullptr) == 1 || FileExists(run.csvPath.c_str(), nullptr) == 1)
        WriteFacts();
    lastCsv = run.csvPath;
    run.going = false;
}

void MenuRuns(int, int, void *, int)
{
    ShowRunsWindow();
}
