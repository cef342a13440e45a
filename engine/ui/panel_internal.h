// Internals shared by the files of the engine's panels: the panel table, the
// menu bars and the making of a panel.
#pragma once

#include "ui/ui_internal.h"

#include <map>
#include <memory>
#include <vector>

class QJsonObject;

namespace engine::detail {

// ---- the handle and callback tables (handles.cpp) ------------------------------------
// A new panel or menu bar handle (GUI thread).
int newHandle();
bool lookupPanelCallback(const QString &name, PanelCallbackPtr *fn);
bool lookupMenuCallback(const QString &name, MenuCallbackPtr *fn);
// The live panels by handle (GUI thread).
const std::map<int, std::unique_ptr<Panel>> &allPanels();
// Adds a panel to, or takes panels out of, the thread-safe handle table.
void registerPanel(std::unique_ptr<Panel> p);
std::vector<std::unique_ptr<Panel>> unregisterPanels(const std::vector<int> &handles);

// ---- panels (panels.cpp) ---------------------------------------------------------------
// A new hidden panel with its window, registered and known to its parent.
Panel &makePanel(int parent, int handle);
// The panel's size and place; VAL_AUTO_CENTER centres it.
void applyGeometry(Panel &p, int top, int left, int height, int width);

// ---- keys across windows (shortcutrelay.cpp) ----------------------------------------------
// From now on a key no control of the active window took goes to the
// shortcuts of the program's other top-level panels (once; GUI thread).
void relayShortcutsBetweenWindows();

// ---- menu bars (menus.cpp) -------------------------------------------------------------
// Checks a menu bar object of a panel file; returns 0 or a code with the
// detail in *why.
int validateMenuBar(const QJsonObject &bar, const QString &where, QString *why);
void buildMenuBar(Panel &p, const QJsonObject &bar);

}  // namespace engine::detail
