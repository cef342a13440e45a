/*
 * Drives one browser window through automation, held in the shared browserHandle. InitIExplorer
 * creates the window, and ChangeURL shows it with its bars hidden, builds the full address and
 * navigates. When showing fails, ChangeURL first replaces the browser with a new one.
 * CloseIExplorer hides the window, quits it and sets the handle back to 0. Failures in creating
 * the browser, building the address or navigating raise a popup; putting properties and closing
 * stay silent.
 */
#include "webview/iedemo.h"

#include "histbuf/histbuf.h"
#include "unit/tq7xx.h"

#include "engine/ui.h"
#include "engine/utility.h"

#include <cstdio>
#include <cstring>

const char kProductPage[] = "www.korvusoft.example/tq7xx/index.html";

CAObjHandle browserHandle = 0;

namespace {

// The address buffer of the browser's automation: 259 characters and a zero.
constexpr std::size_t kAddressBuffer = 260;
constexpr int kMostSleep = 3;

void ReportAutomationError(int status)
{
    char text[256];
    CA_GetAutomationErrorString(status, text, sizeof text);
    MessagePopup("ActiveX Automation Error", text);
}

int NavigateTo(const char *address)
{
    VARIANT url{};
    int status = CA_VariantSetCString(&url, address);
    if (status != 0) {
        ReportAutomationError(status);
        return status;
    }
    status = SHDocVw_IWebBrowser2Navigate2(browserHandle, url, CA_DEFAULT_VAL, CA_DEFAULT_VAL,
                                           CA_DEFAULT_VAL, CA_DEFAULT_VAL);
    if (status != 0)
        ReportAutomationError(status);
    // Cleared whether or not Navigate2 succeeded, so what CA_VariantSetCString stored is released
    // on both paths.
    CA_VariantClear(&url);
    return status;
}

int PutVisible(int visible)
{
    return SHDocVw_SetProperty(browserHandle, SHDocVw_IWebBrowser2Visible, CAVT_BOOL,
                               visible ? VTRUE : VFALSE);
}

void QuitAndRelease()
{
    SHDocVw_IWebBrowser2Quit(browserHandle);
    CA_DiscardObjHandle(browserHandle);
    // Zeroing keeps the later `browserHandle != 0` checks from quitting the same browser twice.
    browserHandle = 0;
}

// A browser shown to the user without its sandbox is said once per run.
void TellSandboxOnce()
{
    static bool told = false;
    if (told || !CA_BrowserSandboxDisabled())
        return;
    told = true;
    SendStat(LOG_INFO, "The web browser runs without its sandbox (the program runs as root).", 0, 0);
}

}  // namespace

int NormaliseAddress(const char *address, char *out, std::size_t outSize)
{
    if (!address || !out || outSize == 0)
        return 0;
    // Each test looks anywhere in the string. "C:\a.htm" and "mywww.htm" are taken as they stand,
    // while "help.htm" becomes the project directory, a backslash and "help.htm".
    const bool asItStands = std::strstr(address, "http://") != nullptr
                            || (address[0] != '\0' && address[1] == ':')
                            || std::strstr(address, "\\\\") != nullptr
                            || std::strstr(address, "www") != nullptr;
    char dir[kAddressBuffer] = "";
    if (!asItStands)
        GetProjectDir(dir);
    const int length = asItStands ? std::snprintf(out, outSize, "%s", address)
                                  : std::snprintf(out, outSize, "%s\\%s", dir, address);
    // The 259-character limit holds even when `out` is larger: a 270-character result with a
    // 300-byte `out` returns 0. Emptying `out` means a caller never gets a cut-off address.
    if (length < 0 || static_cast<std::size_t>(length) >= kAddressBuffer
        || static_cast<std::size_t>(length) >= outSize) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int InitIExplorer(void)
{
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    SetSleepPolicy(kMostSleep);
    const int status = SHDocVw_NewInternetExplorerIWebBrowser2(nullptr, 1, LOCALE_NEUTRAL, 0,
                                                               &browserHandle);
    if (status == 0)
        return 1;
    ReportAutomationError(status);
    // A failed creation may still have set the handle, so that browser is quit and released before
    // it is zeroed.
    if (browserHandle != 0)
        QuitAndRelease();
    browserHandle = 0;
    return 0;
}

int SetHiddedProperty(int hideMenuBar, int hideAddressBar, int hideToolBar)
{
    int status = 0;
    if (hideMenuBar)
        status = SHDocVw_SetProperty(browserHandle, SHDocVw_IWebBrowser2MenuBar, CAVT_BOOL, VFALSE);
    if (hideAddressBar)
        status = SHDocVw_SetProperty(browserHandle, SHDocVw_IWebBrowser2AddressBar, CAVT_BOOL, VFALSE);
    if (hideToolBar)
        status = SHDocVw_SetProperty(browserHandle, SHDocVw_IWebBrowser2ToolBar, CAVT_LONG, 0);
    return status;
}

int ChangeURL(const char *address)
{
    // Failing to show the browser is taken to mean it is gone.
    if (PutVisible(1) != 0) {
        // The user closed the window (or there never was a browser): the
        // next one takes the old handle's place.
        if (browserHandle != 0)
            QuitAndRelease();
        if (InitIExplorer() != 1)
            return 0;
        if (PutVisible(1) != 0)
            return 0;
        SetHiddedProperty(1, 1, 1);
    }
    // Runs on every call, so a browser that was already up also loses its bars.
    SetHiddedProperty(1, 1, 1);
    TellSandboxOnce();

    char target[kAddressBuffer];
    if (!NormaliseAddress(address, target, sizeof target)) {
        // Longer than the browser's address buffer takes: refused whole
        // rather than cut to a different address.
        ReportAutomationError(CA_ERR_ADDRESS_TOO_LONG);
        return 0;
    }
    return NavigateTo(target) == 0 ? 1 : 0;
}

int CloseIExplorer(void)
{
    // Returns 1 only when hiding worked; any held browser is released either way.
    const int hidden = PutVisible(0);
    if (hidden == 0 && browserHandle != 0) {
        QuitAndRelease();
        return 1;
    }
    if (browserHandle != 0)
        QuitAndRelease();
    return 0;
}
