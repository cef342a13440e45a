// Browser automation: instances, their windows, the properties and methods
// the program uses, the statuses and their texts, and the environment the
// web engine needs before the application object exists.

#include "browser/browser_internal.h"

#include "browser/address.h"
#include "browser/webview.h"
#include "core/cp1252.h"
#include "core/eventloop.h"
#include "core/marshal.h"
#include "core/resourcedir.h"
#include "engine/browser.h"
#include "testing/testing.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include <unistd.h>

// Qt Gui's own setter of the context that QOpenGLContext::globalShareContext()
// returns (exported, declared only in Qt's private headers).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace engine::browser {

namespace {

// ---- statuses -------------------------------------------------------------------

std::mutex g_errorLock;
// Holds only the most recent failure, from whichever thread made it; g_errorLock guards both it
// and the detail.
int g_lastStatus = 0;
QString g_lastDetail;

// Returns the status it records, so callers can write return fail(...); an empty detail replaces
// any earlier detail.
int fail(int status, const QString &detail = {})
{
    std::lock_guard guard(g_errorLock);
    g_lastStatus = status;
    g_lastDetail = detail;
    return status;
}

// The default branch gives a text for any number the engine does not know, so callers never get an
// empty string back.
QString statusText(int status)
{
    switch (status) {
    case 0: return QStringLiteral("Success");
    case CA_ERR_NOT_STARTED: return QStringLiteral("The run-time engine has not been started");
    case CA_ERR_BAD_HANDLE: return QStringLiteral("The object handle is not valid");
    case CA_ERR_BROWSER_START: return QStringLiteral("The web browser could not be started");
    case CA_ERR_BROWSER_CLOSED: return QStringLiteral("The browser window was closed");
    case CA_ERR_PAGE_PROCESS: return QStringLiteral("The browser's page process ended");
    case CA_ERR_UNKNOWN_MEMBER:
        return QStringLiteral("The object has no property or method with that dispatch id");
    case CA_ERR_TYPE_MISMATCH: return QStringLiteral("The value's type does not suit the property");
    case CA_ERR_BAD_ARGUMENT: return QStringLiteral("An argument is missing or not supported");
    case CA_ERR_BAD_ADDRESS: return QStringLiteral("The address cannot be navigated to");
    case CA_ERR_ADDRESS_TOO_LONG: return QStringLiteral("The address is longer than 259 characters");
    default: return QStringLiteral("Unknown automation status %1").arg(status);
    }
}

// ---- the web view module --------------------------------------------------------

QString g_modulePathOverride;   // GUI thread
// Set together with g_viewProblem, and only after both symbols resolve, so a non-null pointer
// means the module is usable.
CreateWebViewFn g_createView = nullptr;
WebViewProblemFn g_viewProblem = nullptr;

// A path set for testing takes precedence; otherwise the module is looked for beside the engine.
QString modulePath()
{
    if (!g_modulePathOverride.isEmpty())
        return g_modulePathOverride;
    return engine::detail::moduleDir() + QLatin1Char('/')
           + QLatin1String(kWebViewModuleName);
}

// WebEngine draws through an OpenGL context shared with the application's.
// Qt makes that context while it makes the application when asked to from the
// start, which loads the graphics driver (the software renderer takes half a
// second) before any window can show: it is made here instead, when the
// browser is first wanted, before WebEngine is loaded and looks for it.
QtMessageHandler g_previousMessageHandler = nullptr;

// Qt warns that the sharing attribute belongs before the application object;
// it is set late on purpose, with the context it asks for made right after.
void dropLateSharingWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Only warnings that mention the sharing attribute are dropped; everything else goes on to the
    // previous handler, or to stderr when there was none.
    if (type == QtWarningMsg && text.contains(QLatin1String("AA_ShareOpenGLContexts")))
        return;
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void shareOpenGlContexts()
{
    // A share context that already exists means the work was done, so a second call does nothing.
    if (QOpenGLContext::globalShareContext())
        return;
    // The filtering handler is installed only around setAttribute and the previous handler is put
    // back straight after.
    g_previousMessageHandler = qInstallMessageHandler(dropLateSharingWarning);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(g_previousMessageHandler);
    auto *context = new QOpenGLContext(qApp);
    context->setFormat(QSurfaceFormat::defaultFormat());
    // On failure no share context is registered, and a later call tries again.
    if (!context->create()) {
        delete context;   // WebEngine then draws without the GPU
        return;
    }
    qt_gl_set_global_share_context(context);
    // The context is a child of the application, so when it is deleted the global pointer is
    // cleared rather than left dangling.
    QObject::connect(context, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
}

// Loaded once and never unloaded: Qt WebEngine cannot be shut down and
// started again within one process.
bool loadModule(QString *whyNot)
{
    // With a test path set, every call loads and resolves again, so the module at that path is the
    // one used.
    if (g_createView && g_modulePathOverride.isEmpty())
        return true;
    shareOpenGlContexts();
    QLibrary module(modulePath());
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!module.load()) {
        *whyNot = module.errorString();
        return false;
    }
    // Both entry points must resolve before either is stored; a partial module leaves the globals
    // as they were.
    auto create = reinterpret_cast<CreateWebViewFn>(module.resolve(kCreateWebViewSymbol));
    auto problem = reinterpret_cast<WebViewProblemFn>(module.resolve(kWebViewProblemSymbol));
    if (!create || !problem) {
        *whyNot = QStringLiteral("%1 is not the browser's module").arg(module.fileName());
        return false;
    }
    g_createView = create;
    g_viewProblem = problem;
    return true;
}

// ---- the window -----------------------------------------------------------------

class BrowserWindow : public QMainWindow {
public:
    // Set when an instance is created, to end that instance with CA_ERR_BROWSER_CLOSED.
    std::function<void()> userClosed;

    BrowserWindow()
    {
        setWindowTitle(QStringLiteral("Web page"));
        resize(1000, 720);

        QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
        // Closing from its own menu is the user closing the browser too.
        connect(file->addAction(QStringLiteral("&Close")), &QAction::triggered, this, [this] {
            hide();
            if (userClosed)
                userClosed();
        });

        m_addressBar = addToolBar(QStringLiteral("Address"));
        m_addressBar->setMovable(false);
        m_address = new QLineEdit(m_addressBar);
        m_addressBar->addWidget(m_address);
        // An address that addressToUrl refuses is ignored, and so is one typed before any view
        // exists.
        connect(m_address, &QLineEdit::returnPressed, this, [this] {
            const QUrl url = addressToUrl(m_address->text());
            if (url.isValid() && m_view)
                m_view->load(url);
        });

        // The break puts the Back, Forward and Reload bar on a row of its own under the address
        // bar.
        addToolBarBreak();
        m_toolBar = addToolBar(QStringLiteral("Tools"));
        m_toolBar->setMovable(false);
        connect(m_toolBar->addAction(QStringLiteral("Back")), &QAction::triggered, this,
                [this] { if (m_view) m_view->back(); });
        connect(m_toolBar->addAction(QStringLiteral("Forward")), &QAction::triggered, this,
                [this] { if (m_view) m_view->forward(); });
        connect(m_toolBar->addAction(QStringLiteral("Reload")), &QAction::triggered, this,
                [this] { if (m_view) m_view->reload(); });
    }

    // The view goes first: it belongs to the module, the window to the engine.
    ~BrowserWindow() override { m_view.reset(); }

    // The web view is made when the page is first wanted: a browser that is
    // only ever held hidden costs no web engine at all.
    WebView *view(const std::function<void(const QString &)> &processEnded)
    {
        if (!m_view) {
            // g_createView is set here, because windows are made only after loadModule has
            // succeeded.
            m_view.reset(g_createView(this));
            m_view->titleChanged = [this](const QString &t) { showTitle(t); };
            // Only the callback given when the view is first made is kept; those passed on later
            // calls are ignored.
            m_view->processEnded = processEnded;
            setCentralWidget(m_view->widget());
        }
        return m_view.get();
    }
    WebView *existingView() const { return m_view.get(); }
    void dropView() { m_view.reset(); }

    QToolBar *addressBar() const { return m_addressBar; }
    QToolBar *toolBar() const { return m_toolBar; }
    void showAddress(const QUrl &url)
    {
        m_address->setText(url.toDisplayString());
        // The URL stands in as the window title until the page reports one; showTitle ignores
        // empty titles, so a page without one keeps the URL.
        if (!m_view || m_view->title().isEmpty())
            setWindowTitle(url.toDisplayString());
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        QMainWindow::closeEvent(event);
        // Only the window system's close is the user's; the engine hides
        // and deletes its windows without asking.
        if (event->isAccepted() && event->spontaneous() && userClosed)
            userClosed();
    }

private:
    void showTitle(const QString &title)
    {
        if (!title.isEmpty())
            setWindowTitle(title);
    }

    QToolBar *m_addressBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QLineEdit *m_address = nullptr;
    std::unique_ptr<WebView> m_view;
};

// Owned by g_instances through a unique_ptr, so its address stays fixed for as long as the handle
// exists and lambdas may keep a raw pointer to it.
struct Instance {
    std::unique_ptr<BrowserWindow> window;
    int deadStatus = 0;   // CA_ERR_BROWSER_CLOSED or CA_ERR_PAGE_PROCESS once gone
    QString deadDetail;
};

// GUI thread only.
std::map<int, std::unique_ptr<Instance>> g_instances;
// Handles start at 1 and are never reused, and 0 is what a failed creation leaves in the caller's
// handle.
int g_nextHandle = 1;

void endInstance(Instance &instance, int status, const QString &detail)
{
    // The first cause wins: a page process that ends after the user has closed the window does not
    // replace CA_ERR_BROWSER_CLOSED.
    if (instance.deadStatus == 0) {
        instance.deadStatus = status;
        instance.deadDetail = detail;
    }
    // Hidden at once; only the view's removal waits for the event loop. Because the window is the
    // timer's context, the call is skipped if the window is destroyed first.
    instance.window->hide();
    // Not from inside the view's or window's own signal: later, from the loop.
    QTimer::singleShot(0, instance.window.get(), [w = instance.window.get()] { w->dropView(); });
}

// Runs `call` on the GUI thread with the engine up.
template <class Fn>
int onGui(Fn call)
{
    // Without an application object, every call fails with CA_ERR_NOT_STARTED.
    if (!detail::hasApplication())
        return fail(CA_ERR_NOT_STARTED);
    if (detail::onGuiThread())
        return call();
    return detail::callOnGui(std::function<int()>(std::move(call)));
}

// Runs `call` with a live instance (a closed one fails with its status).
template <class Fn>
int withInstance(CAObjHandle handle, bool mustBeAlive, Fn call)
{
    // The lambda captures by value because it may run on the GUI thread after this call has handed
    // it over.
    return onGui([=]() -> int {
        auto it = g_instances.find(handle);
        if (it == g_instances.end())
            return fail(CA_ERR_BAD_HANDLE, QStringLiteral("handle %1").arg(handle));
        Instance &instance = *it->second;
        // A dead instance fails with the status and detail it recorded when it ended, so the error
        // text names the original cause.
        if (mustBeAlive && instance.deadStatus != 0)
            return fail(instance.deadStatus, instance.deadDetail);
        return call(instance);
    });
}

bool headless()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return true;
    // No render node: no GPU the browser could draw with.
    const QDir dri(QStringLiteral("/dev/dri"));
    // A missing /dev/dri also gives an empty list. QDir::System is needed because device nodes are
    // not regular files.
    return dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System).isEmpty();
}

}  // namespace

// Variables the user set are kept: the sandbox switch is set only when absent, and the GPU flag is
// added to whatever flags are already there.
void prepareEnvironment()
{
    // The browser's sandbox refuses to run as root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (headless()) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--disable-gpu")) {
            // For example, flags "--foo" become "--foo --disable-gpu", and empty flags become
            // "--disable-gpu" alone.
            flags = flags.isEmpty() ? QByteArray("--disable-gpu") : flags + " --disable-gpu";
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        }
    }
}

void closeAll()
{
    // The views must go before the application object: WebEngine's profile
    // does not survive it.
    g_instances.clear();
    // Destroying the instances can post deferred deletions; they are delivered now so the objects
    // are gone before the application object is.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace engine::browser

using namespace engine::browser;

// Kind 2 with no text is the "not given" value that Navigate2 requires for every optional
// argument.
VARIANT CA_DefaultValueVariant(void)
{
    return VARIANT{2, nullptr};
}

int CA_VariantSetCString(VARIANT *variant, const char *text)
{
    if (!variant || !text)
        return fail(CA_ERR_BAD_ARGUMENT, QStringLiteral("no text for the variant"));
    const std::size_t n = std::strlen(text);
    // n + 1 copies the terminator as well. The copy belongs to the variant and is released by
    // CA_VariantClear.
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy)
        return fail(CA_ERR_BAD_ARGUMENT, QStringLiteral("out of memory"));
    std::memcpy(copy, text, n + 1);
    variant->kind = 1;
    variant->text = copy;
    return 0;
}

int CA_VariantClear(VARIANT *variant)
{
    if (!variant)
        return fail(CA_ERR_BAD_ARGUMENT);
    // Only a string variant owns its text; any other kind is just reset to kind 0 with no text.
    if (variant->kind == 1)
        std::free(variant->text);
    variant->kind = 0;
    variant->text = nullptr;
    return 0;
}

// Accepts any arguments and always succeeds.
int CA_InitActiveXThreadStyleForCurrentThread(void *, int)
{
    return 0;
}

int SHDocVw_NewInternetExplorerIWebBrowser2(const char *server, int, int, int,
                                            CAObjHandle *objectHandle)
{
    if (!objectHandle)
        return fail(CA_ERR_BAD_ARGUMENT, QStringLiteral("no place for the handle"));
    *objectHandle = 0;
    // A null or empty server name means the local machine; any other name is refused before the
    // GUI thread is involved.
    if (server && *server)
        return fail(CA_ERR_BAD_ARGUMENT, QStringLiteral("only the local machine can be asked"));
    return onGui([=]() -> int {
        QString why;
        if (!loadModule(&why))
            return fail(CA_ERR_BROWSER_START, why);
        // The module reports a missing helper program or missing resources here, before any window
        // is made, so the failure comes back as a status.
        g_viewProblem(&why);
        if (!why.isEmpty())
            return fail(CA_ERR_BROWSER_START, why);
        auto instance = std::make_unique<Instance>();
        instance->window = std::make_unique<BrowserWindow>();
        const int handle = g_nextHandle++;
        Instance *raw = instance.get();
        // The raw pointer stays valid after the move into g_instances, because the unique_ptr
        // moves but the Instance does not.
        instance->window->userClosed = [raw] {
            endInstance(*raw, CA_ERR_BROWSER_CLOSED, QStringLiteral("the user closed it"));
        };
        // The views must go before the application object: first at the close.
        engine::detail::addCloseHook(10, closeAll);
        g_instances[handle] = std::move(instance);
        *objectHandle = handle;
        return 0;
    });
}

int SHDocVw_SetProperty(CAObjHandle objectHandle, unsigned int propertyId,
                        unsigned int propertyType, int value)
{
    return withInstance(objectHandle, true, [=](Instance &instance) -> int {
        BrowserWindow *w = instance.window.get();
        // Visible, MenuBar and AddressBar take only Boolean values; ToolBar also accepts a long.
        // For any of them, a nonzero value means shown.
        const bool isBool = propertyType == CAVT_BOOL;
        const bool on = value != 0;
        switch (propertyId) {
        case SHDocVw_IWebBrowser2Visible:
            if (!isBool)
                return fail(CA_ERR_TYPE_MISMATCH, QStringLiteral("Visible takes a Boolean"));
            if (on) {
                // Showing is what makes the web view, so a browser that has never been shown or
                // navigated has no web engine.
                w->view([&instance](const QString &why) {
                    endInstance(instance, CA_ERR_PAGE_PROCESS, why);
                });
                w->show();
                w->raise();
                w->activateWindow();
            } else {
                w->hide();
            }
            return 0;
        case SHDocVw_IWebBrowser2MenuBar:
            if (!isBool)
                return fail(CA_ERR_TYPE_MISMATCH, QStringLiteral("MenuBar takes a Boolean"));
            w->menuBar()->setVisible(on);
            return 0;
        case SHDocVw_IWebBrowser2AddressBar:
            if (!isBool)
                return fail(CA_ERR_TYPE_MISMATCH, QStringLiteral("AddressBar takes a Boolean"));
            w->addressBar()->setVisible(on);
            return 0;
        case SHDocVw_IWebBrowser2ToolBar:
            if (!isBool && propertyType != CAVT_LONG)
                return fail(CA_ERR_TYPE_MISMATCH, QStringLiteral("ToolBar takes a number"));
            w->toolBar()->setVisible(on);
            return 0;
        default:
            return fail(CA_ERR_UNKNOWN_MEMBER,
                        QStringLiteral("dispatch id 0x%1")
                            .arg(QString::number(propertyId, 16).toUpper()));
        }
    });
}

int SHDocVw_IWebBrowser2Navigate2(CAObjHandle objectHandle, VARIANT url, VARIANT flags,
                                  VARIANT targetFrameName, VARIANT postData, VARIANT headers)
{
    // The address must be a string variant with text; anything else fails before the GUI thread is
    // reached.
    if (url.kind != 1 || !url.text)
        return fail(CA_ERR_BAD_ARGUMENT, QStringLiteral("the address is not a string"));
    // Each optional argument must be the default variant from CA_DefaultValueVariant; any other
    // value is refused rather than ignored.
    for (const VARIANT &optional : {flags, targetFrameName, postData, headers})
        if (optional.kind != 2)
            return fail(CA_ERR_BAD_ARGUMENT,
                        QStringLiteral("only the address of Navigate2 is supported"));
    // Converted on the calling thread, so the lambda captures a QString by value and not the
    // caller's char pointer.
    const QString address = engine::fromCp1252(url.text);
    return withInstance(objectHandle, true, [=](Instance &instance) -> int {
        QString why;
        const QUrl target = addressToUrl(address, &why);
        if (!target.isValid())
            return fail(CA_ERR_BAD_ADDRESS, why);
        BrowserWindow *w = instance.window.get();
        // Navigating creates the view if needed, wiring a page-process end to CA_ERR_PAGE_PROCESS,
        // and then loads the target.
        w->view([&instance](const QString &why) {
            endInstance(instance, CA_ERR_PAGE_PROCESS, why);
        })->load(target);
        w->showAddress(target);
        return 0;
    });
}

int SHDocVw_IWebBrowser2Quit(CAObjHandle objectHandle)
{
    // mustBeAlive is false, so quitting a browser that is already closed succeeds and keeps the
    // first recorded cause.
    return withInstance(objectHandle, false, [](Instance &instance) -> int {
        if (instance.deadStatus == 0) {
            instance.deadStatus = CA_ERR_BROWSER_CLOSED;
            instance.deadDetail = QStringLiteral("the browser was told to quit");
        }
        instance.window->hide();
        // Dropped at once rather than deferred, since this call does not come from inside one of
        // the view's own signals. The instance stays in the map, so later calls fail with
        // CA_ERR_BROWSER_CLOSED until the handle is discarded.
        instance.window->dropView();
        return 0;
    });
}

int CA_DiscardObjHandle(CAObjHandle objectHandle)
{
    return withInstance(objectHandle, false, [objectHandle](Instance &) -> int {
        // Erasing destroys the window, which releases its view first.
        g_instances.erase(objectHandle);
        return 0;
    });
}

int CA_GetAutomationErrorString(int status, char *buffer, std::size_t bufferSize)
{
    if (!buffer || bufferSize == 0)
        return fail(CA_ERR_BAD_ARGUMENT);
    QString text = statusText(status);
    {
        std::lock_guard guard(g_errorLock);
        // The detail is added only when the status asked about is the last failure recorded: after
        // an empty address, for example, the text is "The address cannot be navigated to: the
        // address is empty."
        if (status != 0 && status == g_lastStatus && !g_lastDetail.isEmpty())
            text += QStringLiteral(": ") + g_lastDetail;
    }
    text += QLatin1Char('.');
    // The text is capped at 255 characters, and the buffer size passed on is capped at 256.
    engine::copyCp1252(text.left(255), buffer, static_cast<int>(std::min<std::size_t>(bufferSize, 256)));
    return 0;
}

int CA_BrowserSandboxDisabled(void)
{
    const QByteArray off = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // Reports the sandbox off only when running as root and the variable holds something other
    // than "0".
    return ::geteuid() == 0 && !off.isEmpty() && off != "0";
}

namespace engine::testing {

void SetBrowserModulePath(const std::string &path)
{
    // A non-empty path makes loadModule load the module from here each time a browser is created.
    g_modulePathOverride = QString::fromStdString(path);
}

BrowserState GetBrowserState(int handle)
{
    BrowserState state;
    // The status is ignored: without an application, or for an unknown handle, the state is
    // returned as it was constructed.
    onGui([&]() -> int {
        auto it = g_instances.find(handle);
        if (it == g_instances.end())
            return 0;
        const BrowserWindow *w = it->second->window.get();
        state.exists = true;
        state.alive = it->second->deadStatus == 0;
        state.visible = w->isVisible();
        state.menuBar = !w->menuBar()->isHidden();
        state.addressBar = !w->addressBar()->isHidden();
        state.toolBar = !w->toolBar()->isHidden();
        state.hasView = w->existingView() != nullptr;
        if (const WebView *v = w->existingView()) {
            state.title = v->title().toStdString();
            state.url = v->url().toString().toStdString();
        }
        state.windowTitle = w->windowTitle().toStdString();
        return 0;
    });
    return state;
}

}  // namespace engine::testing
