// A panel's window or child frame, and the canvas its controls live on.
#pragma once

#include "ui/ui_internal.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>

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

// The scroll area of a panel's window. Its size hint is the canvas's size:
// Qt's own measures a line of text first, which loads the fonts as the
// window shows, and the intro, a picture, needs none.
class PanelScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        const int f = 2 * frameWidth();
        return (widget() ? widget()->minimumSize() : QSize(0, 0)) + QSize(f, f);
    }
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
            m_scroll = new PanelScrollArea(this);
            m_scroll->setFrameShape(QFrame::NoFrame);
            // Otherwise the scroll area, made before the controls, would take
            // the keyboard focus that a window gives its first control.
            m_scroll->setFocusPolicy(Qt::NoFocus);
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

    // Escape on the popup on top, when no control took it (a Cancel button
    // with Escape for its shortcut takes it first), means its close box.
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && topModal() == this) {
            dispatchPanel(m_handle, EVENT_CLOSE);
            return;
        }
        QFrame::keyPressEvent(e);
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

}  // namespace engine::detail
