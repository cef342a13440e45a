// A run lost because its USB adapter was pulled is picked up again when the
// same device is back: the port reopened, the unit searched, a new run
// started, all without a key press. A unit that merely fell silent (its
// device still there) is left to the user, as before. The watch itself is
// the unit layer's; what the program adds is when it may act.
#include "monitor/monitor.h"

#include <cstdio>

#include "histbuf/histbuf.h"
#include "unit/run.h"
#include "unit/tq7xx.h"

namespace {

bool resuming = false;

}  // namespace

void WatchForReturn(int deviceGone)
{
    unit::StopWatchingForReturn();
    if (deviceGone && runFileSettings.resume)
        unit::WatchForReturn(RunCsvPath());
}

void ResumeTick(void)
{
    if (!unit::WatchingForReturn() || resuming)
        return;
    // The user took over (a search, a start, another port) or turned it off.
    if (comMgr.monitorState == STATE_MONITORING || comMgr.comPort != unit::WatchedPort()
        || !runFileSettings.resume) {
        unit::StopWatchingForReturn();
        return;
    }
    // The lost run's questions do not hold a returned unit up: its run
    // starts while they wait for the user.
    const bool questionsOpen = comMgr.monitorState == STATE_NO_UNIT && LostRunQuestionsOpen();
    if (comMgr.monitorState != STATE_READY && !questionsOpen)
        return;
    unit::ReturnTick();
}

void ResumeRun(int port, const char *previousCsv)
{
    // One attempt: a unit that does not answer its device's return is left
    // reading FIND, as any failed search.
    resuming = true;
    comMgr.unitLost = 1;   // the search reopens the port
    // The run starts as GO would from STATE_READY, the lost run's questions
    // open or not.
    if (comMgr.monitorState == STATE_NO_UNIT && LostRunQuestionsOpen())
        comMgr.monitorState = STATE_READY;
    RunCsvResumeFrom(previousCsv);
    if (StartMonitoring()) {
        char text[96];
        std::snprintf(text, sizeof text, "Unit on COM%d reconnected; monitoring resumed.", port);
        SendStat(LOG_INFO, text, 0, 0);
    }
    RunCsvResumeFrom("");
    resuming = false;
}
