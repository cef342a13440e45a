// Blocking waits on the GUI thread (a Delay, a read that waits for its
// time-out): windows keep being painted, while timers, idle events and other
// program callbacks wait until the code that waits has returned.
#include "engine_fixture.h"

#include "engine/rs232.h"
#include "ui/ui_internal.h"
#include "engine/utility.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <fcntl.h>
#include <ostream>
#include <stdlib.h>
#include <unistd.h>

using namespace engine::testing;

namespace {

// Counts EVENT_IDLE deliveries to the main callback; the test zeroes it before installing the
// callback and compares before/after snapshots around the wait.
std::atomic<int> g_idleCalls{0};

int CountIdle(int, int, int event, void *, int, int)
{
    if (event == EVENT_IDLE)
        ++g_idleCalls;
    return 0;
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Adds 1 for a paint and 0 for any other event type.
        paints += e->type() == QEvent::Paint;
        // Returning false lets every event, the paint included, go on to the widget, so the filter
        // only observes.
        return false;
    }
};

int closeEvents()
{
    // Walks the fixture's record of panel events while holding its lock.
    std::lock_guard g(seen().lock);
    int n = 0;
    for (const auto &e : seen().panelEvents)
        n += e.event == EVENT_CLOSE;
    return n;
}

// A read of a quiet pseudo-terminal that waits for its 0.3-s time-out.
void QuietRead()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt must succeed before the slave side named by ptsname can be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    constexpr int port = 9;
    // Opens the slave side as the port; nothing is ever written to the master, so the port stays
    // quiet.
    ASSERT_EQ(OpenComConfig(port, ptsname(master), 9600, 0, 8, 1, 512, 512), 0)
        << GetRS232ErrorDetail(port);
    SetComTime(port, 0.3);
    char buffer[16];
    // With no byte arriving, ComRd can only return 0 once the 0.3-s time-out set just above has
    // run out.
    EXPECT_EQ(ComRd(port, buffer, sizeof buffer), 0);
    // The port is closed before the master so the slave side goes first.
    CloseCom(port);
    close(master);
}

struct Wait {
    const char *name;
    void (*run)();
};

// Lets gtest print the wait by its name in failure messages instead of its bytes.
void PrintTo(const Wait &w, std::ostream *os)
{
    *os << w.name;
}

class BlockingWaitTest : public PanelTest, public ::testing::WithParamInterface<Wait> {};

}  // namespace

TEST_P(BlockingWaitTest, RunsNoOtherCallbackAndTheHeldOnesComeAfterIt)
{
    ASSERT_EQ(DisplayPanel(panel), 0);
    // A 0.01-s interval means about thirty ticks would fall due during a 0.3-s wait, so any tick
    // run inside the wait would show.
    ASSERT_EQ(SetCtrlAttribute(panel, A_TIMER, ATTR_INTERVAL, 0.01), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, A_TIMER, ATTR_ENABLED, 1), 0);
    g_idleCalls = 0;
    ASSERT_EQ(InstallMainCallback(CountIdle, nullptr, 1), 0);
    ASSERT_EQ(SetIdleEventRate(5), 0);
    // Proves that both the timer and the idle callback do run, so an unchanged count after the
    // wait comes from the wait and not from a setup failure.
    ASSERT_TRUE(RunEventLoopUntil(
        [] { return seen().count(A_TIMER, EVENT_TIMER_TICK) >= 2 && g_idleCalls >= 2; }, 3000));

    // A close request waiting in the queue: the window system's way to run
    // the panel callback.
    QWidget *window = engineControlWidget(panel, A_INT)->window();
    // postEvent only queues the close; it reaches the panel callback when some loop processes
    // events.
    QCoreApplication::postEvent(window, new QCloseEvent);
    const int ticks = seen().count(A_TIMER, EVENT_TIMER_TICK);
    const int idle = g_idleCalls;
    // All three counts are checked against the snapshots taken just before this call.
    GetParam().run();
    EXPECT_EQ(seen().count(A_TIMER, EVENT_TIMER_TICK), ticks);
    EXPECT_EQ(g_idleCalls, idle);
    EXPECT_EQ(closeEvents(), 0);

    // Once the waiting code has returned, everything goes on, nothing lost.
    EXPECT_TRUE(RunEventLoopUntil([&] {
        return closeEvents() == 1 && seen().count(A_TIMER, EVENT_TIMER_TICK) > ticks
               && g_idleCalls > idle;
    }, 3000));
    // Unhooks the main callback and stops the timer so later tests start without them.
    InstallMainCallback(nullptr, nullptr, 0);
    SetCtrlAttribute(panel, A_TIMER, ATTR_ENABLED, 0);
}

TEST_P(BlockingWaitTest, PaintsAnUpdateRequestedBeforeIt)
{
    ASSERT_EQ(DisplayPanel(panel), 0);
    // QPointer turns null if the widget is deleted, so the filter removal at the end is skipped
    // then.
    QPointer<QWidget> text = engineControlWidget(panel, A_TEXT);
    ASSERT_TRUE(text);
    PaintCounter counter;
    text->installEventFilter(&counter);
    // Waits for the first paint so that the baseline taken below comes after the initial painting.
    ASSERT_TRUE(RunEventLoopUntil([&] { return counter.paints > 0; }, 3000));

    ASSERT_EQ(SetCtrlVal(panel, A_TEXT, "repainted"), 0);
    const int before = counter.paints;
    GetParam().run();
    // The paint count rose while the wait ran, although the test ran no event loop of its own.
    EXPECT_GT(counter.paints, before);
    if (text)
        text->removeEventFilter(&counter);
}

INSTANTIATE_TEST_SUITE_P(Waits, BlockingWaitTest,
                         ::testing::Values(Wait{"Delay", [] { Delay(0.3); }},
                                           Wait{"ComRd", QuietRead}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BlockingWait, ADelayOffTheGuiThreadStillWaitsItsTime)
{
    double took = 0;
    std::thread other([&] {
        const double start = Timer();
        Delay(0.05);
        took = Timer() - start;
    });
    other.join();
    // On a thread other than the GUI thread, Delay still sleeps for at least its time.
    EXPECT_GE(took, 0.05);
}
