// The settings store. Not built yet: the program runs on the settings
// panel's defaults and keeps nothing between runs.
#include "shell/shell.h"

// Not built yet (settings store): the defaults stay in force.
void GetStartUpParms(void)
{
}

// Not built yet (settings store): nothing is saved.
void SaveStartUpParms(void)
{
}
