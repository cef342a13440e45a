// The web page viewer: a browser window that the program shows, points at an
// address and closes. The module owns that window.
#pragma once

int InitIExplorer(void);
int ChangeURL(const char *address);
int SetHiddedProperty(int hideMenuBar, int hideAddressBar, int hideToolBar);
int CloseIExplorer(void);
