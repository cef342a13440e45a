// Controls: their widgets, values, attributes, list items, strip-chart
// calls, the events they raise and the input switch.

#include "core/blockingwait.h"
#include "core/cp1252.h"
#include "ui/stripchart/stripchart.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace engine::detail {

QColor colorFromInt(int rgb)
{
    if (rgb == VAL_TRANSPARENT)
        return QColor(Qt::transparent);
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

int colorToInt(const QColor &c)
{
    if (c.alpha() == 0)
        return VAL_TRANSPARENT;
    return (c.red() << 16) | (c.green() << 8) | c.blue();
}

QFont engineFont(const QString &family, int pixelSize, bool bold)
{
    QFont f = QApplication::font();
    if (!family.isEmpty() && !family.startsWith(QLatin1String("NI"))
        && QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        f.setFamily(family);
    f.setPixelSize(pixelSize > 0 ? pixelSize : 13);
    f.setBold(bold);
    return f;
}

std::vector<ColouredRun> splitColourCodes(const QString &label)
{
    std::vector<ColouredRun> runs;
    ColouredRun current;
    auto isHex = [](QChar ch) { return std::isxdigit(ch.unicode() < 128 ? ch.unicode() : 'z'); };
    qsizetype i = 0;
    while (i < label.size()) {
        const bool code = label.at(i) == QChar(0x1B) && i + 9 <= label.size()
                          && label.mid(i + 1, 2) == QLatin1String("fg")
                          && std::all_of(label.begin() + i + 3, label.begin() + i + 9, isHex);
        if (code) {
            if (!current.text.isEmpty())
                runs.push_back(current);
            current = ColouredRun{QString(), QColor(QLatin1Char('#') + label.mid(i + 3, 6))};
            i += 9;
        } else {
            current.text += label.at(i++);
        }
    }
    if (!current.text.isEmpty())
        runs.push_back(current);
    return runs;
}

QColor runColour(const ColouredRun &run, const QPalette &palette, bool selected)
{
    if (selected)
        return palette.color(QPalette::HighlightedText);
    return run.colour.isValid() ? run.colour : palette.color(QPalette::Text);
}

namespace {

// ---- widgets ---------------------------------------------------------------------

// A round lamp, lit in the on colour or dark in the off colour.
class LedWidget : public QWidget {
public:
    using QWidget::QWidget;
    bool on = false;
    QColor onColor = Qt::green;
    QColor offColor;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int d = std::max(2, std::min(width(), height()) - 2);
        const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
        const QColor base = on ? onColor : (offColor.isValid() ? offColor : onColor.darker(350));
        QRadialGradient g(r.center() - QPointF(d / 5.0, d / 5.0), d / 1.5);
        g.setColorAt(0, base.lighter(on ? 160 : 120));
        g.setColorAt(1, base);
        p.setBrush(g);
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.drawEllipse(r);
    }
};

// Draws list items whose labels carry "\033fgRRGGBB" codes: the text after a
// code in its colour, the text before any code in the list's own colour.
class ColourCodeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString label = opt.text;
        opt.text.clear();
        const QWidget *w = opt.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(opt.font);
        QFontMetrics fm(opt.font);
        int x = textRect.left();
        for (const ColouredRun &run : splitColourCodes(label)) {
            painter->setPen(runColour(run, opt.palette, selected));
            const QRect r(x, textRect.top(), textRect.right() - x + 1, textRect.height());
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, run.text);
            x += fm.horizontalAdvance(run.text);
            if (x > textRect.right())
                break;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QString plain;
        for (const ColouredRun &run : splitColourCodes(opt.text))
            plain += run.text;
        QFontMetrics fm(opt.font);
        return QSize(fm.horizontalAdvance(plain) + 8, fm.height() + 2);
    }
};

// Numeric entry that keeps full precision but shows `precision` decimals.
class NumericBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    int shownPrecision = 0;
    QString noValueText;     // shown until the program sets a value
    bool hasValue = true;
    QString textFromValue(double v) const override
    {
        return hasValue ? QString::number(v, 'f', shownPrecision) : noValueText;
    }
};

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
    default: break;
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (code) {
        if (e->modifiers() & Qt::ShiftModifier)
            code |= VAL_SHIFT_MODIFIER;
    } else if (ctrl && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
        code = 'A' + (e->key() - Qt::Key_A);
    } else if (!e->text().isEmpty()) {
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

void installFilter(Control &c)
{
    if (!c.widget)
        return;
    auto *f = new ControlFilter(c.panel, c.id, c.widget, c.widget);
    c.widget->installEventFilter(f);
    for (QWidget *child : c.widget->findChildren<QWidget *>())
        child->installEventFilter(f);
}

bool isIntegralType(int t)
{
    return t == VAL_INTEGER || t == VAL_UNSIGNED_CHAR || t == VAL_UNSIGNED_SHORT_INTEGER
           || t == VAL_SHORT_INTEGER || t == VAL_CHAR;
}

void typeRange(int t, double *lo, double *hi)
{
    switch (t) {
    case VAL_UNSIGNED_CHAR: *lo = 0; *hi = 255; break;
    case VAL_UNSIGNED_SHORT_INTEGER: *lo = 0; *hi = 65535; break;
    case VAL_SHORT_INTEGER: *lo = SHRT_MIN; *hi = SHRT_MAX; break;
    case VAL_CHAR: *lo = CHAR_MIN; *hi = CHAR_MAX; break;
    case VAL_FLOAT: *lo = -FLT_MAX; *hi = FLT_MAX; break;
    case VAL_DOUBLE: *lo = -DBL_MAX; *hi = DBL_MAX; break;
    default: *lo = INT_MIN; *hi = INT_MAX; break;
    }
}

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

void layoutLabel(Control &c)
{
    if (!c.label || !c.widget)
        return;
    c.label->adjustSize();
    const QRect g = c.widget->geometry();
    if (c.style == CTRL_LED)
        c.label->move(g.right() + 5, g.center().y() - c.label->height() / 2);
    else
        c.label->move(g.left(), g.top() - c.label->height() - 1);
    c.label->setVisible(c.widget->isVisibleTo(c.widget->parentWidget())
                        && !c.labelText.isEmpty());
}

QRect boundingRect(const Control &c)
{
    if (!c.widget)
        return {};
    QRect r = c.widget->geometry();
    if (c.label && !c.labelText.isEmpty() && !c.label->isHidden())
        r = r.united(c.label->geometry());
    return r;
}

// Text messages size to their text as GetTextDisplaySize measures it, so
// that the program's own measure and the control agree to the pixel.
void autosizeText(Control &c)
{
    auto *l = qobject_cast<QLabel *>(c.widget.data());
    if (c.userSized || !l || (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR))
        return;
    const QSize text = QFontMetrics(l->font()).size(0, l->text());
    const int frame = 2 * l->frameWidth();
    l->resize(text.width() + frame, text.height() + frame);
}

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
    w->setPalette(pal);
}

void applyFont(Control &c)
{
    if (!c.widget)
        return;
    const QFont f = engineFont(c.fontFamily, c.pointSize, c.bold);
    c.widget->setFont(f);
    autosizeText(c);
}

void applyHighlight(Control &c)
{
    if (auto *l = qobject_cast<QLabel *>(c.widget.data())) {
        l->setFrameStyle(c.highlight ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
        l->setLineWidth(c.highlight ? 2 : 0);
        autosizeText(c);
    }
}

void setButtonLabel(Control &c)
{
    auto *b = qobject_cast<QPushButton *>(c.widget.data());
    if (!b)
        return;
    b->setText(mnemonicToQt(c.labelText));
    // setText() installs the Alt mnemonic as the shortcut; the engine's own
    // shortcut key, when there is one, takes its place.
    if (c.shortcutKey) {
        const int letter = c.shortcutKey & 0xFFFF;
        Qt::KeyboardModifiers mods;
        if (c.shortcutKey & VAL_MENUKEY_MODIFIER)
            mods |= Qt::ControlModifier;
        if (c.shortcutKey & VAL_SHIFT_MODIFIER)
            mods |= Qt::ShiftModifier;
        b->setShortcut(QKeySequence(QKeyCombination(mods, Qt::Key(letter))));
    }
}

QString textOf(const Control &c)
{
    if (auto *l = qobject_cast<QLabel *>(c.widget.data()))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(c.widget.data()))
        return c.password ? QString(e->text().size(), c.maskChar) : e->text();
    return {};
}

// ---- item containers (rings and list boxes) ------------------------------------------

QListWidget *listOf(Control &c) { return qobject_cast<QListWidget *>(c.widget.data()); }
QComboBox *ringOf(Control &c) { return qobject_cast<QComboBox *>(c.widget.data()); }

int itemCount(Control &c)
{
    if (auto *l = listOf(c))
        return l->count();
    if (auto *r = ringOf(c))
        return r->count();
    return -1;
}

int currentIndex(Control &c)
{
    if (auto *l = listOf(c))
        return l->currentRow();
    if (auto *r = ringOf(c))
        return r->currentIndex();
    return -1;
}

void setCurrentIndex(Control &c, int i)
{
    QSignalBlocker block(c.widget);
    if (auto *l = listOf(c)) {
        QSignalBlocker blockModel(l->selectionModel());
        l->setCurrentRow(i);
        if (i >= 0 && l->item(i)) {
            l->item(i)->setSelected(true);
            l->scrollToItem(l->item(i));
        }
        l->viewport()->update();
    } else if (auto *r = ringOf(c)) {
        r->setCurrentIndex(i);
    }
}

QString labelAt(Control &c, int i)
{
    if (auto *l = listOf(c))
        return l->item(i)->text();
    return ringOf(c)->itemText(i);
}

int valueAt(Control &c, int i)
{
    if (auto *l = listOf(c))
        return l->item(i)->data(Qt::UserRole).toInt();
    return ringOf(c)->itemData(i).toInt();
}

void insertItem(Control &c, int index, const QString &label, int value)
{
    const bool wasEmpty = itemCount(c) == 0;
    QSignalBlocker block(c.widget);
    if (auto *l = listOf(c)) {
        QSignalBlocker blockModel(l->selectionModel());
        auto *item = new QListWidgetItem(label);
        item->setData(Qt::UserRole, value);
        l->insertItem(index, item);
    } else if (auto *r = ringOf(c)) {
        r->insertItem(index, label, value);
    }
    if (wasEmpty)
        setCurrentIndex(c, 0);
}

// ---- values ---------------------------------------------------------------------

// The control's value as a number (numeric, ring, check box, LED, list box,
// picture ring); false for text controls.
bool numberOf(Control &c, double *out)
{
    switch (c.style) {
    case CTRL_NUMERIC:
        *out = c.value;
        return true;
    case CTRL_CHECK_BOX:
        *out = qobject_cast<QCheckBox *>(c.widget.data())->isChecked();
        return true;
    case CTRL_LED:
        *out = static_cast<LedWidget *>(c.widget.data())->on;
        return true;
    case CTRL_PICTURE_RING:
        *out = c.frameIndex;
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

int setNumber(Control &c, double v, bool fromIntegral)
{
    double lo, hi;
    typeRange(c.dataType, &lo, &hi);
    if (std::isnan(v) || v < lo || v > hi)
        return UIE_BAD_VALUE;
    if (isIntegralType(c.dataType) && !fromIntegral && v != std::trunc(v))
        return UIE_BAD_VALUE;
    switch (c.style) {
    case CTRL_NUMERIC: {
        v = std::clamp(v, c.minValue, c.maxValue);
        if (c.dataType == VAL_FLOAT)
            v = double(float(v));
        c.value = v;
        auto *box = static_cast<NumericBox *>(c.widget.data());
        QSignalBlocker block(box);
        box->hasValue = true;
        box->setValue(v);
        return 0;
    }
    case CTRL_CHECK_BOX: {
        QSignalBlocker block(c.widget);
        qobject_cast<QCheckBox *>(c.widget.data())->setChecked(v != 0);
        return 0;
    }
    case CTRL_LED: {
        auto *led = static_cast<LedWidget *>(c.widget.data());
        led->on = v != 0;
        led->update();
        return 0;
    }
    case CTRL_PICTURE_RING: {
        const int i = int(v);
        if (i < 0 || i >= c.frames.size())
            return UIE_BAD_VALUE;
        c.frameIndex = i;
        qobject_cast<QLabel *>(c.widget.data())->setPixmap(c.frames.at(i));
        return 0;
    }
    case CTRL_RING:
    case CTRL_LIST_BOX:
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

int setText(Control &c, const QString &text)
{
    if (auto *l = qobject_cast<QLabel *>(c.widget.data())) {
        l->setText(text);
        autosizeText(c);
        return 0;
    }
    if (auto *e = qobject_cast<QLineEdit *>(c.widget.data())) {
        QSignalBlocker block(e);
        e->setText(text);
        e->setModified(false);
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

template <class T>
int getTyped(int panel, int control, T *out)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return getTyped(panel, control, out); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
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
}

template <class T>
int setTyped(int panel, int control, T value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { setTyped(panel, control, value); });
        return 0;
    }
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    return setNumber(*findControl(panel, control), double(value), std::is_integral_v<T>);
}

// ---- signals -------------------------------------------------------------------

void connectEvents(Control &c)
{
    const int panel = c.panel, id = c.id;
    QWidget *w = c.widget;
    auto fire = [panel, id](int ev) { dispatchCtrl(panel, id, ev); };
    switch (c.style) {
    case CTRL_NUMERIC: {
        auto *box = static_cast<NumericBox *>(w);
        box->setKeyboardTracking(false);
        QObject::connect(box, &QDoubleSpinBox::valueChanged, box, [panel, id, fire](double v) {
            Control *ctl = findControl(panel, id);
            if (!ctl)
                return;
            ctl->value = ctl->dataType == VAL_FLOAT ? double(float(v)) : v;
            fire(EVENT_VAL_CHANGED);
            fire(EVENT_COMMIT);
        });
        break;
    }
    case CTRL_STRING: {
        auto *e = static_cast<QLineEdit *>(w);
        QObject::connect(e, &QLineEdit::textEdited, e, [fire] { fire(EVENT_VAL_CHANGED); });
        QObject::connect(e, &QLineEdit::returnPressed, e, [e, fire] {
            e->setModified(false);
            fire(EVENT_COMMIT);
        });
        QObject::connect(e, &QLineEdit::editingFinished, e, [e, fire] {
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
        QObject::connect(r, &QComboBox::activated, r, [fire](int) { fire(EVENT_COMMIT); });
        break;
    }
    case CTRL_CHECK_BOX:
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
        QObject::connect(l, &QListWidget::itemActivated, l, [fire] { fire(EVENT_COMMIT); });
        break;
    }
    default:
        break;
    }
}

void startTimer(Control &c)
{
    if (!c.timer)
        return;
    c.timer->setInterval(std::max(1, int(std::lround(c.interval * 1000.0))));
    if (c.enabled)
        c.timer->start();
    else
        c.timer->stop();
}

QWidget *makeWidget(Panel &p, Control &c)
{
    QWidget *canvas = p.canvas;
    switch (c.style) {
    case CTRL_NUMERIC: {
        auto *box = new NumericBox(canvas);
        box->setDecimals(10);
        typeRange(c.dataType, &c.minValue, &c.maxValue);
        box->setRange(c.minValue, c.maxValue);
        box->resize(80, 22);
        return box;
    }
    case CTRL_TEXT_MSG:
    case CTRL_INDICATOR: {
        auto *l = new QLabel(canvas);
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
        b->setAutoDefault(false);
        b->resize(80, 26);
        return b;
    }
    case CTRL_LED: {
        auto *led = new LedWidget(canvas);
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
        l->setUniformItemSizes(true);
        l->resize(200, 120);
        return l;
    }
    case CTRL_STRIP_CHART: {
        auto *chart = new StripChart(canvas);
        chart->resize(300, 160);
        c.chart = chart;
        return chart;
    }
    case CTRL_DECORATION: {
        auto *f = new QFrame(canvas);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        f->setAutoFillBackground(true);
        f->resize(100, 100);
        return f;
    }
    default:
        return nullptr;
    }
}

Control &buildControl(Panel &p, int style, int id, int dataType)
{
    auto owned = std::make_unique<Control>();
    Control &c = *owned;
    c.panel = p.handle;
    c.id = id;
    c.style = style;
    c.dataType = dataType;
    if (style == CTRL_TIMER) {
        c.timer = new QTimer(p.canvas);
        const int panel = p.handle;
        QObject::connect(c.timer, &QTimer::timeout, c.timer, [panel, id] {
            Control *ctl = findControl(panel, id);
            // A tick that comes while the callback is still busy (in a
            // popup, say) is dropped rather than nested.
            if (!ctl || ctl->inTick || callbacksHeld())
                return;
            ctl->inTick = true;
            dispatchCtrl(panel, id, EVENT_TIMER_TICK);
            if ((ctl = findControl(panel, id)))
                ctl->inTick = false;
        });
    } else {
        c.widget = makeWidget(p, c);
        if (hasLabelWidget(style)) {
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

int styleOfKind(const QString &kind)
{
    static const std::map<QString, int> kinds = {
        {QStringLiteral("numeric"), CTRL_NUMERIC},
        {QStringLiteral("text"), CTRL_TEXT_MSG},
        {QStringLiteral("string"), CTRL_STRING},
        {QStringLiteral("ring"), CTRL_RING},
        {QStringLiteral("checkbox"), CTRL_CHECK_BOX},
        {QStringLiteral("button"), CTRL_COMMAND_BUTTON},
        {QStringLiteral("led"), CTRL_LED},
        {QStringLiteral("indicator"), CTRL_INDICATOR},
        {QStringLiteral("picture_ring"), CTRL_PICTURE_RING},
        {QStringLiteral("listbox"), CTRL_LIST_BOX},
        {QStringLiteral("timer"), CTRL_TIMER},
        {QStringLiteral("stripchart"), CTRL_STRIP_CHART},
        {QStringLiteral("decoration"), CTRL_DECORATION},
        {QStringLiteral("picture"), CTRL_PICTURE},
    };
    auto it = kinds.find(kind);
    return it == kinds.end() ? 0 : it->second;
}

int dataTypeOf(const QString &t)
{
    if (t == QLatin1String("int")) return VAL_INTEGER;
    if (t == QLatin1String("float")) return VAL_FLOAT;
    if (t == QLatin1String("double")) return VAL_DOUBLE;
    if (t == QLatin1String("uchar")) return VAL_UNSIGNED_CHAR;
    if (t == QLatin1String("ushort")) return VAL_UNSIGNED_SHORT_INTEGER;
    return 0;
}

bool isColour(const QJsonValue &v)
{
    const QString s = v.toString();
    return v.isString() && s.size() == 7 && s.startsWith(QLatin1Char('#')) && QColor(s).isValid();
}

int colourOf(const QJsonValue &v)
{
    return colorToInt(QColor(v.toString()));
}

// "left top right bottom", any of them in any order; a direction without
// either of its edges keeps to the left or the top. Returns 0 for a word
// that names no edge (*bad tells it).
int anchorsOf(const QString &text, QString *bad = nullptr)
{
    int anchors = 0;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &w : words) {
        const int edge = w == QLatin1String("left")     ? AnchorLeft
                         : w == QLatin1String("top")    ? AnchorTop
                         : w == QLatin1String("right")  ? AnchorRight
                         : w == QLatin1String("bottom") ? AnchorBottom
                                                        : 0;
        if (!edge) {
            if (bad)
                *bad = w;
            return 0;
        }
        anchors |= edge;
    }
    if (words.isEmpty()) {
        if (bad)
            *bad = text;
        return 0;
    }
    if (!(anchors & (AnchorLeft | AnchorRight)))
        anchors |= AnchorLeft;
    if (!(anchors & (AnchorTop | AnchorBottom)))
        anchors |= AnchorTop;
    return anchors;
}

// How much the canvas has grown beyond the panel's own size.
QSize growth(const Panel &p)
{
    if (!p.canvas)
        return {};
    return (p.canvas->size() - QSize(p.width, p.height)).expandedTo(QSize(0, 0));
}

// The geometry of an anchored control when the canvas has grown by `by`
// (base -> placed), and the way back (placed -> base: sign -1).
QRect anchored(const QRect &r, int anchors, QSize by, int sign = 1)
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

// After the program moved or sized an anchored control: what that means at
// the panel's own size.
void rebase(const Panel &p, Control &c)
{
    if (c.anchors != DefaultAnchors && c.widget)
        c.base = anchored(c.widget->geometry(), c.anchors, growth(p), -1);
}

}  // namespace

int dispatchCtrl(int panel, int control, int event, int data1, int data2)
{
    Control *c = findControl(panel, control);
    if (!c || !c->callback)
        return 0;
    if (deferWhileHeld([=] { dispatchCtrl(panel, control, event, data1, data2); }))
        return 0;
    CtrlCallbackPtr fn = c->callback;
    void *data = c->callbackData;
    return fn(panel, control, event, data, data1, data2);
}

void applyEnabled(const Panel &p, Control &c)
{
    const bool on = !(c.dimmed || p.dimmed);
    if (c.widget)
        c.widget->setEnabled(on);
    if (c.label)
        c.label->setEnabled(on);
}

void stopControlTimers(Control &c)
{
    if (c.timer)
        c.timer->stop();
    if (c.animation)
        c.animation->stop();
}

int validateControlJson(const QJsonObject &o, const QString &where, const QString &dir,
                        QString *why)
{
    const QString name = o.value(QLatin1String("name")).toString();
    const QString at = where + QStringLiteral(": ") + (name.isEmpty() ? QStringLiteral("?") : name);
    auto bad = [&](const QString &what) {
        *why = at + QStringLiteral(": ") + what;
        return int(UIE_BAD_PANEL_FILE);
    };
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isDouble() || id.toDouble() != std::trunc(id.toDouble()) || id.toInt() <= 0)
        return bad(QStringLiteral("no valid \"id\""));
    if (name.isEmpty())
        return bad(QStringLiteral("no \"name\""));
    const QString kind = o.value(QLatin1String("kind")).toString();
    const int style = styleOfKind(kind);
    if (!style)
        return bad(QStringLiteral("unknown kind '%1'").arg(kind));
    for (const char *key : {"top", "left", "width", "height", "pointsize", "maxlength",
                            "precision", "points_per_screen", "xdivisions", "ydivisions"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isDouble())
            return bad(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    }
    for (const char *key : {"textcolor", "backcolor", "buttoncolor", "labelcolor", "oncolor",
                            "offcolor", "framecolor"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isUndefined() && !isColour(v))
            return bad(QStringLiteral("\"%1\" is not a #RRGGBB colour").arg(QLatin1String(key)));
    }
    const QJsonValue anchor = o.value(QLatin1String("anchor"));
    if (!anchor.isUndefined()) {
        QString word;
        if (!anchor.isString())
            return bad(QStringLiteral("\"anchor\" is not a list of edges"));
        if (!anchorsOf(anchor.toString(), &word))
            return bad(QStringLiteral("unknown anchor '%1' (left, top, right or bottom)").arg(word));
    }
    const QString dt = o.value(QLatin1String("datatype")).toString();
    if (!dt.isEmpty()) {
        const int t = dataTypeOf(dt);
        const bool ok = style == CTRL_NUMERIC ? t != 0
                        : style == CTRL_RING
                            ? (t == VAL_INTEGER || t == VAL_UNSIGNED_CHAR
                               || t == VAL_UNSIGNED_SHORT_INTEGER)
                            : t == VAL_INTEGER;
        if (!ok)
            return bad(QStringLiteral("data type '%1' does not fit a %2").arg(dt, kind));
    }
    if (style == CTRL_RING || style == CTRL_LIST_BOX) {
        const QJsonValue items = o.value(QLatin1String("items"));
        if (!items.isUndefined() && !items.isArray())
            return bad(QStringLiteral("\"items\" is not a list"));
        for (const QJsonValue &iv : items.toArray())
            if (!iv.isString() && !(iv.isObject() && iv.toObject().value(QLatin1String("label")).isString()))
                return bad(QStringLiteral("an item has no label"));
    }
    if (style == CTRL_PICTURE_RING) {
        for (const QJsonValue &fv : o.value(QLatin1String("frames")).toArray()) {
            const QString f = QDir::isAbsolutePath(fv.toString())
                                  ? fv.toString()
                                  : dir + QLatin1Char('/') + fv.toString();
            if (!QFileInfo(f).isFile() || QPixmap(f).isNull())
                return bad(QStringLiteral("frame image '%1' missing or unreadable").arg(fv.toString()));
        }
    }
    const QString cb = o.value(QLatin1String("callback")).toString();
    if (!cb.isEmpty() && !lookupCtrlCallback(cb, nullptr)) {
        *why = at + QStringLiteral(": unknown callback '%1'").arg(cb);
        return UIE_UNKNOWN_CALLBACK;
    }
    return 0;
}

void createControlFromJson(Panel &p, const QJsonObject &o, const QString &dir)
{
    const int style = styleOfKind(o.value(QLatin1String("kind")).toString());
    int dataType = dataTypeOf(o.value(QLatin1String("datatype")).toString());
    if (!dataType)
        dataType = style == CTRL_NUMERIC ? VAL_DOUBLE : VAL_INTEGER;
    if (style == CTRL_TEXT_MSG || style == CTRL_INDICATOR || style == CTRL_STRING)
        dataType = VAL_STRING;
    const int id = o.value(QLatin1String("id")).toInt();
    Control &c = buildControl(p, style, id, dataType);
    c.name = o.value(QLatin1String("name")).toString();
    const int h = p.handle;
    const QString cb = o.value(QLatin1String("callback")).toString();
    if (!cb.isEmpty())
        lookupCtrlCallback(cb, &c.callback);
    auto str = [&](const char *key) { return o.value(QLatin1String(key)).toString(); };
    auto has = [&](const char *key) { return o.contains(QLatin1String(key)); };
    auto setStr = [&](int attr, const QString &v) {
        SetCtrlAttribute(h, id, attr, engine::toCp1252String(v).c_str());
    };

    if (has("font"))
        c.fontFamily = str("font");
    if (has("pointsize"))
        c.pointSize = o.value(QLatin1String("pointsize")).toInt();
    c.bold = o.value(QLatin1String("bold")).toBool();
    applyFont(c);
    if (has("width") || has("height")) {
        c.userSized = true;
        if (c.widget)
            c.widget->resize(o.value(QLatin1String("width")).toInt(c.widget->width()),
                             o.value(QLatin1String("height")).toInt(c.widget->height()));
    }
    if (c.widget)
        c.widget->move(o.value(QLatin1String("left")).toInt(), o.value(QLatin1String("top")).toInt());

    switch (style) {
    case CTRL_NUMERIC: {
        double lo, hi;
        typeRange(dataType, &lo, &hi);
        c.minValue = std::max(lo, o.value(QLatin1String("min")).toDouble(lo));
        c.maxValue = std::min(hi, o.value(QLatin1String("max")).toDouble(hi));
        auto *box = static_cast<NumericBox *>(c.widget.data());
        box->setRange(c.minValue, c.maxValue);
        box->setSingleStep(o.value(QLatin1String("increment")).toDouble(1.0));
        c.precision = o.value(QLatin1String("precision"))
                          .toInt(isIntegralType(dataType) ? 0 : 2);
        box->shownPrecision = c.precision;
        if (has("align")) {
            const QString align = str("align");
            box->setAlignment((align == QLatin1String("center") ? Qt::AlignHCenter
                               : align == QLatin1String("right") ? Qt::AlignRight
                                                                 : Qt::AlignLeft)
                              | Qt::AlignVCenter);
        }
        if (o.value(QLatin1String("indicator")).toBool()) {
            box->setReadOnly(true);
            box->setButtonSymbols(QAbstractSpinBox::NoButtons);
            box->setFocusPolicy(Qt::NoFocus);
            box->setFrame(false);
        }
        setNumber(c, std::clamp(o.value(QLatin1String("value")).toDouble(0.0), c.minValue,
                                c.maxValue),
                  false);
        if (has("novalue")) {
            box->noValueText = str("novalue");
            box->hasValue = false;
            box->setValue(c.value);   // shows the text
        }
        break;
    }
    case CTRL_TEXT_MSG:
    case CTRL_INDICATOR: {
        auto *l = static_cast<QLabel *>(c.widget.data());
        const QString align = str("align");
        l->setAlignment((align == QLatin1String("center") ? Qt::AlignHCenter
                         : align == QLatin1String("right") ? Qt::AlignRight
                                                           : Qt::AlignLeft)
                        | Qt::AlignVCenter);
        setText(c, str("value"));
        break;
    }
    case CTRL_STRING:
        if (has("maxlength"))
            static_cast<QLineEdit *>(c.widget.data())->setMaxLength(
                o.value(QLatin1String("maxlength")).toInt());
        setText(c, str("value"));
        break;
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        int n = 0;
        for (const QJsonValue &iv : o.value(QLatin1String("items")).toArray()) {
            if (iv.isString())
                insertItem(c, n, iv.toString(), n);
            else
                insertItem(c, n, iv.toObject().value(QLatin1String("label")).toString(),
                           iv.toObject().value(QLatin1String("value")).toInt(n));
            ++n;
        }
        if (has("value"))
            setNumber(c, o.value(QLatin1String("value")).toInt(), true);
        break;
    }
    case CTRL_CHECK_BOX:
    case CTRL_LED:
        setNumber(c, o.value(QLatin1String("value")).toInt(), true);
        break;
    case CTRL_COMMAND_BUTTON:
        if (has("shortcut")) {
            const QKeySequence seq(str("shortcut"), QKeySequence::PortableText);
            if (!seq.isEmpty()) {
                const QKeyCombination k = seq[0];
                c.shortcutKey = int(k.key()) & 0xFFFF;
                if (k.keyboardModifiers() & Qt::ControlModifier)
                    c.shortcutKey |= VAL_MENUKEY_MODIFIER;
                if (k.keyboardModifiers() & Qt::ShiftModifier)
                    c.shortcutKey |= VAL_SHIFT_MODIFIER;
            }
        }
        if (has("buttoncolor"))
            SetCtrlAttribute(h, id, ATTR_CMD_BUTTON_COLOR, colourOf(o.value(QLatin1String("buttoncolor"))));
        if (has("labelcolor"))
            SetCtrlAttribute(h, id, ATTR_LABEL_COLOR, colourOf(o.value(QLatin1String("labelcolor"))));
        break;
    case CTRL_PICTURE_RING:
    case CTRL_PICTURE: {
        const QStringList files = style == CTRL_PICTURE
                                      ? QStringList{str("image")}
                                      : o.value(QLatin1String("frames")).toVariant().toStringList();
        for (const QString &f : files)
            if (!f.isEmpty())
                c.frames.append(QPixmap(QDir::isAbsolutePath(f) ? f : dir + QLatin1Char('/') + f));
        if (!c.frames.isEmpty())
            static_cast<QLabel *>(c.widget.data())->setPixmap(c.frames.first());
        break;
    }
    case CTRL_TIMER:
        c.interval = o.value(QLatin1String("interval")).toDouble(1.0);
        c.enabled = o.value(QLatin1String("enabled")).toBool(true);
        startTimer(c);
        break;
    case CTRL_STRIP_CHART: {
        StripChart *chart = c.chart;
        const QJsonArray traces = o.value(QLatin1String("traces")).toArray();
        chart->setTraceCount(std::max(1, int(traces.size())));
        for (int t = 0; t < traces.size(); ++t) {
            const QJsonObject tr = traces.at(t).toObject();
            if (tr.contains(QLatin1String("color")))
                chart->setTraceColor(t + 1, QColor(tr.value(QLatin1String("color")).toString()));
            chart->setTraceName(t + 1, tr.value(QLatin1String("name")).toString());
        }
        if (has("points_per_screen"))
            chart->setPointsPerScreen(o.value(QLatin1String("points_per_screen")).toInt());
        if (has("xgain"))
            chart->setXGain(o.value(QLatin1String("xgain")).toDouble());
        chart->setXName(str("xname"));
        chart->setYName(str("yname"));
        chart->setYRange(o.value(QLatin1String("ymin")).toDouble(0.0),
                         o.value(QLatin1String("ymax")).toDouble(100.0));
        if (has("xdivisions"))
            chart->setXDivisions(c.xDivisions = o.value(QLatin1String("xdivisions")).toInt());
        if (has("ydivisions"))
            chart->setYDivisions(c.yDivisions = o.value(QLatin1String("ydivisions")).toInt());
        if (has("timeformat"))
            chart->setTimeFormat(str("timeformat"));
        break;
    }
    case CTRL_DECORATION:
        if (has("framecolor"))
            SetCtrlAttribute(h, id, ATTR_FRAME_COLOR, colourOf(o.value(QLatin1String("framecolor"))));
        if (has("backcolor"))
            SetCtrlAttribute(h, id, ATTR_BACKCOLOR, colourOf(o.value(QLatin1String("backcolor"))));
        break;
    default:
        break;
    }
    if (has("label"))
        setStr(ATTR_LABEL_TEXT, str("label"));
    else if (style == CTRL_COMMAND_BUTTON)
        setButtonLabel(c);
    if (has("textcolor"))
        SetCtrlAttribute(h, id, ATTR_TEXT_COLOR, colourOf(o.value(QLatin1String("textcolor"))));
    if (has("backcolor") && style != CTRL_DECORATION)
        SetCtrlAttribute(h, id, ATTR_TEXT_BGCOLOR, colourOf(o.value(QLatin1String("backcolor"))));
    if (has("highlight"))
        SetCtrlAttribute(h, id, ATTR_HIGHLIGHT, int(o.value(QLatin1String("highlight")).toBool()));
    if (has("tooltip") && c.widget)
        c.widget->setToolTip(str("tooltip"));
    if (has("visible"))
        SetCtrlAttribute(h, id, ATTR_VISIBLE, int(o.value(QLatin1String("visible")).toBool()));
    if (has("dimmed"))
        SetCtrlAttribute(h, id, ATTR_DIMMED, int(o.value(QLatin1String("dimmed")).toBool()));
    if (has("anchor") && c.widget) {
        c.anchors = anchorsOf(str("anchor"));
        c.base = c.widget->geometry();
        c.widget->setGeometry(anchored(c.base, c.anchors, growth(p)));
    }
    layoutLabel(c);
}

void layoutAnchoredControls(Panel &p)
{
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
    if (style < CTRL_NUMERIC || style > CTRL_DECORATION)
        return UIE_BAD_VALUE;
    int id = 1;
    if (!p.controls.empty())
        id = p.controls.rbegin()->first + 1;
    const int dataType = style == CTRL_NUMERIC ? VAL_DOUBLE
                         : (style == CTRL_TEXT_MSG || style == CTRL_INDICATOR
                            || style == CTRL_STRING)
                             ? VAL_STRING
                             : VAL_INTEGER;
    Control &c = buildControl(p, style, id, dataType);
    if (style == CTRL_NUMERIC) {
        static_cast<NumericBox *>(c.widget.data())->shownPrecision = c.precision = 2;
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
        if (c.label)
            c.label->setText(label);
        setButtonLabel(c);
        if (auto *b = qobject_cast<QCheckBox *>(c.widget.data()))
            b->setText(mnemonicToQt(label)), b->adjustSize();
    }
    applyEnabled(p, c);
    layoutLabel(c);
    return id;
}

}  // namespace engine::detail

using namespace engine::detail;
using engine::fromCp1252;

int NewCtrl(int panel, int style, const char *label, int top, int left)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        std::string l = label ? label : "";
        return callOnGui([=] { return NewCtrl(panel, style, l.c_str(), top, left); });
    }
    Panel *p = findPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    return createControl(*p, style, fromCp1252(label), top, left);
}

int DiscardCtrl(int panel, int control)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { DiscardCtrl(panel, control); });
        return 0;
    }
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    removeControl(*findPanel(panel), control);
    return 0;
}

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
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        std::string v = value ? value : "";
        postToGui([=] { SetCtrlVal(panel, control, v.c_str()); });
        return 0;
    }
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR && c.style != CTRL_STRING)
        return UIE_BAD_VALUE;
    return setText(c, fromCp1252(value));
}

int GetCtrlVal(int panel, int control, char *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetCtrlVal(panel, control, value); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (!value
        || (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR && c.style != CTRL_STRING))
        return UIE_BAD_VALUE;
    engine::copyCp1252(textOf(c), value);
    return 0;
}

namespace {

bool isDoubleAttribute(int attribute)
{
    return attribute == ATTR_INTERVAL || attribute == ATTR_XAXIS_GAIN;
}

bool isStringAttribute(int attribute)
{
    return attribute == ATTR_LABEL_TEXT || attribute == ATTR_TEXT_FONT || attribute == ATTR_XNAME
           || attribute == ATTR_YNAME;
}

int setDoubleAttr(Control &c, int attribute, double value)
{
    switch (attribute) {
    case ATTR_INTERVAL:
        if (c.style != CTRL_TIMER || !(value >= 0))
            return c.style != CTRL_TIMER ? UIE_BAD_ATTRIBUTE : UIE_BAD_VALUE;
        c.interval = value;
        startTimer(c);
        return 0;
    case ATTR_XAXIS_GAIN:
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        if (!(value > 0) || !std::isfinite(value))
            return UIE_BAD_VALUE;
        c.chart->setXGain(value);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int setIntAttr(Panel &p, Control &c, int attribute, int value)
{
    QWidget *w = c.widget;
    switch (attribute) {
    case ATTR_DIMMED:
        c.dimmed = value != 0;
        applyEnabled(p, c);
        return 0;
    case ATTR_VISIBLE:
        if (w)
            w->setVisible(value != 0);
        layoutLabel(c);
        return 0;
    case ATTR_TOP:
    case ATTR_LEFT:
        if (w)
            w->move(attribute == ATTR_LEFT ? value : w->x(), attribute == ATTR_TOP ? value : w->y());
        rebase(p, c);
        layoutLabel(c);
        return 0;
    case ATTR_WIDTH:
    case ATTR_HEIGHT:
        if (value < 0)
            return UIE_BAD_VALUE;
        if (w) {
            c.userSized = true;
            w->resize(attribute == ATTR_WIDTH ? value : w->width(),
                      attribute == ATTR_HEIGHT ? value : w->height());
        }
        rebase(p, c);
        layoutLabel(c);
        return 0;
    case ATTR_TEXT_COLOR:
        c.textColor = value;
        if (w)
            setRole(w, {QPalette::WindowText, QPalette::Text, QPalette::ButtonText},
                    colorFromInt(value));
        return 0;
    case ATTR_TEXT_BGCOLOR:
        c.textBgColor = value;
        if (w) {
            const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)
                               || qobject_cast<QListWidget *>(w);
            setRole(w, {input ? QPalette::Base : QPalette::Window}, colorFromInt(value));
            if (!input)
                w->setAutoFillBackground(value != VAL_TRANSPARENT);
        }
        return 0;
    case ATTR_LABEL_COLOR:
        c.labelColor = value;
        if (c.style == CTRL_COMMAND_BUTTON && w)
            setRole(w, {QPalette::ButtonText}, colorFromInt(value));
        else if (c.style == CTRL_CHECK_BOX && w)
            setRole(w, {QPalette::WindowText}, colorFromInt(value));
        else if (c.label)
            setRole(c.label, {QPalette::WindowText}, colorFromInt(value));
        return 0;
    case ATTR_CMD_BUTTON_COLOR:
        if (c.style != CTRL_COMMAND_BUTTON)
            return UIE_BAD_ATTRIBUTE;
        c.buttonColor = value;
        setRole(w, {QPalette::Button}, colorFromInt(value));
        return 0;
    case ATTR_SHORTCUT_KEY:
        if (c.style != CTRL_COMMAND_BUTTON)
            return UIE_BAD_ATTRIBUTE;
        c.shortcutKey = value;
        if (!value)
            static_cast<QPushButton *>(w)->setShortcut(QKeySequence());
        setButtonLabel(c);
        return 0;
    case ATTR_ON_COLOR:
    case ATTR_OFF_COLOR:
        if (c.style != CTRL_LED)
            return UIE_BAD_ATTRIBUTE;
        (attribute == ATTR_ON_COLOR ? c.onColor : c.offColor) = value;
        static_cast<LedWidget *>(w)->onColor = colorFromInt(c.onColor);
        static_cast<LedWidget *>(w)->offColor = c.offColor < 0 ? QColor() : colorFromInt(c.offColor);
        w->update();
        return 0;
    case ATTR_FRAME_COLOR:
        c.frameColor = value;
        if (c.style == CTRL_DECORATION)
            setRole(w, {QPalette::WindowText}, colorFromInt(value));
        return 0;
    case ATTR_BACKCOLOR:
        c.backColor = value;
        if (w) {
            setRole(w, {QPalette::Window, QPalette::Base}, colorFromInt(value));
            if (c.style == CTRL_DECORATION || c.style == CTRL_TEXT_MSG)
                w->setAutoFillBackground(value != VAL_TRANSPARENT);
        }
        return 0;
    case ATTR_TEXT_POINT_SIZE:
        if (value <= 0)
            return UIE_BAD_VALUE;
        c.pointSize = value;
        applyFont(c);
        layoutLabel(c);
        return 0;
    case ATTR_TEXT_BOLD:
        c.bold = value != 0;
        applyFont(c);
        return 0;
    case ATTR_MAX_ENTRY_LENGTH:
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            e->setMaxLength(value > 0 ? value : 32767);
            return 0;
        }
        return UIE_BAD_ATTRIBUTE;
    case ATTR_ENABLED:
        if (c.style != CTRL_TIMER)
            return UIE_BAD_ATTRIBUTE;
        c.enabled = value != 0;
        startTimer(c);
        return 0;
    case ATTR_CALLBACK_DATA:
        c.callbackData = reinterpret_cast<void *>(static_cast<intptr_t>(value));
        return 0;
    case ATTR_NO_EDIT_TEXT:
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->setReadOnly(value != 0);
        else if (auto *b = qobject_cast<QAbstractSpinBox *>(w))
            b->setReadOnly(value != 0);
        else
            return UIE_BAD_ATTRIBUTE;
        return 0;
    case ATTR_PRECISION:
        if (c.style != CTRL_NUMERIC || value < 0 || value > 15)
            return UIE_BAD_VALUE;
        c.precision = value;
        static_cast<NumericBox *>(w)->shownPrecision = value;
        static_cast<NumericBox *>(w)->setValue(c.value);
        static_cast<NumericBox *>(w)->update();
        return 0;
    case ATTR_HIGHLIGHT:
        if (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR)
            return UIE_BAD_ATTRIBUTE;
        c.highlight = value != 0;
        applyHighlight(c);
        return 0;
    case ATTR_POINTS_PER_SCREEN:
    case ATTR_NUM_TRACES:
    case ATTR_XDIVISIONS:
    case ATTR_YDIVISIONS:
    case ATTR_GRID_COLOR:
    case ATTR_PLOT_BGCOLOR:
    case ATTR_XFORMAT:
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        switch (attribute) {
        case ATTR_POINTS_PER_SCREEN:
            if (value < StripChart::MinPointsPerScreen || value > StripChart::MaxPointsPerScreen)
                return UIE_BAD_VALUE;
            c.chart->setPointsPerScreen(value);
            break;
        case ATTR_NUM_TRACES:
            if (value < 1 || value > StripChart::MaxTraces)
                return UIE_BAD_VALUE;
            c.chart->setTraceCount(value);
            break;
        case ATTR_XDIVISIONS: c.chart->setXDivisions(c.xDivisions = value); break;
        case ATTR_YDIVISIONS: c.chart->setYDivisions(c.yDivisions = value); break;
        case ATTR_GRID_COLOR: c.chart->setGridColor(colorFromInt(value)); break;
        case ATTR_PLOT_BGCOLOR: c.chart->setPlotBackground(colorFromInt(value)); break;
        case ATTR_XFORMAT: c.xFormat = value; break;
        }
        return 0;
    default:
        if (isDoubleAttribute(attribute))
            return setDoubleAttr(c, attribute, value);
        return UIE_BAD_ATTRIBUTE;
    }
}

int getIntAttr(Panel &p, Control &c, int attribute, int *value)
{
    QWidget *w = c.widget;
    const QRect g = w ? w->geometry() : QRect();
    const QRect lg = c.label && !c.labelText.isEmpty() ? c.label->geometry() : QRect(g.topLeft(), QSize(0, 0));
    switch (attribute) {
    case ATTR_DIMMED: *value = c.dimmed || p.dimmed; return 0;
    case ATTR_VISIBLE: *value = w ? !w->isHidden() : 1; return 0;
    case ATTR_TOP: *value = g.top(); return 0;
    case ATTR_LEFT: *value = g.left(); return 0;
    case ATTR_WIDTH: *value = g.width(); return 0;
    case ATTR_HEIGHT: *value = g.height(); return 0;
    case ATTR_LABEL_TOP: *value = lg.top(); return 0;
    case ATTR_LABEL_LEFT: *value = lg.left(); return 0;
    case ATTR_LABEL_WIDTH: *value = lg.width(); return 0;
    case ATTR_LABEL_HEIGHT: *value = lg.height(); return 0;
    case ATTR_TEXT_COLOR: *value = c.textColor; return 0;
    case ATTR_TEXT_BGCOLOR: *value = c.textBgColor; return 0;
    case ATTR_LABEL_COLOR: *value = c.labelColor; return 0;
    case ATTR_CMD_BUTTON_COLOR: *value = c.buttonColor; return 0;
    case ATTR_SHORTCUT_KEY: *value = c.shortcutKey; return 0;
    case ATTR_ON_COLOR: *value = c.onColor; return 0;
    case ATTR_OFF_COLOR: *value = c.offColor; return 0;
    case ATTR_FRAME_COLOR: *value = c.frameColor; return 0;
    case ATTR_BACKCOLOR: *value = c.backColor; return 0;
    case ATTR_TEXT_POINT_SIZE: *value = c.pointSize; return 0;
    case ATTR_TEXT_BOLD: *value = c.bold; return 0;
    case ATTR_DATA_TYPE: *value = c.dataType; return 0;
    case ATTR_CTRL_STYLE: *value = c.style; return 0;
    case ATTR_MAX_ENTRY_LENGTH:
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            *value = e->maxLength();
            return 0;
        }
        return UIE_BAD_ATTRIBUTE;
    case ATTR_ENABLED:
        if (c.style != CTRL_TIMER)
            return UIE_BAD_ATTRIBUTE;
        *value = c.enabled;
        return 0;
    case ATTR_PRECISION: *value = c.precision; return 0;
    case ATTR_HIGHLIGHT: *value = c.highlight; return 0;
    case ATTR_POINTS_PER_SCREEN:
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        *value = c.chart->pointsPerScreen();
        return 0;
    case ATTR_NUM_TRACES:
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        *value = c.chart->traceCount();
        return 0;
    case ATTR_XDIVISIONS: *value = c.xDivisions; return c.chart ? 0 : UIE_BAD_ATTRIBUTE;
    case ATTR_YDIVISIONS: *value = c.yDivisions; return c.chart ? 0 : UIE_BAD_ATTRIBUTE;
    case ATTR_XFORMAT: *value = c.xFormat; return c.chart ? 0 : UIE_BAD_ATTRIBUTE;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

}  // namespace

int SetCtrlAttribute(int panel, int control, int attribute, int value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { SetCtrlAttribute(panel, control, attribute, value); });
        return 0;
    }
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    return setIntAttr(*findPanel(panel), *findControl(panel, control), attribute, value);
}

int SetCtrlAttribute(int panel, int control, int attribute, double value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { SetCtrlAttribute(panel, control, attribute, value); });
        return 0;
    }
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (isDoubleAttribute(attribute))
        return setDoubleAttr(c, attribute, value);
    if (value != std::trunc(value) || std::fabs(value) > INT_MAX)
        return UIE_BAD_VALUE;
    return setIntAttr(*findPanel(panel), c, attribute, int(value));
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        std::string v = value ? value : "";
        postToGui([=] { SetCtrlAttribute(panel, control, attribute, v.c_str()); });
        return 0;
    }
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    const QString text = fromCp1252(value);
    switch (attribute) {
    case ATTR_LABEL_TEXT:
        if (c.style == CTRL_TEXT_MSG || c.style == CTRL_INDICATOR)
            return setText(c, text);
        c.labelText = text;
        if (c.style == CTRL_COMMAND_BUTTON) {
            setButtonLabel(c);
        } else if (auto *b = qobject_cast<QCheckBox *>(c.widget.data())) {
            b->setText(mnemonicToQt(text));
            if (!c.userSized)
                b->adjustSize();
        } else if (c.label) {
            c.label->setText(text);
            layoutLabel(c);
        }
        return 0;
    case ATTR_TEXT_FONT:
        c.fontFamily = text;
        applyFont(c);
        layoutLabel(c);
        return 0;
    case ATTR_XNAME:
    case ATTR_YNAME:
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        attribute == ATTR_XNAME ? c.chart->setXName(text) : c.chart->setYName(text);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetCtrlAttribute(panel, control, attribute, value); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    if (!value)
        return UIE_BAD_VALUE;
    return getIntAttr(*findPanel(panel), *findControl(panel, control), attribute, value);
}

int GetCtrlAttribute(int panel, int control, int attribute, double *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetCtrlAttribute(panel, control, attribute, value); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    if (!value)
        return UIE_BAD_VALUE;
    Control &c = *findControl(panel, control);
    if (attribute == ATTR_INTERVAL) {
        if (c.style != CTRL_TIMER)
            return UIE_BAD_ATTRIBUTE;
        *value = c.interval;
        return 0;
    }
    if (attribute == ATTR_XAXIS_GAIN) {
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        *value = c.chart->xGain();
        return 0;
    }
    int v = 0;
    int rc = getIntAttr(*findPanel(panel), c, attribute, &v);
    if (rc == 0)
        *value = v;
    return rc;
}

int GetCtrlAttribute(int panel, int control, int attribute, char *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetCtrlAttribute(panel, control, attribute, value); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    if (!value)
        return UIE_BAD_VALUE;
    Control &c = *findControl(panel, control);
    switch (attribute) {
    case ATTR_LABEL_TEXT:
        engine::copyCp1252(c.style == CTRL_TEXT_MSG || c.style == CTRL_INDICATOR ? textOf(c)
                                                                                  : c.labelText,
                           value);
        return 0;
    case ATTR_TEXT_FONT:
        engine::copyCp1252(c.fontFamily, value);
        return 0;
    case ATTR_XNAME:
    case ATTR_YNAME:
        if (!c.chart)
            return UIE_BAD_ATTRIBUTE;
        engine::copyCp1252(attribute == ATTR_XNAME ? c.chart->xName() : c.chart->yName(), value);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetCtrlBoundingRect(panel, control, top, left, height, width); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    const QRect r = boundingRect(*findControl(panel, control));
    if (top) *top = r.top();
    if (left) *left = r.left();
    if (height) *height = r.height();
    if (width) *width = r.width();
    return 0;
}

int SetInputMode(int panel, int control, int on)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control == -1 ? 0 : control); rc < 0)
            return rc;
        postToGui([=] { SetInputMode(panel, control, on); });
        return 0;
    }
    if (int rc = checkHandle(panel, control == -1 ? 0 : control); rc < 0)
        return rc;
    Panel &p = *findPanel(panel);
    if (control == -1) {
        for (auto &[id, c] : p.controls)
            c->inputOn = on != 0;
    } else {
        findControl(panel, control)->inputOn = on != 0;
    }
    return 0;
}

// ---- lists and rings -------------------------------------------------------------

namespace {

// Runs fn on the control's item container (GUI thread, handles checked).
template <class Fn>
int withItems(int panel, int control, Fn fn)
{
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (!listOf(c) && !ringOf(c))
        return UIE_BAD_CONTROL;
    return fn(c);
}

}  // namespace

int InsertListItem(int panel, int control, int index, const char *label, int value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        std::string l = label ? label : "";
        postToGui([=] { InsertListItem(panel, control, index, l.c_str(), value); });
        return 0;
    }
    return withItems(panel, control, [&](Control &c) {
        const int n = itemCount(c);
        if (index < -1 || index > n)
            return int(UIE_INDEX_OUT_OF_RANGE);
        insertItem(c, index == -1 ? n : index, fromCp1252(label), value);
        return 0;
    });
}

int DeleteListItem(int panel, int control, int index, int count)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { DeleteListItem(panel, control, index, count); });
        return 0;
    }
    return withItems(panel, control, [&](Control &c) {
        const int n = itemCount(c);
        if (index < 0 || index >= n || count < -1)
            return int(UIE_INDEX_OUT_OF_RANGE);
        const int last = count == -1 ? n : std::min(n, index + count);
        const int wasCurrent = currentIndex(c);
        QSignalBlocker block(c.widget);
        if (auto *l = listOf(c)) {
            QSignalBlocker blockModel(l->selectionModel());
            for (int i = last - 1; i >= index; --i)
                delete l->takeItem(i);
        } else {
            for (int i = last - 1; i >= index; --i)
                ringOf(c)->removeItem(i);
        }
        const int left = itemCount(c);
        // Like the engine's lists, keep a current item while there are items.
        if (left > 0) {
            int cur = wasCurrent;
            if (cur >= last)
                cur -= last - index;
            else if (cur >= index)
                cur = std::min(index, left - 1);
            setCurrentIndex(c, std::clamp(cur, 0, left - 1));
        }
        return 0;
    });
}

int ClearListCtrl(int panel, int control)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { ClearListCtrl(panel, control); });
        return 0;
    }
    return withItems(panel, control, [&](Control &c) {
        QSignalBlocker block(c.widget);
        if (auto *l = listOf(c))
            l->clear();
        else
            ringOf(c)->clear();
        return 0;
    });
}

int GetNumListItems(int panel, int control, int *count)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetNumListItems(panel, control, count); });
    return withItems(panel, control, [&](Control &c) {
        if (!count)
            return int(UIE_BAD_VALUE);
        *count = itemCount(c);
        return 0;
    });
}

int GetCtrlIndex(int panel, int control, int *index)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetCtrlIndex(panel, control, index); });
    return withItems(panel, control, [&](Control &c) {
        if (!index)
            return int(UIE_BAD_VALUE);
        *index = itemCount(c) == 0 ? -1 : currentIndex(c);
        return 0;
    });
}

int SetCtrlIndex(int panel, int control, int index)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { SetCtrlIndex(panel, control, index); });
        return 0;
    }
    return withItems(panel, control, [&](Control &c) {
        if (index < 0 || index >= itemCount(c))
            return int(UIE_INDEX_OUT_OF_RANGE);
        setCurrentIndex(c, index);
        return 0;
    });
}

int GetLabelFromIndex(int panel, int control, int index, char *label)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetLabelFromIndex(panel, control, index, label); });
    return withItems(panel, control, [&](Control &c) {
        if (index < 0 || index >= itemCount(c))
            return int(UIE_INDEX_OUT_OF_RANGE);
        if (!label)
            return int(UIE_BAD_VALUE);
        engine::copyCp1252(labelAt(c, index), label);
        return 0;
    });
}

int GetLabelLengthFromIndex(int panel, int control, int index, int *length)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetLabelLengthFromIndex(panel, control, index, length); });
    return withItems(panel, control, [&](Control &c) {
        if (index < 0 || index >= itemCount(c))
            return int(UIE_INDEX_OUT_OF_RANGE);
        if (!length)
            return int(UIE_BAD_VALUE);
        *length = int(engine::toCp1252(labelAt(c, index)).size());
        return 0;
    });
}

int GetValueFromIndex(int panel, int control, int index, int *value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetValueFromIndex(panel, control, index, value); });
    return withItems(panel, control, [&](Control &c) {
        if (index < 0 || index >= itemCount(c))
            return int(UIE_INDEX_OUT_OF_RANGE);
        if (!value)
            return int(UIE_BAD_VALUE);
        *value = valueAt(c, index);
        return 0;
    });
}

int GetIndexFromValue(int panel, int control, int *index, int value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetIndexFromValue(panel, control, index, value); });
    return withItems(panel, control, [&](Control &c) {
        if (!index)
            return int(UIE_BAD_VALUE);
        for (int i = 0; i < itemCount(c); ++i) {
            if (valueAt(c, i) == value) {
                *index = i;
                return 0;
            }
        }
        *index = -1;
        return int(UIE_BAD_VALUE);
    });
}

// ---- strip chart -------------------------------------------------------------------

namespace {

bool readValues(const void *values, int count, int start, int skip, int dataType,
                std::vector<double> &out)
{
    if (!values || count < 0 || start < 0 || skip < 0)
        return false;
    out.resize(size_t(count));
    const size_t stride = size_t(skip) + 1;
    for (int i = 0; i < count; ++i) {
        const size_t k = size_t(start) + size_t(i) * stride;
        switch (dataType) {
        case VAL_CHAR: out[i] = static_cast<const char *>(values)[k]; break;
        case VAL_INTEGER: out[i] = static_cast<const int *>(values)[k]; break;
        case VAL_SHORT_INTEGER: out[i] = static_cast<const short *>(values)[k]; break;
        case VAL_FLOAT: out[i] = static_cast<const float *>(values)[k]; break;
        case VAL_DOUBLE: out[i] = static_cast<const double *>(values)[k]; break;
        case VAL_UNSIGNED_SHORT_INTEGER: out[i] = static_cast<const unsigned short *>(values)[k]; break;
        case VAL_UNSIGNED_CHAR: out[i] = static_cast<const unsigned char *>(values)[k]; break;
        default: return false;
        }
    }
    return true;
}

int plotValues(int panel, int control, const std::vector<double> &v)
{
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (!c.chart)
        return UIE_BAD_CONTROL;
    if (v.size() % size_t(c.chart->traceCount()) != 0)
        return UIE_BAD_VALUE;
    c.chart->appendPoints(v.data(), int(v.size()));
    return 0;
}

StripChart *chartOf(int panel, int control, int *rc)
{
    *rc = checkHandle(panel, control);
    if (*rc < 0)
        return nullptr;
    StripChart *chart = findControl(panel, control)->chart;
    if (!chart)
        *rc = UIE_BAD_CONTROL;
    return chart;
}

}  // namespace

int PlotStripChart(int panel, int control, const void *values, int count, int startIndex,
                   int skip, int dataType)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    std::vector<double> v;
    if (!readValues(values, count, startIndex, skip, dataType, v))
        return UIE_BAD_VALUE;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=, v = std::move(v)] { plotValues(panel, control, v); });
        return 0;
    }
    return plotValues(panel, control, v);
}

int ClearStripChart(int panel, int control)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { ClearStripChart(panel, control); });
        return 0;
    }
    int rc;
    if (StripChart *chart = chartOf(panel, control, &rc))
        chart->clear();
    return rc;
}

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { SetAxisScalingMode(panel, control, axis, mode, min, max); });
        return 0;
    }
    int rc;
    StripChart *chart = chartOf(panel, control, &rc);
    if (!chart)
        return rc;
    // The chart scales its y axis by hand only; the x axis follows the points.
    if (axis != VAL_LEFT_YAXIS)
        return UIE_BAD_ATTRIBUTE;
    if (mode != VAL_MANUAL)
        return UIE_BAD_VALUE;
    return chart->setYRange(min, max) ? 0 : UIE_BAD_VALUE;
}

int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return GetAxisScalingMode(panel, control, axis, mode, min, max); });
    int rc;
    StripChart *chart = chartOf(panel, control, &rc);
    if (!chart)
        return rc;
    if (axis != VAL_LEFT_YAXIS)
        return UIE_BAD_ATTRIBUTE;
    auto [lo, hi] = chart->yRange();
    if (mode) *mode = VAL_MANUAL;
    if (min) *min = lo;
    if (max) *max = hi;
    return 0;
}

int SetAxisTimeFormat(int panel, int control, int axis, int format, const char *timeFormat)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        std::string f = timeFormat ? timeFormat : "";
        postToGui([=] { SetAxisTimeFormat(panel, control, axis, format, f.c_str()); });
        return 0;
    }
    int rc;
    StripChart *chart = chartOf(panel, control, &rc);
    if (!chart)
        return rc;
    if (axis != VAL_BOTTOM_XAXIS)
        return UIE_BAD_ATTRIBUTE;
    findControl(panel, control)->xFormat = format;
    chart->setTimeFormat(fromCp1252(timeFormat));
    return 0;
}

int SetTraceAttribute(int panel, int control, int trace, int attribute, int value)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread()) {
        if (int rc = checkHandle(panel, control); rc < 0)
            return rc;
        postToGui([=] { SetTraceAttribute(panel, control, trace, attribute, value); });
        return 0;
    }
    int rc;
    StripChart *chart = chartOf(panel, control, &rc);
    if (!chart)
        return rc;
    if (attribute != ATTR_TRACE_COLOR)
        return UIE_BAD_ATTRIBUTE;
    if (trace < 1 || trace > chart->traceCount())
        return UIE_INDEX_OUT_OF_RANGE;
    chart->setTraceColor(trace, colorFromInt(value));
    return 0;
}

// ---- sizes and places ---------------------------------------------------------------

int GetTextDisplaySize(const char *text, const char *font, int *height, int *width)
{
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
    return (std::clamp(red, 0, 255) << 16) | (std::clamp(green, 0, 255) << 8)
           | std::clamp(blue, 0, 255);
}

int CenterCtrl(int panel, int control, int top, int left, int height, int width)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return callOnGui([=] { return CenterCtrl(panel, control, top, left, height, width); });
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (!c.widget)
        return UIE_BAD_CONTROL;
    const QRect box = boundingRect(c);
    const QRect g = c.widget->geometry();
    // C integer division, as the placement rules are written with it.
    const int newLeft = left + (width - box.width()) / 2 + (g.left() - box.left());
    const int newTop = top + (height - box.height()) / 2 + (g.top() - box.top());
    c.widget->move(newLeft, newTop);
    rebase(*findPanel(panel), c);
    layoutLabel(c);
    return 0;
}
