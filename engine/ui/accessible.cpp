// Screen readers: the words for Qt's accessibility tree. Names come from the
// panel files; LEDs, read-only numbers and the strip chart get interfaces of
// their own, because Qt would call a lamp a nameless widget, a readout a spin
// button and the chart a blank client area.

#include "ui/accessible.h"

#include "core/cp1252.h"
#include "core/marshal.h"
#include "ui/control_internal.h"
#include "ui/controlwidgets.h"
#include "ui/panelwidget.h"
#include "ui/stripchart/stripchart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QSet>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace engine::detail {

namespace {

// One piece of an accessname: literal text, or a reference ("" for the
// control's own text).
struct Piece {
    bool ref;
    QString text;
};

// Splits an accessname; false on an unpaired brace.
bool parseTemplate(const QString &t, std::vector<Piece> *out)
{
    QString literal;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar ch = t.at(i);
        if ((ch == QLatin1Char('{') || ch == QLatin1Char('}')) && i + 1 < t.size() && t.at(i + 1) == ch) {
            literal += ch;
            ++i;
        } else if (ch == QLatin1Char('{')) {
            const qsizetype end = t.indexOf(QLatin1Char('}'), i + 1);
            if (end < 0 || t.mid(i + 1, end - i - 1).contains(QLatin1Char('{')))
                return false;
            if (out) {
                out->push_back({false, literal});
                out->push_back({true, t.mid(i + 1, end - i - 1).trimmed()});
            }
            literal.clear();
            i = end;
        } else if (ch == QLatin1Char('}')) {
            return false;
        } else {
            literal += ch;
        }
    }
    if (out)
        out->push_back({false, literal});
    return true;
}

// A number the user cannot reach or change: an indicator. One only made
// read-only keeps the keyboard and stays a spin button to a reader.
bool isIndicator(const QAbstractSpinBox *box)
{
    return box->isReadOnly() && box->focusPolicy() == Qt::NoFocus;
}

bool isReadout(const Control &c)
{
    if (c.style == CTRL_TEXT_MSG || c.style == CTRL_INDICATOR)
        return true;
    if (c.style == CTRL_NUMERIC)
        if (auto *box = qobject_cast<QAbstractSpinBox *>(c.widget.data()))
            return isIndicator(box);
    return false;
}

// What the control shows, as the screen shows it.
QString shownText(const Control &c)
{
    if (c.style == CTRL_NUMERIC) {
        auto *box = static_cast<NumericBox *>(c.widget.data());
        return box ? box->textFromValue(box->value()) : QString();
    }
    if (c.style == CTRL_LED) {
        auto *lamp = static_cast<LedWidget *>(c.widget.data());
        return lamp && lamp->on ? QStringLiteral("on") : QStringLiteral("off");
    }
    return textOf(c);
}

const Control *controlNamed(const Panel &p, const QString &name)
{
    for (const auto &[id, c] : p.controls)
        if (c->name == name)
            return c.get();
    return nullptr;
}

QString withoutMnemonic(QString label)
{
    return label.replace(QLatin1String("__"), QString());
}

// ---- interfaces of the engine's own kinds ----------------------------------------

// A lamp: a read-only check box to a reader, checked when lit, "animated"
// while it blinks, with its state in words as its description.
class LampInterface : public QAccessibleWidget {
public:
    explicit LampInterface(LedWidget *w) : QAccessibleWidget(w, QAccessible::CheckBox) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = lamp()->on;
        s.readOnly = true;
        s.animated = lamp()->blinking();
        s.focusable = false;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description || t == QAccessible::Value)
            return lamp()->blinking() ? QStringLiteral("blinking")
                   : lamp()->on       ? QStringLiteral("on")
                                      : QStringLiteral("off");
        return QAccessibleWidget::text(t);
    }

private:
    LedWidget *lamp() const { return static_cast<LedWidget *>(widget()); }
};

// A read-only number is text to a reader, not a spin button it could change;
// its name carries the value (see accessibleNameOf).
class ReadoutInterface : public QAccessibleWidget {
public:
    explicit ReadoutInterface(QWidget *w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<NumericBox *>(widget())->textFromValue(
                static_cast<NumericBox *>(widget())->value());
        return QAccessibleWidget::text(t);
    }
};

// The chart answers with its summary when a reader asks for its description.
class ChartInterface : public QAccessibleWidget {
public:
    explicit ChartInterface(StripChart *w) : QAccessibleWidget(w, QAccessible::Chart) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return static_cast<StripChart *>(widget())->accessibleSummary();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("Chart");
        return QAccessibleWidget::text(t);
    }
};

// The object announcements come from: never drawn, an alert to a reader.
class Announcer : public QWidget {
public:
    using QWidget::QWidget;
    QString text;
};

class AnnouncerInterface : public QAccessibleWidget {
public:
    explicit AnnouncerInterface(Announcer *w) : QAccessibleWidget(w, QAccessible::AlertMessage) {}

    QAccessible::State state() const override
    {
        // A reader skips an alert that says it cannot be seen.
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = false;
        s.offscreen = false;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<Announcer *>(widget())->text;
        return QAccessibleWidget::text(t);
    }
};

// The engine's own widgets, by address. Qt asks about every object that
// takes the focus or changes, a web view's too, whose classes a library
// keeps to itself: such an object is not even looked at, so no cast of ours
// meets a type it cannot know.
QSet<const QObject *> &engineWidgets()
{
    static QSet<const QObject *> widgets;
    return widgets;
}

QAccessibleInterface *engineInterfaces(const QString &className, QObject *object)
{
    if (className == QLatin1String("StripChart"))
        return new ChartInterface(static_cast<StripChart *>(object));
    if (!engineWidgets().contains(object))
        return nullptr;
    auto *w = static_cast<QWidget *>(object);
    if (auto *lamp = dynamic_cast<LedWidget *>(w))
        return new LampInterface(lamp);
    if (auto *box = dynamic_cast<NumericBox *>(w); box && isIndicator(box))
        return new ReadoutInterface(box);
    if (auto *a = dynamic_cast<Announcer *>(w))
        return new AnnouncerInterface(a);
    return nullptr;
}

}  // namespace

void markEngineWidget(QWidget *w)
{
    engineWidgets().insert(w);
    QObject::connect(w, &QObject::destroyed, [](QObject *gone) { engineWidgets().remove(gone); });
}

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(engineInterfaces);
        return true;
    }();
    Q_UNUSED(installed);
}

namespace {

void setName(Control &c)
{
    if (!c.widget)
        return;
    const QString name = accessibleNameOf(c);
    if (c.widget->accessibleName() != name)
        c.widget->setAccessibleName(name);
}

}  // namespace

bool checkAccessTemplate(const QString &text, QString *why)
{
    if (text.trimmed().isEmpty()) {
        *why = QStringLiteral("\"accessname\" is empty");
        return false;
    }
    if (!parseTemplate(text, nullptr)) {
        *why = QStringLiteral("\"accessname\" has an unpaired brace: '%1'").arg(text);
        return false;
    }
    return true;
}

QStringList accessTemplateRefs(const QString &text)
{
    std::vector<Piece> pieces;
    QStringList refs;
    if (parseTemplate(text, &pieces))
        for (const Piece &piece : pieces)
            if (piece.ref && !piece.text.isEmpty())
                refs << piece.text;
    return refs;
}

QString accessibleNameOf(const Control &c)
{
    if (c.accessName.isEmpty()) {
        const bool ownWords = c.style == CTRL_COMMAND_BUTTON || c.style == CTRL_CHECK_BOX;
        return !ownWords && c.label ? withoutMnemonic(c.labelText) : QString();
    }
    std::vector<Piece> pieces;
    parseTemplate(c.accessName, &pieces);
    const bool readsText = std::any_of(pieces.begin(), pieces.end(), [](const Piece &p) { return p.ref; });
    if (!readsText && isReadout(c)) {
        pieces.push_back({false, QStringLiteral(", ")});
        pieces.push_back({true, QString()});
    }
    const Panel *p = findPanel(c.panel);
    QString name;
    for (const Piece &piece : pieces) {
        if (!piece.ref) {
            name += piece.text;
        } else if (piece.text.isEmpty()) {
            name += shownText(c);
        } else if (const Control *other = p ? controlNamed(*p, piece.text) : nullptr) {
            name += shownText(*other);
        }
    }
    // A reference to an empty text leaves no stray blank or comma behind.
    name = name.simplified();
    while (name.endsWith(QLatin1Char(',')))
        name.chop(1);
    return name;
}

void refreshAccessible(Control &c)
{
    // Qt makes a widget's interface as the widget is built, a number field's
    // before it is made read-only: a readout that is still a spin button to
    // a reader gets its interface anew.
    if (c.style == CTRL_NUMERIC && c.widget)
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c.widget.data());
            iface && (iface->role() == QAccessible::StaticText) != isReadout(c))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    setName(c);
    Panel *p = findPanel(c.panel);
    if (!p || c.name.isEmpty())
        return;
    const QString ref = QLatin1Char('{') + c.name + QLatin1Char('}');
    for (auto &[id, other] : p->controls)
        if (other.get() != &c && other->accessName.contains(ref))
            setName(*other);
}

void lampChanged(Control &c)
{
    if (!c.widget)
        return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(c.widget, changed);
    QAccessible::updateAccessibility(&event);
}

QString plainItemText(const QString &label)
{
    QString plain;
    for (const ColouredRun &run : splitColourCodes(label))
        plain += run.text;
    return plain;
}

void announce(const QString &text)
{
    if (text.isEmpty())
        return;
    QWidget *host = QApplication::activeWindow();
    if (!host)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (dynamic_cast<PanelWidget *>(w) && w->isVisible()) {
                host = w;
                break;
            }
    if (!host)
        return;
    static QPointer<Announcer> announcer;
    if (!announcer || announcer->window() != host) {
        delete announcer;
        announcer = new Announcer(host);
        markEngineWidget(announcer);
        announcer->setObjectName(QStringLiteral("announcer"));
        announcer->hide();
    }
    announcer->text = text;
    QAccessibleEvent named(announcer.data(), QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(announcer.data(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent alert(announcer.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent spoken(host, text);
    spoken.setPoliteness(QAccessible::AnnouncementPoliteness::Assertive);
    QAccessible::updateAccessibility(&spoken);
#endif
}

}  // namespace engine::detail

using namespace engine::detail;

int AnnounceText(const char *text)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    changeOnGui([text = HeldString(text)] {
        if (const char *t = text)
            announce(plainItemText(engine::fromCp1252(t)).trimmed());
    });
    return 0;
}
