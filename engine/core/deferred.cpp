// A call carried to the GUI thread for code outside the engine: a library
// thread (a network client's, say) hands its news over here and returns.
#include "core/marshal.h"
#include "engine/ui.h"

int PostDeferredCall(DeferredCallbackPtr fn, void *callbackData)
{
    if (!fn)
        return UIE_BAD_VALUE;
    if (!engine::detail::hasApplication())
        return UIE_NOT_INITIALIZED;
    engine::detail::postToGui([fn, callbackData] { fn(callbackData); });
    return 0;
}
