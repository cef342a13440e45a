// A run lost because its USB adapter was pulled is picked up again when the
// same device is back: the port reopened, the unit searched, a new run
// started, all without a key press. A unit that merely fell silent (its
// device still there) is left to the user, as before.
#include "monitor/monitor.h"

#include <cstdio>
#include <string>

#include "histbuf/histbuf.h"
#include "tq7xx.h"
#include "engine/rs232.h"

namespace {

// The device of the run going (or last run), and the port it was on.
std::string runDevice;
int runPort = 0;

struct Watch {
    bool on = false;
    int port = 0;
    std::string device;
    std::string previousCsv;
    int presentTicks = 0;
};
Watch watch;
bool resuming = false;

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

void NoteRunDevice(void)
{
    runPort = comMgr.comPort;
    runDevice = CurrentDevice(runPort);
}

const char *RunDeviceId(void)
{
    return runDevice.c_str();
}

int RunDeviceGone(void)
{
    if (runDevice.empty() || runPort != comMgr.comPort)
        return 0;
    // The port saw its device go; or the name is gone; or it names another
    // device already (pulled and plugged back within the watchdog's time).
    if (GetInQLen(runPort) == RS232_DEVICE_GONE)
        return 1;
    return !ComDevicePresent(runPort, runDevice.c_str()) || CurrentDevice(runPort) != runDevice;
}

void WatchForReturn(int deviceGone)
{
    watch = Watch{};
    if (!deviceGone || !runFileSettings.resume)
        return;
    watch.on = true;
    watch.port = runPort;
    watch.device = runDevice;
    watch.previousCsv = RunCsvPath();
}

void ResumeTick(void)
{
    if (!watch.on || resuming)
        return;
    // The user took over (a search, a start, another port) or turned it off.
    if (comMgr.monitorState == STATE_MONITORING || comMgr.comPort != watch.port
        || !runFileSettings.resume) {
        watch.on = false;
        return;
    }
    if (comMgr.monitorState != STATE_READY)
        return;
    if (!ComDevicePresent(watch.port, watch.device.c_str())) {
        watch.presentTicks = 0;
        return;
    }
    if (++watch.presentTicks < kSettleTicks)
        return;
    // One attempt: a unit that does not answer its device's return is left
    // reading FIND, as any failed search.
    watch.on = false;
    resuming = true;
    comMgr.unitLost = 1;   // the search reopens the port
    RunCsvResumeFrom(watch.previousCsv.c_str());
    if (StartMonitoring()) {
        char text[96];
        std::snprintf(text, sizeof text, "Unit on COM%d reconnected; monitoring resumed.",
                      watch.port);
        SendStat(LOG_INFO, text, 0, 0);
    }
    RunCsvResumeFrom("");
    resuming = false;
}
