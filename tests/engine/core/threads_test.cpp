/*
 * Covers the engine's timing and threading: the panel's timer control, the main callback's idle
 * events and its rate, and the exit code that ends the user-interface loop. Asynchronous timers
 * call back on one thread of their own, and discarding a timer waits for a running callback. UI
 * calls made from other threads are queued for the GUI thread with copies of their text and are
 * dropped when their panel is discarded. Locks are recursive and owned by the thread that took
 * them. Several cases use the PanelTest fixture's panel and its seen() record of callbacks; the
 * others hand their own state to callbacks through the data pointer.
 */
#include "engine_fixture.h"

#include "ui/stripchart/stripchart.h"
#include "engine/toolbox.h"
#include "ui/ui_internal.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <set>

using namespace engine::testing;

TEST_F(PanelTest, TimerControlTicksWhileEnabled)
{
    double interval = 0;
    GetCtrlAttribute(panel, A_TIMER, ATTR_INTERVAL, &interval);
    // 0.05 is the interval stored in the panel file.
    EXPECT_EQ(interval, 0.05);
    RunEventLoopFor(120);
    // The timer is disabled in the file, so no tick comes in 120 ms, more than two intervals.
    EXPECT_EQ(seen().count(A_TIMER, EVENT_TIMER_TICK), 0);   // disabled in the file
    EXPECT_EQ(SetCtrlAttribute(panel, A_TIMER, ATTR_INTERVAL, 0.02), 0);
    EXPECT_EQ(SetCtrlAttribute(panel, A_TIMER, ATTR_ENABLED, 1), 0);
    EXPECT_TRUE(RunEventLoopUntil([] { return seen().count(A_TIMER, EVENT_TIMER_TICK) >= 3; }, 2000));
    // After disabling, the count is snapshotted and must not grow over another 100 ms.
    SetCtrlAttribute(panel, A_TIMER, ATTR_ENABLED, 0);
    const int ticks = seen().count(A_TIMER, EVENT_TIMER_TICK);
    RunEventLoopFor(100);
    EXPECT_EQ(seen().count(A_TIMER, EVENT_TIMER_TICK), ticks);
    // The enabled attribute accepted by the timer is refused on A_INT.
    EXPECT_EQ(SetCtrlAttribute(panel, A_INT, ATTR_ENABLED, 1), UIE_BAD_ATTRIBUTE);
}

namespace {
std::atomic<int> g_idle{0};
void *g_idleData = nullptr;
int IdleCB(int panel, int control, int event, void *data, int, int)
{
    // Only idle events addressed to no panel and no control are counted.
    if (panel == 0 && control == 0 && event == EVENT_IDLE)
        ++g_idle;
    // Recorded on every call, so the test can check that the pointer given to InstallMainCallback
    // reaches the callback.
    g_idleData = data;
    return 0;
}
}  // namespace

TEST(MainCallback, IdleEventsComeAtMostOncePerRate)
{
    int token = 0;
    g_idle = 0;
    ASSERT_EQ(InstallMainCallback(IdleCB, &token, 1), 0);
    ASSERT_EQ(SetIdleEventRate(50), 0);
    RunEventLoopFor(500);
    const int atFifty = g_idle.exchange(0);
    EXPECT_GE(atFifty, 3);
    // 500 ms at one event per 50 gives at most 10; the bounds 3 and 11 leave room for a slow loop
    // and for one event at the edge.
    EXPECT_LE(atFifty, 11);
    EXPECT_EQ(g_idleData, &token);
    SetIdleEventRate(5);
    RunEventLoopFor(300);
    // A shorter rate over 300 ms must give more events than the 50 rate gave over 500 ms.
    EXPECT_GT(g_idle.exchange(0), atFifty);
    // A 0 last argument stops idle events while a callback is still installed.
    InstallMainCallback(IdleCB, nullptr, 0);   // idle events off
    RunEventLoopFor(100);
    EXPECT_EQ(g_idle.load(), 0);
    InstallMainCallback(nullptr, nullptr, 0);
}

TEST(EventLoop, QuitUserInterfaceEndsRunUserInterfaceWithItsCode)
{
    // The quit is issued from inside the running loop 20 ms after it starts, and its code becomes
    // RunUserInterface's result.
    QTimer::singleShot(20, [] { QuitUserInterface(5); });
    EXPECT_EQ(RunUserInterface(), 5);
}

// ---- asynchronous timers ------------------------------------------------------------------

namespace {

struct TimerLog {
    // Guards the thread list, which the timer thread appends to; the tick count is atomic so the
    // test can poll it without the lock.
    std::mutex lock;
    std::vector<std::thread::id> threads;
    std::atomic<int> ticks{0};
};

int LogTick(int, int, int event, void *data, int, int)
{
    auto *log = static_cast<TimerLog *>(data);
    if (event != EVENT_TIMER_TICK)
        return 0;
    std::lock_guard g(log->lock);
    log->threads.push_back(std::this_thread::get_id());
    ++log->ticks;
    return 0;
}

}  // namespace

TEST(AsyncTimer, RunsItsCallbackOnItsOwnThread)
{
    TimerLog log;
    // A count of -1, unlike the 3 used below, keeps the timer ticking until it is discarded.
    const int id = NewAsyncTimer(0.01, -1, 1, LogTick, &log);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(RunEventLoopUntil([&] { return log.ticks >= 5; }, 3000));
    EXPECT_EQ(DiscardAsyncTimer(id), 0);
    const int ticks = log.ticks;
    // After a discard that returned, no callback may still come in 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.ticks, ticks);
    std::set<std::thread::id> ids(log.threads.begin(), log.threads.end());
    EXPECT_EQ(ids.size(), 1u);
    // Every tick ran on the same thread, and that thread is not the test's.
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    // A handle already discarded is refused as UIE_BAD_TIMER.
    EXPECT_EQ(DiscardAsyncTimer(id), UIE_BAD_TIMER);
}

TEST(AsyncTimer, EnablingCountAndAttributeErrors)
{
    TimerLog log;
    // Enabled flag 0 creates the timer disabled, with a count of 3 ticks.
    const int id = NewAsyncTimer(0.01, 3, 0, LogTick, &log);
    ASSERT_GT(id, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(log.ticks, 0);   // created disabled
    EXPECT_EQ(SetAsyncTimerAttribute(id, ASYNC_ATTR_ENABLED, 1), 0);
    EXPECT_TRUE(RunEventLoopUntil([&] { return log.ticks >= 3; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Waiting 60 ms more, six intervals, shows the count stops the timer at exactly 3.
    EXPECT_EQ(log.ticks, 3);   // its count is spent
    // A zero interval, the unknown attribute 99 and an unknown handle are all refused; a valid
    // interval still applies to a timer whose count is spent.
    EXPECT_NE(SetAsyncTimerAttribute(id, ASYNC_ATTR_INTERVAL, 0.0), 0);
    EXPECT_NE(SetAsyncTimerAttribute(id, 99, 1), 0);
    EXPECT_NE(SetAsyncTimerAttribute(id + 1000, ASYNC_ATTR_ENABLED, 1), 0);
    EXPECT_EQ(SetAsyncTimerAttribute(id, ASYNC_ATTR_INTERVAL, 0.4), 0);
    EXPECT_EQ(DiscardAsyncTimer(id), 0);
    // A zero interval is refused at creation too, with a negative result.
    EXPECT_LT(NewAsyncTimer(0.0, -1, 1, LogTick, &log), 0);
}

namespace {

struct SlowTick {
    int panel = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    // Starts at 1 so that a 0 proves the getter ran and succeeded; the atomics are written by the
    // timer thread and read by the test.
    std::atomic<int> getterResult{1};
    std::atomic<int> value{0};
};

// Sleeps, then asks the GUI thread for a value: discarding the timer from
// the GUI thread meanwhile must neither deadlock nor return early.
int SlowCB(int, int, int event, void *data, int, int)
{
    auto *s = static_cast<SlowTick *>(data);
    // exchange lets only the first tick do the slow work; later ticks return at once.
    if (event != EVENT_TIMER_TICK || s->started.exchange(true))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int v = 0;
    s->getterResult = GetCtrlVal(s->panel, A_INT, &v);
    s->value = v;
    s->done = true;
    return 0;
}

}  // namespace

TEST_F(PanelTest, DiscardingATimerWaitsForItsRunningCallbackWithoutDeadlock)
{
    SlowTick s;
    s.panel = panel;
    const int id = NewAsyncTimer(0.01, -1, 1, SlowCB, &s);
    // The discard below is made while the callback is sleeping inside its first tick.
    ASSERT_TRUE(RunEventLoopUntil([&] { return s.started.load(); }, 3000));
    EXPECT_EQ(DiscardAsyncTimer(id), 0);
    // done is already true when the discard returns, so the discard waited for the callback, and
    // the callback's getter was served although the GUI thread was inside the discard.
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.getterResult, 0);
    EXPECT_EQ(s.value, 7);
}

namespace {

struct DeadPanelCalls {
    int panel = 0;
    std::atomic<bool> ran{false};
    // Each result starts at 1, which no call returns, so a result that stays 1 shows that its call
    // never ran.
    int set = 1, get = 1, plot = 1, attr = 1, list = 1;
};

int DeadPanelCB(int, int, int event, void *data, int, int)
{
    auto *d = static_cast<DeadPanelCalls *>(data);
    // Only the first tick makes the calls; ran also tells the test that they are done.
    if (event != EVENT_TIMER_TICK || d->ran)
        return 0;
    int v;
    const float point[3] = {1, 2, 3};
    d->set = SetCtrlVal(d->panel, A_TEXT, "0h:0m:1s");
    d->get = GetCtrlVal(d->panel, A_INT, &v);
    d->plot = PlotStripChart(d->panel, A_CHART, point, 3, 0, 0, VAL_FLOAT);
    d->attr = SetCtrlAttribute(d->panel, A_INT, ATTR_VISIBLE, 0);
    d->list = InsertListItem(d->panel, A_LIST, -1, "x", 0);
    d->ran = true;
    return 0;
}

}  // namespace

TEST(AsyncTimer, UiCallsOnADiscardedPanelFailFromTheTimerThread)
{
    DeadPanelCalls d;
    d.panel = LoadPanel(0, ENGINE_TEST_UIR, 1);
    ASSERT_GT(d.panel, 0);
    // The panel is gone before the timer starts, so every call below addresses a handle that no
    // longer exists.
    ASSERT_EQ(DiscardPanel(d.panel), 0);
    const int id = NewAsyncTimer(0.01, -1, 1, DeadPanelCB, &d);
    ASSERT_TRUE(RunEventLoopUntil([&] { return d.ran.load(); }, 3000));
    DiscardAsyncTimer(id);
    EXPECT_EQ(d.set, UIE_BAD_HANDLE);
    EXPECT_EQ(d.get, UIE_BAD_HANDLE);
    EXPECT_EQ(d.plot, UIE_BAD_HANDLE);
    EXPECT_EQ(d.attr, UIE_BAD_HANDLE);
    EXPECT_EQ(d.list, UIE_BAD_HANDLE);
}

TEST_F(PanelTest, CallsFromAnotherThreadReachTheWidgetsAndSurviveADiscard)
{
    auto *chart = qobject_cast<StripChart *>(engineControlWidget(panel, A_CHART));
    std::thread worker([p = panel] {
        const double point[3] = {70, 50, 90};
        EXPECT_EQ(SetCtrlVal(p, A_INT, 55), 0);
        EXPECT_EQ(PlotStripChart(p, A_CHART, point, 3, 0, 0, VAL_DOUBLE), 0);
        EXPECT_EQ(SetCtrlVal(p, A_TEXT, "1h:0m:0s"), 0);
        // A bad control is refused at once, although valid setters from this thread are only
        // queued.
        EXPECT_EQ(SetCtrlVal(p, 99, 1), UIE_BAD_CONTROL);
    });
    worker.join();
    // Queued, not yet applied: the GUI thread has not run since.
    EXPECT_EQ(chart->pointCount(), 0);
    EXPECT_TRUE(RunEventLoopUntil([&] { return chart->pointCount() == 1; }, 2000));
    int v = 0;
    GetCtrlVal(panel, A_INT, &v);
    EXPECT_EQ(v, 55);

    // A setter still queued when its panel goes is dropped, not applied to freed widgets.
    const int other = LoadPanel(0, ENGINE_TEST_UIR, 1);
    // The setter returns 0 because it is only queued; the panel is discarded before the GUI thread
    // runs it.
    std::thread late([other] { EXPECT_EQ(SetCtrlVal(other, A_TEXT, "late"), 0); });
    late.join();
    EXPECT_EQ(DiscardPanel(other), 0);
    RunEventLoopFor(20);
    char text[16];
    // The handle is refused, and the queued text was not applied to the discarded panel's widgets.
    EXPECT_EQ(GetCtrlVal(other, A_TEXT, text), UIE_BAD_HANDLE);
}

TEST_F(PanelTest, TextQueuedFromAnotherThreadIsWhatTheCallerPassed)
{
    int items = 0;
    ASSERT_EQ(GetNumListItems(panel, A_LIST, &items), 0);
    // The caller may reuse its buffer as soon as a queued call returns.
    std::string buffer = "first";
    std::thread worker([p = panel, &buffer] {
        EXPECT_EQ(SetCtrlVal(p, A_TEXT, buffer.c_str()), 0);
        EXPECT_EQ(SetCtrlAttribute(p, A_GO, ATTR_LABEL_TEXT, buffer.c_str()), 0);
        EXPECT_EQ(InsertListItem(p, A_LIST, -1, buffer.c_str(), 77), 0);
        // Overwrites the buffer after the calls return but before the GUI thread applies them; all
        // three values below are still "first", so each queued call carries a copy of the text
        // rather than the caller's pointer.
        buffer.assign(buffer.size(), 'X');
    });
    worker.join();
    // The list growing by one shows that the queue has run, so the text and label are settled as
    // well.
    ASSERT_TRUE(RunEventLoopUntil([&] {
        int n = 0;
        return GetNumListItems(panel, A_LIST, &n) == 0 && n == items + 1;
    }, 2000));
    char text[32];
    EXPECT_EQ(GetCtrlVal(panel, A_TEXT, text), 0);
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(GetCtrlAttribute(panel, A_GO, ATTR_LABEL_TEXT, text), 0);
    EXPECT_STREQ(text, "first");
    // Inserting at -1 appended the item, so its index equals the old count.
    EXPECT_EQ(GetLabelFromIndex(panel, A_LIST, items, text), 0);
    EXPECT_STREQ(text, "first");
}

// ---- locks ------------------------------------------------------------------------------

TEST(Locks, RecursiveAndOwnedByTheThreadThatTookThem)
{
    int lock = 0;
    ASSERT_EQ(CmtNewLock(nullptr, 0, &lock), 0);
    EXPECT_GT(lock, 0);
    EXPECT_EQ(CmtGetLock(lock), 0);
    // Taking the lock a second time on the same thread succeeds.
    EXPECT_EQ(CmtGetLock(lock), 0);
    std::atomic<int> foreignRelease{0};
    std::thread([&] { foreignRelease = CmtReleaseLock(lock); }).join();
    // Another thread cannot release a lock it does not hold.
    EXPECT_EQ(foreignRelease, UIE_BAD_LOCK);
    EXPECT_EQ(CmtReleaseLock(lock), 0);
    EXPECT_EQ(CmtReleaseLock(lock), 0);
    // Two releases match the two gets; a third finds the lock not held.
    EXPECT_EQ(CmtReleaseLock(lock), UIE_BAD_LOCK);
    std::atomic<bool> got{false};
    std::thread([&] {
        // Once fully released, another thread can take the lock.
        got = CmtGetLock(lock) == 0;
        CmtReleaseLock(lock);
    }).join();
    EXPECT_TRUE(got);
    EXPECT_EQ(CmtDiscardLock(lock), 0);
    // After the discard the handle is refused.
    EXPECT_EQ(CmtGetLock(lock), UIE_BAD_LOCK);
}
