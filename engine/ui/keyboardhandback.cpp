#include "ui/keyboardhandback.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace engine::detail {

namespace {

// The program's windows in the order they became active, the latest last.
std::vector<QPointer<QWidget>> g_activeOrder;
bool g_following = false;

constexpr std::size_t kRemembered = 16;

void noteActive()
{
    QWidget *w = QApplication::activeWindow();
    if (!w)
        return;
    std::erase_if(g_activeOrder, [w](const QPointer<QWidget> &p) { return !p || p == w; });
    g_activeOrder.emplace_back(w);
    if (g_activeOrder.size() > kRemembered)
        g_activeOrder.erase(g_activeOrder.begin());
}

}  // namespace

void followActiveWindows()
{
    if (g_following || !qApp)
        return;
    g_following = true;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow *) { noteActive(); });
    noteActive();
}

void handBackKeyboard(QWidget *closed, bool byUser)
{
    if (!closed)
        return;
    // X's focus-out of the hidden window is still on its way, so the focus
    // window is the one that closed only if it held the keyboard. (Qt has
    // already cleared its active widget window by now.) No focus window at
    // all after a popup the user answered: X has left the keyboard nowhere.
    QWindow *focus = QGuiApplication::focusWindow();
    const bool held = focus && focus == closed->windowHandle();
    if (!held && !(byUser && !focus))
        return;
    for (auto it = g_activeOrder.rbegin(); it != g_activeOrder.rend(); ++it) {
        QWidget *w = *it;
        if (w && w != closed && !closed->isAncestorOf(w) && w->isVisible() && w->isWindow()) {
            w->activateWindow();
            return;
        }
    }
}

}  // namespace engine::detail
