// The engine's life, its event loop, idle events, calls marshalled from other
// threads, the modal input gate and the test seams that drive the loop.

#include "browser/browser_internal.h"
#include "core/identity.h"
#include "core/blockingwait.h"
#include "core/eventloop.h"
#include "core/signals.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>

namespace engine::detail {

namespace {

std::mutex g_queueLock;
std::condition_variable g_queueSignal;
std::deque<std::function<void()>> g_queue;
QObject *g_dispatcher = nullptr;   // guarded by g_queueLock

struct EngineState {
    int argc = 1;
    std::unique_ptr<QApplication> ownedApp;
    std::unique_ptr<QObject> dispatcher;
    std::unique_ptr<QTimer> idleTimer;
    std::unique_ptr<QObject> inputGate;
    QEventLoop *runLoop = nullptr;
    bool quitPending = false;
    int quitCode = 0;
    MainCallbackPtr mainCallback = nullptr;
    void *mainCallbackData = nullptr;
    bool idleEvents = false;
    bool inIdle = false;
    int idleRate = 100;
    std::vector<QPointer<QWidget>> modalStack;
};

std::unique_ptr<EngineState> g_engine;

// A process that ends without CloseCVIRTE (exit() from a library: Qt's X11
// plugin when the display goes) must not take the application and its
// widgets down in static destruction, after the globals of Qt's own modules:
// what is still open is left to the system, as _exit would.
struct LeaveEngineAtExit {
    ~LeaveEngineAtExit() { (void)g_engine.release(); }
} g_leaveEngineAtExit;
char g_defaultArg0[] = "tq7xx";
char *g_defaultArgv[] = {g_defaultArg0, nullptr};

bool isInputEvent(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// The widget a parentless popup belongs to. Qt's name completion list has no
// parent: it names the line edit it completes as its focus proxy. Other
// popups and tool tips may only know the window they were opened from.
QWidget *ownerOfPopup(QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Popup && type != Qt::ToolTip)
        return nullptr;
    if (QWidget *proxy = w->focusProxy())
        return proxy;
    const QWindow *handle = w->windowHandle();
    const QWindow *transient = handle ? handle->transientParent() : nullptr;
    if (!transient)
        return nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != w && top->windowHandle() == transient)
            return top;
    return nullptr;
}

// Walks the parent chain across window boundaries, so that a combo box's
// drop-down, a menu, a dialog parented to the popup or a completion list
// opened from one of its fields counts as inside it.
bool isInside(QWidget *w, QWidget *container)
{
    // Bounded: focus proxies are set by hand and could go round in a circle.
    for (int step = 0; w && step < 256; ++step) {
        if (w == container)
            return true;
        QWidget *parent = w->parentWidget();
        w = parent ? parent : ownerOfPopup(w);
    }
    return false;
}

// While a popup is up, input meant for anything outside it is dropped; this
// also covers child panels, which Qt's window modality cannot fence.
class InputGate : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!g_engine || g_engine->modalStack.empty() || !isInputEvent(event->type()))
            return false;
        QWidget *top = g_engine->modalStack.back();
        if (!top)
            return false;
        if (auto *w = qobject_cast<QWidget *>(watched))
            return !isInside(w, top);
        if (auto *a = qobject_cast<QAction *>(watched)) {
            for (QObject *o : a->associatedObjects())
                if (auto *w = qobject_cast<QWidget *>(o); w && isInside(w, top))
                    return false;
            return true;
        }
        return false;
    }
};

void onIdle()
{
    // Idle events are not owed: one missed in a blocking wait is not made up.
    if (!g_engine || !g_engine->mainCallback || !g_engine->idleEvents || g_engine->inIdle
        || callbacksHeld())
        return;
    g_engine->inIdle = true;
    g_engine->mainCallback(0, 0, EVENT_IDLE, g_engine->mainCallbackData, 0, 0);
    if (g_engine)
        g_engine->inIdle = false;
}

void updateIdleTimer()
{
    if (!g_engine || !g_engine->idleTimer)
        return;
    g_engine->idleTimer->setInterval(std::max(1, g_engine->idleRate));
    if (g_engine->mainCallback && g_engine->idleEvents)
        g_engine->idleTimer->start();
    else
        g_engine->idleTimer->stop();
}

}  // namespace

void postToGui(std::function<void()> fn)
{
    std::lock_guard guard(g_queueLock);
    if (!g_dispatcher)
        return;
    bool first = g_queue.empty();
    g_queue.push_back(std::move(fn));
    g_queueSignal.notify_all();
    if (first)
        QMetaObject::invokeMethod(g_dispatcher, [] { drainMarshalledCalls(); },
                                  Qt::QueuedConnection);
}

int callOnGui(const std::function<int()> &fn)
{
    if (onGuiThread())
        return fn();
    auto promise = std::make_shared<std::promise<int>>();
    std::future<int> result = promise->get_future();
    {
        std::lock_guard guard(g_queueLock);
        if (!g_dispatcher)
            return UIE_NOT_INITIALIZED;
    }
    postToGui([promise, fn] { promise->set_value(fn()); });
    // The queue is drained before the engine closes, so the promise is kept;
    // the wait is bounded only against an engine that vanished meanwhile.
    while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        std::lock_guard guard(g_queueLock);
        if (!g_dispatcher && g_queue.empty())
            return UIE_NOT_INITIALIZED;
    }
    return result.get();
}

void drainMarshalledCalls()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard guard(g_queueLock);
            if (g_queue.empty())
                return;
            fn = std::move(g_queue.front());
            g_queue.pop_front();
        }
        fn();
    }
}

void waitForMarshalledCall(int milliseconds)
{
    std::unique_lock lock(g_queueLock);
    g_queueSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [] { return !g_queue.empty(); });
}

namespace {

struct CloseHook {
    int order;
    void (*hook)();
};
std::mutex g_closeHooksLock;
std::vector<CloseHook> g_closeHooks;   // sorted by order, stable

void runCloseHooks()
{
    std::vector<CloseHook> hooks;
    {
        std::lock_guard guard(g_closeHooksLock);
        hooks = g_closeHooks;
    }
    for (const CloseHook &h : hooks)
        h.hook();
}

}  // namespace

void addCloseHook(int order, void (*hook)())
{
    std::lock_guard guard(g_closeHooksLock);
    for (const CloseHook &h : g_closeHooks)
        if (h.hook == hook)
            return;
    auto at = std::find_if(g_closeHooks.begin(), g_closeHooks.end(),
                           [order](const CloseHook &h) { return h.order > order; });
    g_closeHooks.insert(at, CloseHook{order, hook});
}

void pushModal(QWidget *w)
{
    if (!g_engine || !w)
        return;
    removeModal(w);
    g_engine->modalStack.emplace_back(w);
    // Qt sends every key and click to an open menu or drop-down list, which
    // the gate would now drop: one left open under the new popup (a timer's
    // message over an open menu) would never close again.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget *open = QApplication::activePopupWidget();
        if (!open || isInside(open, w))
            break;
        open->close();
    }
}

void removeModal(QWidget *w)
{
    if (!g_engine)
        return;
    auto &s = g_engine->modalStack;
    s.erase(std::remove_if(s.begin(), s.end(),
                           [w](const QPointer<QWidget> &p) { return p.isNull() || p == w; }),
            s.end());
}

QWidget *topModal()
{
    if (!g_engine)
        return nullptr;
    removeModal(nullptr);
    return g_engine->modalStack.empty() ? nullptr : g_engine->modalStack.back().data();
}

}  // namespace engine::detail

using namespace engine::detail;

namespace {

// Qt treats a platform plugin that cannot start (most often: no display to
// connect to) as fatal and aborts after several lines of advice. While the
// application object is made, the platform's messages are held back; if it
// fails, one line says why and the engine's start-up failure status ends the
// process (nothing has been set up that needs closing).
struct PlatformStart {
    struct Held {
        QtMsgType type;
        QByteArray category, file, function;
        int line;
        QString text;
    };
    static inline QtMessageHandler previous = nullptr;
    static inline std::vector<Held> held;
    static inline QByteArray program;

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtFatalMsg) {
            const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
            const QByteArray display = qgetenv("DISPLAY");
            std::fprintf(stderr, "%s: cannot open the display %s%s%s (platform %s)\n",
                         program.constData(), display.isEmpty() ? "" : "\"",
                         display.isEmpty() ? "(DISPLAY is not set)" : display.constData(),
                         display.isEmpty() ? "" : "\"",
                         platform.isEmpty() ? "default" : platform.constData());
            std::fflush(stderr);
            std::_Exit(255);
        }
        if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
            held.push_back({type, context.category, context.file, context.function, context.line,
                            text});
            return;
        }
        pass(type, context, text);
    }

    static void pass(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (previous)
            previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }

    explicit PlatformStart(const char *argv0)
    {
        program = QFileInfo(QString::fromLocal8Bit(argv0)).fileName().toLocal8Bit();
        previous = qInstallMessageHandler(handler);
    }

    // The platform started: what it said goes out as it would have.
    ~PlatformStart()
    {
        qInstallMessageHandler(previous);
        for (const Held &h : held) {
            QMessageLogContext context(h.file.constData(), h.line, h.function.constData(),
                                       h.category.constData());
            pass(h.type, context, h.text);
        }
        held.clear();
    }
};

// After a signal's callback: every popup, file dialog included, returns as
// if cancelled, so that the nested loops they run unwind and the quit can end
// the event loop.
void cancelOpenPopups()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            dialog->reject();
}

}  // namespace

int InitCVIRTE(void *, char **argv, void *)
{
    if (g_engine)
        return 1;
    auto state = std::make_unique<EngineState>();
    if (!QCoreApplication::instance()) {
        char **args = argv && argv[0] ? argv : g_defaultArgv;
        int n = 0;
        while (args[n])
            ++n;
        state->argc = n;
        PlatformStart watch(args[0]);
        engine::browser::prepareEnvironment();
        state->ownedApp = std::make_unique<QApplication>(state->argc, args);
    } else if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return 0;   // widgets need a QApplication, not a bare core application
    }
    QApplication::setStyle(engine::detail::programStyle());   // Fusion: palettes are honoured
    QApplication::setPalette(programPalette());
    QApplication::setQuitOnLastWindowClosed(false);
    applyDesktopIdentity();

    state->dispatcher = std::make_unique<QObject>();
    state->idleTimer = std::make_unique<QTimer>();
    QObject::connect(state->idleTimer.get(), &QTimer::timeout, [] { onIdle(); });
    state->inputGate = std::make_unique<InputGate>();
    qApp->installEventFilter(state->inputGate.get());
    {
        std::lock_guard guard(g_queueLock);
        g_dispatcher = state->dispatcher.get();
    }
    g_engine = std::move(state);
    setApplicationRunning(true);
    engine::detail::setAfterTermination(cancelOpenPopups);
    engine::detail::watchForLostDisplayWithTermination();
    return 1;
}

void CloseCVIRTE(void)
{
    if (!g_engine || !onGuiThread())
        return;
    drainMarshalledCalls();
    runCloseHooks();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        std::lock_guard guard(g_queueLock);
        g_dispatcher = nullptr;
    }
    drainMarshalledCalls();
    setApplicationRunning(false);
    g_engine->idleTimer.reset();
    if (qApp)
        qApp->removeEventFilter(g_engine->inputGate.get());
    auto app = std::move(g_engine->ownedApp);
    g_engine.reset();
    app.reset();
}

int RunUserInterface(void)
{
    if (!hasApplication() || !onGuiThread())
        return UIE_NOT_INITIALIZED;
    if (g_engine->quitPending) {
        g_engine->quitPending = false;
        return g_engine->quitCode;
    }
    applyWindowIcon();
    QEventLoop loop;
    QEventLoop *outer = g_engine->runLoop;
    g_engine->runLoop = &loop;
    int rc = loop.exec();
    if (g_engine)
        g_engine->runLoop = outer;
    return rc;
}

bool engine::detail::userInterfaceRunning()
{
    return g_engine && g_engine->runLoop && onGuiThread();
}

int QuitUserInterface(int returnCode)
{
    return askOnGui([=]() -> int {
        if (g_engine->runLoop) {
            g_engine->runLoop->exit(returnCode);
        } else {
            g_engine->quitPending = true;
            g_engine->quitCode = returnCode;
        }
        return 0;
    });
}

int ProcessSystemEvents(void)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return 0;
    drainMarshalledCalls();
    if (servingEvents())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

int InstallMainCallback(MainCallbackPtr fn, void *callbackData, int idleEvents)
{
    return askOnGui([=]() -> int {
        g_engine->mainCallback = fn;
        g_engine->mainCallbackData = callbackData;
        g_engine->idleEvents = idleEvents != 0;
        updateIdleTimer();
        return 0;
    });
}

int SetIdleEventRate(int milliseconds)
{
    return askOnGui([=]() -> int {
        if (milliseconds < 0)
            return UIE_BAD_VALUE;
        g_engine->idleRate = milliseconds;
        updateIdleTimer();
        return 0;
    });
}

int SetSleepPolicy(int)
{
    // Qt's event loop sleeps in the system until there is work; nothing to tune.
    return 0;
}

namespace engine::testing {

int FireCtrlCallback(int panel, int control, int event, int eventData1, int eventData2)
{
    return askOnGui(panel, control, [=] {
        return dispatchCtrl(panel, control, event, eventData1, eventData2);
    });
}

void RunEventLoopFor(int milliseconds)
{
    if (!hasApplication() || !onGuiThread())
        return;
    QEventLoop loop;
    QTimer::singleShot(std::max(0, milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool RunEventLoopUntil(const std::function<bool()> &done, int timeoutMilliseconds)
{
    if (!hasApplication() || !onGuiThread())
        return done();
    QElapsedTimer clock;
    clock.start();
    // Wakes the blocking wait below often enough to notice the time-out.
    QTimer wake;
    wake.start(2);
    while (!done()) {
        if (clock.elapsed() >= timeoutMilliseconds)
            return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        drainMarshalledCalls();
    }
    return true;
}

}  // namespace engine::testing
