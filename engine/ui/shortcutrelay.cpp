// A key that no control of the active window took, and that the window has
// no shortcut for, goes to the shortcuts of the program's other windows: the
// main window's Ctrl+G, Ctrl+Q or F1 work while the event log (or the help
// viewer) has the keyboard, as a user expects of one program.

#include "ui/panel_internal.h"
#include "ui/panelwidget.h"
#include "ui/ui_internal.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

namespace engine::detail {

namespace {

bool fire(QWidget *window, const QKeySequence &key)
{
    for (QAction *a : window->findChildren<QAction *>()) {
        if (!a->isEnabled() || a->shortcut() != key)
            continue;
        // A menu's entry counts only while its menu can be reached.
        if (auto *menu = qobject_cast<QMenu *>(a->parent()); menu && !menu->isEnabled())
            continue;
        a->trigger();
        return true;
    }
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (b->shortcut() != key || !b->isEnabled() || !b->isVisibleTo(window))
            continue;
        b->animateClick();
        return true;
    }
    return false;
}

class ShortcutRelay : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *window = qobject_cast<QWidget *>(watched);
        // Only what reached the window itself: no control of it took the key.
        if (!window || !window->isWindow() || qobject_cast<QDialog *>(window)
            || (window->windowFlags() & Qt::Popup) == Qt::Popup || topModal())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_unknown || key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift
            || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta)
            return false;
        const QKeySequence sequence(key->keyCombination());
        for (auto &[handle, panel] : allPanels()) {
            QWidget *other = panel->window;
            if (panel->parent || !other || other == window || !other->isVisible() || !other->isEnabled())
                continue;
            if (fire(other, sequence))
                return true;
        }
        return false;
    }
};

}  // namespace

void relayShortcutsBetweenWindows()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new ShortcutRelay(qApp));
}

}  // namespace engine::detail
