// The engine's blocking waits and the question of which thread is the GUI
// thread: Qt Core only, so that the serial layer, which needs both, links
// without widgets.
#include "core/blockingwait.h"
#include "engine/utility.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace engine::detail {

namespace {

// Whether the engine is up, for callers on any thread: they may not look at
// the engine's state or the application object, which the GUI thread creates
// and destroys.
std::atomic<bool> g_running{false};
// GUI thread only.
int g_waitDepth = 0;
std::vector<std::function<void()>> g_deferred;

}  // namespace

void setApplicationRunning(bool running)
{
    g_running = running;
}

bool hasApplication()
{
    return g_running.load();
}

bool onGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

BlockingWait::BlockingWait() : m_painting(hasApplication() && onGuiThread())
{
    if (m_painting)
        ++g_waitDepth;
}

BlockingWait::~BlockingWait()
{
    if (!m_painting || --g_waitDepth > 0)
        return;
    std::vector<std::function<void()>> deferred;
    deferred.swap(g_deferred);
    if (QCoreApplication *app = QCoreApplication::instance())
        for (auto &fn : deferred)
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace {
std::atomic<bool> g_serving{true};
}

void stopServingEvents()
{
    g_serving = false;
}

bool servingEvents()
{
    return g_serving;
}

void BlockingWait::serve()
{
    if (m_painting && hasApplication() && g_serving)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents
                                        | QEventLoop::X11ExcludeTimers);
}

std::chrono::steady_clock::time_point
BlockingWait::sliceEnd(std::chrono::steady_clock::time_point deadline) const
{
    if (!m_painting)
        return deadline;
    return std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
}

bool callbacksHeld()
{
    return g_waitDepth > 0 && onGuiThread();
}

bool deferWhileHeld(std::function<void()> fn)
{
    if (!callbacksHeld())
        return false;
    g_deferred.push_back(std::move(fn));
    return true;
}

}  // namespace engine::detail

void Delay(double seconds)
{
    if (!(seconds > 0))
        return;
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    engine::detail::BlockingWait wait;
    for (;;) {
        wait.serve();
        if (Clock::now() >= deadline)
            return;
        std::this_thread::sleep_until(wait.sliceEnd(deadline));
    }
}
