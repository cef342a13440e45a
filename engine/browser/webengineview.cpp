// The web view on Qt WebEngine, built as the module the engine loads when a
// browser is first started.

#include "browser/webview.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

using engine::browser::WebView;

QString processTerminationText(QWebEnginePage::RenderProcessTerminationStatus status, int code)
{
    switch (status) {
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("ended abnormally (exit code %1)").arg(code);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("crashed (exit code %1)").arg(code);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("was killed (exit code %1)").arg(code);
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return {};
}

class WebEngineView final : public WebView {
public:
    explicit WebEngineView(QWidget *parent) : m_view(new QWebEngineView(parent))
    {
        QObject::connect(m_view, &QWebEngineView::titleChanged, m_view, [this](const QString &t) {
            if (titleChanged)
                titleChanged(t);
        });
        QObject::connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, m_view,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                             const QString text = processTerminationText(status, code);
                             if (!text.isEmpty() && processEnded)
                                 processEnded(text);
                         });
    }

    // The view goes with its page, and with the page the process showing it.
    ~WebEngineView() override { delete m_view.data(); }

    QWidget *widget() override { return m_view; }
    void load(const QUrl &url) override { m_view->load(url); }
    QUrl url() const override { return m_view->url(); }
    QString title() const override { return m_view->title(); }
    void back() override { m_view->back(); }
    void forward() override { m_view->forward(); }
    void reload() override { m_view->reload(); }

private:
    QPointer<QWebEngineView> m_view;
};

// Without its helper process or its resources Qt WebEngine ends the whole
// program at the first page; both are looked for where it will look.
QString findProblem()
{
    QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (process.isEmpty())
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)
                  + QStringLiteral("/QtWebEngineProcess");
    if (!QFileInfo(process).isExecutable())
        return QStringLiteral("its helper program %1 is missing").arg(process);
    QString resources = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
    if (resources.isEmpty())
        resources = QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
    if (!QFileInfo::exists(resources + QStringLiteral("/qtwebengine_resources.pak")))
        return QStringLiteral("its resources are missing from %1").arg(resources);
    return {};
}

}  // namespace

extern "C" Q_DECL_EXPORT void tq7xx_webview_problem(QString *problem)
{
    *problem = findProblem();
}

extern "C" Q_DECL_EXPORT WebView *tq7xx_create_webview(QWidget *parent)
{
    // The web engine describes its whole set-up on the console when it first
    // starts; QT_LOGGING_RULES still brings that back.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    return new WebEngineView(parent);
}
