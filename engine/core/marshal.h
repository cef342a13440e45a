// The engine's threading rule in one place: widgets are touched only on the
// GUI thread, so an engine call made from another thread is carried there.
// A call that changes something is queued: the caller learns at once whether
// the handle was good and does not wait for the widgets. A call that returns
// something waits for its answer. Never hold a lock across either.
#pragma once

#include "core/blockingwait.h"
#include "engine/ui.h"   // UIE_NOT_INITIALIZED

#include <functional>
#include <string>
#include <utility>

namespace engine::detail {

// Runs fn on the GUI thread later; returns at once.
void postToGui(std::function<void()> fn);
// Runs fn on the GUI thread and returns its result; runs it directly when
// already there. Returns UIE_NOT_INITIALIZED when there is no application.
int callOnGui(const std::function<int()> &fn);
// Runs every call marshalled from other threads that is waiting (GUI thread).
void drainMarshalledCalls();
// Sleeps up to `milliseconds` or until another thread marshals a call.
void waitForMarshalledCall(int milliseconds);
// A C string argument kept for a call that may run after the caller has
// returned; it reads as the pointer it was given (null stays null).
class HeldString {
public:
    explicit HeldString(const char *text) : m_null(text == nullptr), m_text(text ? text : "") {}
    operator const char *() const { return m_null ? nullptr : m_text.c_str(); }

private:
    bool m_null;
    std::string m_text;
};

// A call with nothing to check and nothing to return: runs now on the GUI
// thread, queued from another one.
template <class Fn>
void changeOnGui(Fn change)
{
    if (onGuiThread())
        change();
    else
        postToGui(std::move(change));
}

// A call that returns something: runs `ask` on the GUI thread, waiting for it
// from another thread, and returns its result.
template <class Fn>
int askOnGui(Fn ask)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (onGuiThread())
        return ask();
    return callOnGui(std::function<int()>(std::move(ask)));
}

}  // namespace engine::detail
