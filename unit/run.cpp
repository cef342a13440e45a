// The run engine both programs share: one step per record, one watchdog, one
// run file, one watch for a pulled unit's return.
#include "unit/run.h"

#include <chrono>
#include <memory>
#include <sys/stat.h>

#include "unit/listener.h"
#include "unit/record.h"
#include "unit/runfile.h"
#include "unit/tq7xx.h"
#include "unit/unit.h"
#include "engine/rs232.h"

namespace unit {

namespace {

class SilentListener : public Listener {};
SilentListener silent;
Listener *listener = nullptr;

time_t SystemWallClock()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

time_t (*wallClock)() = SystemWallClock;
double (*monotonic)() = SteadySeconds;

// Status bits: the maximum (8) or the minimum (4) is not valid.
constexpr int kExtremesInvalid = 8 | 4;

struct Run {
    bool going = false;
    RunInfo info;
    double started = 0;
    std::unique_ptr<RunFile> file;
    bool filesTried = false;
    // The alarm flags as last handed up.
    bool high = false;
    bool low = false;
};
Run run;
std::string lastCsv;
long long lastRows = 0;
std::string lastFacts;

void OpenRunFiles()
{
    run.filesTried = true;
    const RunFiles &files = run.info.files;
    if (!files.keep)
        return;
    runrow::Facts facts;
    facts.model = comMgr.modelCode;
    facts.port = run.info.port;
    facts.device = RunDeviceId();
    facts.printInterval = comMgr.printInterval;
    facts.version = run.info.version;
    facts.start = run.info.start;
    facts.resumedFrom = run.info.resumedFrom;
    run.file = std::make_unique<RunFile>([](const std::string &text) {
        CurrentListener().runFileFailed(text.c_str());
    });
    if (files.csvFile.empty())
        run.file->openInFolder(files.folder, facts);
    else
        run.file->openAppending(files.csvFile, facts);
}

AlarmEdge Edge(bool before, bool now)
{
    if (before == now)
        return AlarmEdge::None;
    return now ? AlarmEdge::Raised : AlarmEdge::Cleared;
}

const char *EndName(int how)
{
    switch (how) {
    case RUN_END_USER: return "user stop";
    case RUN_END_LOST: return "lost unit";
    case RUN_END_QUIT: return "quit";
    case RUN_END_SIGNAL: return "signal";
    case RUN_END_DURATION: return "duration";
    default: return "unknown";
    }
}

// ---- the device of the run, and its return ----------------------------------

std::string runDevice;
int runPort = 0;
bool byPath = false;   // the port was opened by its device path, not through the port map

bool Present(int port, const std::string &device)
{
    if (byPath) {
        struct stat st {};
        return ::stat(device.c_str(), &st) == 0;
    }
    return ComDevicePresent(port, device.c_str()) != 0;
}

struct Watch {
    bool on = false;
    int port = 0;
    std::string device;
    std::string previousCsv;
    int presentTicks = 0;
};
Watch watch;

// A device node appears before udev has finished with it (its group, its
// by-id link): it must have been there for this many ticks before it is
// opened.
constexpr int kSettleTicks = 2;

std::string CurrentDevice(int port)
{
    char id[512] = "";
    return GetComDeviceId(port, id, sizeof id) > 0 ? std::string(id) : std::string();
}

}  // namespace

Listener *SetListener(Listener *l)
{
    Listener *before = listener;
    listener = l;
    return before;
}

Listener &CurrentListener()
{
    return listener ? *listener : silent;
}

void SetRunClocks(time_t (*wall)(), double (*mono)())
{
    wallClock = wall ? wall : SystemWallClock;
    monotonic = mono ? mono : SteadySeconds;
}

void RunStart(const RunInfo &info)
{
    if (run.going)
        RunEnd(0);
    run = Run{};
    run.going = true;
    run.info = info;
    run.started = monotonic();
    run.high = comMgr.hiAlarmActive != 0;
    run.low = comMgr.loAlarmActive != 0;
    comMgr.offlineTicks = GetOffline();
    // A run the unit started before any search has no model yet: its files
    // are made once its first record told it.
    if (comMgr.modelCode != 0)
        OpenRunFiles();
}

void RunEnd(int how)
{
    if (!run.going)
        return;
    if (run.file) {
        run.file->close(wallClock(), EndName(how));
        lastCsv = run.file->csvPath();
        lastRows = run.file->rows();
        lastFacts = run.file->factsPath();
    } else {
        lastCsv.clear();
        lastRows = 0;
        lastFacts.clear();
    }
    run = Run{};
}

bool RunGoing()
{
    return run.going;
}

const char *RunCsvPath()
{
    if (run.going)
        return run.file ? run.file->csvPath().c_str() : "";
    return lastCsv.c_str();
}

long long RunRows()
{
    if (run.going)
        return run.file ? run.file->rows() : 0;
    return lastRows;
}

const char *RunFactsPath()
{
    if (run.going)
        return run.file ? run.file->factsPath().c_str() : "";
    return lastFacts.c_str();
}

AlarmsCleared ClearAlarmFlags()
{
    AlarmsCleared cleared;
    cleared.high = comMgr.hiAlarmActive != 0;
    cleared.low = comMgr.loAlarmActive != 0;
    comMgr.hiAlarmActive = 0;
    comMgr.loAlarmActive = 0;
    run.high = false;
    run.low = false;
    return cleared;
}

void HandleRecord()
{
    Listener &l = CurrentListener();
    if (!l.takeRecord())
        return;
    const int result = ProcessTQ750Data();
    if (result == RECORD_BAD) {
        l.recordBad();
        return;
    }
    if (run.going && !run.filesTried)
        OpenRunFiles();
    ApplyAlarmDeadband(comMgr.hiAlarmEnabled != 0, comMgr.loAlarmEnabled != 0);
    Record record;
    record.result = result;
    const double now = monotonic();
    record.row = RecordRow(wallClock(), run.going ? now - run.started : 0.0, result == RECORD_PARTIAL);
    record.high = Edge(run.high, record.row.highAlarm);
    record.low = Edge(run.low, record.row.lowAlarm);
    run.high = record.row.highAlarm;
    run.low = record.row.lowAlarm;
    record.extremesInvalid = (comMgr.statusFlags & kExtremesInvalid) != 0;
    if (run.going && run.file)
        run.file->write(record.row, now);
    l.recordFinished(record);
}

bool WatchdogTick()
{
    if (--comMgr.offlineTicks != 0)
        return false;
    CurrentListener().unitLost();
    return true;
}

void NoteRunDevice(int port, const std::string &device)
{
    runPort = port;
    byPath = !device.empty();
    runDevice = byPath ? device : CurrentDevice(port);
}

const char *RunResumedFrom()
{
    return run.going ? run.info.resumedFrom.c_str() : "";
}

const char *RunDeviceId()
{
    return runDevice.c_str();
}

bool RunDeviceGone()
{
    if (runDevice.empty() || runPort != comMgr.comPort)
        return false;
    // The port saw its device go; or the name is gone; or it names another
    // device already (pulled and plugged back within the watchdog's time).
    if (GetInQLen(runPort) == RS232_DEVICE_GONE)
        return true;
    if (byPath)
        return !Present(runPort, runDevice);
    return !Present(runPort, runDevice) || CurrentDevice(runPort) != runDevice;
}

void WatchForReturn(const std::string &previousCsv)
{
    watch = Watch{};
    watch.on = true;
    watch.port = runPort;
    watch.device = runDevice;
    watch.previousCsv = previousCsv;
}

void StopWatchingForReturn()
{
    watch = Watch{};
}

bool WatchingForReturn()
{
    return watch.on;
}

int WatchedPort()
{
    return watch.port;
}

void ReturnTick()
{
    if (!watch.on)
        return;
    if (!Present(watch.port, watch.device)) {
        watch.presentTicks = 0;
        return;
    }
    if (++watch.presentTicks < kSettleTicks)
        return;
    // One call: a unit that does not answer its device's return is the
    // listener's to deal with, as any failed search.
    const Watch back = watch;
    watch = Watch{};
    CurrentListener().deviceReturned(back.port, back.previousCsv.c_str());
}

}  // namespace unit
