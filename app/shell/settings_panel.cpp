// The settings panel. Not built yet: its callbacks keep their places in the
// panel file.
#include "tq7xx_uir.h"

// Not built yet (settings panel): the panel does not open.
int SettingsCB(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (settings panel).
int SettingsOkCB(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (settings panel).
int SettingsCancelCB(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (settings panel): its close box will act as Cancel.
int SettingsPanelCB(int, int, void *, int, int)
{
    return 0;
}
