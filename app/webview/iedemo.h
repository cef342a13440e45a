// The web page viewer: a browser window that the program starts hidden,
// shows without its bars, points at an address and closes. The module owns
// that window, through browserHandle.
#pragma once

#include "engine/browser.h"

#include <cstddef>

// The product web page (a host without its scheme, so used as it stands).
extern const char kProductPage[];

// The browser held, 0 while none.
extern CAObjHandle browserHandle;

// Starts a new, hidden browser into browserHandle. 1 on success; 0 after the
// "ActiveX Automation Error" popup.
int InitIExplorer(void);
// Shows the browser without its bars (starting a new one when the user
// closed the last) and sends it to the normalised address. 1 when the
// navigation was asked for, else 0.
int ChangeURL(const char *address);
// Hides each bar whose flag is not zero; the status of the last put.
int SetHiddedProperty(int hideMenuBar, int hideAddressBar, int hideToolBar);
// Hides the browser, tells it to quit and lets the handle go. 1 when hiding
// worked and the browser was closed, else 0; never a message.
int CloseIExplorer(void);

// The address ChangeURL navigates to: `address` as it stands when it has
// "http://", a drive letter (second character ':'), two backslashes in a row
// or "www"; otherwise the program's directory, a backslash and `address`.
// Writes it into `out` (at most outSize - 1 characters) and returns 1, or
// returns 0 when it would be longer than 259 characters or does not fit.
int NormaliseAddress(const char *address, char *out, std::size_t outSize);
