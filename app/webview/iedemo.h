// The web page viewer: a browser window that the program shows, points at an
// address and closes. The module owns that window.
#pragma once

// The product's web page: an address without a scheme, so it is used as it
// stands.
extern const char kProductPage[];

int InitIExplorer(void);
int ChangeURL(const char *address);
int SetHiddedProperty(int hideMenuBar, int hideAddressBar, int hideToolBar);
int CloseIExplorer(void);
