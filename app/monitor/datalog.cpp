// The chart data log and report. Not built yet: a run logs nothing.
#include "monitor/monitor.h"

#include "tq7xx_uir.h"

// Not built yet (chart data log).
int OpenDataToFile(void)
{
    return 0;
}

// Not built yet (chart data log).
int StreamDataToFile(void)
{
    return 0;
}

// Not built yet (chart data log).
int LogtoFile(void)
{
    return 0;
}

// Not built yet (chart data log): the memory file viewer does not open.
int ViewCB(int, int, int, void *, int, int)
{
    return 0;
}
