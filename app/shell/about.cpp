// About, help, password and the event-log menu entry.
#include "shell/shell.h"

#include "tq7xx.h"
#include "engine/ui.h"
#include "histbuf/histbuf.h"
#include "tq7xx_uir.h"

void AppHideHistory(void)
{
    comMgr.showHistory = 0;
}

void MenuViewHistory(int, int, void *, int)
{
    ShowHistoryPanel();
}

// A menu entry kept for the firmware programmer; it has nothing to do here.
void MenuMsp430(int, int, void *, int)
{
}

// Bound to a control by the panel file; it has nothing to do.
int AdcComSelect(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (About popup).
void DisplayAbout(void)
{
}

// Not built yet (password popup).
void DisplayPassword(void)
{
}

void MenuAbout(int, int, void *, int)
{
    DisplayAbout();
}

int VersionCB(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DisplayAbout();
    return 0;
}

// Not built yet (About popup).
int OkAbout(int, int, int, void *, int, int)
{
    return 0;
}

int test(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DisplayPassword();
    return 0;
}

// Not built yet (password popup).
int PassOkCB(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (password popup).
int PassCancelCB(int, int, int, void *, int, int)
{
    return 0;
}

// Not built yet (help file).
void DisplayHelpTopics(int, int, void *, int)
{
}

// Not built yet (product web page).
int CentralHelp(int, int, int, void *, int, int)
{
    return 0;
}
