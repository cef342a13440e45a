// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, kill, Ctrl+C in a
// terminal) turned into a call on the GUI thread. The handler itself only
// writes one byte into a pipe that the event loop watches: nothing else is
// safe inside a signal handler.
#include "engine/utility.h"

#include "core/blockingwait.h"
#include "core/eventloop.h"
#include "core/marshal.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QtGlobal>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace engine::detail;

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used inside a signal handler");
void (*g_callback)(int) = nullptr;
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

// Every popup, file dialog included, returns as if cancelled, so that the
// nested loops they run unwind and the quit can end the event loop.
void cancelPopups()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            dialog->reject();
}

void deliver()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) != 1)
        return;
    const auto quit = [number = int(byte)] {
        if (g_callback)
            g_callback(number);
        cancelPopups();
    };
    // Inside a blocking wait (a search, a command on the wire) the program
    // is in the middle of something: its callback runs once that is over.
    if (!deferWhileHeld(quit))
        quit();
}

// Qt's X11 plugin ends the process with exit(1) when the X server goes (a
// crash, a dropped remote session, a logout that closes the server first).
// That is an end like a signal's: the program's callback runs here, with the
// event loop no longer served (it would exit again from inside), then the
// process ends before static destruction, which would take Qt down around
// objects still open. A bound keeps a callback that waits on a lost unit
// from holding the process.
constexpr unsigned kExitBoundSeconds = 3;

void endWithoutDisplay()
{
    if (!userInterfaceRunning())
        return;
    stopServingEvents();
    ::alarm(kExitBoundSeconds);
    if (!g_signalled.exchange(true) && g_callback && !callbacksHeld())
        g_callback(SIGHUP);
    std::fflush(nullptr);
    std::_Exit(1);
}

// The plugin says so just before its exit(1), on the GUI thread: the end is
// taken from there, before any exit handler or global of Qt's has gone. The
// exit handler above covers an exit() that says nothing first.
QtMessageHandler g_previousHandler = nullptr;

void watchForLostDisplay(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")))
        endWithoutDisplay();
}

} // namespace

int InstallTerminationCallback(void (*callback)(int signalNumber))
{
    if (!hasApplication() || !onGuiThread())
        return -1;
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_callback = callback;
    static const bool atExit = std::atexit(endWithoutDisplay) == 0;
    if (!atExit)
        return -1;
    static const bool watching = [] {
        g_previousHandler = qInstallMessageHandler(watchForLostDisplay);
        return true;
    }();
    (void)watching;
    if (!g_notifier) {
        g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(g_notifier.data(), &QSocketNotifier::activated, qApp, &deliver);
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
