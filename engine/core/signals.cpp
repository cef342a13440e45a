// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, kill, Ctrl+C in a
// terminal) turned into a call on the main thread. The handler itself only
// writes one byte into a pipe that the event loop watches: nothing else is
// safe inside a signal handler. Qt Core only, so the desktop program and
// tq7xx-log end on a signal the same way.
#include "engine/utility.h"

#include "core/blockingwait.h"
#include "core/signals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace engine::detail;

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used inside a signal handler");
void (*g_callback)(int) = nullptr;
void (*g_afterwards)() = nullptr;
bool (*g_installed)() = nullptr;
QPointer<QSocketNotifier> g_notifier;

void onSignal(int number)
{
    // The orderly end is already under way and has not finished: whoever
    // sends a second signal wants the program gone now.
    if (g_signalled.exchange(true)) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void deliver()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) != 1)
        return;
    const auto quit = [number = int(byte)] {
        if (g_callback)
            g_callback(number);
        if (g_afterwards)
            g_afterwards();
    };
    // Inside a blocking wait (a search, a command on the wire) the program
    // is in the middle of something: its callback runs once that is over.
    if (!deferWhileHeld(quit))
        quit();
}

} // namespace

namespace engine::detail {

void setAfterTermination(void (*afterwards)())
{
    g_afterwards = afterwards;
}

void setOnTerminationInstalled(bool (*installed)())
{
    g_installed = installed;
}

bool claimTermination()
{
    return !g_signalled.exchange(true);
}

void (*terminationCallback())(int)
{
    return g_callback;
}

} // namespace engine::detail

int InstallTerminationCallback(void (*callback)(int signalNumber))
{
    // A program without widgets (tq7xx-log) has a core application only.
    if (!QCoreApplication::instance() || !onGuiThread())
        return -1;
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_callback = callback;
    if (g_installed && !g_installed())
        return -1;
    if (!g_notifier) {
        QCoreApplication *app = QCoreApplication::instance();
        g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
        QObject::connect(g_notifier.data(), &QSocketNotifier::activated, app, &deliver);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        if (::sigaction(number, &action, nullptr) != 0)
            return -1;
    return 0;
}
