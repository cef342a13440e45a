// The help viewer: the program's manual (Markdown files) in a window of its
// own, its contents page first, links between pages followed, web links
// handed to the desktop.

#include "ui/ui_internal.h"
#include "core/blockingwait.h"
#include "core/marshal.h"
#include "core/resourcedir.h"
#include "engine/ui.h"
#include "files/localpath.h"
#include "testing/testing.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class HelpWindow : public QWidget {
public:
    explicit HelpWindow(const QString &contents) : m_contents(QUrl::fromLocalFile(contents))
    {
        setWindowTitle(QStringLiteral("TQ7xx Access Help"));
        setAttribute(Qt::WA_DeleteOnClose);
        resize(760, 640);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        auto *bar = new QHBoxLayout;
        auto *home = new QPushButton(QStringLiteral("&Contents"), this);
        auto *back = new QPushButton(QStringLiteral("&Back"), this);
        bar->addWidget(home);
        bar->addWidget(back);
        bar->addStretch(1);
        layout->addLayout(bar);
        m_browser = new QTextBrowser(this);
        m_browser->setOpenExternalLinks(true);
        m_browser->document()->setDocumentMargin(16);
        // Readable at a distance on the workshop's screen; its colours are the
        // program's own.
        m_browser->setStyleSheet(QStringLiteral("QTextBrowser { font-size: 11pt; }"));
        layout->addWidget(m_browser, 1);
        connect(home, &QPushButton::clicked, this, [this] { showContents(); });
        connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
        connect(m_browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
        back->setEnabled(false);
        showContents();
    }
    void showContents() { m_browser->setSource(m_contents, QTextDocument::MarkdownResource); }
    QUrl source() const { return m_browser->source(); }
    QString text() const { return m_browser->toPlainText(); }
    QTextBrowser *browser() const { return m_browser; }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier)
            close();
        else
            QWidget::keyPressEvent(e);
    }

private:
    QUrl m_contents;
    QTextBrowser *m_browser = nullptr;
};

QPointer<HelpWindow> g_help;

}  // namespace

namespace engine::detail {

// The manual a help-file name stands for: a Markdown file as it is, or for
// "name.hlp" the contents page "name/index.md" beside it. Empty when there
// is none.
QString helpContents(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("md"), Qt::CaseInsensitive) == 0)
        return info.isFile() ? info.absoluteFilePath() : QString();
    const QFileInfo index(QDir(info.absolutePath()).filePath(info.completeBaseName()
                                                             + QStringLiteral("/index.md")));
    return index.isFile() ? index.absoluteFilePath() : QString();
}

bool showHelp(const QString &contents)
{
    if (contents.isEmpty())
        return false;
    if (!g_help) {
        addCloseHook(30, closeHelp);
        g_help = new HelpWindow(contents);
    }
    else
        g_help->showContents();
    g_help->show();
    g_help->raise();
    g_help->activateWindow();
    return true;
}

void closeHelp()
{
    if (g_help)
        delete g_help.data();
}

}  // namespace engine::detail

using namespace engine::detail;

int SystemHelp(const char *helpFile, int command, int, const char *)
{
    if (!hasApplication())
        return -1;
    if (command == HELP_QUIT) {
        changeOnGui([] { closeHelp(); });
        return 0;
    }
    if (!helpFile || !*helpFile)
        return -1;
    const QString name = engine::fromLocalPath(helpFile);
    return askOnGui([name]() -> int {
        // Beside the working folder's copy, the one installed with the program.
        QStringList candidates{name};
        if (!QDir::isAbsolutePath(name))
            candidates << QDir(engine::detail::dataDir()).filePath(name);
        for (const QString &candidate : candidates) {
            const QString contents = helpContents(candidate);
            if (!contents.isEmpty())
                return showHelp(contents) ? 0 : -1;
        }
        return -1;
    });
}

namespace engine::testing {

std::string HelpPageText()
{
    return g_help && g_help->isVisible() ? g_help->text().toStdString() : std::string();
}

bool FollowHelpLink(const std::string &target)
{
    if (!g_help)
        return false;
    // As a click does: the page's kind comes from the link's file name.
    g_help->browser()->setSource(g_help->source().resolved(QUrl(QString::fromStdString(target))));
    return true;
}

}  // namespace engine::testing
