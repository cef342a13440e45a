// The last error of the user-interface calls and the texts of the codes.

#include "core/errors.h"

#include "core/cp1252.h"
#include "engine/ui.h"

#include <mutex>
#include <string>

namespace engine::detail {

namespace {

// Guards the code and the detail together: the last error is one per process, shared by all
// threads, not one per thread.
std::mutex g_errorLock;
int g_lastErrorCode = 0;
QString g_lastErrorDetail;

}  // namespace

void setLastError(int code, const QString &detail)
{
    std::lock_guard guard(g_errorLock);
    g_lastErrorCode = code;
    g_lastErrorDetail = detail;
}

// Records and hands back the code, so a caller can write "return fail(code, why)".
int fail(int code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

}  // namespace engine::detail

using namespace engine::detail;

const char *GetUILErrorString(int code)
{
    // Codes the switch does not list keep this text.
    const char *text = "Unknown error";
    switch (code) {
    case UIE_NO_ERROR: text = "No error"; break;
    case UIE_NOT_INITIALIZED: text = "The user interface has not been started"; break;
    case UIE_BAD_HANDLE: text = "The panel handle is not valid"; break;
    case UIE_BAD_CONTROL: text = "The control is not on that panel"; break;
    case UIE_BAD_ATTRIBUTE: text = "The attribute is not valid for that control or panel"; break;
    case UIE_BAD_VALUE: text = "The value is out of range or of the wrong type"; break;
    case UIE_FILE_NOT_FOUND: text = "Panel file not found"; break;
    case UIE_BAD_PANEL_FILE: text = "The panel file is not valid"; break;
    case UIE_NO_SUCH_RESOURCE: text = "The panel is not in the panel file"; break;
    case UIE_UNKNOWN_CALLBACK: text = "The panel file names an unknown callback"; break;
    case UIE_DUPLICATE_CONTROL: text = "Two controls of a panel have the same number"; break;
    case UIE_INDEX_OUT_OF_RANGE: text = "Index out of range"; break;
    case UIE_OUT_OF_MEMORY: text = "Out of memory"; break;
    case UIE_NO_PRINTER: text = "No printer is available"; break;
    case UIE_PRINT_FAILED: text = "Printing failed"; break;
    case UIE_PRINT_CANCELLED: text = "Printing was cancelled"; break;
    case UIE_BAD_FILE: text = "The file cannot be read"; break;
    case UIE_TOO_MANY_TIMERS: text = "Too many timers"; break;
    case UIE_BAD_TIMER: text = "The timer is not valid"; break;
    case UIE_BAD_LOCK: text = "The lock is not valid or not held by this thread"; break;
    case UIE_WRONG_THREAD: text = "The call is not allowed on this thread"; break;
    case UIE_NOT_A_POPUP: text = "No popup is installed"; break;
    case UIE_BAD_MENU: text = "The menu bar or menu item is not valid"; break;
    default: break;
    }
    // The returned text must outlive the call; one buffer per thread.
    thread_local std::string out;
    out = text;
    std::lock_guard guard(g_errorLock);
    // The detail is added only for the nonzero code set last. For example, after
    // fail(UIE_BAD_VALUE, "x"), asking for UIE_BAD_VALUE gives "The value ...: x", while any other
    // code gets its bare text.
    if (code != 0 && code == g_lastErrorCode && !g_lastErrorDetail.isEmpty())
        out += ": " + engine::toCp1252String(g_lastErrorDetail);
    return out.c_str();
}

const char *GetUILErrorDetail(void)
{
    // Returns the last detail whatever its code, empty if none was set, in CP1252. The pointer
    // stays good until this thread calls again.
    thread_local std::string out;
    std::lock_guard guard(g_errorLock);
    out = engine::toCp1252String(g_lastErrorDetail);
    return out.c_str();
}
