/*
 * Implements the shared run fixture. SetUp starts the program, creates the chart's 0.1 s async
 * timer on PlotData, points comMgr at the fixture's port with no unit, logging off, a fixed time
 * base and both alarms enabled, and clears the run settings, the runs folder, popups and the event
 * log. StartSim brings up the simulator on that same port, and SearchAndStart presses GO through
 * search and start. TearDown undoes SetUp in reverse: it stops any run, discards the timer, closes
 * the port, drops the simulator and clears the alarms. CsvRows and Rows read the run file back.
 */
#include "programrun.h"

#include <QByteArray>

#include <filesystem>

#include "unit/comms.h"
#include "monitor/monitor.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "support/folders.h"
#include "support/program.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

namespace testsupport {

// Pieces split at '\n' that are empty, such as the one after a final newline, are skipped.
std::vector<QStringList> CsvRows(const std::string &path)
{
    std::vector<QStringList> rows;
    for (const QByteArray &line : QByteArray::fromStdString(fileBytes(path)).split('\n'))
        if (!line.isEmpty())
            rows.push_back(QString::fromUtf8(line).split(','));
    return rows;
}

void ProgramRun::SetUp()
{
    startProgram();
    plotTimer = NewAsyncTimer(0.1, -1, 0, PlotData, &comMgr);
    // A timer that failed to be created stops SetUp before the port and state are set.
    ASSERT_GT(plotTimer, 0);
    comMgr.comPort = m_port;
    comMgr.unitLost = 1;
    comMgr.monitorState = STATE_NO_UNIT;
    comMgr.logEnabled = 0;
    comMgr.autoScale = 0;
    comMgr.hiAlarmEnabled = comMgr.loAlarmEnabled = 1;
    ApplyTimeBase(1, 0);
    comMgr.timeBase = 1;
    runFileSettings = RunFileSettings{};
    std::filesystem::remove_all("runs");
    clearPopups();
    clearLog();
}

void ProgramRun::TearDown()
{
    if (comMgr.monitorState == STATE_MONITORING)
        StopMonitoring();
    // The run is stopped first, so the timer's PlotData is no longer driving a run when it is
    // discarded.
    DiscardAsyncTimer(plotTimer);
    plotTimer = 0;
    CloseCom(m_port);
    sim.reset();
    comMgr.monitorState = STATE_NO_UNIT;
    comMgr.hiAlarmActive = comMgr.loAlarmActive = 0;
    // The alarm flags are cleared first so that CheckAlarms sees no active alarm.
    CheckAlarms();
    StopPCSound();
}

void ProgramRun::StartSim(const QStringList &arguments)
{
    sim = std::make_unique<Sim>(m_port, arguments);
    ASSERT_TRUE(sim->ready()) << "tq7xx-sim did not come up";
}

void ProgramRun::PressGo()
{
    engine::testing::FireCtrlCallback(mainPanel, MAIN_GO, EVENT_COMMIT);
}

void ProgramRun::SearchAndStart()
{
    PressGo();
    // A failed ASSERT returns only from this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test.
    ASSERT_EQ(comMgr.monitorState, STATE_READY) << "the search did not find the unit";
    PressGo();
    ASSERT_EQ(comMgr.monitorState, STATE_MONITORING) << "the run did not start";
}

size_t ProgramRun::Rows()
{
    // The count includes the header line.
    return CsvRows(RunCsvPath()).size();
}

}  // namespace testsupport
