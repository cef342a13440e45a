// The handle table of panels and controls, and the callback name tables the
// panel files are resolved against.

#include "core/blockingwait.h"
#include "ui/panel_internal.h"
#include "ui/panelwidget.h"
#include "engine/ui.h"

#include <mutex>
#include <string>

namespace engine::detail {

namespace {

// Panels by handle. The map's shape (which panels and controls exist) is
// changed on the GUI thread under g_registryLock, so that other threads can
// check handles; the panels' contents belong to the GUI thread.
std::mutex g_registryLock;
// Ordered by handle, so walks over all panels go in creation order.
std::map<int, std::unique_ptr<Panel>> g_panels;
// Handles start at 1 and only count up, so a discarded handle is not issued again; 0 stays free
// for "no parent".
int g_nextHandle = 1;

std::mutex g_callbackLock;
std::map<std::string, CtrlCallbackPtr> g_ctrlCallbacks;
std::map<std::string, PanelCallbackPtr> g_panelCallbacks;
std::map<std::string, MenuCallbackPtr> g_menuCallbacks;

}  // namespace

int newHandle()
{
    // Post-increment: the first call returns 1.
    return g_nextHandle++;
}

namespace {

// Shared by the three callback tables; `fn` may be null to ask only whether the name is
// registered.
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

}  // namespace

// Returned without the lock: the map's shape changes only on the GUI thread, so GUI-thread readers
// need none.
const std::map<int, std::unique_ptr<Panel>> &allPanels()
{
    return g_panels;
}

void registerPanel(std::unique_ptr<Panel> p)
{
    // Panels go last at the engine's close, after what may live in them.
    addCloseHook(40, engineDiscardAllPanels);
    std::lock_guard guard(g_registryLock);
    // Read before the move, after which `p` is empty.
    const int handle = p->handle;
    g_panels[handle] = std::move(p);
}

// Removed panels are handed back rather than destroyed under the lock, so their destructors run
// after it is released. Unknown handles are skipped.
std::vector<std::unique_ptr<Panel>> unregisterPanels(const std::vector<int> &handles)
{
    std::vector<std::unique_ptr<Panel>> removed;
    std::lock_guard guard(g_registryLock);
    for (int h : handles) {
        auto it = g_panels.find(h);
        if (it != g_panels.end()) {
            removed.push_back(std::move(it->second));
            g_panels.erase(it);
        }
    }
    return removed;
}

bool lookupPanelCallback(const QString &name, PanelCallbackPtr *fn)
{
    return lookup(g_panelCallbacks, name, fn);
}

bool lookupMenuCallback(const QString &name, MenuCallbackPtr *fn)
{
    return lookup(g_menuCallbacks, name, fn);
}

bool lookupCtrlCallback(const QString &name, CtrlCallbackPtr *fn)
{
    return lookup(g_ctrlCallbacks, name, fn);
}

// Unlocked, like allPanels: for the GUI thread only.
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

// A linear scan over all panels; null when no panel owns that menu bar.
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

// The control leaves the map under the lock; its timers and widgets are dealt with after. hide()
// takes the widget off screen at once, while deleteLater leaves its deletion to the event loop.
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

// Locked, so any thread may call it. Control 0 checks the panel alone.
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
    // When deferWhileHeld takes the call, the same dispatch runs later with the same arguments and
    // 0 is returned now.
    if (deferWhileHeld([=] { dispatchPanel(panel, event, data1, data2); }))
        return 0;
    // Read only once the panel is known to have a callback.
    PanelCallbackPtr fn = p->callback;
    void *data = p->callbackData;
    return fn(panel, event, data, data1, data2);
}

}  // namespace engine::detail

using namespace engine::detail;

QWidget *engineControlWidget(int panel, int control)
{
    // Null off the GUI thread, as the control map belongs to that thread.
    if (!onGuiThread())
        return nullptr;
    Control *c = findControl(panel, control);
    return c ? c->widget.data() : nullptr;
}

void engineDiscardAllPanels()
{
    // Top-level handles are gathered first, because DiscardPanel removes entries from g_panels and
    // would break a loop over the map itself.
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
    // A null name is ignored; registering a name again replaces its callback.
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
