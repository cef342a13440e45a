// Which control of a panel holds the keyboard.

#include "ui/handlecheck.h"
#include "ui/ui_internal.h"
#include "ui/panelwidget.h"
#include "engine/ui.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

using namespace engine::detail;

int SetActiveCtrl(int panel, int control)
{
    return askOnGui(panel, control, [=]() -> int {
        Control &c = *findControl(panel, control);
        QWidget *w = c.widget;
        if (!w)
            return UIE_BAD_VALUE;
        // The widget that takes the keys: a compound control hands focus on.
        QWidget *target = w->focusProxy() ? w->focusProxy() : w;
        QWidget *window = target->window();
        // With no window of the program active (the keyboard lost to the
        // root window, as without a window manager) the window asks for it;
        // another window of the program the user is in keeps it.
        if (window->isVisible() && !QApplication::activeWindow()) {
            window->raise();
            window->activateWindow();
        }
        target->setFocus(Qt::OtherFocusReason);
        // Typing replaces what the entry holds, as after a wrong password.
        if (auto *edit = qobject_cast<QLineEdit *>(target))
            edit->selectAll();
        else if (auto *spin = qobject_cast<QAbstractSpinBox *>(target))
            spin->selectAll();
        return 0;
    });
}

int GetActiveCtrl(int panel)
{
    return askOnGui([=]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        QWidget *focus = p->window ? p->window->focusWidget() : nullptr;
        for (const auto &[id, c] : p->controls) {
            QWidget *w = c->widget;
            if (w && focus && (w == focus || w->isAncestorOf(focus)))
                return id;
        }
        return 0;
    });
}
