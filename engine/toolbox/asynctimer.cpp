// Asynchronous timers: each runs its callback on a thread of its own, paced
// against the steady clock so that ticks do not drift.

#include "engine/toolbox.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace engine::detail;

namespace {

using Clock = std::chrono::steady_clock;

struct AsyncTimer {
    int id = 0;
    AsyncTimerCallbackPtr fn = nullptr;
    void *data = nullptr;
    std::mutex lock;
    std::condition_variable signal;
    double interval = 1.0;      // guarded by lock
    bool enabled = false;       // guarded by lock
    int count = -1;             // guarded by lock
    bool stop = false;          // guarded by lock
    bool changed = false;       // guarded by lock
    std::atomic<bool> finished{false};
    // Set under lock just before the callback is called, cleared when it has
    // returned: a disable can wait for the tick it did not stop in time.
    std::atomic<bool> running{false};
    std::thread thread;

    Clock::duration period() const
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    }

    void run()
    {
        std::unique_lock lk(lock);
        Clock::time_point next = Clock::now() + period();
        while (!stop) {
            if (!enabled) {
                signal.wait(lk, [this] { return stop || changed; });
                changed = false;
                next = Clock::now() + period();
                continue;
            }
            if (signal.wait_until(lk, next, [this] { return stop || changed; })) {
                if (stop)
                    break;
                changed = false;
                next = Clock::now() + period();
                continue;
            }
            running = true;
            lk.unlock();
            fn(0, id, EVENT_TIMER_TICK, data, 0, 0);
            running = false;
            lk.lock();
            if (count > 0 && --count == 0)
                enabled = false;
            next += period();
            // A callback that overran skips the ticks it missed instead of
            // firing them in a burst.
            if (const auto t = Clock::now(); next <= t)
                next = t + period();
        }
        finished = true;
    }
};

std::mutex g_timersLock;
std::map<int, std::shared_ptr<AsyncTimer>> g_timers;
int g_nextTimer = 1;

std::shared_ptr<AsyncTimer> find(int id)
{
    std::lock_guard guard(g_timersLock);
    auto it = g_timers.find(id);
    return it == g_timers.end() ? nullptr : it->second;
}

// Waits until t's callback is not running. The running callback may be
// waiting for the GUI thread (a UI call it marshalled); keep serving those
// calls meanwhile.
void waitForTick(const std::shared_ptr<AsyncTimer> &t)
{
    if (t->thread.get_id() == std::this_thread::get_id())
        return;
    while (t->running) {
        if (onGuiThread()) {
            drainMarshalledCalls();
            waitForMarshalledCall(1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void finish(const std::shared_ptr<AsyncTimer> &t)
{
    {
        std::lock_guard lk(t->lock);
        t->stop = true;
    }
    t->signal.notify_all();
    if (!t->thread.joinable())
        return;
    if (t->thread.get_id() == std::this_thread::get_id()) {
        t->thread.detach();   // discarded from its own callback: it ends when that returns,
                              // holding the timer until then
        return;
    }
    // The running callback may be waiting for the GUI thread (a UI call it
    // marshalled); keep serving those calls until it has returned.
    if (onGuiThread()) {
        while (!t->finished) {
            drainMarshalledCalls();
            waitForMarshalledCall(1);
        }
    }
    t->thread.join();
}

// Timers still alive when the program ends are stopped before their threads
// would be destroyed joinable.
struct Reaper {
    ~Reaper()
    {
        std::map<int, std::shared_ptr<AsyncTimer>> left;
        {
            std::lock_guard guard(g_timersLock);
            left.swap(g_timers);
        }
        for (auto &[id, t] : left)
            finish(t);
    }
} g_reaper;

}  // namespace

int NewAsyncTimer(double interval, int count, int initialState, AsyncTimerCallbackPtr fn,
                  void *callbackData)
{
    if (!fn || !(interval > 0) || !std::isfinite(interval) || count == 0 || count < -1)
        return UIE_BAD_VALUE;
    auto t = std::make_shared<AsyncTimer>();
    t->fn = fn;
    t->data = callbackData;
    t->interval = interval;
    t->count = count;
    t->enabled = initialState != 0;
    {
        std::lock_guard guard(g_timersLock);
        t->id = g_nextTimer++;
        g_timers[t->id] = t;
    }
    // The thread shares ownership: a callback that discards its own timer
    // drops the last other reference while run() still has work to do.
    t->thread = std::thread([t] { t->run(); });
    return t->id;
}

int SetAsyncTimerAttribute(int timerId, int attribute, double value)
{
    auto t = find(timerId);
    if (!t)
        return UIE_BAD_TIMER;
    {
        std::lock_guard lk(t->lock);
        switch (attribute) {
        case ASYNC_ATTR_INTERVAL:
            if (!(value > 0) || !std::isfinite(value))
                return UIE_BAD_VALUE;
            t->interval = value;
            break;
        case ASYNC_ATTR_ENABLED:
            t->enabled = value != 0;
            break;
        case ASYNC_ATTR_COUNT:
            if (value != std::trunc(value) || value == 0 || value < -1)
                return UIE_BAD_VALUE;
            t->count = int(value);
            break;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
        t->changed = true;
    }
    t->signal.notify_all();
    // Once a disable has returned, no tick is in progress: whoever disabled
    // the timer may reset what its callback writes without racing it.
    if (attribute == ASYNC_ATTR_ENABLED && value == 0)
        waitForTick(t);
    return 0;
}

int SetAsyncTimerAttribute(int timerId, int attribute, int value)
{
    return SetAsyncTimerAttribute(timerId, attribute, double(value));
}

int DiscardAsyncTimer(int timerId)
{
    std::shared_ptr<AsyncTimer> t;
    {
        std::lock_guard guard(g_timersLock);
        auto it = g_timers.find(timerId);
        if (it == g_timers.end())
            return UIE_BAD_TIMER;
        t = it->second;
        g_timers.erase(it);
    }
    finish(t);
    return 0;
}
