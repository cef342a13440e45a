// Panels: loading from panel files, the handle registry, windows, child
// panels, menus, popups installed as panels, and the error texts.

#include "core/blockingwait.h"
#include "core/cp1252.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace engine::detail {

// Where a panel's controls live. Growing it moves and stretches the controls
// that the panel file anchors to its right or bottom edge.
class Canvas : public QWidget {
public:
    Canvas(int handle, QWidget *parent) : QWidget(parent), m_handle(handle) {}

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        if (Panel *p = findPanel(m_handle))
            layoutAnchoredControls(*p);
    }

private:
    int m_handle;
};

// A panel's window (top level) or frame (child panel). The close box never
// closes it: it tells the panel callback, and the program decides.
class PanelWidget : public QFrame {
public:
    PanelWidget(int handle, QWidget *parent)
        : QFrame(parent, parent ? Qt::Widget : Qt::Window), m_handle(handle)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
        if (parent) {
            m_titleStrip = new QLabel(this);
            m_titleStrip->setAutoFillBackground(true);
            QPalette pal = m_titleStrip->palette();
            pal.setColor(QPalette::Window, QColor(0x30, 0x50, 0x90));
            pal.setColor(QPalette::WindowText, Qt::white);
            m_titleStrip->setPalette(pal);
            m_titleStrip->setContentsMargins(4, 1, 4, 1);
            m_layout->addWidget(m_titleStrip);
        }
        canvas = new Canvas(handle, this);
        canvas->setAutoFillBackground(true);
        if (parent) {
            m_layout->addWidget(canvas, 1);
        } else {
            // A window that the screen or the user makes smaller than its
            // panel scrolls instead of cutting controls off.
            m_scroll = new QScrollArea(this);
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->setWidgetResizable(true);
            m_scroll->setWidget(canvas);
            m_layout->addWidget(m_scroll, 1);
        }
    }

    void setMenuBar(QMenuBar *bar) { m_layout->setMenuBar(bar); m_menuBar = bar; }

    void setTitle(const QString &t)
    {
        if (m_titleStrip)
            m_titleStrip->setText(t);
        else
            setWindowTitle(t);
    }

    void setTitleBarVisible(bool on)
    {
        if (m_titleStrip) {
            m_titleStrip->setVisible(on);
            return;
        }
        bool shown = isVisible();
        setWindowFlag(Qt::FramelessWindowHint, !on);
        if (shown)
            show();
    }

    int extraHeight() const
    {
        int h = 0;
        if (m_menuBar)
            h += m_menuBar->sizeHint().height();
        if (m_titleStrip && !m_titleStrip->isHidden())
            h += m_titleStrip->sizeHint().height();
        return h + 2 * frameWidth();
    }

    // Sizes the window so that the canvas is w x h. A sizable window may grow
    // but not shrink below that, except on a screen too small for it, where
    // it scrolls.
    void setCanvasSize(int w, int h, bool fixed)
    {
        QSize s(w + 2 * frameWidth(), h + extraHeight());
        if (m_scroll)
            canvas->setMinimumSize(w, h);
        if (fixed) {
            setFixedSize(s);
        } else if (m_scroll) {
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            setMinimumSize(s.boundedTo(usableSize()));
            resize(s);
        } else {
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            resize(s);
        }
    }

    // The window's frame and title bar as the window manager draws them, or
    // what one commonly takes while the window has never been shown.
    QMargins decoration() const
    {
        if (parentWidget())
            return {};
        const QRect frame = frameGeometry(), inner = geometry();
        if (frame != inner)
            return {inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom()};
        if (testAttribute(Qt::WA_WState_ExplicitShowHide) && isVisible())
            return {};   // shown without a frame: no window manager (or none drawn yet)
        return windowFlags().testFlag(Qt::FramelessWindowHint) ? QMargins()
                                                               : QMargins(4, 30, 4, 4);
    }

    // The work area of the window's screen.
    QRect workArea() const
    {
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    }

    // The outer rectangle on the screen, frame included: pos() is where the
    // frame starts, also before the window manager has drawn one.
    QRect outerRect() const { return QRect(pos(), size().grownBy(decoration())); }

    // Pulls the window onto its screen's work area, and makes a sizable one
    // smaller when it does not fit whole.
    void fitOnScreen(bool sizable)
    {
        const QRect area = workArea();
        if (!area.isValid())
            return;
        const QRect outer = outerRect();
        const QRect fitted = fitInto(outer, area, sizable);
        if (fitted.size() != outer.size())
            resize(fitted.size().shrunkBy(decoration()).expandedTo(minimumSize()));
        if (fitted.topLeft() != outer.topLeft())
            move(fitted.topLeft());
    }

    QWidget *canvas = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        e->ignore();
        dispatchPanel(m_handle, EVENT_CLOSE);
    }

private:
    // The largest window the work area holds with its frame.
    QSize usableSize() const
    {
        const QRect area = workArea();
        if (!area.isValid())
            return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const QMargins m = decoration();
        return area.size().shrunkBy(m).expandedTo(QSize(1, 1));
    }

    int m_handle;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_titleStrip = nullptr;
    QMenuBar *m_menuBar = nullptr;
    QScrollArea *m_scroll = nullptr;
};

namespace {

// Panels by handle. The map's shape (which panels and controls exist) is
// changed on the GUI thread under g_registryLock, so that other threads can
// check handles; the panels' contents belong to the GUI thread.
std::mutex g_registryLock;
std::map<int, std::unique_ptr<Panel>> g_panels;
int g_nextHandle = 1;

std::mutex g_callbackLock;
std::map<std::string, CtrlCallbackPtr> g_ctrlCallbacks;
std::map<std::string, PanelCallbackPtr> g_panelCallbacks;
std::map<std::string, MenuCallbackPtr> g_menuCallbacks;

std::mutex g_errorLock;
int g_lastErrorCode = 0;
QString g_lastErrorDetail;

int newHandle()
{
    return g_nextHandle++;
}

template <class Map, class Fn>
bool lookup(Map &map, const QString &name, Fn *fn)
{
    std::lock_guard guard(g_callbackLock);
    auto it = map.find(name.toStdString());
    if (it == map.end())
        return false;
    if (fn)
        *fn = it->second;
    return true;
}

QString resolvePanelPath(const QString &file)
{
    if (QDir::isAbsolutePath(file))
        return file;
    return QDir(QCoreApplication::applicationDirPath()).filePath(file);
}

bool isInt(const QJsonValue &v)
{
    return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
}

// Checks a menu bar object; returns 0 or a code with the detail in *why.
int validateMenuBar(const QJsonObject &bar, const QString &where, QString *why)
{
    std::set<int> ids;
    const QJsonValue menus = bar.value(QLatin1String("menus"));
    if (!menus.isArray()) {
        *why = where + QStringLiteral(": menu bar without \"menus\"");
        return UIE_BAD_PANEL_FILE;
    }
    auto checkId = [&](const QJsonObject &o, const QString &what) {
        if (!isInt(o.value(QLatin1String("id"))) || o.value(QLatin1String("id")).toInt() <= 0) {
            *why = where + QStringLiteral(": %1 without a valid \"id\"").arg(what);
            return int(UIE_BAD_PANEL_FILE);
        }
        if (!ids.insert(o.value(QLatin1String("id")).toInt()).second) {
            *why = where + QStringLiteral(": menu number %1 used twice")
                               .arg(o.value(QLatin1String("id")).toInt());
            return int(UIE_DUPLICATE_CONTROL);
        }
        return 0;
    };
    for (const QJsonValue &mv : menus.toArray()) {
        const QJsonObject menu = mv.toObject();
        if (int rc = checkId(menu, QStringLiteral("menu")); rc < 0)
            return rc;
        for (const QJsonValue &iv : menu.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = iv.toObject();
            if (item.value(QLatin1String("separator")).toBool())
                continue;
            if (int rc = checkId(item, QStringLiteral("menu item")); rc < 0)
                return rc;
            const QString cb = item.value(QLatin1String("callback")).toString();
            if (!cb.isEmpty() && !lookup(g_menuCallbacks, cb, (MenuCallbackPtr *)nullptr)) {
                *why = where + QStringLiteral(": unknown callback '%1'").arg(cb);
                return UIE_UNKNOWN_CALLBACK;
            }
        }
    }
    return 0;
}

int validatePanel(const QJsonObject &root, const QJsonObject &panel, const QString &fileName,
                  const QString &dir, QString *why)
{
    const QString pname = panel.value(QLatin1String("name")).toString();
    const QString where = fileName + QStringLiteral(": ") + pname;
    for (const char *key : {"width", "height"}) {
        const QJsonValue v = panel.value(QLatin1String(key));
        if (!v.isUndefined() && (!isInt(v) || v.toInt() < 0)) {
            *why = where + QStringLiteral(": \"%1\" is not a size").arg(QLatin1String(key));
            return UIE_BAD_PANEL_FILE;
        }
    }
    const QString pcb = panel.value(QLatin1String("callback")).toString();
    if (!pcb.isEmpty() && !lookup(g_panelCallbacks, pcb, (PanelCallbackPtr *)nullptr)) {
        *why = where + QStringLiteral(": unknown callback '%1'").arg(pcb);
        return UIE_UNKNOWN_CALLBACK;
    }
    const QString barName = panel.value(QLatin1String("menubar")).toString();
    if (!barName.isEmpty()) {
        bool found = false;
        for (const QJsonValue &b : root.value(QLatin1String("menubars")).toArray()) {
            if (b.toObject().value(QLatin1String("name")).toString() == barName) {
                found = true;
                if (int rc = validateMenuBar(b.toObject(), where + QStringLiteral(": ") + barName,
                                             why);
                    rc < 0)
                    return rc;
            }
        }
        if (!found) {
            *why = where + QStringLiteral(": no menu bar named '%1'").arg(barName);
            return UIE_BAD_PANEL_FILE;
        }
    }
    const QJsonValue controls = panel.value(QLatin1String("controls"));
    if (!controls.isUndefined() && !controls.isArray()) {
        *why = where + QStringLiteral(": \"controls\" is not a list");
        return UIE_BAD_PANEL_FILE;
    }
    std::map<int, QString> seen;
    for (const QJsonValue &cv : controls.toArray()) {
        if (!cv.isObject()) {
            *why = where + QStringLiteral(": a control is not an object");
            return UIE_BAD_PANEL_FILE;
        }
        const QJsonObject c = cv.toObject();
        if (int rc = validateControlJson(c, where, dir, why); rc < 0)
            return rc;
        const int id = c.value(QLatin1String("id")).toInt();
        const QString cname = c.value(QLatin1String("name")).toString();
        if (auto it = seen.find(id); it != seen.end()) {
            *why = where + QStringLiteral(": control number %1 used twice (%2, %3)")
                               .arg(id)
                               .arg(it->second, cname);
            return UIE_DUPLICATE_CONTROL;
        }
        seen.emplace(id, cname);
    }
    return 0;
}

void buildMenuBar(Panel &p, const QJsonObject &bar)
{
    auto model = std::make_unique<MenuBarModel>();
    model->handle = newHandle();
    model->panel = p.handle;
    model->bar = new QMenuBar(p.window);
    model->bar->setNativeMenuBar(false);
    const int barHandle = model->handle;
    for (const QJsonValue &mv : bar.value(QLatin1String("menus")).toArray()) {
        const QJsonObject m = mv.toObject();
        QMenu *menu = model->bar->addMenu(
            mnemonicToQt(m.value(QLatin1String("label")).toString()));
        MenuItem mi;
        mi.id = m.value(QLatin1String("id")).toInt();
        mi.name = m.value(QLatin1String("name")).toString();
        mi.menu = menu;
        mi.action = menu->menuAction();
        model->items[mi.id] = mi;
        for (const QJsonValue &iv : m.value(QLatin1String("items")).toArray()) {
            const QJsonObject it = iv.toObject();
            if (it.value(QLatin1String("separator")).toBool()) {
                menu->addSeparator();
                continue;
            }
            MenuItem item;
            item.id = it.value(QLatin1String("id")).toInt();
            item.name = it.value(QLatin1String("name")).toString();
            item.action = menu->addAction(mnemonicToQt(it.value(QLatin1String("label")).toString()));
            const QString sc = it.value(QLatin1String("shortcut")).toString();
            if (!sc.isEmpty())
                item.action->setShortcut(QKeySequence(sc, QKeySequence::PortableText));
            lookup(g_menuCallbacks, it.value(QLatin1String("callback")).toString(), &item.callback);
            const int itemId = item.id;
            auto fire = [barHandle, itemId] {
                if (Panel *owner = panelOfMenuBar(barHandle))
                    testing::FireMenuCallback(owner->handle, itemId);
            };
            QObject::connect(item.action, &QAction::triggered, item.action, [fire] {
                if (!deferWhileHeld(fire))
                    fire();
            });
            model->items[item.id] = item;
        }
    }
    p.window->setMenuBar(model->bar);
    p.menuBar = std::move(model);
}

void collectTree(int panel, std::vector<int> &out)
{
    Panel *p = findPanel(panel);
    if (!p)
        return;
    for (int child : p->children)
        collectTree(child, out);
    out.push_back(panel);
}

void applyPanelDimming(Panel &p)
{
    for (auto &[id, c] : p.controls)
        applyEnabled(p, *c);
}

void centre(Panel &p, bool horizontal, bool vertical)
{
    QWidget *w = p.window;
    QRect area;
    if (p.parent) {
        Panel *parent = findPanel(p.parent);
        if (!parent)
            return;
        // The parent's canvas may not be laid out yet (hidden window): use
        // the size the panel was given, or the grown canvas once shown.
        QSize size(parent->width, parent->height);
        if (parent->window && parent->window->isVisible())
            size = size.expandedTo(parent->canvas->size());
        area = QRect(QPoint(0, 0), size);
    } else {
        QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        area = screen->availableGeometry();
    }
    QPoint pos = w->geometry().topLeft();
    if (horizontal)
        pos.setX(area.x() + (area.width() - w->width()) / 2);
    if (vertical)
        pos.setY(area.y() + (area.height() - w->height()) / 2);
    w->move(pos);
}

}  // namespace

QRect fitInto(const QRect &outer, const QRect &area, bool resizable)
{
    const QSize size = resizable ? outer.size().boundedTo(area.size()) : outer.size();
    auto clampAxis = [](int at, int length, int from, int room) {
        return length >= room ? from : std::clamp(at, from, from + room - length);
    };
    return QRect(clampAxis(outer.x(), size.width(), area.x(), area.width()),
                 clampAxis(outer.y(), size.height(), area.y(), area.height()), size.width(),
                 size.height());
}

QPoint placeBeside(const QRect &area, const QRect &beside, const QSize &size)
{
    constexpr int gap = 8;
    const QRect fits = fitInto(QRect(beside.topLeft(), size), area, false);
    const QPoint candidates[] = {
        {beside.right() + 1 + gap, fits.y()},          // right
        {beside.left() - gap - size.width(), fits.y()}, // left
        {fits.x(), beside.bottom() + 1 + gap},          // below
        {fits.x(), beside.top() - gap - size.height()}, // above
    };
    for (const QPoint &at : candidates)
        if (area.contains(QRect(at, size)))
            return at;
    // No room beside it: over its lower right part, which leaves the top
    // left, where windows keep what matters most, in sight.
    const QPoint over = beside.bottomRight() - QPoint(gap + size.width() - 1, gap + size.height() - 1);
    return fitInto(QRect(over, size), area, false).topLeft();
}

bool lookupCtrlCallback(const QString &name, CtrlCallbackPtr *fn)
{
    return lookup(g_ctrlCallbacks, name, fn);
}

Panel *findPanel(int panel)
{
    auto it = g_panels.find(panel);
    return it == g_panels.end() ? nullptr : it->second.get();
}

Control *findControl(int panel, int control)
{
    Panel *p = findPanel(panel);
    if (!p)
        return nullptr;
    auto it = p->controls.find(control);
    return it == p->controls.end() ? nullptr : it->second.get();
}

Panel *panelOfMenuBar(int menuBar)
{
    for (auto &[h, p] : g_panels)
        if (p->menuBar && p->menuBar->handle == menuBar)
            return p.get();
    return nullptr;
}

void addControl(Panel &p, std::unique_ptr<Control> c)
{
    std::lock_guard guard(g_registryLock);
    const int id = c->id;
    p.controls[id] = std::move(c);
}

void removeControl(Panel &p, int control)
{
    std::unique_ptr<Control> doomed;
    {
        std::lock_guard guard(g_registryLock);
        auto it = p.controls.find(control);
        if (it == p.controls.end())
            return;
        doomed = std::move(it->second);
        p.controls.erase(it);
    }
    stopControlTimers(*doomed);
    if (doomed->label)
        doomed->label->deleteLater();
    if (doomed->widget) {
        doomed->widget->hide();
        doomed->widget->deleteLater();
    }
}

int checkHandle(int panel, int control)
{
    std::lock_guard guard(g_registryLock);
    auto it = g_panels.find(panel);
    if (it == g_panels.end())
        return UIE_BAD_HANDLE;
    if (control != 0 && !it->second->controls.count(control))
        return UIE_BAD_CONTROL;
    return 0;
}

int dispatchPanel(int panel, int event, int data1, int data2)
{
    Panel *p = findPanel(panel);
    if (!p || !p->callback)
        return 0;
    if (deferWhileHeld([=] { dispatchPanel(panel, event, data1, data2); }))
        return 0;
    PanelCallbackPtr fn = p->callback;
    void *data = p->callbackData;
    return fn(panel, event, data, data1, data2);
}

void setLastError(int code, const QString &detail)
{
    std::lock_guard guard(g_errorLock);
    g_lastErrorCode = code;
    g_lastErrorDetail = detail;
}

int fail(int code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

QString mnemonicToQt(const QString &label)
{
    QString out;
    out.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&')) {
            out += QLatin1String("&&");
        } else if (label.at(i) == QLatin1Char('_') && i + 1 < label.size()
                   && label.at(i + 1) == QLatin1Char('_')) {
            out += QLatin1Char('&');
            ++i;
        } else {
            out += label.at(i);
        }
    }
    return out;
}

}  // namespace engine::detail

using namespace engine::detail;
using engine::fromCp1252;

QWidget *engineControlWidget(int panel, int control)
{
    if (!onGuiThread())
        return nullptr;
    Control *c = findControl(panel, control);
    return c ? c->widget.data() : nullptr;
}

void engineDiscardAllPanels()
{
    std::vector<int> roots;
    for (auto &[h, p] : g_panels)
        if (p->parent == 0)
            roots.push_back(h);
    for (int h : roots)
        DiscardPanel(h);
}

void RegisterCtrlCallback(const char *name, CtrlCallbackPtr fn)
{
    std::lock_guard guard(g_callbackLock);
    if (name)
        g_ctrlCallbacks[name] = fn;
}

void RegisterPanelCallback(const char *name, PanelCallbackPtr fn)
{
    std::lock_guard guard(g_callbackLock);
    if (name)
        g_panelCallbacks[name] = fn;
}

void RegisterMenuCallback(const char *name, MenuCallbackPtr fn)
{
    std::lock_guard guard(g_callbackLock);
    if (name)
        g_menuCallbacks[name] = fn;
}

namespace {

Panel &makePanel(int parent, int handle)
{
    auto p = std::make_unique<Panel>();
    p->handle = handle;
    p->parent = parent;
    Panel *parentPanel = parent ? findPanel(parent) : nullptr;
    p->window = new PanelWidget(handle, parentPanel ? parentPanel->canvas.data() : nullptr);
    p->canvas = p->window->canvas;
    p->window->hide();
    Panel &ref = *p;
    {
        std::lock_guard guard(g_registryLock);
        g_panels[handle] = std::move(p);
    }
    if (parentPanel)
        parentPanel->children.push_back(handle);
    return ref;
}

void applyGeometry(Panel &p, int top, int left, int height, int width)
{
    p.width = width;
    p.height = height;
    p.window->setCanvasSize(width, height, !p.parent && !p.sizable);
    p.window->move(left == VAL_AUTO_CENTER ? 0 : left, top == VAL_AUTO_CENTER ? 0 : top);
    // A panel file may ask for centring as SetPanelAttribute does.
    if (top == VAL_AUTO_CENTER || left == VAL_AUTO_CENTER)
        centre(p, left == VAL_AUTO_CENTER, top == VAL_AUTO_CENTER);
}

}  // namespace

int LoadPanel(int parent, const char *file, int resource)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        std::string f = file ? file : "";
        return callOnGui([=] { return LoadPanel(parent, f.c_str(), resource); });
    }
    setLastError(0, QString());
    if (parent && !findPanel(parent))
        return fail(UIE_BAD_HANDLE, QStringLiteral("parent panel %1 does not exist").arg(parent));
    const QString given = fromCp1252(file);
    const QString path = resolvePanelPath(given);
    QFile f(path);
    if (given.isEmpty() || !QFileInfo(path).isFile())
        return fail(UIE_FILE_NOT_FOUND, QStringLiteral("%1: not found").arg(path));
    // Messages name the file as the program knows it, without the folder.
    const QString fileName = QFileInfo(path).fileName();
    if (!f.open(QIODevice::ReadOnly))
        return fail(UIE_BAD_PANEL_FILE, QStringLiteral("%1: %2").arg(fileName, f.errorString()));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return fail(UIE_BAD_PANEL_FILE,
                    QStringLiteral("%1: not a panel file (%2 at offset %3)")
                        .arg(fileName,
                             err.error != QJsonParseError::NoError ? err.errorString()
                                                                   : QStringLiteral("no object"))
                        .arg(err.offset));
    const QJsonObject root = doc.object();
    QJsonObject panelJson;
    bool found = false;
    for (const QJsonValue &v : root.value(QLatin1String("panels")).toArray()) {
        if (v.toObject().value(QLatin1String("resource")).toInt(-1) == resource) {
            panelJson = v.toObject();
            found = true;
            break;
        }
    }
    if (!found)
        return fail(UIE_NO_SUCH_RESOURCE,
                    QStringLiteral("%1: no panel with resource %2").arg(fileName).arg(resource));
    const QString dir = QFileInfo(path).absolutePath();
    QString why;
    if (int rc = validatePanel(root, panelJson, fileName, dir, &why); rc < 0)
        return fail(rc, why);

    Panel &p = makePanel(parent, newHandle());
    p.name = panelJson.value(QLatin1String("name")).toString();
    p.sizable = panelJson.value(QLatin1String("sizable")).toBool(true);
    p.movable = panelJson.value(QLatin1String("movable")).toBool(true);
    p.titlebar = panelJson.value(QLatin1String("titlebar")).toBool(true);
    p.frameStyle = panelJson.value(QLatin1String("frame")).toBool(true) ? VAL_OUTLINED_FRAME
                                                                        : VAL_NO_FRAME;
    const QString pcb = panelJson.value(QLatin1String("callback")).toString();
    if (!pcb.isEmpty())
        lookup(g_panelCallbacks, pcb, &p.callback);
    const QString barName = panelJson.value(QLatin1String("menubar")).toString();
    if (!barName.isEmpty())
        for (const QJsonValue &b : root.value(QLatin1String("menubars")).toArray())
            if (b.toObject().value(QLatin1String("name")).toString() == barName)
                buildMenuBar(p, b.toObject());
    SetPanelAttribute(p.handle, ATTR_TITLE,
                      engine::toCp1252String(panelJson.value(QLatin1String("title")).toString())
                          .c_str());
    SetPanelAttribute(p.handle, ATTR_TITLEBAR_VISIBLE, int(p.titlebar));
    SetPanelAttribute(p.handle, ATTR_FRAME_STYLE, p.frameStyle);
    const QString back = panelJson.value(QLatin1String("backcolor")).toString();
    SetPanelAttribute(p.handle, ATTR_BACKCOLOR,
                      back.isEmpty() ? p.backColor : colorToInt(QColor(back)));
    applyGeometry(p, panelJson.value(QLatin1String("top")).toInt(30),
                  panelJson.value(QLatin1String("left")).toInt(30),
                  panelJson.value(QLatin1String("height")).toInt(300),
                  panelJson.value(QLatin1String("width")).toInt(400));
    const QJsonArray controls = panelJson.value(QLatin1String("controls")).toArray();
    for (const QJsonValue &cv : controls)
        createControlFromJson(p, cv.toObject(), dir);
    // Decorations sit behind every other control, stacked among themselves in
    // file order, so a box drawn inside a group box stays visible.
    for (auto it = controls.end(); it != controls.begin();) {
        const QJsonObject o = (--it)->toObject();
        if (o.value(QLatin1String("kind")).toString() == QLatin1String("decoration"))
            if (QWidget *w = engineControlWidget(p.handle, o.value(QLatin1String("id")).toInt()))
                w->lower();
    }
    return p.handle;
}

int NewPanel(int parent, const char *title, int top, int left, int height, int width)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        std::string t = title ? title : "";
        return callOnGui([=] { return NewPanel(parent, t.c_str(), top, left, height, width); });
    }
    if (parent && !findPanel(parent))
        return UIE_BAD_HANDLE;
    if (height < 0 || width < 0)
        return UIE_BAD_VALUE;
    Panel &p = makePanel(parent, newHandle());
    SetPanelAttribute(p.handle, ATTR_TITLE, title ? title : "");
    SetPanelAttribute(p.handle, ATTR_BACKCOLOR, p.backColor);
    applyGeometry(p, top, left, height, width);
    return p.handle;
}

int DiscardPanel(int panel)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, 0); rc < 0)
            return rc;
        postToGui([panel] { DiscardPanel(panel); });
        return 0;
    }
    if (!findPanel(panel))
        return UIE_BAD_HANDLE;
    std::vector<int> doomed;
    collectTree(panel, doomed);
    if (Panel *p = findPanel(panel); p && p->parent)
        if (Panel *parent = findPanel(p->parent))
            std::erase(parent->children, panel);
    std::vector<std::unique_ptr<Panel>> removed;
    {
        std::lock_guard guard(g_registryLock);
        for (int h : doomed) {
            auto it = g_panels.find(h);
            if (it != g_panels.end()) {
                removed.push_back(std::move(it->second));
                g_panels.erase(it);
            }
        }
    }
    for (auto &p : removed) {
        for (auto &[id, c] : p->controls)
            stopControlTimers(*c);
        if (p->window) {
            removeModal(p->window);
            p->window->setWindowModality(Qt::NonModal);
            p->window->hide();
        }
    }
    // Children go with their parent's widget; deleting later lets a callback
    // of one of these widgets that is still running return safely.
    if (!removed.empty() && removed.back()->window)
        removed.back()->window->deleteLater();
    return 0;
}

int DisplayPanel(int panel)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, 0); rc < 0)
            return rc;
        postToGui([panel] { DisplayPanel(panel); });
        return 0;
    }
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (!p->parent && !p->window->isVisible() && p->zoom == VAL_NO_ZOOM)
        p->window->fitOnScreen(p->sizable);
    if (!p->parent && p->zoom == VAL_MAXIMIZE)
        p->window->showMaximized();
    else if (!p->parent && p->zoom == VAL_MINIMIZE)
        p->window->showMinimized();
    else
        p->window->show();
    p->window->raise();
    if (!p->parent)
        p->window->activateWindow();
    // A panel placed over this one stays in sight.
    for (auto &[h, other] : g_panels)
        if (other->above == panel && other->window && other->window->isVisible())
            other->window->raise();
    return 0;
}

int SetPanelPosBeside(int panel, int other)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return SetPanelPosBeside(panel, other); });
    Panel *p = findPanel(panel);
    Panel *o = findPanel(other);
    if (!p || !o || p == o)
        return UIE_BAD_HANDLE;
    if (p->parent || o->parent)
        return UIE_BAD_VALUE;
    const QRect area = o->window->workArea();
    QRect beside = o->window->outerRect();
    if (!o->window->isVisible() && area.isValid())
        beside = fitInto(beside, area, o->sizable);   // where DisplayPanel will put it
    const QSize size = p->window->outerRect().size();
    const QPoint at = area.isValid() ? placeBeside(area, beside, size) : beside.topLeft();
    p->window->move(at);
    p->above = QRect(at, size).intersects(beside) ? other : 0;
    return 0;
}

int HidePanel(int panel)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, 0); rc < 0)
            return rc;
        postToGui([panel] { HidePanel(panel); });
        return 0;
    }
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    removeModal(p->window);
    p->window->hide();
    p->window->setWindowModality(Qt::NonModal);
    return 0;
}

int InstallPopup(int panel)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, 0); rc < 0)
            return rc;
        postToGui([panel] { InstallPopup(panel); });
        return 0;
    }
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (!p->parent) {
        if (p->window->isVisible())
            p->window->hide();   // modality only takes effect when shown
        p->window->setWindowModality(Qt::ApplicationModal);
    }
    pushModal(p->window);
    DisplayPanel(panel);
    return 0;
}

int RemovePopup(int hideOnly)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return RemovePopup(hideOnly); });
    QWidget *top = topModal();
    for (auto &[h, p] : g_panels) {
        if (top && p->window == top) {
            const int handle = h;
            return hideOnly ? HidePanel(handle) : DiscardPanel(handle);
        }
    }
    return UIE_NOT_A_POPUP;
}

int SetPanelPos(int panel, int top, int left)
{
    int rc = SetPanelAttribute(panel, ATTR_TOP, top);
    return rc < 0 ? rc : SetPanelAttribute(panel, ATTR_LEFT, left);
}

int SetPanelAttribute(int panel, int attribute, int value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, 0); rc < 0)
            return rc;
        postToGui([=] { SetPanelAttribute(panel, attribute, value); });
        return 0;
    }
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    PanelWidget *w = p->window;
    switch (attribute) {
    case ATTR_WIDTH:
    case ATTR_HEIGHT:
        if (value < 0)
            return UIE_BAD_VALUE;
        (attribute == ATTR_WIDTH ? p->width : p->height) = value;
        w->setCanvasSize(p->width, p->height, !p->parent && !p->sizable);
        return 0;
    case ATTR_TOP:
        if (value == VAL_AUTO_CENTER)
            centre(*p, false, true);
        else
            w->move(w->x(), value);
        return 0;
    case ATTR_LEFT:
        if (value == VAL_AUTO_CENTER)
            centre(*p, true, false);
        else
            w->move(value, w->y());
        return 0;
    case ATTR_VISIBLE:
        return value ? DisplayPanel(panel) : HidePanel(panel);
    case ATTR_WINDOW_ZOOM:
        if (value != VAL_NO_ZOOM && value != VAL_MAXIMIZE && value != VAL_MINIMIZE)
            return UIE_BAD_VALUE;
        p->zoom = value;
        if (!p->parent) {
            Qt::WindowStates s = value == VAL_MAXIMIZE   ? Qt::WindowMaximized
                                 : value == VAL_MINIMIZE ? Qt::WindowMinimized
                                                         : Qt::WindowNoState;
            w->setWindowState(s);
        }
        return 0;
    case ATTR_TITLEBAR_VISIBLE:
        p->titlebar = value != 0;
        w->setTitleBarVisible(p->titlebar);
        w->setCanvasSize(p->width, p->height, !p->parent && !p->sizable);
        return 0;
    case ATTR_SIZABLE:
        p->sizable = value != 0;
        w->setCanvasSize(p->width, p->height, !p->parent && !p->sizable);
        return 0;
    case ATTR_MOVABLE:
        // Window managers decide about moving top-level windows; kept for reads.
        p->movable = value != 0;
        return 0;
    case ATTR_BACKCOLOR: {
        p->backColor = value;
        QPalette pal = p->canvas->palette();
        pal.setColor(QPalette::Window, colorFromInt(value));
        p->canvas->setPalette(pal);
        return 0;
    }
    case ATTR_FRAME_STYLE:
        p->frameStyle = value;
        if (p->parent) {
            w->setFrameStyle(value == VAL_NO_FRAME ? QFrame::NoFrame
                                                   : (value == VAL_RAISED_OUTLINED_FRAME
                                                          ? QFrame::Panel | QFrame::Raised
                                                          : QFrame::Box | QFrame::Plain));
            w->setCanvasSize(p->width, p->height, false);
        }
        return 0;
    case ATTR_DIMMED:
        p->dimmed = value != 0;
        applyPanelDimming(*p);
        return 0;
    case ATTR_CONFORM_TO_SYSTEM:
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int SetPanelAttribute(int panel, int attribute, const char *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, 0); rc < 0)
            return rc;
        std::string v = value ? value : "";
        postToGui([=] { SetPanelAttribute(panel, attribute, v.c_str()); });
        return 0;
    }
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (attribute != ATTR_TITLE)
        return UIE_BAD_ATTRIBUTE;
    p->title = fromCp1252(value);
    p->window->setTitle(p->title);
    return 0;
}

int GetPanelAttribute(int panel, int attribute, int *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetPanelAttribute(panel, attribute, value); });
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (!value)
        return UIE_BAD_VALUE;
    PanelWidget *w = p->window;
    switch (attribute) {
    case ATTR_WIDTH: *value = p->width; return 0;
    case ATTR_HEIGHT: *value = p->height; return 0;
    // Where the panel was put: a window's frame included, as SetPanelPos puts it.
    case ATTR_TOP: *value = w->y(); return 0;
    case ATTR_LEFT: *value = w->x(); return 0;
    case ATTR_VISIBLE: *value = w->isVisible(); return 0;
    case ATTR_WINDOW_ZOOM:
        *value = p->parent ? VAL_NO_ZOOM
                 : w->isMaximized() || (w->windowState() & Qt::WindowMaximized) ? VAL_MAXIMIZE
                 : w->isMinimized() ? VAL_MINIMIZE
                                    : VAL_NO_ZOOM;
        return 0;
    case ATTR_TITLEBAR_VISIBLE: *value = p->titlebar; return 0;
    case ATTR_SIZABLE: *value = p->sizable; return 0;
    case ATTR_MOVABLE: *value = p->movable; return 0;
    case ATTR_BACKCOLOR: *value = p->backColor; return 0;
    case ATTR_FRAME_STYLE: *value = p->frameStyle; return 0;
    case ATTR_DIMMED: *value = p->dimmed; return 0;
    case ATTR_PANEL_PARENT: *value = p->parent; return 0;
    default: return UIE_BAD_ATTRIBUTE;
    }
}

int GetPanelAttribute(int panel, int attribute, char *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetPanelAttribute(panel, attribute, value); });
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (attribute != ATTR_TITLE)
        return UIE_BAD_ATTRIBUTE;
    engine::copyCp1252(p->title, value);
    return 0;
}

int GetPanelMenuBar(int panel)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetPanelMenuBar(panel); });
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    return p->menuBar ? p->menuBar->handle : 0;
}

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return SetMenuBarAttribute(menuBar, menuItem, attribute, value); });
    Panel *p = panelOfMenuBar(menuBar);
    if (!p)
        return UIE_BAD_MENU;
    MenuBarModel &m = *p->menuBar;
    if (attribute != ATTR_DIMMED)
        return UIE_BAD_ATTRIBUTE;
    if (menuItem == 0) {
        for (auto &[id, item] : m.items)
            if (item.action)
                item.action->setEnabled(!value);
        return 0;
    }
    auto it = m.items.find(menuItem);
    if (it == m.items.end() || !it->second.action)
        return UIE_BAD_MENU;
    it->second.action->setEnabled(!value);
    return 0;
}

int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetMenuBarAttribute(menuBar, menuItem, attribute, value); });
    Panel *p = panelOfMenuBar(menuBar);
    if (!p)
        return UIE_BAD_MENU;
    if (attribute != ATTR_DIMMED || !value)
        return UIE_BAD_ATTRIBUTE;
    MenuBarModel &m = *p->menuBar;
    if (menuItem == 0) {
        bool all = !m.items.empty();
        for (auto &[id, item] : m.items)
            all = all && item.action && !item.action->isEnabled();
        *value = all;
        return 0;
    }
    auto it = m.items.find(menuItem);
    if (it == m.items.end() || !it->second.action)
        return UIE_BAD_MENU;
    *value = !it->second.action->isEnabled();
    return 0;
}

int engine::testing::FireMenuCallback(int panel, int menuItem)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    return callOnGui([=] {
        Panel *p = findPanel(panel);
        if (!p)
            return int(UIE_BAD_HANDLE);
        if (!p->menuBar)
            return int(UIE_BAD_MENU);
        auto it = p->menuBar->items.find(menuItem);
        if (it == p->menuBar->items.end() || it->second.menu)
            return int(UIE_BAD_MENU);
        MenuCallbackPtr fn = it->second.callback;
        void *data = it->second.callbackData;
        const int bar = p->menuBar->handle;
        if (fn)
            fn(bar, menuItem, data, panel);
        return 0;
    });
}

const char *GetUILErrorString(int code)
{
    const char *text = "Unknown error";
    switch (code) {
    case UIE_NO_ERROR: text = "No error"; break;
    case UIE_NOT_INITIALIZED: text = "The user interface has not been started"; break;
    case UIE_BAD_HANDLE: text = "The panel handle is not valid"; break;
    case UIE_BAD_CONTROL: text = "The control is not on that panel"; break;
    case UIE_BAD_ATTRIBUTE: text = "The attribute is not valid for that control or panel"; break;
    case UIE_BAD_VALUE: text = "The value is out of range or of the wrong type"; break;
    case UIE_FILE_NOT_FOUND: text = "Panel file not found"; break;
    case UIE_BAD_PANEL_FILE: text = "The panel file is not valid"; break;
    case UIE_NO_SUCH_RESOURCE: text = "The panel is not in the panel file"; break;
    case UIE_UNKNOWN_CALLBACK: text = "The panel file names an unknown callback"; break;
    case UIE_DUPLICATE_CONTROL: text = "Two controls of a panel have the same number"; break;
    case UIE_INDEX_OUT_OF_RANGE: text = "Index out of range"; break;
    case UIE_OUT_OF_MEMORY: text = "Out of memory"; break;
    case UIE_NO_PRINTER: text = "No printer is available"; break;
    case UIE_PRINT_FAILED: text = "Printing failed"; break;
    case UIE_PRINT_CANCELLED: text = "Printing was cancelled"; break;
    case UIE_BAD_FILE: text = "The file cannot be read"; break;
    case UIE_TOO_MANY_TIMERS: text = "Too many timers"; break;
    case UIE_BAD_TIMER: text = "The timer is not valid"; break;
    case UIE_BAD_LOCK: text = "The lock is not valid or not held by this thread"; break;
    case UIE_WRONG_THREAD: text = "The call is not allowed on this thread"; break;
    case UIE_NOT_A_POPUP: text = "No popup is installed"; break;
    case UIE_BAD_MENU: text = "The menu bar or menu item is not valid"; break;
    default: break;
    }
    // The returned text must outlive the call; one buffer per thread.
    thread_local std::string out;
    out = text;
    std::lock_guard guard(g_errorLock);
    if (code != 0 && code == g_lastErrorCode && !g_lastErrorDetail.isEmpty())
        out += ": " + engine::toCp1252String(g_lastErrorDetail);
    return out.c_str();
}

const char *GetUILErrorDetail(void)
{
    thread_local std::string out;
    std::lock_guard guard(g_errorLock);
    out = engine::toCp1252String(g_lastErrorDetail);
    return out.c_str();
}
