// The desktop program's listener on the unit layer: a port's failures as a
// beep, a popup and an event-log line; a finished record drawn and logged by
// the monitoring run; a lost unit and a returned device handed to the run.
#include "unit/listener.h"

#include "device/device.h"
#include "histbuf/histbuf.h"
#include "monitor/monitor.h"
#include "unit/run.h"
#include "unit/runrow.h"
#include "unit/tq7xx.h"
#include "engine/ui.h"
#include "engine/utility.h"

namespace {

class ProgramListener : public unit::Listener {
public:
    bool takeRecord() override { return TakeRecord() != 0; }
    void recordFinished(const unit::Record &record) override { ShowRecord(record); }
    void recordBad() override { CommLed(LED_RED); }
    void unitLost() override { EndLostRun(); }
    void deviceReturned(int port, const char *previousCsv) override { ResumeRun(port, previousCsv); }
    void failure(const unit::Failure &failure) override
    {
        CVI_Beep();
        if (failure.logIt)
            SendStat(LOG_ERR, failure.logged, 0, 0);
        MessagePopup(failure.title, failure.shown);
    }
    void receiveFailed(const char *text) override
    {
        if (text)
            SendStat(LOG_ERR, text, 0, 0);
        CommLed(LED_RED);
    }
    void runFileFailed(const char *text) override
    {
        // The event log's texts are Windows-1252; a file name is the file system's.
        SendStat(LOG_ERR, runrow::Utf8ToCp1252(text).c_str(), 0, 0);
    }
    void serveEvents() override { ProcessSystemEvents(); }
    void writeFailed() override { SetMouseCursor(VAL_DEFAULT_CURSOR); }
};

ProgramListener listener;

}  // namespace

void ListenToUnit(void)
{
    unit::SetListener(&listener);
    // The program's clocks: tests fix the wall clock, and a row's elapsed
    // time counts as the chart's does.
    unit::SetRunClocks(CVI_Time, Timer);
}
