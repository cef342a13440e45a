// The monitoring run. Not built yet: the main button, record handling and the
// watchdog keep their places so start-up, the receive path and the
// application timer call them in the right order.
#include "monitor/monitor.h"

#include "tq7xx_uir.h"

// Not built yet (monitoring run): MAIN_GO does nothing.
int GoCB(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (monitoring run): records are not processed.
int ProcessComCallback(void)
{
    return 0;
}

// Not built yet (monitoring run).
int ContinuePRNGun(void)
{
    return 0;
}

// Not built yet (monitoring run).
void PollUnitCleanup(int)
{
}

// Not built yet (monitoring run): no watchdog.
void WatchdogTick(void)
{
}
