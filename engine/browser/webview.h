// What the engine asks of the web view that shows a browser instance's page.
// The view lives in a module of its own (libtq7xx_webengine.so beside the
// program), loaded the first time a browser is started: the program, its
// tests and its start-up never need Qt WebEngine's libraries, and a machine
// without them still runs everything but the browser.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace engine::browser {

class WebView {
public:
    virtual ~WebView() = default;
    // The view's widget, a child of the window given at creation.
    virtual QWidget *widget() = 0;
    virtual void load(const QUrl &url) = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void reload() = 0;

    // Set by the engine: the page's title changed; the page's process ended
    // abnormally (with a description).
    std::function<void(const QString &)> titleChanged;
    std::function<void(const QString &)> processEnded;
};

// The module's two entry points, looked up by name.
// Why the web engine cannot run on this machine (its helper process or its
// resources missing), or an empty string when it can, into *problem (a C
// entry point returns nothing C cannot hold).
using WebViewProblemFn = void (*)(QString *problem);
// A new view in `parent`, loading nothing yet.
using CreateWebViewFn = WebView *(*)(QWidget *parent);

inline constexpr const char kWebViewProblemSymbol[] = "tq7xx_webview_problem";
inline constexpr const char kCreateWebViewSymbol[] = "tq7xx_create_webview";
inline constexpr const char kWebViewModuleName[] = "libtq7xx_webengine.so";

}  // namespace engine::browser
