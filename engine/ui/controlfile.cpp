// Controls from a panel file: reading a control into its description, every
// key checked, and building the control from the description.

#include "ui/controldesc.h"

#include "core/cp1252.h"
#include "ui/accessible.h"
#include "ui/control_internal.h"
#include "ui/controlwidgets.h"
#include "ui/filekeys.h"
#include "ui/stripchart/stripchart.h"
#include "engine/ui.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <map>
#include <set>

namespace engine::detail {

namespace {

// Turns the file's "kind" word into a control style by exact, case-sensitive match. Any word not
// in the table gives 0, which readControlDescription reports as an unknown kind.
int styleOfKind(const QString &kind)
{
    // Built once, on the first call, and shared by every later lookup.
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

// Returns 0 both for an absent "datatype" (empty text) and for a word it does not know. The caller
// tells these apart by checking whether the text was empty.
int dataTypeOf(const QString &t)
{
    if (t == QLatin1String("int")) return VAL_INTEGER;
    if (t == QLatin1String("float")) return VAL_FLOAT;
    if (t == QLatin1String("double")) return VAL_DOUBLE;
    if (t == QLatin1String("uchar")) return VAL_UNSIGNED_CHAR;
    if (t == QLatin1String("ushort")) return VAL_UNSIGNED_SHORT_INTEGER;
    return 0;
}

// "left top right bottom", any of them in any order; a direction without
// either of its edges keeps to the left or the top. Returns 0 for a word
// that names no edge (*bad tells it).
int anchorsOf(const QString &text, QString *bad = nullptr)
{
    // Edges are OR-ed into a bit set, so a repeated word changes nothing. Only an unknown word or
    // an empty list fails.
    int anchors = 0;
    // Only spaces separate words; runs of spaces are skipped. Any other whitespace stays inside a
    // word and makes it unknown.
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
    // Text that is empty or holds only spaces has no words. The whole text is then reported as the
    // bad anchor.
    if (words.isEmpty()) {
        if (bad)
            *bad = text;
        return 0;
    }
    // The defaults make every valid result non-zero. "right" becomes right|top, "bottom" becomes
    // bottom|left, and "left right" becomes left|right|top.
    if (!(anchors & (AnchorLeft | AnchorRight)))
        anchors |= AnchorLeft;
    if (!(anchors & (AnchorTop | AnchorBottom)))
        anchors |= AnchorTop;
    return anchors;
}

// The keys every control may have.
const std::vector<FileKey> &commonKeys()
{
    // Checked before the kind's own keys, so a common key always takes its type from this list.
    static const std::vector<FileKey> keys = {
        {"id", KeyType::Integer},     {"name", KeyType::Text},       {"kind", KeyType::Text},
        {"top", KeyType::Integer},    {"left", KeyType::Integer},    {"width", KeyType::Integer},
        {"height", KeyType::Integer}, {"label", KeyType::Text},      {"callback", KeyType::Text},
        {"visible", KeyType::Bool},   {"dimmed", KeyType::Bool},     {"font", KeyType::Text},
        {"pointsize", KeyType::Integer}, {"bold", KeyType::Bool},    {"textcolor", KeyType::Colour},
        {"backcolor", KeyType::Colour},  {"tooltip", KeyType::Text}, {"anchor", KeyType::Anchor},
        {"highlight", KeyType::Bool},    {"datatype", KeyType::Text},
        {"accessname", KeyType::Text},
    };
    return keys;
}

// The keys of each kind on top of the common ones. "value" has the type of
// the kind's value.
const std::vector<FileKey> &kindKeys(int style)
{
    // Per style, the keys allowed beyond the common ones. A style missing from the map gets the
    // shared empty list, so it allows only common keys.
    static const std::map<int, std::vector<FileKey>> keys = {
        {CTRL_NUMERIC,
         {{"value", KeyType::Number}, {"min", KeyType::Number}, {"max", KeyType::Number},
          {"increment", KeyType::Number}, {"precision", KeyType::Integer}, {"align", KeyType::Text},
          {"indicator", KeyType::Bool}, {"novalue", KeyType::Text}}},
        {CTRL_TEXT_MSG, {{"value", KeyType::Text}, {"align", KeyType::Text}, {"labelfor", KeyType::Text}}},
        {CTRL_INDICATOR, {{"value", KeyType::Text}, {"align", KeyType::Text}}},
        {CTRL_STRING, {{"value", KeyType::Text}, {"maxlength", KeyType::Integer}}},
        {CTRL_RING, {{"value", KeyType::Integer}, {"items", KeyType::List}}},
        {CTRL_LIST_BOX, {{"value", KeyType::Integer}, {"items", KeyType::List}}},
        {CTRL_CHECK_BOX, {{"value", KeyType::Integer}}},
        {CTRL_LED, {{"value", KeyType::Integer}, {"oncolor", KeyType::Colour}, {"offcolor", KeyType::Colour}}},
        {CTRL_COMMAND_BUTTON,
         {{"buttoncolor", KeyType::Colour}, {"labelcolor", KeyType::Colour}, {"shortcut", KeyType::Text}}},
        {CTRL_PICTURE_RING, {{"value", KeyType::Integer}, {"frames", KeyType::List}}},
        {CTRL_PICTURE, {{"image", KeyType::Text}}},
        {CTRL_TIMER, {{"interval", KeyType::Number}, {"enabled", KeyType::Bool}}},
        {CTRL_STRIP_CHART,
         {{"traces", KeyType::List}, {"points_per_screen", KeyType::Integer}, {"xgain", KeyType::Number},
          {"xname", KeyType::Text}, {"yname", KeyType::Text}, {"ymin", KeyType::Number},
          {"ymax", KeyType::Number}, {"xdivisions", KeyType::Integer}, {"ydivisions", KeyType::Integer},
          {"timeformat", KeyType::Text}}},
        {CTRL_DECORATION, {{"framecolor", KeyType::Colour}}},
    };
    static const std::vector<FileKey> none;
    auto it = keys.find(style);
    return it == keys.end() ? none : it->second;
}

// Anything other than "center" or "right" gives left alignment. That includes an absent key, which
// reads as empty text.
Qt::Alignment alignmentOf(const QString &align)
{
    return align == QLatin1String("center")  ? Qt::AlignHCenter
           : align == QLatin1String("right") ? Qt::AlignRight
                                             : Qt::AlignLeft;
}

// The key of a command button's shortcut ("Ctrl+G") as the engine keeps it.
int shortcutKeyOf(const QString &text)
{
    // Text that does not parse as a key sequence, or is empty, gives 0, meaning no shortcut. Only
    // the first combination counts, so "Ctrl+G, Ctrl+H" keeps Ctrl+G.
    const QKeySequence seq(text, QKeySequence::PortableText);
    if (seq.isEmpty())
        return 0;
    const QKeyCombination k = seq[0];
    // Enter and Escape have codes of their own (a dialog's OK and Cancel).
    int key = int(k.key()) & 0xFFFF;
    if (k.key() == Qt::Key_Return || k.key() == Qt::Key_Enter)
        key = VAL_ENTER_VKEY;
    else if (k.key() == Qt::Key_Escape)
        key = VAL_ESC_VKEY;
    else if (k.key() >= Qt::Key_F1 && k.key() <= Qt::Key_F12)
        key = VAL_F1_VKEY + (k.key() - Qt::Key_F1) * 0x100;
    // Only Ctrl and Shift are carried over; any other modifier of the sequence is dropped.
    if (k.keyboardModifiers() & Qt::ControlModifier)
        key |= VAL_MENUKEY_MODIFIER;
    if (k.keyboardModifiers() & Qt::ShiftModifier)
        key |= VAL_SHIFT_MODIFIER;
    return key;
}

QString imagePath(const QString &dir, const QString &file)
{
    // A relative image name is joined to the panel file's folder; an absolute one is used as
    // written.
    return QDir::isAbsolutePath(file) ? file : dir + QLatin1Char('/') + file;
}

}  // namespace

// Decodes a picture frame on first use and caches it in frames, so later calls reuse the pixmap.
// index must be a valid position in frames. A frame without a path, or one whose file fails to
// decode, comes back null, and decoding is tried again on the next call.
const QPixmap &pictureFrame(PictureState &pictures, int index)
{
    QPixmap &frame = pictures.frames[index];
    if (frame.isNull() && index < pictures.framePaths.size())
        frame = QPixmap(pictures.framePaths.at(index));
    return frame;
}

int readControlDescription(const QJsonObject &o, const QString &where, const QString &dir,
                           ControlDescription *desc, QString *why)
{
    // The name is read before anything is checked, so every error message can name the control. A
    // missing name shows as "?".
    const QString name = o.value(QLatin1String("name")).toString();
    const QString at = where + QStringLiteral(": ") + (name.isEmpty() ? QStringLiteral("?") : name);
    // Every structural failure goes through here: it puts the located detail into *why and returns
    // UIE_BAD_PANEL_FILE. Only an unknown callback returns a different code.
    auto bad = [&](const QString &what) {
        *why = at + QStringLiteral(": ") + what;
        return int(UIE_BAD_PANEL_FILE);
    };
    const QJsonValue id = o.value(QLatin1String("id"));
    // The id must be a JSON number with no fraction and greater than zero. So 3.5, 0, -2 and "7"
    // (a string) all fail.
    if (!id.isDouble() || id.toDouble() != std::trunc(id.toDouble()) || id.toInt() <= 0)
        return bad(QStringLiteral("no valid \"id\""));
    if (name.isEmpty())
        return bad(QStringLiteral("no \"name\""));
    const QString kind = o.value(QLatin1String("kind")).toString();
    const int style = styleOfKind(kind);
    if (!style)
        return bad(QStringLiteral("unknown kind '%1'").arg(kind));

    // Every key is one the kind knows, with a value of its type: a misspelt
    // key would otherwise leave the control silently as the engine makes it.
    const std::vector<FileKey> &own = kindKeys(style);
    // Each key is looked up among the common keys first, then the kind's own. Once this loop
    // passes, every key present has the right JSON type, so the reads below can rely on their
    // defaults only for absent keys.
    for (auto it = o.begin(); it != o.end(); ++it) {
        const FileKey *key = findKey(commonKeys(), it.key());
        if (!key)
            key = findKey(own, it.key());
        if (!key) {
            // This scan only sharpens the message. For example, "maxlength" on a numeric is
            // reported as not applying to a numeric, rather than as an unknown key.
            for (int other = CTRL_NUMERIC; other <= CTRL_DECORATION; ++other)
                if (findKey(kindKeys(other), it.key()))
                    return bad(QStringLiteral("key '%1' does not apply to a %2").arg(it.key(), kind));
            return bad(QStringLiteral("unknown key '%1'").arg(it.key()));
        }
        if (!hasKeyType(it.value(), key->type))
            return bad(keyTypeError(it.key(), key->type));
    }

    // The description is filled in a local and moved into *desc only at the very end. On any
    // failure *desc is left as it was.
    ControlDescription s;
    s.id = id.toInt();
    s.name = name;
    s.style = style;
    auto has = [&](const char *key) { return o.contains(QLatin1String(key)); };
    auto str = [&](const char *key) { return o.value(QLatin1String(key)).toString(); };
    auto num = [&](const char *key, double dflt) { return o.value(QLatin1String(key)).toDouble(dflt); };
    auto integer = [&](const char *key, int dflt) { return o.value(QLatin1String(key)).toInt(dflt); };
    auto flag = [&](const char *key, bool dflt) { return o.value(QLatin1String(key)).toBool(dflt); };
    // An absent colour stays empty, so the builder leaves the engine's colour alone. A present one
    // has already passed the Colour type check before QColor parses it.
    auto colour = [&](const char *key) -> std::optional<int> {
        if (!has(key))
            return std::nullopt;
        return colorToInt(QColor(str(key)));
    };

    // A valid anchor is never 0, because anchorsOf adds left or top, so 0 here always means a bad
    // word.
    if (has("anchor")) {
        QString word;
        s.anchors = anchorsOf(str("anchor"), &word);
        if (!*s.anchors)
            return bad(QStringLiteral("unknown anchor '%1' (left, top, right or bottom)").arg(word));
    }
    const QString dt = str("datatype");
    const int type = dataTypeOf(dt);
    // Numerics take any known type, rings take int, uchar or ushort, and every other kind takes
    // only int. An unknown word maps to type 0 and fails every test.
    if (!dt.isEmpty()) {
        const bool ok = style == CTRL_NUMERIC ? type != 0
                        : style == CTRL_RING
                            ? (type == VAL_INTEGER || type == VAL_UNSIGNED_CHAR
                               || type == VAL_UNSIGNED_SHORT_INTEGER)
                            : type == VAL_INTEGER;
        if (!ok)
            return bad(QStringLiteral("data type '%1' does not fit a %2").arg(dt, kind));
    }
    // With no datatype given, a numeric holds a double and every other kind an integer.
    s.dataType = type ? type : style == CTRL_NUMERIC ? VAL_DOUBLE : VAL_INTEGER;
    // Text messages, indicators and strings always end up with VAL_STRING. This holds even when
    // the file gave "datatype" "int", which passed the check above.
    if (style == CTRL_TEXT_MSG || style == CTRL_INDICATOR || style == CTRL_STRING)
        s.dataType = VAL_STRING;

    s.top = integer("top", 0);
    s.left = integer("left", 0);
    // Width and height stay empty when absent, so the builder keeps the widget's own size in that
    // dimension.
    if (has("width"))
        s.width = o.value(QLatin1String("width")).toInt();
    if (has("height"))
        s.height = o.value(QLatin1String("height")).toInt();
    // A label holds what the program reads back: text it can have in CP1252.
    if (has("label"))
        s.label = fromCp1252(toCp1252(str("label")));
    if (has("font"))
        s.font = str("font");
    if (has("tooltip"))
        s.tooltip = str("tooltip");
    // The access name is checked as a template here, so a bad one fails the whole control. The
    // inner why shadows the parameter and is passed through bad for the prefix.
    if (has("accessname")) {
        s.accessName = str("accessname");
        QString why;
        if (!checkAccessTemplate(*s.accessName, &why))
            return bad(why);
    }
    if (has("pointsize"))
        s.pointSize = integer("pointsize", 0);
    s.bold = flag("bold", false);
    s.textColor = colour("textcolor");
    s.backColor = colour("backcolor");
    // These three stay empty unless the file names them. The builder then sets only the attributes
    // the file asked for.
    if (has("visible"))
        s.visible = flag("visible", true);
    if (has("dimmed"))
        s.dimmed = flag("dimmed", false);
    if (has("highlight"))
        s.highlight = flag("highlight", false);

    switch (style) {
    case CTRL_NUMERIC: {
        NumericDesc n;
        // min and max stay optional so the builder can narrow them to the data type's range.
        // Precision stays optional so its default can follow the data type.
        if (has("min"))
            n.min = num("min", 0);
        if (has("max"))
            n.max = num("max", 0);
        n.increment = num("increment", 1.0);
        if (has("precision"))
            n.precision = integer("precision", 0);
        if (has("align"))
            n.align = alignmentOf(str("align"));
        n.indicator = flag("indicator", false);
        n.value = num("value", 0.0);
        if (has("novalue"))
            n.noValue = str("novalue");
        s.kind = n;
        break;
    }
    case CTRL_TEXT_MSG:
    case CTRL_INDICATOR:
        // Text messages and indicators share one description. "labelfor" is a key only text
        // messages accept, so an indicator's labelFor is always empty.
        s.kind = TextDesc{alignmentOf(str("align")), str("value"), str("labelfor")};
        break;
    case CTRL_STRING: {
        StringDesc t;
        if (has("maxlength"))
            t.maxLength = integer("maxlength", 0);
        t.value = str("value");
        s.kind = t;
        break;
    }
    // Each item is a plain string, whose value is its position, or an object with a "label" and an
    // optional numeric "value". For example, ["A", {"label":"B","value":7}, "C"] gives (A,0),
    // (B,7), (C,2).
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        ItemsDesc items;
        int n = 0;
        for (const QJsonValue &iv : o.value(QLatin1String("items")).toArray()) {
            // For a value that is not an object, toObject gives an empty object. So this is
            // harmless before the type test below.
            const QJsonObject item = iv.toObject();
            if (iv.isString()) {
                items.items.emplace_back(iv.toString(), n);
            } else if (iv.isObject() && item.value(QLatin1String("label")).isString()) {
                for (auto it = item.begin(); it != item.end(); ++it)
                    if (it.key() != QLatin1String("label") && it.key() != QLatin1String("value"))
                        return bad(QStringLiteral("unknown item key '%1'").arg(it.key()));
                if (item.contains(QLatin1String("value")) && !item.value(QLatin1String("value")).isDouble())
                    return bad(QStringLiteral("an item's \"value\" is not a number"));
                items.items.emplace_back(item.value(QLatin1String("label")).toString(),
                                         item.value(QLatin1String("value")).toInt(n));
            } else {
                return bad(QStringLiteral("an item has no label"));
            }
            // n counts positions, not values. An item after one with an explicit value still gets
            // its own index as its default.
            ++n;
        }
        // Left empty when absent, so the builder does not change the selection the items leave.
        if (has("value"))
            items.value = integer("value", 0);
        s.kind = items;
        break;
    }
    case CTRL_CHECK_BOX: {
        SwitchDesc box;
        box.value = integer("value", 0);
        s.kind = box;
        break;
    }
    case CTRL_LED: {
        SwitchDesc lamp;
        lamp.value = integer("value", 0);
        lamp.onColor = colour("oncolor");
        lamp.offColor = colour("offcolor");
        s.kind = lamp;
        break;
    }
    case CTRL_COMMAND_BUTTON: {
        ButtonDesc b;
        if (has("shortcut"))
            b.shortcutKey = shortcutKeyOf(str("shortcut"));
        b.buttonColor = colour("buttoncolor");
        b.labelColor = colour("labelcolor");
        s.kind = b;
        break;
    }
    // An empty or absent "frames" list is accepted and leaves the ring with no frames.
    case CTRL_PICTURE_RING: {
        PictureDesc pictures;
        for (const QJsonValue &fv : o.value(QLatin1String("frames")).toArray()) {
            const QString path = imagePath(dir, fv.toString());
            // Only the first frame is decoded now; the others are known to be
            // images by their headers and decoded when they are shown.
            const bool first = pictures.frames.isEmpty();
            // The first frame is decoded only if its file exists; later frames start out as null
            // pixmaps.
            const QPixmap frame = first && QFileInfo(path).isFile() ? QPixmap(path) : QPixmap();
            // The first frame counts as readable when it decoded. A later frame counts when
            // QImageReader recognises its header. Both need the path to be an existing file.
            const bool readable = QFileInfo(path).isFile()
                                  && (first ? !frame.isNull() : QImageReader(path).canRead());
            // A frame that is not a string is rejected too. Its path would otherwise be the folder
            // plus an empty name.
            if (!fv.isString() || !readable)
                return bad(QStringLiteral("frame image '%1' missing or unreadable").arg(fv.toString()));
            pictures.frames.append(frame);
            pictures.framePaths.append(path);
        }
        pictures.value = integer("value", 0);
        s.kind = pictures;
        break;
    }
    case CTRL_PICTURE: {
        PictureDesc picture;
        // The image is loaded at once and appended even if the load fails, which leaves a null
        // first frame.
        if (!str("image").isEmpty())
            picture.frames.append(QPixmap(imagePath(dir, str("image"))));
        s.kind = picture;
        break;
    }
    case CTRL_TIMER:
        // Without keys, a timer ticks every 1.0 and starts enabled.
        s.kind = TimerDesc{num("interval", 1.0), flag("enabled", true)};
        break;
    case CTRL_STRIP_CHART: {
        ChartDesc chart;
        // Each trace must be an object with at most "color" and "name". The colour uses the same
        // Colour check as the top-level colour keys.
        for (const QJsonValue &tv : o.value(QLatin1String("traces")).toArray()) {
            const QJsonObject tr = tv.toObject();
            if (!tv.isObject())
                return bad(QStringLiteral("a trace is not an object"));
            TraceDesc trace;
            for (auto it = tr.begin(); it != tr.end(); ++it) {
                if (it.key() == QLatin1String("color")) {
                    if (!hasKeyType(it.value(), KeyType::Colour))
                        return bad(QStringLiteral("a trace's \"color\" is not a #RRGGBB colour"));
                    trace.colour = QColor(it.value().toString());
                } else if (it.key() == QLatin1String("name")) {
                    if (!it.value().isString())
                        return bad(QStringLiteral("a trace's \"name\" is not a text"));
                    trace.name = it.value().toString();
                } else {
                    return bad(QStringLiteral("unknown trace key '%1'").arg(it.key()));
                }
            }
            chart.traces.push_back(trace);
        }
        if (has("points_per_screen"))
            chart.pointsPerScreen = integer("points_per_screen", 0);
        if (has("xgain"))
            chart.xGain = num("xgain", 0);
        chart.xName = str("xname");
        chart.yName = str("yname");
        chart.yMin = num("ymin", 0.0);
        // The y range defaults to 0 to 100 when the file gives neither end.
        chart.yMax = num("ymax", 100.0);
        if (has("xdivisions"))
            chart.xDivisions = integer("xdivisions", 0);
        if (has("ydivisions"))
            chart.yDivisions = integer("ydivisions", 0);
        if (has("timeformat"))
            chart.timeFormat = str("timeformat");
        s.kind = chart;
        break;
    }
    case CTRL_DECORATION:
        s.kind = DecorationDesc{colour("framecolor")};
        break;
    default:
        break;
    }

    // The callback is resolved last, so a file with a structural error and an unknown callback
    // reports the structural error. An empty or absent callback means none.
    const QString cb = str("callback");
    if (!cb.isEmpty() && !lookupCtrlCallback(cb, &s.callback)) {
        *why = at + QStringLiteral(": unknown callback '%1'").arg(cb);
        return UIE_UNKNOWN_CALLBACK;
    }
    *desc = std::move(s);
    return 0;
}

// Builds in a fixed order: widget and font, then the file's size and place, then what is special
// to the kind, then the common attributes. Anchoring comes last, since its base geometry must
// already hold the file's size and place; the label layout and accessibility follow.
void createControlFromDescription(Panel &p, const ControlDescription &s)
{
    Control &c = buildControl(p, s.style, s.id, s.dataType);
    c.name = s.name;
    c.callback = s.callback;

    if (s.font)
        c.fontFamily = *s.font;
    if (s.pointSize)
        c.pointSize = *s.pointSize;
    c.bold = s.bold;
    applyFont(c);
    // Giving either dimension marks the control as sized by the user. The other dimension keeps
    // the widget's current size, so width 120 alone gives 120 by the current height.
    if (s.width || s.height) {
        c.userSized = true;
        if (c.widget)
            c.widget->resize(s.width.value_or(c.widget->width()), s.height.value_or(c.widget->height()));
    }
    // Some kinds may have no widget, so every widget call here is guarded.
    if (c.widget)
        c.widget->move(s.left, s.top);

    if (const auto *n = std::get_if<NumericDesc>(&s.kind)) {
        double lo, hi;
        typeRange(s.dataType, &lo, &hi);
        // The file's limits are intersected with the data type's range: a min below the type's low
        // end is raised to it. An absent limit takes the type's own end.
        c.number.minValue = std::max(lo, n->min.value_or(lo));
        c.number.maxValue = std::min(hi, n->max.value_or(hi));
        // buildControl made a NumericBox for a numeric, which this cast relies on.
        auto *box = static_cast<NumericBox *>(c.widget.data());
        box->setRange(c.number.minValue, c.number.maxValue);
        box->setSingleStep(n->increment);
        // Precision defaults to 0 decimals for integral types and 2 otherwise, unless the file
        // gives one.
        c.number.precision = n->precision.value_or(isIntegralType(s.dataType) ? 0 : 2);
        box->shownPrecision = c.number.precision;
        if (n->align)
            box->setAlignment(*n->align | Qt::AlignVCenter);
        // An indicator numeric is read-only, has no step buttons, takes no focus and has no frame.
        if (n->indicator) {
            box->setReadOnly(true);
            box->setButtonSymbols(QAbstractSpinBox::NoButtons);
            box->setFocusPolicy(Qt::NoFocus);
            box->setFrame(false);
        }
        // The file's value is clamped into the final range first: 150 with a max of 100 is stored
        // as 100.
        setNumber(c, std::clamp(n->value, c.number.minValue, c.number.maxValue), false);
        // The no-value text is set after the number, so the number stays stored. hasValue is
        // cleared and the value set again so the box redraws with the text.
        if (n->noValue) {
            box->noValueText = *n->noValue;
            box->hasValue = false;
            box->setValue(c.number.value);   // shows the text
        }
    } else if (const auto *t = std::get_if<TextDesc>(&s.kind)) {
        static_cast<QLabel *>(c.widget.data())->setAlignment(t->align | Qt::AlignVCenter);
        setText(c, t->value);
    } else if (const auto *e = std::get_if<StringDesc>(&s.kind)) {
        if (e->maxLength)
            static_cast<QLineEdit *>(c.widget.data())->setMaxLength(*e->maxLength);
        setText(c, e->value);
    } else if (const auto *items = std::get_if<ItemsDesc>(&s.kind)) {
        int n = 0;
        for (const auto &[label, value] : items->items)
            insertItem(c, n++, label, value);
        if (items->value)
            setNumber(c, *items->value, true);
    } else if (const auto *sw = std::get_if<SwitchDesc>(&s.kind)) {
        // Check boxes and LEDs share this description. Only an LED can carry the lamp colours,
        // since only its kind allows those keys.
        setNumber(c, sw->value, true);
        if (sw->onColor)
            setIntAttr(p, c, ATTR_ON_COLOR, *sw->onColor);
        if (sw->offColor)
            setIntAttr(p, c, ATTR_OFF_COLOR, *sw->offColor);
    } else if (const auto *b = std::get_if<ButtonDesc>(&s.kind)) {
        c.button.shortcutKey = b->shortcutKey;
        if (b->buttonColor)
            setIntAttr(p, c, ATTR_CMD_BUTTON_COLOR, *b->buttonColor);
        if (b->labelColor)
            setIntAttr(p, c, ATTR_LABEL_COLOR, *b->labelColor);
    } else if (const auto *pic = std::get_if<PictureDesc>(&s.kind)) {
        // Paths are copied with the frames so later frames can be decoded by pictureFrame when
        // shown. Showing frame 0 decodes it if it is still null.
        c.pictures.frames = pic->frames;
        c.pictures.framePaths = pic->framePaths;
        if (!c.pictures.frames.isEmpty())
            static_cast<QLabel *>(c.widget.data())->setPixmap(pictureFrame(c.pictures, 0));
        // A ring value of 0 skips setNumber, since frame 0 is already on the label.
        if (s.style == CTRL_PICTURE_RING && pic->value != 0)
            setNumber(c, pic->value, true);
    } else if (const auto *timer = std::get_if<TimerDesc>(&s.kind)) {
        c.clock.interval = timer->interval;
        c.clock.enabled = timer->enabled;
        // The timer is started or stopped only after both interval and switch are set.
        startTimer(c);
    } else if (const auto *ch = std::get_if<ChartDesc>(&s.kind)) {
        StripChart *chart = c.plot.chart;
        // A chart always has at least one trace, even with no traces in the file. File trace 0 is
        // chart trace 1, and so on.
        chart->setTraceCount(std::max(1, int(ch->traces.size())));
        for (size_t t = 0; t < ch->traces.size(); ++t) {
            if (ch->traces[t].colour)
                chart->setTraceColor(int(t) + 1, *ch->traces[t].colour);
            chart->setTraceName(int(t) + 1, ch->traces[t].name);
        }
        if (ch->pointsPerScreen)
            chart->setPointsPerScreen(*ch->pointsPerScreen);
        if (ch->xGain)
            chart->setXGain(*ch->xGain);
        chart->setXName(ch->xName);
        chart->setYName(ch->yName);
        chart->setYRange(ch->yMin, ch->yMax);
        // The divisions are kept in c.plot as well as given to the chart.
        if (ch->xDivisions)
            chart->setXDivisions(c.plot.xDivisions = *ch->xDivisions);
        if (ch->yDivisions)
            chart->setYDivisions(c.plot.yDivisions = *ch->yDivisions);
        if (ch->timeFormat)
            chart->setTimeFormat(*ch->timeFormat);
    } else if (const auto *d = std::get_if<DecorationDesc>(&s.kind)) {
        if (d->frameColor)
            setIntAttr(p, c, ATTR_FRAME_COLOR, *d->frameColor);
        // A decoration's back colour is its ATTR_BACKCOLOR. Every other kind takes the back colour
        // as ATTR_TEXT_BGCOLOR below, which skips decorations.
        if (s.backColor)
            setIntAttr(p, c, ATTR_BACKCOLOR, *s.backColor);
    }

    // A file label replaces the widget's text; a command button without one gets its label from
    // setButtonLabel.
    if (s.label)
        setTextAttr(c, ATTR_LABEL_TEXT, *s.label);
    else if (s.style == CTRL_COMMAND_BUTTON)
        setButtonLabel(c);
    if (s.textColor)
        setIntAttr(p, c, ATTR_TEXT_COLOR, *s.textColor);
    if (s.backColor && s.style != CTRL_DECORATION)
        setIntAttr(p, c, ATTR_TEXT_BGCOLOR, *s.backColor);
    if (s.highlight)
        setIntAttr(p, c, ATTR_HIGHLIGHT, int(*s.highlight));
    if (s.tooltip && c.widget)
        c.widget->setToolTip(*s.tooltip);
    // Visible and dimmed are set only when the file names them, so the engine's defaults hold
    // otherwise.
    if (s.visible)
        setIntAttr(p, c, ATTR_VISIBLE, int(*s.visible));
    if (s.dimmed)
        setIntAttr(p, c, ATTR_DIMMED, int(*s.dimmed));
    if (s.anchors && c.widget) {
        c.anchors = *s.anchors;
        // base holds the geometry at the panel's own size. The widget is then placed for however
        // far the canvas has already grown, so a control added to a grown panel lands where its
        // anchors say.
        c.base = c.widget->geometry();
        c.widget->setGeometry(anchored(c.base, c.anchors, growth(p)));
    }
    // Runs after every change of size, place, label and visibility, so the label follows the final
    // widget.
    layoutLabel(c);
    if (s.accessName)
        c.accessName = *s.accessName;
    // Runs last so the accessible name and description see the control's final label, value and
    // state.
    refreshAccessible(c);
}

}  // namespace engine::detail
