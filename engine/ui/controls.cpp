// Controls: making them, their values and looks, the events they raise,
// the input switch, and their sizes and places.

#include "core/blockingwait.h"
#include "core/cp1252.h"
#include "ui/accessible.h"
#include "ui/control_internal.h"
#include "ui/controlwidgets.h"
#include "ui/stripchart/stripchart.h"
#include "engine/ui.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace engine::detail {

// True only for the five integer value types listed here; float, double and every other type count
// as non-integral, so setNumber refuses a fraction only for these five.
bool isIntegralType(int t)
{
    return t == VAL_INTEGER || t == VAL_UNSIGNED_CHAR || t == VAL_UNSIGNED_SHORT_INTEGER
           || t == VAL_SHORT_INTEGER || t == VAL_CHAR;
}

// Writes the limits a value of type t may take; any type not named, VAL_INTEGER among them, gets
// the int range. For example, VAL_UNSIGNED_CHAR gives 0..255, so setNumber refuses 256 and -1.
void typeRange(int t, double *lo, double *hi)
{
    switch (t) {
    case VAL_UNSIGNED_CHAR: *lo = 0; *hi = 255; break;
    case VAL_UNSIGNED_SHORT_INTEGER: *lo = 0; *hi = 65535; break;
    case VAL_SHORT_INTEGER: *lo = SHRT_MIN; *hi = SHRT_MAX; break;
    case VAL_CHAR: *lo = CHAR_MIN; *hi = CHAR_MAX; break;
    // The low end is -FLT_MAX rather than FLT_MIN, because FLT_MIN is the smallest positive float,
    // not the most negative one.
    case VAL_FLOAT: *lo = -FLT_MAX; *hi = FLT_MAX; break;
    case VAL_DOUBLE: *lo = -DBL_MAX; *hi = DBL_MAX; break;
    default: *lo = INT_MIN; *hi = INT_MAX; break;
    }
}

// Styles that get a separate caption QLabel next to their widget. For every other style the label
// stays null and layoutLabel returns at once.
bool hasLabelWidget(int style)
{
    switch (style) {
    case CTRL_NUMERIC:
    case CTRL_STRING:
    case CTRL_RING:
    case CTRL_LED:
    case CTRL_PICTURE_RING:
    case CTRL_LIST_BOX:
    case CTRL_STRIP_CHART:
        return true;
    default:
        return false;
    }
}

// Places the caption from the widget's current geometry, so it must run again after each move,
// resize or show of the widget, as CenterCtrl and layoutAnchoredControls do.
void layoutLabel(Control &c)
{
    if (!c.label || !c.widget)
        return;
    // An empty label is hidden and reported as no size: measuring it would
    // load the fonts, which a panel of pictures (the intro) never needs.
    if (c.labelText.isEmpty()) {
        c.label->setVisible(false);
        return;
    }
    // Sized first, so that the height used in the moves below belongs to the current text.
    c.label->adjustSize();
    const QRect g = c.widget->geometry();
    // An LED's caption sits 5 px right of it and is centred on it. A 16x16 LED at (10,40) has
    // right 25 and centre y 47, so a 14 px label goes to (30,40). Every other caption sits one
    // pixel above the widget's top.
    if (c.style == CTRL_LED)
        c.label->move(g.right() + 5, g.center().y() - c.label->height() / 2);
    else
        c.label->move(g.left(), g.top() - c.label->height() - 1);
    // The caption follows the widget's own visibility within its parent, so hiding a control hides
    // its caption too.
    c.label->setVisible(c.widget->isVisibleTo(c.widget->parentWidget())
                        && !c.labelText.isEmpty());
}

// The widget's rectangle, widened to the caption only while that is shown. A widget at (10,40)
// 80x22 with a 40x14 caption at (10,25) gives top 25, height 37. With no widget, as for a timer,
// the result is an empty rectangle.
QRect boundingRect(const Control &c)
{
    if (!c.widget)
        return {};
    QRect r = c.widget->geometry();
    if (c.label && !c.labelText.isEmpty() && !c.label->isHidden())
        r = r.united(c.label->geometry());
    return r;
}

// Fits text messages and indicators to their text plus the frame on both sides. Controls the user
// has sized keep their size, and other styles are left alone.
void autosizeText(Control &c)
{
    auto *l = qobject_cast<QLabel *>(c.widget.data());
    if (c.userSized || !l || (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR))
        return;
    // Flags 0 lets size() treat each line feed as a new line, so the height grows with the number
    // of lines.
    const QSize text = QFontMetrics(l->font()).size(0, l->text());
    // frameWidth is per side: a highlight box of width 2 adds 4 px to each dimension.
    const int frame = 2 * l->frameWidth();
    l->resize(text.width() + frame, text.height() + frame);
}

// Text roles are set only in the Active and Inactive groups, which leaves the Disabled group as it
// is. Every other role is set in all groups.
void setRole(QWidget *w, std::initializer_list<QPalette::ColorRole> roles, const QColor &colour)
{
    QPalette pal = w->palette();
    for (auto role : roles) {
        // A dimmed control keeps the style's greyed text, or it would look
        // usable in its own colours.
        const bool text = role == QPalette::WindowText || role == QPalette::Text
                          || role == QPalette::ButtonText;
        if (text) {
            pal.setColor(QPalette::Active, role, colour);
            pal.setColor(QPalette::Inactive, role, colour);
        } else {
            pal.setColor(role, colour);
        }
    }
    // The palette was changed on a copy, so it takes effect only when set back here.
    w->setPalette(pal);
}

void applyFont(Control &c)
{
    if (!c.widget)
        return;
    // Family, size and bold come from the control's own fields, so a change to any of them is
    // applied by calling this again.
    const QFont f = engineFont(c.fontFamily, c.pointSize, c.bold);
    c.widget->setFont(f);
    // The new font changes the text's size, so text messages are refitted.
    autosizeText(c);
}

void applyHighlight(Control &c)
{
    // Only label widgets can show a highlight. It is drawn as a plain 2 px box and refitted so
    // that the frame does not clip the text.
    if (auto *l = qobject_cast<QLabel *>(c.widget.data())) {
        l->setFrameStyle(c.message.highlight ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
        l->setLineWidth(c.message.highlight ? 2 : 0);
        autosizeText(c);
    }
}

// Return that picks an entry in an open drop-down list closes the list
// before the window's Return shortcut is looked at: the key is seen here,
// first, while the list is still open, and the shortcut then knows it.
class ReturnInListWatch : public QObject {
public:
    static bool pickedInList() { return s_pickedInList; }
    // Installs one application-wide filter, at most once; later calls, and calls made before a
    // QApplication exists, do nothing. The filter is parented to qApp, so it lives as long as the
    // application.
    static void install()
    {
        static bool installed = false;
        if (installed || !qApp)
            return;
        installed = true;
        qApp->installEventFilter(new ReturnInListWatch(qApp));
    }

protected:
    // Never consumes an event, because it always returns false; it only records the key.
    // ShortcutOverride comes before the shortcut is matched, so the flag is already set when the
    // button's handler runs, even though the list has closed by then.
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type t = event->type();
        if (t != QEvent::ShortcutOverride && t != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && QApplication::activePopupWidget()
            && !s_pickedInList) {
            // Set only on the first event of the key, so the KeyPress that follows the
            // ShortcutOverride schedules no second reset.
            s_pickedInList = true;
            // Until this key's events are done.
            QTimer::singleShot(0, qApp, [] { s_pickedInList = false; });
        }
        return false;
    }

private:
    using QObject::QObject;
    // One flag for the whole application, read by every button's Return shortcut.
    static inline bool s_pickedInList = false;
};

// Acts only on push buttons. It is called again whenever the label changes, so each pass first
// deletes, by object name, the shortcuts an earlier pass made; otherwise two would fire for one
// key.
void setButtonLabel(Control &c)
{
    auto *b = qobject_cast<QPushButton *>(c.widget.data());
    if (!b)
        return;
    b->setText(mnemonicToQt(c.labelText));
    // setText() installs the Alt mnemonic as the shortcut; the engine's own
    // shortcut key, when there is one, takes its place.
    if (c.button.shortcutKey) {
        // The key sits in the low 16 bits, and the modifier flags are tested on the full value.
        const int letter = c.button.shortcutKey & 0xFFFF;
        Qt::KeyboardModifiers mods;
        if (c.button.shortcutKey & VAL_MENUKEY_MODIFIER)
            mods |= Qt::ControlModifier;
        if (c.button.shortcutKey & VAL_SHIFT_MODIFIER)
            mods |= Qt::ShiftModifier;
        // Function keys run from VAL_F1_VKEY to VAL_F12_VKEY with a zero low byte, and each key is
        // 0x100 past the one before. So VAL_F1_VKEY + 0x200 maps to Qt::Key_F1 + 2, which is F3.
        // Any other code is taken as a Qt key as it stands.
        const bool function = letter >= VAL_F1_VKEY && letter <= VAL_F12_VKEY
                              && (letter & 0xFF) == 0;
        const Qt::Key key = letter == VAL_ENTER_VKEY ? Qt::Key_Return
                          : letter == VAL_ESC_VKEY   ? Qt::Key_Escape
                          : function ? Qt::Key(Qt::Key_F1 + (letter - VAL_F1_VKEY) / 0x100)
                                     : Qt::Key(letter);
        delete b->findChild<QShortcut *>(QStringLiteral("enterKey"), Qt::FindDirectChildrenOnly);
        // Only plain Return gets its own QShortcut; Return with a modifier goes through the
        // button's shortcut like any other key.
        if (key == Qt::Key_Return && !mods) {
            // Return in an open drop-down list picks its entry and nothing
            // more; a window's Return shortcut would press the button too.
            b->setShortcut(QKeySequence());
            auto *enter = new QShortcut(QKeySequence(Qt::Key_Return), b);
            enter->setObjectName(QStringLiteral("enterKey"));
            ReturnInListWatch::install();
            QObject::connect(enter, &QShortcut::activated, b, [b] {
                // Ignores the key when it just picked a list entry, while a popup is open, or
                // while the button is disabled or hidden. animateClick emits clicked, so the
                // handler from connectEvents raises EVENT_COMMIT.
                if (ReturnInListWatch::pickedInList() || QApplication::activePopupWidget() || !b->isEnabled()
                    || !b->isVisible())
                    return;
                b->animateClick();
            });
        } else {
            b->setShortcut(QKeySequence(QKeyCombination(mods, key)));
        }
    }
    // The underlined letter still answers with Alt beside the engine's key:
    // a user reads the underline as the way to the button.
    delete b->findChild<QShortcut *>(QStringLiteral("mnemonic"), Qt::FindDirectChildrenOnly);
    // Alt plus the underlined letter when the text has one, empty otherwise.
    const QKeySequence mnemonic = QKeySequence::mnemonic(b->text());
    // Added only with an engine key, because without one the shortcut that setText installed is
    // still the Alt mnemonic. It is also skipped when it would equal the button's shortcut, since
    // two shortcuts on one sequence are ambiguous and neither fires.
    if (c.button.shortcutKey && !mnemonic.isEmpty() && mnemonic != b->shortcut()) {
        auto *alt = new QShortcut(mnemonic, b);
        alt->setObjectName(QStringLiteral("mnemonic"));
        QObject::connect(alt, &QShortcut::activated, b, [b] {
            if (b->isEnabled() && b->isVisible())
                b->animateClick();
        });
    }
}

// Labels give their text, and line edits theirs. A password entry gives its mask character once
// per character, so "abc" with '*' reads back as "***". Any other widget gives an empty string.
QString textOf(const Control &c)
{
    if (auto *l = qobject_cast<QLabel *>(c.widget.data()))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(c.widget.data()))
        return c.entry.password ? QString(e->text().size(), c.entry.maskChar) : e->text();
    return {};
}

// ---- values ---------------------------------------------------------------------

bool numberOf(Control &c, double *out)
{
    // Returns false, leaving out untouched, for styles with no number and for a ring or list with
    // no current item. A numeric gives its stored value, a check box or LED gives 0 or 1, and a
    // picture ring gives its frame index.
    switch (c.style) {
    case CTRL_NUMERIC:
        *out = c.number.value;
        return true;
    case CTRL_CHECK_BOX:
        *out = qobject_cast<QCheckBox *>(c.widget.data())->isChecked();
        return true;
    case CTRL_LED:
        *out = static_cast<LedWidget *>(c.widget.data())->on;
        return true;
    case CTRL_PICTURE_RING:
        *out = c.pictures.frameIndex;
        return true;
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        const int i = currentIndex(c);
        if (i < 0)
            return false;
        *out = valueAt(c, i);
        return true;
    }
    default:
        return false;
    }
}

// The type range is checked before anything else. After that, an integral type refuses a fraction
// unless the caller passed an integer type: 2.5 from a double into VAL_INTEGER fails, and 300 into
// VAL_UNSIGNED_CHAR fails. Returns 0 or UIE_BAD_VALUE.
int setNumber(Control &c, double v, bool fromIntegral)
{
    double lo, hi;
    typeRange(c.dataType, &lo, &hi);
    // NaN fails every comparison, so it is tested on its own.
    if (std::isnan(v) || v < lo || v > hi)
        return UIE_BAD_VALUE;
    if (isIntegralType(c.dataType) && !fromIntegral && v != std::trunc(v))
        return UIE_BAD_VALUE;
    switch (c.style) {
    case CTRL_NUMERIC: {
        // A numeric clamps to its own limits without error: with limits 0..10, a value of 15 is
        // stored as 10.
        v = std::clamp(v, c.number.minValue, c.number.maxValue);
        // Rounded through float, so the stored value equals what a float reader gets back.
        if (c.dataType == VAL_FLOAT)
            v = double(float(v));
        c.number.value = v;
        auto *box = static_cast<NumericBox *>(c.widget.data());
        // The blocker keeps the valueChanged handler from connectEvents quiet, so a value set by
        // the program raises no EVENT_VAL_CHANGED or EVENT_COMMIT.
        QSignalBlocker block(box);
        box->hasValue = true;
        box->setValue(v);
        refreshAccessible(c);
        return 0;
    }
    case CTRL_CHECK_BOX: {
        QSignalBlocker block(c.widget);
        qobject_cast<QCheckBox *>(c.widget.data())->setChecked(v != 0);
        return 0;
    }
    case CTRL_LED: {
        auto *led = static_cast<LedWidget *>(c.widget.data());
        // The lamp event is raised only when setOn returns true.
        if (led->setOn(v != 0))
            lampChanged(c);
        return 0;
    }
    case CTRL_PICTURE_RING: {
        // The value is truncated toward zero; with three frames, 3 is refused.
        const int i = int(v);
        if (i < 0 || i >= c.pictures.frames.size())
            return UIE_BAD_VALUE;
        c.pictures.frameIndex = i;
        qobject_cast<QLabel *>(c.widget.data())->setPixmap(pictureFrame(c.pictures, i));
        return 0;
    }
    case CTRL_RING:
    case CTRL_LIST_BOX:
        // Items are searched by value, not by position, and the first match wins: with items
        // valued 10, 20 and 30, a value of 20 selects index 1. No match gives UIE_BAD_VALUE.
        for (int i = 0; i < itemCount(c); ++i) {
            if (valueAt(c, i) == int(v)) {
                setCurrentIndex(c, i);
                return 0;
            }
        }
        return UIE_BAD_VALUE;
    default:
        return UIE_BAD_VALUE;
    }
}

// Labels take the text and are refitted, line edits replace theirs, and buttons take it as their
// label, which redoes their shortcuts. Any other widget gives UIE_BAD_VALUE.
int setText(Control &c, const QString &text)
{
    if (auto *l = qobject_cast<QLabel *>(c.widget.data())) {
        l->setText(text);
        autosizeText(c);
        refreshAccessible(c);
        return 0;
    }
    if (auto *e = qobject_cast<QLineEdit *>(c.widget.data())) {
        QSignalBlocker block(e);
        e->setText(text);
        // A cleared modified flag keeps the editingFinished handler from raising a commit for text
        // the program set.
        e->setModified(false);
        refreshAccessible(c);
        return 0;
    }
    if (auto *b = qobject_cast<QPushButton *>(c.widget.data())) {
        c.labelText = text;
        setButtonLabel(c);
        Q_UNUSED(b);
        return 0;
    }
    return UIE_BAD_VALUE;
}

// ---- signals -------------------------------------------------------------------

void connectEvents(Control &c)
{
    // Handlers capture the panel and id rather than the Control, and look it up again on each
    // signal, so a signal that arrives after the control is removed does nothing.
    const int panel = c.panel, id = c.id;
    QWidget *w = c.widget;
    auto fire = [panel, id](int ev) { dispatchCtrl(panel, id, ev); };
    switch (c.style) {
    case CTRL_NUMERIC: {
        auto *box = static_cast<NumericBox *>(w);
        // With tracking off, valueChanged comes on finished edits and steps rather than on every
        // keystroke, and each one raises both events.
        box->setKeyboardTracking(false);
        QObject::connect(box, &QDoubleSpinBox::valueChanged, box, [panel, id, fire](double v) {
            Control *ctl = findControl(panel, id);
            if (!ctl)
                return;
            // Stored before the events fire, so a callback that reads the value sees the new one.
            ctl->number.value = ctl->dataType == VAL_FLOAT ? double(float(v)) : v;
            fire(EVENT_VAL_CHANGED);
            fire(EVENT_COMMIT);
        });
        break;
    }
    case CTRL_STRING: {
        auto *e = static_cast<QLineEdit *>(w);
        // textEdited comes only from the user, never from setText.
        QObject::connect(e, &QLineEdit::textEdited, e, [fire] { fire(EVENT_VAL_CHANGED); });
        QObject::connect(e, &QLineEdit::returnPressed, e, [e, fire] {
            // Clearing the flag stops the editingFinished that follows Return from committing a
            // second time.
            e->setModified(false);
            fire(EVENT_COMMIT);
        });
        QObject::connect(e, &QLineEdit::editingFinished, e, [e, fire] {
            // Leaving the field commits only when the text was changed since the last commit.
            if (e->isModified()) {
                e->setModified(false);
                fire(EVENT_COMMIT);
            }
        });
        break;
    }
    case CTRL_RING: {
        auto *r = static_cast<QComboBox *>(w);
        auto last = std::make_shared<int>(-1);
        QObject::connect(r, &QComboBox::currentIndexChanged, r,
                         [fire](int) { fire(EVENT_VAL_CHANGED); });
        // activated comes only from a user's pick, so only that pick commits.
        QObject::connect(r, &QComboBox::activated, r, [fire](int) { fire(EVENT_COMMIT); });
        break;
    }
    case CTRL_CHECK_BOX:
        // clicked is emitted for user clicks, not for setChecked, so a value set by the program
        // raises nothing.
        QObject::connect(static_cast<QCheckBox *>(w), &QCheckBox::clicked, w, [fire] {
            fire(EVENT_VAL_CHANGED);
            fire(EVENT_COMMIT);
        });
        break;
    case CTRL_COMMAND_BUTTON:
        QObject::connect(static_cast<QPushButton *>(w), &QPushButton::clicked, w,
                         [fire] { fire(EVENT_COMMIT); });
        break;
    case CTRL_LIST_BOX: {
        auto *l = static_cast<QListWidget *>(w);
        QObject::connect(l, &QListWidget::currentRowChanged, l,
                         [fire](int) { fire(EVENT_VAL_CHANGED); });
        // An activation, typically a double-click or Return, commits the row.
        QObject::connect(l, &QListWidget::itemActivated, l, [fire] { fire(EVENT_COMMIT); });
        break;
    }
    default:
        break;
    }
}

// The interval in seconds is rounded to milliseconds, with a floor of 1: 0.25 gives 250, and
// 0.0004 gives 1. Calling again applies new settings to a running timer.
void startTimer(Control &c)
{
    if (!c.clock.timer)
        return;
    c.clock.timer->setInterval(std::max(1, int(std::lround(c.clock.interval * 1000.0))));
    if (c.clock.enabled)
        c.clock.timer->start();
    else
        c.clock.timer->stop();
}

// Creates the widget for the style as a child of the canvas at a default size. Styles without a
// widget get null.
QWidget *makeWidget(Panel &p, Control &c)
{
    QWidget *canvas = p.canvas;
    switch (c.style) {
    case CTRL_NUMERIC: {
        auto *box = new NumericBox(canvas);
        markEngineWidget(box);
        // A spin box rounds its value to its decimals, so 10 keeps nearly every digit. The shown
        // precision is set separately.
        box->setDecimals(10);
        // The limits are stored in the control as well, so a new numeric accepts any value of its
        // data type.
        typeRange(c.dataType, &c.number.minValue, &c.number.maxValue);
        box->setRange(c.number.minValue, c.number.maxValue);
        box->resize(80, 22);
        return box;
    }
    case CTRL_TEXT_MSG:
    case CTRL_INDICATOR: {
        auto *l = new QLabel(canvas);
        // Plain text, so markup in a message shows as written.
        l->setTextFormat(Qt::PlainText);
        l->setMargin(0);
        l->setIndent(0);
        return l;
    }
    case CTRL_STRING: {
        auto *e = new QLineEdit(canvas);
        e->resize(120, 22);
        return e;
    }
    case CTRL_RING: {
        auto *r = new QComboBox(canvas);
        r->resize(100, 22);
        return r;
    }
    case CTRL_CHECK_BOX: {
        auto *b = new QCheckBox(canvas);
        b->resize(20, 20);
        return b;
    }
    case CTRL_COMMAND_BUTTON: {
        auto *b = new QPushButton(canvas);
        // Not auto-default, so Return in a dialog does not press this button; Return reaches it
        // only through setButtonLabel's shortcut.
        b->setAutoDefault(false);
        b->resize(80, 26);
        return b;
    }
    case CTRL_LED: {
        auto *led = new LedWidget(canvas);
        markEngineWidget(led);
        led->resize(16, 16);
        return led;
    }
    case CTRL_PICTURE_RING:
    case CTRL_PICTURE: {
        auto *l = new QLabel(canvas);
        l->setScaledContents(true);
        l->resize(64, 64);
        return l;
    }
    case CTRL_LIST_BOX: {
        auto *l = new QListWidget(canvas);
        l->setItemDelegate(new ColourCodeDelegate(l));
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        // Rows are not all alike: a line with a line feed takes two.
        l->setUniformItemSizes(false);
        l->resize(200, 120);
        return l;
    }
    case CTRL_STRIP_CHART: {
        auto *chart = new StripChart(canvas);
        chart->resize(300, 160);
        // Kept in the control so that chart calls reach it without a cast.
        c.plot.chart = chart;
        return chart;
    }
    case CTRL_DECORATION: {
        auto *f = new QFrame(canvas);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        // Fills its background with the palette's window colour, so setRole on that role colours
        // the frame.
        f->setAutoFillBackground(true);
        f->resize(100, 100);
        return f;
    }
    default:
        return nullptr;
    }
}

// Builds either a timer or a widget with an optional caption, hands ownership to the panel, then
// sets fonts, connects events and installs the filter. c refers into the heap object, so it stays
// valid after owned is moved into the panel.
Control &buildControl(Panel &p, int style, int id, int dataType)
{
    installAccessibleInterfaces();
    auto owned = std::make_unique<Control>();
    Control &c = *owned;
    c.panel = p.handle;
    c.id = id;
    c.style = style;
    c.dataType = dataType;
    if (style == CTRL_TIMER) {
        c.clock.timer = new QTimer(p.canvas);
        const int panel = p.handle;
        QObject::connect(c.clock.timer, &QTimer::timeout, c.clock.timer, [panel, id] {
            Control *ctl = findControl(panel, id);
            // A tick that comes while the callback is still busy (in a
            // popup, say) is dropped rather than nested.
            if (!ctl || ctl->clock.inTick || callbacksHeld())
                return;
            ctl->clock.inTick = true;
            dispatchCtrl(panel, id, EVENT_TIMER_TICK);
            // The callback may discard the control, so the flag is cleared only after a fresh
            // lookup, never through the old pointer.
            if ((ctl = findControl(panel, id)))
                ctl->clock.inTick = false;
        });
    } else {
        c.widget = makeWidget(p, c);
        if (hasLabelWidget(style)) {
            // Kept hidden until layoutLabel decides to show it.
            c.label = new QLabel(p.canvas);
            c.label->setTextFormat(Qt::PlainText);
            c.label->setFont(engineFont(QString()));
            c.label->hide();
        }
    }
    addControl(p, std::move(owned));
    if (c.widget) {
        c.widget->setFont(engineFont(QString()));
        connectEvents(c);
        installFilter(c);
        c.widget->show();
    }
    return c;
}

// How far the canvas has grown past the panel's stored size, never negative: a 400x300 panel on a
// 450x280 canvas gives (50,0).
QSize growth(const Panel &p)
{
    if (!p.canvas)
        return {};
    return (p.canvas->size() - QSize(p.width, p.height)).expandedTo(QSize(0, 0));
}

// With sign +1 the growth is applied, and with -1 it is taken away. Left and right anchors
// together stretch, right alone moves, and left alone or none leaves the rectangle as it is. A
// right-anchored rectangle at x 100 moves to x 150 for a growth of (50,0), while a left-and-right
// one grows from 80 to 130 wide; sizes never go below 0.
QRect anchored(const QRect &r, int anchors, QSize by, int sign)
{
    by *= sign;
    QRect out = r;
    if ((anchors & AnchorLeft) && (anchors & AnchorRight))
        out.setWidth(std::max(0, r.width() + by.width()));
    else if (anchors & AnchorRight)
        out.translate(by.width(), 0);
    if ((anchors & AnchorTop) && (anchors & AnchorBottom))
        out.setHeight(std::max(0, r.height() + by.height()));
    else if (anchors & AnchorBottom)
        out.translate(0, by.height());
    return out;
}

// Stores the geometry the control would have at the panel's base size. With the canvas 50 wider, a
// right-anchored control placed at x 300 gets a base at x 250, and layouts add the growth back.
void rebase(const Panel &p, Control &c)
{
    if (c.anchors != DefaultAnchors && c.widget)
        c.base = anchored(c.widget->geometry(), c.anchors, growth(p), -1);
}

int dispatchCtrl(int panel, int control, int event, int data1, int data2)
{
    Control *c = findControl(panel, control);
    if (!c || !c->callback)
        return 0;
    // When deferWhileHeld takes the lambda, the callback does not run now and 0 is returned; the
    // lambda repeats the whole dispatch, lookup included.
    if (deferWhileHeld([=] { dispatchCtrl(panel, control, event, data1, data2); }))
        return 0;
    // Copied before the call, because the callback may change or remove the control.
    CtrlCallbackPtr fn = c->callback;
    void *data = c->callbackData;
    return fn(panel, control, event, data, data1, data2);
}

void applyEnabled(const Panel &p, Control &c)
{
    // A control is enabled only when neither it nor its panel is dimmed, and its caption follows
    // it.
    const bool on = !(c.dimmed || p.dimmed);
    if (c.widget)
        c.widget->setEnabled(on);
    if (c.label)
        c.label->setEnabled(on);
}

void stopControlTimers(Control &c)
{
    // Either one may be absent, so each is tested on its own.
    if (c.clock.timer)
        c.clock.timer->stop();
    if (c.pictures.animation)
        c.pictures.animation->stop();
}

void layoutAnchoredControls(Panel &p)
{
    // Each anchored control is placed from its base plus the current growth, never from its
    // present geometry, so repeated layouts do not add the growth again.
    const QSize by = growth(p);
    for (auto &[id, c] : p.controls) {
        if (c->anchors == DefaultAnchors || !c->widget)
            continue;
        c->widget->setGeometry(anchored(c->base, c->anchors, by));
        layoutLabel(*c);
    }
}

int createControl(Panel &p, int style, const QString &label, int top, int left)
{
    // Only styles from CTRL_NUMERIC through CTRL_DECORATION are accepted.
    if (style < CTRL_NUMERIC || style > CTRL_DECORATION)
        return UIE_BAD_VALUE;
    int id = 1;
    // The new id is one past the highest id: ids 1, 2 and 5 give 6, and an empty panel gives 1.
    if (!p.controls.empty())
        id = p.controls.rbegin()->first + 1;
    const int dataType = style == CTRL_NUMERIC ? VAL_DOUBLE
                         : (style == CTRL_TEXT_MSG || style == CTRL_INDICATOR
                            || style == CTRL_STRING)
                             ? VAL_STRING
                             : VAL_INTEGER;
    Control &c = buildControl(p, style, id, dataType);
    if (style == CTRL_NUMERIC) {
        static_cast<NumericBox *>(c.widget.data())->shownPrecision = c.number.precision = 2;
        // A new numeric shows 2 decimals and holds 0.
        setNumber(c, 0, true);
    }
    if (style == CTRL_TIMER)
        startTimer(c);
    if (c.widget)
        c.widget->move(left, top);
    // A text message shows its label as its text.
    if (style == CTRL_TEXT_MSG || style == CTRL_INDICATOR) {
        setText(c, label);
    } else {
        c.labelText = label;
        if (c.label) {
            c.label->setText(label);
            // The caption becomes the widget's buddy only when it has text.
            c.label->setBuddy(label.isEmpty() ? nullptr : c.widget.data());
        }
        setButtonLabel(c);
        if (auto *b = qobject_cast<QCheckBox *>(c.widget.data()))
            b->setText(mnemonicToQt(label)), b->adjustSize();
        refreshAccessible(c);
    }
    // Run after the text is set, so layoutLabel measures the final caption.
    applyEnabled(p, c);
    layoutLabel(c);
    return id;
}

namespace {

// Runs on the GUI thread through askOnGui. An integer target refuses fractions and values out of
// its range: 300 into an unsigned char fails, and so does 2.5 into an int. A float target takes
// whatever the cast gives.
template <class T>
int getTyped(int panel, int control, T *out)
{
    return askOnGui(panel, control, [=]() -> int {
        Control &c = *findControl(panel, control);
        double v;
        if (!out || !numberOf(c, &v))
            return UIE_BAD_VALUE;
        if constexpr (std::is_integral_v<T>) {
            if (v != std::trunc(v) || v < double(std::numeric_limits<T>::lowest())
                || v > double(std::numeric_limits<T>::max()))
                return UIE_BAD_VALUE;
        }
        *out = static_cast<T>(v);
        return 0;
    });
}

template <class T>
int setTyped(int panel, int control, T value)
{
    return changeOnGui(panel, control, [=]() -> int {
        // An integer argument skips setNumber's fraction check, while float and double arguments
        // must be whole for an integral control.
        return setNumber(*findControl(panel, control), double(value), std::is_integral_v<T>);
    });
}

}  // namespace

}  // namespace engine::detail

using namespace engine::detail;
using engine::fromCp1252;

int NewCtrl(int panel, int style, const char *label, int top, int left)
{
    // The label is held for the GUI thread's use and converted from CP1252 there. Returns the new
    // id or an error code.
    return askOnGui([=, label = HeldString(label)]() -> int {
        Panel *p = findPanel(panel);
        if (!p)
            return UIE_BAD_HANDLE;
        return createControl(*p, style, fromCp1252(label), top, left);
    });
}

int DiscardCtrl(int panel, int control)
{
    return changeOnGui(panel, control, [=]() -> int {
        removeControl(*findPanel(panel), control);
        return 0;
    });
}

// The overload picked by the argument's type decides whether setNumber checks for a fraction.
int SetCtrlVal(int panel, int control, int value) { return setTyped(panel, control, value); }
int SetCtrlVal(int panel, int control, unsigned char value) { return setTyped(panel, control, value); }
int SetCtrlVal(int panel, int control, unsigned short value) { return setTyped(panel, control, value); }
int SetCtrlVal(int panel, int control, float value) { return setTyped(panel, control, value); }
int SetCtrlVal(int panel, int control, double value) { return setTyped(panel, control, value); }
int GetCtrlVal(int panel, int control, int *value) { return getTyped(panel, control, value); }
int GetCtrlVal(int panel, int control, unsigned char *value) { return getTyped(panel, control, value); }
int GetCtrlVal(int panel, int control, unsigned short *value) { return getTyped(panel, control, value); }
int GetCtrlVal(int panel, int control, float *value) { return getTyped(panel, control, value); }
int GetCtrlVal(int panel, int control, double *value) { return getTyped(panel, control, value); }

int SetCtrlVal(int panel, int control, const char *value)
{
    return changeOnGui(panel, control, [=, value = HeldString(value)]() -> int {
        Control &c = *findControl(panel, control);
        // Only text messages, indicators and string controls take text.
        if (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR && c.style != CTRL_STRING)
            return UIE_BAD_VALUE;
        return setText(c, fromCp1252(value));
    });
}

int GetCtrlVal(int panel, int control, char *value)
{
    return askOnGui(panel, control, [=]() -> int {
        Control &c = *findControl(panel, control);
        if (!value
            || (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR && c.style != CTRL_STRING))
            return UIE_BAD_VALUE;
        // Password entries are copied out masked, as textOf returns them.
        engine::copyCp1252(textOf(c), value);
        return 0;
    });
}

int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width)
{
    return askOnGui(panel, control, [=]() -> int {
        const QRect r = boundingRect(*findControl(panel, control));
        // Any out pointer that is null is skipped.
        if (top) *top = r.top();
        if (left) *left = r.left();
        if (height) *height = r.height();
        if (width) *width = r.width();
        return 0;
    });
}

int SetInputMode(int panel, int control, int on)
{
    return changeOnGui(panel, control == -1 ? 0 : control, [=]() -> int {
        Panel &p = *findPanel(panel);
        // -1 sets the switch of every control on the panel. ControlFilter reads it and swallows
        // input events while it is off.
        if (control == -1) {
            for (auto &[id, c] : p.controls)
                c->inputOn = on != 0;
        } else {
            findControl(panel, control)->inputOn = on != 0;
        }
        return 0;
    });
}

// ---- sizes and places ---------------------------------------------------------------

int GetTextDisplaySize(const char *text, const char *font, int *height, int *width)
{
    // Font metrics need a QApplication, so without one this returns UIE_NOT_INITIALIZED.
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    const QSize size = QFontMetrics(engineFont(fromCp1252(font))).size(0, fromCp1252(text));
    if (height)
        *height = size.height();
    if (width)
        *width = size.width();
    return 0;
}

int MakeColor(int red, int green, int blue)
{
    // Each channel is clamped, then packed with red highest: (300,128,-5) gives 0xFF8000.
    return (std::clamp(red, 0, 255) << 16) | (std::clamp(green, 0, 255) << 8)
           | std::clamp(blue, 0, 255);
}

int CenterCtrl(int panel, int control, int top, int left, int height, int width)
{
    return askOnGui(panel, control, [=]() -> int {
        Control &c = *findControl(panel, control);
        if (!c.widget)
            return UIE_BAD_CONTROL;
        // The bounding box, caption included, is centred, and the widget keeps its offset within
        // that box.
        const QRect box = boundingRect(c);
        const QRect g = c.widget->geometry();
        // C integer division, as the placement rules are written with it.
        const int newLeft = left + (width - box.width()) / 2 + (g.left() - box.left());
        const int newTop = top + (height - box.height()) / 2 + (g.top() - box.top());
        c.widget->move(newLeft, newTop);
        // Rebased and its caption placed, so that later anchored layouts start from the new place.
        rebase(*findPanel(panel), c);
        layoutLabel(c);
        return 0;
    });
}
