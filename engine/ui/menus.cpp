// Menu bars: building them from a panel file, dimming their items, and
// calling their callbacks.

#include "core/blockingwait.h"
#include "testing/testing.h"
#include "ui/filekeys.h"
#include "ui/panel_internal.h"
#include "ui/panelwidget.h"
#include "engine/ui.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <set>

namespace engine::detail {

// Checks a menu bar object; returns 0 or a code with the detail in *why.
int validateMenuBar(const QJsonObject &bar, const QString &where, QString *why)
{
    // ids collects the numbers of every menu and every item of the bar, so menus and items share
    // one number space: a menu 3 and an item 3 are reported as UIE_DUPLICATE_CONTROL.
    std::set<int> ids;
    const QJsonValue menus = bar.value(QLatin1String("menus"));
    // Only "menus" is required; without it, or when it is not a list, the bar fails before its
    // other keys are looked at.
    if (!menus.isArray()) {
        *why = where + QStringLiteral(": menu bar without \"menus\"");
        return UIE_BAD_PANEL_FILE;
    }
    // The keys each level may carry and their types, as handed to checkKeys; built once and reused
    // by every call.
    static const std::vector<FileKey> barKeys = {
        {"id", KeyType::Integer}, {"name", KeyType::Text}, {"menus", KeyType::List}};
    static const std::vector<FileKey> menuKeys = {
        {"id", KeyType::Integer}, {"name", KeyType::Text}, {"label", KeyType::Text},
        {"items", KeyType::List}};
    static const std::vector<FileKey> itemKeys = {
        {"id", KeyType::Integer},    {"name", KeyType::Text},     {"label", KeyType::Text},
        {"shortcut", KeyType::Text}, {"callback", KeyType::Text}, {"separator", KeyType::Bool}};
    if (int rc = checkKeys(bar, barKeys, where, why); rc < 0)
        return rc;
    // An id must be an integer above 0, so 0 stays free for SetMenuBarAttribute and
    // GetMenuBarAttribute, which read menu item 0 as the whole bar. Returns 0 or an error code,
    // which callers test as below 0.
    auto checkId = [&](const QJsonObject &o, const QString &what) {
        const QJsonValue id = o.value(QLatin1String("id"));
        if (!hasKeyType(id, KeyType::Integer) || id.toInt() <= 0) {
            *why = where + QStringLiteral(": %1 without a valid \"id\"").arg(what);
            return int(UIE_BAD_PANEL_FILE);
        }
        // insert reports false in .second when the number is already in ids, so the second holder
        // of a number is the one blamed.
        if (!ids.insert(o.value(QLatin1String("id")).toInt()).second) {
            *why = where + QStringLiteral(": menu number %1 used twice")
                               .arg(o.value(QLatin1String("id")).toInt());
            return int(UIE_DUPLICATE_CONTROL);
        }
        return 0;
    };
    for (const QJsonValue &mv : menus.toArray()) {
        // An entry that is not an object becomes an empty object here and then fails checkId for
        // lacking an id.
        const QJsonObject menu = mv.toObject();
        if (int rc = checkId(menu, QStringLiteral("menu")); rc < 0)
            return rc;
        if (int rc = checkKeys(menu, menuKeys, where, why); rc < 0)
            return rc;
        // A menu without "items" yields an empty list and passes with no entries.
        for (const QJsonValue &iv : menu.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = iv.toObject();
            if (int rc = checkKeys(item, itemKeys, where, why); rc < 0)
                return rc;
            // Keys are checked before this skip, so a separator still may not carry unknown keys;
            // it needs no id and takes no number from ids.
            if (item.value(QLatin1String("separator")).toBool())
                continue;
            if (int rc = checkId(item, QStringLiteral("menu item")); rc < 0)
                return rc;
            const QString cb = item.value(QLatin1String("callback")).toString();
            // A null pointer only asks whether the name is known. An empty callback is allowed and
            // leaves the item without one.
            if (!cb.isEmpty() && !lookupMenuCallback(cb, nullptr)) {
                *why = where + QStringLiteral(": unknown callback '%1'").arg(cb);
                return UIE_UNKNOWN_CALLBACK;
            }
        }
    }
    return 0;
}

// Expects a bar that validateMenuBar accepted; ids and callbacks are not checked again here.
void buildMenuBar(Panel &p, const QJsonObject &bar)
{
    auto model = std::make_unique<MenuBarModel>();
    model->handle = newHandle();
    model->panel = p.handle;
    model->bar = new QMenuBar(p.window);
    // Keeps the bar inside the panel window instead of handing it to a platform-wide menu bar.
    model->bar->setNativeMenuBar(false);
    // The lambdas keep the bar's handle, not the model, and look the panel up when triggered; once
    // no panel owns the bar any more, a click does nothing.
    const int barHandle = model->handle;
    for (const QJsonValue &mv : bar.value(QLatin1String("menus")).toArray()) {
        const QJsonObject m = mv.toObject();
        QMenu *menu = model->bar->addMenu(
            mnemonicToQt(m.value(QLatin1String("label")).toString()));
        // The menu itself goes into items with its menuAction, so dimming a menu's id dims the
        // whole drop-down. Its set menu field is what FireMenuCallback uses to refuse it.
        MenuItem mi;
        mi.id = m.value(QLatin1String("id")).toInt();
        mi.name = m.value(QLatin1String("name")).toString();
        mi.menu = menu;
        mi.action = menu->menuAction();
        model->items[mi.id] = mi;
        for (const QJsonValue &iv : m.value(QLatin1String("items")).toArray()) {
            const QJsonObject it = iv.toObject();
            if (it.value(QLatin1String("separator")).toBool()) {
                // Separators get no MenuItem, so no attribute call can reach them.
                menu->addSeparator();
                continue;
            }
            MenuItem item;
            item.id = it.value(QLatin1String("id")).toInt();
            item.name = it.value(QLatin1String("name")).toString();
            item.action = menu->addAction(mnemonicToQt(it.value(QLatin1String("label")).toString()));
            const QString sc = it.value(QLatin1String("shortcut")).toString();
            // PortableText reads the shortcut in its English form, such as "Ctrl+S", whatever the
            // user's language.
            if (!sc.isEmpty())
                item.action->setShortcut(QKeySequence(sc, QKeySequence::PortableText));
            // The result is ignored: an empty or unknown name leaves item.callback as it was
            // default-built.
            lookupMenuCallback(it.value(QLatin1String("callback")).toString(), &item.callback);
            const int itemId = item.id;
            // A click goes through testing::FireMenuCallback, the same path a test takes.
            auto fire = [barHandle, itemId] {
                if (Panel *owner = panelOfMenuBar(barHandle))
                    testing::FireMenuCallback(owner->handle, itemId);
            };
            // With item.action as the context object, the connection ends when the action is
            // deleted.
            QObject::connect(item.action, &QAction::triggered, item.action, [fire] {
                if (!deferWhileHeld(fire))
                    fire();
            });
            // The lambdas keep only copies of the numbers, so copying item into the map leaves
            // them intact.
            model->items[item.id] = item;
        }
    }
    p.window->setMenuBar(model->bar);
    // The panel owns the model from here; the QMenuBar was made as a child of the panel's window.
    p.menuBar = std::move(model);
}

}  // namespace engine::detail

using namespace engine::detail;

int GetPanelMenuBar(int panel)
{
    return askOnGui([=]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        // 0 means the panel has no menu bar.
        return p->menuBar ? p->menuBar->handle : 0;
    });
}

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int value)
{
    return askOnGui([=]() -> int {
        Panel *p = panelOfMenuBar(menuBar);
        if (!p)
            return UIE_BAD_MENU;
        MenuBarModel &m = *p->menuBar;
        // Dimming is the only attribute; an unknown bar is reported before a wrong attribute.
        if (attribute != ATTR_DIMMED)
            return UIE_BAD_ATTRIBUTE;
        // Item 0 sets every menu and item of the bar at once; any nonzero value dims.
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
    });
}

int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int *value)
{
    return askOnGui([=]() -> int {
        Panel *p = panelOfMenuBar(menuBar);
        if (!p)
            return UIE_BAD_MENU;
        // A null value pointer is reported as a bad attribute.
        if (attribute != ATTR_DIMMED || !value)
            return UIE_BAD_ATTRIBUTE;
        MenuBarModel &m = *p->menuBar;
        if (menuItem == 0) {
            // For item 0 the answer is 1 only when every menu and item is dimmed; one enabled
            // entry gives 0, and so does a bar with no entries.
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
    });
}

// Calls a menu item's callback with the bar handle, the item number, its data and the panel. Menus
// and unknown numbers give UIE_BAD_MENU; an item without a callback gives 0 and calls nothing.
int engine::testing::FireMenuCallback(int panel, int menuItem)
{
    return askOnGui([=] {
        Panel *p = findPanel(panel);
        if (!p)
            return int(UIE_BAD_HANDLE);
        if (!p->menuBar)
            return int(UIE_BAD_MENU);
        auto it = p->menuBar->items.find(menuItem);
        if (it == p->menuBar->items.end() || it->second.menu)
            return int(UIE_BAD_MENU);
        // Taken into locals first, so the call itself reads nothing from the map or the panel
        // while the callback runs.
        MenuCallbackPtr fn = it->second.callback;
        void *data = it->second.callbackData;
        const int bar = p->menuBar->handle;
        if (fn)
            fn(bar, menuItem, data, panel);
        return 0;
    });
}
