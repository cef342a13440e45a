// The end of the program when its display goes: the widget side of the end on
// a signal (signals.cpp).
#include "core/blockingwait.h"
#include "core/eventloop.h"
#include "core/signals.h"

#include <QtGlobal>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace engine::detail;

namespace {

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
    void (*callback)(int) = terminationCallback();
    if (claimTermination() && callback && !callbacksHeld())
        callback(SIGHUP);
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

// Armed once, with the program's termination callback.
bool watchTheDisplay()
{
    static const bool atExit = std::atexit(endWithoutDisplay) == 0;
    static const bool watching = [] {
        g_previousHandler = qInstallMessageHandler(watchForLostDisplay);
        return true;
    }();
    return atExit && watching;
}

}  // namespace

namespace engine::detail {

void watchForLostDisplayWithTermination()
{
    setOnTerminationInstalled(watchTheDisplay);
}

}  // namespace engine::detail
