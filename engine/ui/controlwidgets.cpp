// Control widgets: the engine's events from widget input, and the input switch.

#include "ui/controlwidgets.h"

#include "core/cp1252.h"
#include "ui/control_internal.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace engine::detail {

namespace {

// Named keys get their own codes, and only those take the shift flag. Ctrl with a letter gives the
// upper-case letter, other typed text gives its first character's CP1252 byte, and the ctrl flag
// is added to any of these. Ctrl+c gives 'C' | VAL_MENUKEY_MODIFIER, and F3 gives VAL_F1_VKEY +
// 0x200.
int mapKey(const QKeyEvent *e)
{
    int code = 0;
    switch (e->key()) {
    case Qt::Key_Up: code = VAL_UP_ARROW_VKEY; break;
    case Qt::Key_Down: code = VAL_DOWN_ARROW_VKEY; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: code = VAL_ENTER_VKEY; break;
    case Qt::Key_Escape: code = VAL_ESC_VKEY; break;
    case Qt::Key_Backspace: code = 0x0100; break;
    case Qt::Key_Tab: code = 0x0200; break;
    case Qt::Key_Delete: code = 0x0300; break;
    case Qt::Key_Left: code = 0x0800; break;
    case Qt::Key_Right: code = 0x0900; break;
    case Qt::Key_PageUp: code = 0x0A00; break;
    case Qt::Key_PageDown: code = 0x0B00; break;
    case Qt::Key_Home: code = 0x0C00; break;
    case Qt::Key_End: code = 0x0D00; break;
    default:
        if (e->key() >= Qt::Key_F1 && e->key() <= Qt::Key_F12)
            code = VAL_F1_VKEY + (e->key() - Qt::Key_F1) * 0x100;
        break;
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (code) {
        if (e->modifiers() & Qt::ShiftModifier)
            code |= VAL_SHIFT_MODIFIER;
    } else if (ctrl && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
        code = 'A' + (e->key() - Qt::Key_A);
    } else if (!e->text().isEmpty()) {
        // Shift is not added here, because the typed character already reflects it.
        code = static_cast<unsigned char>(engine::toCp1252(e->text().left(1)).at(0));
    } else {
        return 0;   // a bare modifier
    }
    if (ctrl)
        code |= VAL_MENUKEY_MODIFIER;
    return code;
}

// Turns widget events into engine events and switches input off on request.
class ControlFilter : public QObject {
public:
    ControlFilter(int panel, int control, QWidget *main, QObject *parent)
        : QObject(parent), m_panel(panel), m_control(control), m_main(main)
    {
    }

    // While the control's input is switched off, input events are swallowed. Key, click and focus
    // events become engine events, and a non-zero result from the callback consumes the key or
    // click.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        Control *c = findControl(m_panel, m_control);
        if (!c)
            return false;
        const QEvent::Type t = event->type();
        const bool input = t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease
                           || t == QEvent::MouseButtonDblClick || t == QEvent::KeyPress
                           || t == QEvent::KeyRelease || t == QEvent::Wheel
                           || t == QEvent::Shortcut || t == QEvent::ContextMenu;
        if (input && !c->inputOn)
            return true;
        // A press travels from the child that was hit up to the control: the
        // engine event is raised once, for the first of them.
        if (t == QEvent::KeyPress && watched == m_main) {
            const int code = mapKey(static_cast<QKeyEvent *>(event));
            if (code && dispatchCtrl(m_panel, m_control, EVENT_KEYPRESS, code, 0))
                return true;
        } else if (t == QEvent::MouseButtonPress && !alreadySeen(event)) {
            auto *me = static_cast<QMouseEvent *>(event);
            // Global position is mapped to the control's widget, and the callback gets it as y
            // then x.
            const QPoint pos = m_main ? m_main->mapFromGlobal(me->globalPosition().toPoint())
                                      : QPoint();
            const int ev = me->button() == Qt::RightButton ? EVENT_RIGHT_CLICK
                           : me->button() == Qt::LeftButton ? EVENT_LEFT_CLICK
                                                            : 0;
            if (ev && dispatchCtrl(m_panel, m_control, ev, pos.y(), pos.x()))
                return true;
        } else if (t == QEvent::FocusIn && watched == m_main) {
            dispatchCtrl(m_panel, m_control, EVENT_GOT_FOCUS);
        } else if (t == QEvent::FocusOut && watched == m_main) {
            dispatchCtrl(m_panel, m_control, EVENT_LOST_FOCUS);
        }
        return false;
    }

private:
    // A press that a child leaves unaccepted travels on to its parent as the
    // same event; the engine event is raised once, for the first of them.
    static bool alreadySeen(QEvent *event)
    {
        // The same event passed on to a parent keeps its address and timestamp. These statics are
        // shared by every filter, so only the most recent press is remembered.
        static const QEvent *last = nullptr;
        static quint64 lastStamp = 0;
        const quint64 stamp = static_cast<QInputEvent *>(event)->timestamp();
        if (event == last && stamp == lastStamp)
            return true;
        last = event;
        lastStamp = stamp;
        return false;
    }

    int m_panel, m_control;
    QPointer<QWidget> m_main;
};

}  // namespace

// One filter, parented to the widget and so deleted with it, serves the widget and every child it
// has now; children added later get no filter.
void installFilter(Control &c)
{
    if (!c.widget)
        return;
    auto *f = new ControlFilter(c.panel, c.id, c.widget, c.widget);
    c.widget->installEventFilter(f);
    for (QWidget *child : c.widget->findChildren<QWidget *>())
        child->installEventFilter(f);
}

}  // namespace engine::detail
