// A program in the middle of a flood run, for runcsv_test to kill -9: the
// program's code on the offscreen platform, a flooding tq7xx-sim, and the
// run started by the unit's first record. Arguments: the working folder (the
// run files go to its runs/), the COM number, the simulator's wire log.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "unit/comms.h"
#include "monitor/monitor.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "support/program.h"
#include "support/sim.h"
#include "support/wait.h"

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    testsupport::startProgram();
    if (chdir(argv[1]) != 0)
        return 1;
    const int port = std::atoi(argv[2]);
    plotTimer = NewAsyncTimer(0.1, -1, 0, PlotData, &comMgr);
    comMgr.comPort = port;
    comMgr.logEnabled = 0;
    testsupport::Sim sim(port, {"--transmitting", "--fault", "flood"}, QString::fromLocal8Bit(argv[3]));
    if (!sim.ready() || OpenTheComport(port, 9600) != 0)
        return 1;
    InstallComCallback(port, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    comMgr.monitorState = STATE_READY;
    std::printf("running\n");
    std::fflush(stdout);
    // Killed long before this ends.
    testsupport::pumpUntil([] { return false; }, 60000);
    return 3;
}
