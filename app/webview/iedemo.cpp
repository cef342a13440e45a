// The browser window is not built yet: these keep their places in start-up,
// shutdown and the help entry, and report "no browser".
#include "webview/iedemo.h"

const char kProductPage[] = "www.korvusoft.example/tq7xx/index.html";

// Not built yet (web page viewer): prepares nothing.
int InitIExplorer(void)
{
    return 0;
}

// Not built yet (web page viewer): navigates nowhere.
int ChangeURL(const char *)
{
    return 0;
}

// Not built yet (web page viewer).
int SetHiddedProperty(int, int, int)
{
    return 0;
}

// Not built yet (web page viewer): there is no browser to close.
int CloseIExplorer(void)
{
    return 0;
}
