// Blocking waits of the GUI thread (Delay, a blocking read or write) that keep
// the windows painted. Engine-internal.
#pragma once

#include <chrono>
#include <functional>

namespace engine::detail {

// Whether the engine is running (between InitCVIRTE and CloseCVIRTE); safe
// to ask from any thread. The engine's start and close set it.
bool hasApplication();
void setApplicationRunning(bool running);
bool onGuiThread();

// Lives for one blocking wait. On the GUI thread, serve() paints what is
// pending and what the window system asks to be exposed; user input and timers
// stay queued for afterwards, and a program callback that would run meanwhile
// is deferred until the outermost wait has ended, so that no callback runs
// inside the one that waits. Off the GUI thread it does nothing.
class BlockingWait {
public:
    BlockingWait();
    ~BlockingWait();
    BlockingWait(const BlockingWait &) = delete;
    BlockingWait &operator=(const BlockingWait &) = delete;

    bool painting() const { return m_painting; }
    void serve();
    // Until when to sleep before the next serve(): a short slice on the GUI
    // thread, so that a window asking to be painted is not kept waiting;
    // elsewhere the whole wait.
    std::chrono::steady_clock::time_point sliceEnd(std::chrono::steady_clock::time_point deadline) const;

private:
    bool m_painting = false;
};

// Once the window system is gone (the process is ending), waits and
// ProcessSystemEvents no longer run the event loop: Qt's X11 plugin would
// end the process again from inside it.
void stopServingEvents();
bool servingEvents();

// True on the GUI thread while a BlockingWait is in progress there.
bool callbacksHeld();
// When callbacks are held, keeps fn to run from the event loop once the
// outermost wait has ended and returns true; otherwise returns false.
bool deferWhileHeld(std::function<void()> fn);

}  // namespace engine::detail
