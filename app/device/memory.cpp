// Memory download and erase. Not built yet: the settings panel's memory
// controls stay dimmed until a unit with a memory is found, and do nothing.
#include "tq7xx_uir.h"

// Not built yet (memory download).
int Download(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (memory erase).
int Erase(int, int, int, void *, int, int)
{
    return 0;
}
