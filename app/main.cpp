/*
 * Reads the command line first; only when that reading yields a negative status does it set the
 * desktop file name and run the program.
 */
#include "engine/cmdline.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"

int main(int argc, char *argv[])
{
    const int status = ReadCommandLine(
        argc, argv, "tq7xx-access", VERSION,
        "Watches a TQ7xx infrared thermometer on a serial port: its readings, a strip chart, "
        "alarms, the chart data log and the unit's memory.");
    // A status of zero or more is returned at once as the exit code, so the program never starts.
    if (status >= 0)
        return status;
    SetDesktopFileName("io.github.tq7xx.Access");
    return ProgramMain(argc, argv);
}
