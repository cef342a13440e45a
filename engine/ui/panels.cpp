// Panels: windows and child panels, showing and hiding them, popups
// installed as panels, and their attributes.

#include "core/cp1252.h"
#include "ui/panel_internal.h"
#include "ui/panelwidget.h"
#include "engine/ui.h"
#include "testing/testing.h"
#include "ui/keyboardhandback.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <vector>

namespace engine::detail {

namespace {

// Appends the handles in post-order, each descendant before its ancestor, so the panel asked for
// comes last. A handle findPanel doesn't know adds nothing. Example: panel 1 has children 2 and 3,
// and 2 has child 4; the result is 4, 2, 3, 1.
void collectTree(int panel, std::vector<int> &out)
{
    Panel *p = findPanel(panel);
    if (!p)
        return;
    for (int child : p->children)
        collectTree(child, out);
    out.push_back(panel);
}

// Runs applyEnabled on every control of the panel, so a change of the panel's dimmed flag reaches
// all its controls at once.
void applyPanelDimming(Panel &p)
{
    for (auto &[id, c] : p.controls)
        applyEnabled(p, *c);
}

// Centres the widget on the axes asked for, within the parent's canvas for a child panel
// (coordinates from 0,0) or within the screen's work area for a top-level window. Example: a
// window 200 wide in an area at x 0 and 1000 wide goes to x 400. Nothing moves if the parent can't
// be found or there is no screen.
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
        // A window not yet placed on a screen may report none, so the primary screen stands in.
        QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        area = screen->availableGeometry();
    }
    // Starts from the current position, so an axis not being centred keeps its coordinate.
    QPoint pos = w->geometry().topLeft();
    if (horizontal)
        pos.setX(area.x() + (area.width() - w->width()) / 2);
    if (vertical)
        pos.setY(area.y() + (area.height() - w->height()) / 2);
    w->move(pos);
}

// The windows a child popup's window was brought in front of come back on
// top, the one that was active last, so that it is active again.
void uncover(Panel &p)
{
    // Entries whose window was destroyed read as null through QPointer and are skipped, as are
    // hidden ones. Windows are raised in list order, so the last one ends on top and active;
    // bringToFront appends the previously active window last.
    for (const QPointer<QWidget> &w : p.coveredWindows) {
        if (w && w->isVisible()) {
            w->raise();
            w->activateWindow();
        }
    }
    // Emptied so the next bringToFront records afresh, since that function returns early while the
    // list holds anything.
    p.coveredWindows.clear();
}

// A child panel is seen only in its parent's window, which may lie under
// other windows of the program (a busy message while the settings window is
// in front): that window comes to the front while the popup is up. Without a
// window manager there may be no active window at all, so every program
// window over it counts.
void bringToFront(Panel &p)
{
    // The host was already brought forward for this popup and not yet uncovered, so the recorded
    // windows are kept for uncover.
    if (!p.coveredWindows.empty())
        return;
    // The top-level window that shows this child panel.
    QWidget *host = p.window->window();
    QWidget *active = QApplication::activeWindow();
    if (active == host)
        return;   // in front already
    const QRect area = host->frameGeometry();
    // Records the visible top-level panel windows that overlap the host, other than the host and
    // the active window. The active window is added after them so uncover reactivates it last.
    for (auto &[h, other] : allPanels()) {
        QWidget *w = other->window;
        if (!other->parent && w && w != host && w != active && w->isVisible()
            && w->frameGeometry().intersects(area))
            p.coveredWindows.emplace_back(w);
    }
    if (active && active != host && active->isVisible())
        p.coveredWindows.emplace_back(active);
    // With nothing recorded, nothing was covering the host and it is not raised.
    if (!p.coveredWindows.empty()) {
        host->raise();
        host->activateWindow();
    }
}

}  // namespace

// Builds the Panel record and a hidden widget. With a known parent the widget sits on the parent's
// canvas as a child frame and is added to the parent's children list; otherwise it is a top-level
// window. Ownership of the record moves to registerPanel, and the returned reference points to
// that same object.
Panel &makePanel(int parent, int handle)
{
    auto p = std::make_unique<Panel>();
    p->handle = handle;
    p->parent = parent;
    Panel *parentPanel = parent ? findPanel(parent) : nullptr;
    p->window = new PanelWidget(handle, parentPanel ? parentPanel->canvas.data() : nullptr);
    followActiveWindows();
    p->canvas = p->window->canvas;
    // Stays hidden until DisplayPanel or ATTR_VISIBLE shows it.
    p->window->hide();
    Panel &ref = *p;
    registerPanel(std::move(p));
    if (parentPanel)
        parentPanel->children.push_back(handle);
    return ref;
}

// Stores the size and sizes the window so its canvas is width x height. A VAL_AUTO_CENTER
// coordinate first moves to 0, then is centred on its own axis only; the other keeps the value
// given.
void applyGeometry(Panel &p, int top, int left, int height, int width)
{
    p.width = width;
    p.height = height;
    // Only a top-level window that isn't sizable gets a fixed size; child panels and sizable
    // windows can be resized.
    p.window->setCanvasSize(width, height, !p.parent && !p.sizable);
    p.window->move(left == VAL_AUTO_CENTER ? 0 : left, top == VAL_AUTO_CENTER ? 0 : top);
    // A panel file may ask for centring as SetPanelAttribute does.
    if (top == VAL_AUTO_CENTER || left == VAL_AUTO_CENTER)
        centre(p, left == VAL_AUTO_CENTER, top == VAL_AUTO_CENTER);
}

}  // namespace engine::detail

using namespace engine::detail;
using engine::fromCp1252;

// Runs on the GUI thread. It rejects an unknown parent with UIE_BAD_HANDLE and a negative size
// with UIE_BAD_VALUE (zero is accepted). A null title becomes an empty title. The default
// backColor is applied so the canvas palette matches the stored value.
int NewPanel(int parent, const char *title, int top, int left, int height, int width)
{
    return askOnGui([=, title = HeldString(title)]() -> int {
        if (parent && !findPanel(parent))
            return UIE_BAD_HANDLE;
        if (height < 0 || width < 0)
            return UIE_BAD_VALUE;
        Panel &p = makePanel(parent, newHandle());
        SetPanelAttribute(p.handle, ATTR_TITLE, title ? title : "");
        SetPanelAttribute(p.handle, ATTR_BACKCOLOR, p.backColor);
        applyGeometry(p, top, left, height, width);
        return p.handle;
    });
}

// Removes the panel and its whole subtree. Each removed panel has its control timers stopped, its
// modality dropped, its window hidden, covered windows restored and keyboard focus handed back;
// the widgets are deleted afterwards.
int DiscardPanel(int panel)
{
    return changeOnGui(panel, 0, [=]() -> int {
        if (!findPanel(panel))
            return UIE_BAD_HANDLE;
        std::vector<int> doomed;
        collectTree(panel, doomed);
        // Only the root is detached from its parent's children list; its descendants leave the
        // registry along with it.
        if (Panel *p = findPanel(panel); p && p->parent)
            if (Panel *parent = findPanel(p->parent))
                std::erase(parent->children, panel);
        std::vector<std::unique_ptr<Panel>> removed = unregisterPanels(doomed);
        for (auto &p : removed) {
            for (auto &[id, c] : p->controls)
                stopControlTimers(*c);
            if (p->window) {
                // Hidden while still modal: Qt lifts the block on the other
                // windows only when a modal window hides.
                removeModal(p->window);
                p->window->hide();
                p->window->setWindowModality(Qt::NonModal);
            }
            // Brings back the windows a child popup had raised its host above.
            uncover(*p);
            handBackKeyboard(p->window);
        }
        // Children go with their parent's widget; deleting later lets a callback
        // of one of these widgets that is still running return safely.
        if (!removed.empty() && removed.back()->window)
            removed.back()->window->deleteLater();
        return 0;
    });
}

namespace {

// A window manager raises the window it activates, and does so after the
// program's own raise: a panel kept over this one (the event log beside the
// main window at start) would end up beneath it. It is raised again once,
// when the activation has come, and the keyboard stays where it was.
class RaiseAboveOnActivation : public QObject {
public:
    // Parented to the window, so it goes with it. If no activation arrives within 3 seconds it
    // deletes itself and does nothing.
    RaiseAboveOnActivation(QWidget *window, int panel) : QObject(window), m_panel(panel)
    {
        window->installEventFilter(this);
        QTimer::singleShot(3000, this, [this] { deleteLater(); });
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Acts only on the activation change that makes the window active, then raises each
        // visible panel placed above this one and deletes itself. Returning false lets the event
        // go on.
        if (event->type() == QEvent::ActivationChange && static_cast<QWidget *>(watched)->isActiveWindow()) {
            for (auto &[h, other] : allPanels())
                if (other->above == m_panel && other->window && other->window->isVisible())
                    other->window->raise();
            deleteLater();
        }
        return false;
    }

private:
    int m_panel;
};

}  // namespace

// Shows the panel: maximized or minimized for a top-level window with that zoom, otherwise
// plainly. It is raised, a top-level one is activated, and then the panels placed above it by
// SetPanelPosBeside are raised over it.
int DisplayPanel(int panel)
{
    return changeOnGui(panel, 0, [=]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        relayShortcutsBetweenWindows();
        // Only a hidden top-level window without zoom is pulled onto the screen; a visible one
        // stays where it is.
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
        bool covered = false;
        for (auto &[h, other] : allPanels())
            if (other->above == panel && other->window && other->window->isVisible()) {
                other->window->raise();
                covered = true;
            }
        // The window manager's later activation would bury those panels, so they are raised again
        // once it comes.
        if (covered && !p->parent && !p->window->isActiveWindow())
            new RaiseAboveOnActivation(p->window, panel);
        return 0;
    });
}

// Moves top-level panel `panel` beside top-level panel `other` using placeBeside: right, left,
// below or above with an 8-pixel gap, or else over its lower right part. Unknown or equal handles
// give UIE_BAD_HANDLE, child panels UIE_BAD_VALUE. Without a valid work area it goes to the other
// window's top left.
int SetPanelPosBeside(int panel, int other)
{
    return askOnGui([=]() -> int {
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
        // Overlap marks this panel as above the other, so DisplayPanel on the other raises it.
        // Placed clear to the right, it gets 0.
        p->above = QRect(at, size).intersects(beside) ? other : 0;
        return 0;
    });
}

// Hides only the panel itself; it stays registered and can be shown again. Modality is dropped in
// the same order as in DiscardPanel.
int HidePanel(int panel)
{
    return changeOnGui(panel, 0, [=]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        removeModal(p->window);
        p->window->hide();
        p->window->setWindowModality(Qt::NonModal);
        uncover(*p);
        handBackKeyboard(p->window);
        return 0;
    });
}

// Makes the panel the popup on top of the modal stack and shows it. Only a top-level window is
// made application-modal; a child panel has its host window brought to the front instead. The
// result of DisplayPanel is not passed on.
int InstallPopup(int panel)
{
    return changeOnGui(panel, 0, [=]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        if (!p->parent) {
            if (p->window->isVisible())
                p->window->hide();   // modality only takes effect when shown
            p->window->setWindowModality(Qt::ApplicationModal);
        } else {
            bringToFront(*p);
        }
        pushModal(p->window);
        DisplayPanel(panel);
        return 0;
    });
}

// Acts on the panel whose window is on top of the modal stack: a nonzero hideOnly hides it, zero
// discards it. If the stack is empty, or its top is a dialog from runModal rather than a panel,
// the result is UIE_NOT_A_POPUP.
int RemovePopup(int hideOnly)
{
    return askOnGui([=]() -> int {
        QWidget *top = topModal();
        for (auto &[h, p] : allPanels()) {
            if (top && p->window == top) {
                const int handle = h;
                return hideOnly ? HidePanel(handle) : DiscardPanel(handle);
            }
        }
        return UIE_NOT_A_POPUP;
    });
}

// Sets top, then left; an error on top returns before left is touched. VAL_AUTO_CENTER centres
// each on its own axis.
int SetPanelPos(int panel, int top, int left)
{
    int rc = SetPanelAttribute(panel, ATTR_TOP, top);
    return rc < 0 ? rc : SetPanelAttribute(panel, ATTR_LEFT, left);
}

// Sets one integer attribute. Width and height reject negatives, change one of the two and resize
// the window. ATTR_VISIBLE goes through DisplayPanel or HidePanel. Zoom accepts only the three
// zoom values and changes the window state only for a top-level window. Unknown attributes give
// UIE_BAD_ATTRIBUTE.
int SetPanelAttribute(int panel, int attribute, int value)
{
    return changeOnGui(panel, 0, [=]() -> int {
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
            // Only the vertical axis is centred; x stays as it is.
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
            // The title strip counts in extraHeight, so the window is resized to keep the canvas
            // at the stored size.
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
            // Kept for GetPanelAttribute; the canvas fills its background, so the palette's Window
            // colour becomes what is seen.
            p->backColor = value;
            QPalette pal = p->canvas->palette();
            pal.setColor(QPalette::Window, colorFromInt(value));
            p->canvas->setPalette(pal);
            return 0;
        }
        case ATTR_FRAME_STYLE:
            p->frameStyle = value;
            // Applies only to child panels: VAL_NO_FRAME gives no frame, VAL_RAISED_OUTLINED_FRAME
            // a raised panel, and any other value a plain box. The frame width changes, so the
            // size is set again.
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
        // Accepted and ignored, so callers that set it get 0.
        case ATTR_CONFORM_TO_SYSTEM:
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

// Only ATTR_TITLE is settable as text. The CP1252 string is stored in Unicode for reading back and
// shown in the title strip of a child panel or as the window title of a top-level one.
int SetPanelAttribute(int panel, int attribute, const char *value)
{
    return changeOnGui(panel, 0, [=, value = HeldString(value)]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        if (attribute != ATTR_TITLE)
            return UIE_BAD_ATTRIBUTE;
        p->title = fromCp1252(value);
        p->window->setTitle(p->title);
        return 0;
    });
}

// Reads one integer attribute. A null output pointer gives UIE_BAD_VALUE, checked after the
// handle. Zoom is VAL_NO_ZOOM for child panels; for windows, maximized wins over minimized.
int GetPanelAttribute(int panel, int attribute, int *value)
{
    return askOnGui([=]() -> int {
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
    });
}

// Copies the stored title back into the caller's buffer, converted to CP1252.
int GetPanelAttribute(int panel, int attribute, char *value)
{
    return askOnGui([=]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        if (attribute != ATTR_TITLE)
            return UIE_BAD_ATTRIBUTE;
        engine::copyCp1252(p->title, value);
        return 0;
    });
}

// Returns the handle of the panel on top of the modal stack, or 0 if the stack is empty or its top
// is a dialog that isn't a panel.
int engine::testing::TopPopupPanel()
{
    return askOnGui([]() -> int {
        QWidget *top = topModal();
        for (auto &[h, p] : allPanels())
            if (top && p->window == top)
                return h;
        return 0;
    });
}
