// The engine's browser automation: a web browser window that the program
// creates hidden, shows, strips of its bars, sends to an address and closes,
// through the operations and dispatch ids of the classic browser automation
// interface. Every call returns an automation status: 0 on success, one of
// the negative CA_ERR_* codes otherwise; CA_GetAutomationErrorString tells
// it in words. The browser lives on the user-interface thread; a call from
// another thread is carried there and waits for its answer.
#pragma once

#include <cstddef>

// A browser instance: positive while valid, 0 for none.
using CAObjHandle = int;

enum {
    CA_ERR_NOT_STARTED = -7001,     // the engine (InitCVIRTE) is not running
    CA_ERR_BAD_HANDLE = -7003,      // not a handle, or one already discarded
    CA_ERR_BROWSER_START = -7004,   // the web browser could not be started
    CA_ERR_BROWSER_CLOSED = -7005,  // the user closed the window, or Quit was called
    CA_ERR_PAGE_PROCESS = -7006,    // the process that showed the page ended abnormally
    CA_ERR_UNKNOWN_MEMBER = -7007,  // no property or method with that dispatch id
    CA_ERR_TYPE_MISMATCH = -7008,   // the value's type does not suit the property
    CA_ERR_BAD_ARGUMENT = -7009,    // a missing or unsupported argument
    CA_ERR_BAD_ADDRESS = -7010,     // the address cannot be turned into a web address
    CA_ERR_ADDRESS_TOO_LONG = -7011,  // longer than an address buffer's 259 characters
};

// Dispatch ids of the browser's members.
enum {
    SHDocVw_IWebBrowser2Quit_DISPID = 0x12C,
    SHDocVw_IWebBrowser2Navigate2_DISPID = 0x1F4,
    SHDocVw_IWebBrowser2Visible = 0x192,
    SHDocVw_IWebBrowser2ToolBar = 0x195,
    SHDocVw_IWebBrowser2MenuBar = 0x196,
    SHDocVw_IWebBrowser2AddressBar = 0x22B,
};

// Value types for SHDocVw_SetProperty.
enum { CAVT_BOOL = 11, CAVT_LONG = 3 };
enum { VFALSE = 0, VTRUE = -1 };

enum { COINIT_APARTMENTTHREADED = 2, COINIT_MULTITHREADED = 0 };
enum { LOCALE_NEUTRAL = 0 };

// A value passed to an automation method. Only strings are carried; a
// variant that is "absent" stands for an optional argument left out.
struct VARIANT {
    int kind;     // 0 empty, 1 string, 2 absent
    char *text;   // owned while kind is 1; CA_VariantClear frees it
};
// The value that marks an optional argument as left out.
VARIANT CA_DefaultValueVariant(void);
#define CA_DEFAULT_VAL (CA_DefaultValueVariant())

// Makes `variant` hold a copy of `text` (CP1252). 0, or CA_ERR_BAD_ARGUMENT
// for a null pointer.
int CA_VariantSetCString(VARIANT *variant, const char *text);
// Frees what the variant holds and leaves it empty.
int CA_VariantClear(VARIANT *variant);

// Prepares the calling thread for automation. There is nothing to prepare
// here; it returns 0 on any thread, so calling it is always harmless.
int CA_InitActiveXThreadStyleForCurrentThread(void *reserved, int threadStyle);

// Starts a new browser instance: a top-level window of its own, hidden, with
// its menu, address and tool bars shown until they are put off. `server`
// must be null or empty (the local machine). On success *objectHandle is the
// new handle and the status 0; when the browser cannot be started (its
// libraries or its helper process missing) *objectHandle is 0 and the status
// CA_ERR_BROWSER_START, with the reason in the text.
int SHDocVw_NewInternetExplorerIWebBrowser2(const char *server, int supportMultithreading,
                                            int locale, int reserved, CAObjHandle *objectHandle);

// Puts a property: Visible and the three bars take CAVT_BOOL (VTRUE or
// VFALSE; any non-zero is true), ToolBar also CAVT_LONG (0 hides it). Fails
// with CA_ERR_BROWSER_CLOSED once the user has closed the window (a close
// from the window system, not one the program made) and with
// CA_ERR_PAGE_PROCESS once the page's process has died.
int SHDocVw_SetProperty(CAObjHandle objectHandle, unsigned int propertyId,
                        unsigned int propertyType, int value);

// Starts loading `url` and returns without waiting for it. The address may be
// a web address (with or without its scheme), a Windows file path
// ("C:\dir\page.htm", "\\host\share\page.htm") or a local path; the four
// optional arguments must be CA_DEFAULT_VAL.
int SHDocVw_IWebBrowser2Navigate2(CAObjHandle objectHandle, VARIANT url, VARIANT flags,
                                  VARIANT targetFrameName, VARIANT postData, VARIANT headers);

// Closes the browser: its window goes away and its page process ends. The
// handle stays valid (every further call on it fails with
// CA_ERR_BROWSER_CLOSED) until CA_DiscardObjHandle.
int SHDocVw_IWebBrowser2Quit(CAObjHandle objectHandle);

// Releases the handle; a browser still open is closed first.
int CA_DiscardObjHandle(CAObjHandle objectHandle);

// The text of an automation status, at most 255 characters, into `buffer`
// (cut to bufferSize - 1). While `status` is the last failure, the text
// carries that failure's detail. Returns 0, or CA_ERR_BAD_ARGUMENT without a
// buffer.
int CA_GetAutomationErrorString(int status, char *buffer, std::size_t bufferSize);

// 1 when the engine switched the browser's sandbox off because the program
// runs as root (the browser refuses to start there otherwise), else 0.
int CA_BrowserSandboxDisabled(void);
