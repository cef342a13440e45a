// The threading rule of engine/core/marshal.h for calls on a panel or
// control: the handle is checked against the panel registry (handles.cpp)
// on the calling thread, and again when a queued call runs.
#pragma once

#include "core/marshal.h"

namespace engine::detail {

// Thread-safe check that a panel (control 0: the panel alone) exists.
// Returns 0, UIE_BAD_HANDLE or UIE_BAD_CONTROL.
int checkHandle(int panel, int control);

// A call that changes a panel or control. The handle is checked at once and
// a bad one returned; on the GUI thread `change` runs now and its result is
// returned, from another thread it is queued and 0 returned. The queued call
// checks the handle again when it runs, since the panel may be gone by then,
// and then does nothing.
template <class Fn>
int changeOnGui(int panel, int control, Fn change)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    if (onGuiThread())
        return change();
    postToGui([panel, control, change = std::move(change)]() mutable {
        if (checkHandle(panel, control) == 0)
            change();
    });
    return 0;
}

// The same for a panel or control: a bad handle is returned without calling
// `ask`.
template <class Fn>
int askOnGui(int panel, int control, Fn ask)
{
    return askOnGui([panel, control, ask = std::move(ask)]() mutable -> int {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        return ask();
    });
}

}  // namespace engine::detail
