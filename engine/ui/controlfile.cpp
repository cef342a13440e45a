// Controls from a panel file: checking a control's keys and building it.

#include "core/cp1252.h"
#include "ui/control_internal.h"
#include "ui/controlwidgets.h"
#include "ui/stripchart/stripchart.h"
#include "engine/ui.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <map>

namespace engine::detail {

namespace {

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

}  // namespace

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

}  // namespace engine::detail
