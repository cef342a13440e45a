// Control attributes: reading and setting them.

#include "core/cp1252.h"
#include "ui/accessible.h"
#include "ui/control_internal.h"
#include "ui/controlwidgets.h"
#include "ui/stripchart/stripchart.h"
#include "engine/ui.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <climits>
#include <cmath>

using namespace engine::detail;
using engine::fromCp1252;

namespace {

// Only these two attributes carry a double; the int setter falls back to setDoubleAttr for them,
// and the double SetCtrlAttribute sends them there directly.
bool isDoubleAttribute(int attribute)
{
    return attribute == ATTR_INTERVAL || attribute == ATTR_XAXIS_GAIN;
}

// Applies an attribute that takes a double, returning 0 or a UIE code.
int setDoubleAttr(Control &c, int attribute, double value)
{
    switch (attribute) {
    case ATTR_INTERVAL:
        // A control that is not a timer gets UIE_BAD_ATTRIBUTE before the value is looked at. A
        // timer given a negative interval or NaN gets UIE_BAD_VALUE, because !(value >= 0) is true
        // for both: -1 on a timer gives UIE_BAD_VALUE, while -1 on a button gives
        // UIE_BAD_ATTRIBUTE.
        if (c.style != CTRL_TIMER || !(value >= 0))
            return c.style != CTRL_TIMER ? UIE_BAD_ATTRIBUTE : UIE_BAD_VALUE;
        // Restarts the timer so that the new interval takes effect.
        c.clock.interval = value;
        startTimer(c);
        return 0;
    case ATTR_XAXIS_GAIN:
        if (!c.plot.chart)
            return UIE_BAD_ATTRIBUTE;
        // Zero, negative, NaN and infinite gains are all turned down before they reach the chart.
        if (!(value > 0) || !std::isfinite(value))
            return UIE_BAD_VALUE;
        c.plot.chart->setXGain(value);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

// Fills *value from the control's stored fields, or from the widget's geometry for position and
// size. It returns 0, or UIE_BAD_ATTRIBUTE when the attribute does not fit this kind of control.
int getIntAttr(Panel &p, Control &c, int attribute, int *value)
{
    QWidget *w = c.widget;
    // A control with no widget reports an empty rectangle for its position and size.
    const QRect g = w ? w->geometry() : QRect();
    // With no label widget, or an empty label text, the label is reported as a zero-size rectangle
    // at the control's top-left. Its top and left then equal the control's, and its width and
    // height are 0.
    const QRect lg = c.label && !c.labelText.isEmpty() ? c.label->geometry() : QRect(g.topLeft(), QSize(0, 0));
    switch (attribute) {
    // The control counts as dimmed if either it or its whole panel is dimmed.
    case ATTR_DIMMED: *value = c.dimmed || p.dimmed; return 0;
    // A control with no widget reads as visible. isHidden reports only an explicit hide on this
    // widget, not a hidden parent.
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
    case ATTR_CMD_BUTTON_COLOR: *value = c.button.buttonColor; return 0;
    case ATTR_SHORTCUT_KEY: *value = c.button.shortcutKey; return 0;
    case ATTR_ON_COLOR: *value = c.lamp.onColor; return 0;
    case ATTR_OFF_COLOR: *value = c.lamp.offColor; return 0;
    case ATTR_FRAME_COLOR: *value = c.frameColor; return 0;
    case ATTR_BACKCOLOR: *value = c.backColor; return 0;
    case ATTR_TEXT_POINT_SIZE: *value = c.pointSize; return 0;
    case ATTR_TEXT_BOLD: *value = c.bold; return 0;
    case ATTR_DATA_TYPE: *value = c.dataType; return 0;
    case ATTR_CTRL_STYLE: *value = c.style; return 0;
    // Only line edits have a maximum length to report.
    case ATTR_MAX_ENTRY_LENGTH:
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            *value = e->maxLength();
            return 0;
        }
        return UIE_BAD_ATTRIBUTE;
    case ATTR_ENABLED:
        // Only timers have the enabled flag.
        if (c.style != CTRL_TIMER)
            return UIE_BAD_ATTRIBUTE;
        *value = c.clock.enabled;
        return 0;
    case ATTR_PRECISION: *value = c.number.precision; return 0;
    case ATTR_HIGHLIGHT: *value = c.message.highlight; return 0;
    case ATTR_POINTS_PER_SCREEN:
        if (!c.plot.chart)
            return UIE_BAD_ATTRIBUTE;
        *value = c.plot.chart->pointsPerScreen();
        return 0;
    case ATTR_NUM_TRACES:
        if (!c.plot.chart)
            return UIE_BAD_ATTRIBUTE;
        *value = c.plot.chart->traceCount();
        return 0;
    // The division counts and the x format come from the control's stored fields, not from the
    // chart, and are valid only for chart controls.
    case ATTR_XDIVISIONS: *value = c.plot.xDivisions; return c.plot.chart ? 0 : UIE_BAD_ATTRIBUTE;
    case ATTR_YDIVISIONS: *value = c.plot.yDivisions; return c.plot.chart ? 0 : UIE_BAD_ATTRIBUTE;
    case ATTR_XFORMAT: *value = c.plot.xFormat; return c.plot.chart ? 0 : UIE_BAD_ATTRIBUTE;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

}  // namespace

namespace engine::detail {

// Applies an int attribute on the GUI thread and returns 0 or a UIE code. It is also reached
// through the double overload once that value has been checked to be whole.
int setIntAttr(Panel &p, Control &c, int attribute, int value)
{
    QWidget *w = c.widget;
    switch (attribute) {
    case ATTR_DIMMED:
        c.dimmed = value != 0;
        // applyEnabled combines this flag with the panel's own dimming.
        applyEnabled(p, c);
        return 0;
    case ATTR_VISIBLE:
        if (w)
            w->setVisible(value != 0);
        // The label is laid out again so that it follows the control's visibility.
        layoutLabel(c);
        return 0;
    case ATTR_TOP:
    case ATTR_LEFT:
        // Only the named coordinate changes; the other keeps the widget's current value.
        if (w)
            w->move(attribute == ATTR_LEFT ? value : w->x(), attribute == ATTR_TOP ? value : w->y());
        // rebase is called before layoutLabel, so the label is placed from the control's updated
        // position.
        rebase(p, c);
        layoutLabel(c);
        return 0;
    case ATTR_WIDTH:
    case ATTR_HEIGHT:
        if (value < 0)
            return UIE_BAD_VALUE;
        if (w) {
            // userSized stops later automatic resizing: setTextAttr skips adjustSize on a check
            // box once it has been sized by hand.
            c.userSized = true;
            w->resize(attribute == ATTR_WIDTH ? value : w->width(),
                      attribute == ATTR_HEIGHT ? value : w->height());
        }
        rebase(p, c);
        layoutLabel(c);
        return 0;
    case ATTR_TEXT_COLOR:
        c.textColor = value;
        // The colour goes to three roles, so that the text of labels, entry fields and buttons all
        // take it.
        if (w)
            setRole(w, {QPalette::WindowText, QPalette::Text, QPalette::ButtonText},
                    colorFromInt(value));
        return 0;
    case ATTR_TEXT_BGCOLOR:
        c.textBgColor = value;
        if (w) {
            // Entry fields, spin boxes and lists paint their text area with the Base role. Other
            // widgets use Window, and fill their background only while the colour is not
            // VAL_TRANSPARENT.
            const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)
                               || qobject_cast<QListWidget *>(w);
            setRole(w, {input ? QPalette::Base : QPalette::Window}, colorFromInt(value));
            if (!input)
                w->setAutoFillBackground(value != VAL_TRANSPARENT);
        }
        return 0;
    case ATTR_LABEL_COLOR:
        c.labelColor = value;
        // Buttons and check boxes carry their label as their own text, so the colour goes to the
        // widget itself. Every other control colours its separate label widget.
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
        c.button.buttonColor = value;
        setRole(w, {QPalette::Button}, colorFromInt(value));
        return 0;
    case ATTR_SHORTCUT_KEY:
        if (c.style != CTRL_COMMAND_BUTTON)
            return UIE_BAD_ATTRIBUTE;
        c.button.shortcutKey = value;
        // A zero key clears any shortcut. setButtonLabel then rebuilds the button's text from the
        // label and key.
        if (!value)
            static_cast<QPushButton *>(w)->setShortcut(QKeySequence());
        setButtonLabel(c);
        return 0;
    case ATTR_ON_COLOR:
    case ATTR_OFF_COLOR:
        if (c.style != CTRL_LED)
            return UIE_BAD_ATTRIBUTE;
        (attribute == ATTR_ON_COLOR ? c.lamp.onColor : c.lamp.offColor) = value;
        static_cast<LedWidget *>(w)->onColor = colorFromInt(c.lamp.onColor);
        static_cast<LedWidget *>(w)->offColor = c.lamp.offColor < 0 ? QColor() : colorFromInt(c.lamp.offColor);
        w->update();
        return 0;
    case ATTR_FRAME_COLOR:
        c.frameColor = value;
        // The frame colour is always stored, but it is painted only on decorations.
        if (c.style == CTRL_DECORATION)
            setRole(w, {QPalette::WindowText}, colorFromInt(value));
        return 0;
    case ATTR_BACKCOLOR:
        c.backColor = value;
        if (w) {
            // Decorations and text messages fill their background only while the colour is not
            // VAL_TRANSPARENT.
            setRole(w, {QPalette::Window, QPalette::Base}, colorFromInt(value));
            if (c.style == CTRL_DECORATION || c.style == CTRL_TEXT_MSG)
                w->setAutoFillBackground(value != VAL_TRANSPARENT);
        }
        return 0;
    case ATTR_TEXT_POINT_SIZE:
        // Zero and negative point sizes are turned down before the font is touched.
        if (value <= 0)
            return UIE_BAD_VALUE;
        c.pointSize = value;
        applyFont(c);
        // The label is laid out again because a new font size changes the control's extent.
        layoutLabel(c);
        return 0;
    case ATTR_TEXT_BOLD:
        c.bold = value != 0;
        applyFont(c);
        return 0;
    case ATTR_MAX_ENTRY_LENGTH:
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            // Zero or a negative value gives 32767, QLineEdit's own default maximum length.
            e->setMaxLength(value > 0 ? value : 32767);
            return 0;
        }
        return UIE_BAD_ATTRIBUTE;
    case ATTR_ENABLED:
        if (c.style != CTRL_TIMER)
            return UIE_BAD_ATTRIBUTE;
        c.clock.enabled = value != 0;
        startTimer(c);
        return 0;
    case ATTR_CALLBACK_DATA:
        // The int is widened through intptr_t into the pointer that callbacks receive.
        c.callbackData = reinterpret_cast<void *>(static_cast<intptr_t>(value));
        return 0;
    case ATTR_NO_EDIT_TEXT:
        // Only line edits and spin boxes can be made read-only; any other control gets
        // UIE_BAD_ATTRIBUTE.
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->setReadOnly(value != 0);
        else if (auto *b = qobject_cast<QAbstractSpinBox *>(w))
            b->setReadOnly(value != 0);
        else
            return UIE_BAD_ATTRIBUTE;
        return 0;
    case ATTR_PRECISION:
        // Precision runs from 0 to 15. A control that is not numeric gets UIE_BAD_VALUE here, not
        // UIE_BAD_ATTRIBUTE.
        if (c.style != CTRL_NUMERIC || value < 0 || value > 15)
            return UIE_BAD_VALUE;
        c.number.precision = value;
        static_cast<NumericBox *>(w)->shownPrecision = value;
        // Setting the stored value again redraws the number with the new precision.
        // refreshAccessible is needed afterwards because the shown text, and so the spoken name,
        // has changed.
        static_cast<NumericBox *>(w)->setValue(c.number.value);
        static_cast<NumericBox *>(w)->update();
        refreshAccessible(c);
        return 0;
    case ATTR_HIGHLIGHT:
        if (c.style != CTRL_TEXT_MSG && c.style != CTRL_INDICATOR)
            return UIE_BAD_ATTRIBUTE;
        c.message.highlight = value != 0;
        applyHighlight(c);
        return 0;
    case ATTR_POINTS_PER_SCREEN:
    case ATTR_NUM_TRACES:
    case ATTR_XDIVISIONS:
    case ATTR_YDIVISIONS:
    case ATTR_GRID_COLOR:
    case ATTR_PLOT_BGCOLOR:
    case ATTR_XFORMAT:
        // All the chart attributes share this one check for a chart.
        if (!c.plot.chart)
            return UIE_BAD_ATTRIBUTE;
        switch (attribute) {
        case ATTR_POINTS_PER_SCREEN:
            // Points per screen must lie within the chart's own limits, and traces must run from 1
            // to StripChart::MaxTraces.
            if (value < StripChart::MinPointsPerScreen || value > StripChart::MaxPointsPerScreen)
                return UIE_BAD_VALUE;
            c.plot.chart->setPointsPerScreen(value);
            break;
        case ATTR_NUM_TRACES:
            if (value < 1 || value > StripChart::MaxTraces)
                return UIE_BAD_VALUE;
            c.plot.chart->setTraceCount(value);
            break;
        // The division count is stored on the control, which the getter reads, and is passed to
        // the chart as well.
        case ATTR_XDIVISIONS: c.plot.chart->setXDivisions(c.plot.xDivisions = value); break;
        case ATTR_YDIVISIONS: c.plot.chart->setYDivisions(c.plot.yDivisions = value); break;
        case ATTR_GRID_COLOR: c.plot.chart->setGridColor(colorFromInt(value)); break;
        case ATTR_PLOT_BGCOLOR: c.plot.chart->setPlotBackground(colorFromInt(value)); break;
        // The x format is only stored; the chart is not told of it here.
        case ATTR_XFORMAT: c.plot.xFormat = value; break;
        }
        return 0;
    default:
        // A double attribute given as an int still works: ATTR_INTERVAL with 5 reaches
        // setDoubleAttr as 5.0.
        if (isDoubleAttribute(attribute))
            return setDoubleAttr(c, attribute, value);
        return UIE_BAD_ATTRIBUTE;
    }
}

// Applies a text attribute and returns 0 or a UIE code.
int setTextAttr(Control &c, int attribute, const QString &text)
{
    switch (attribute) {
    case ATTR_LABEL_TEXT:
        // For text messages and indicators, the label text is the shown content, so it goes
        // through setText.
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
            // The label names the control to a reader; an empty one would
            // name it nothing.
            c.label->setBuddy(text.isEmpty() ? nullptr : c.widget.data());
            layoutLabel(c);
        }
        // Controls whose accessible names read this label, as well as the control's own name, must
        // follow the change.
        refreshAccessible(c);
        return 0;
    case ATTR_TEXT_FONT:
        c.fontFamily = text;
        applyFont(c);
        // A new font family can change the control's size, so the label is laid out again.
        layoutLabel(c);
        return 0;
    case ATTR_XNAME:
    case ATTR_YNAME:
        if (!c.plot.chart)
            return UIE_BAD_ATTRIBUTE;
        // Axis names apply only to chart controls.
        attribute == ATTR_XNAME ? c.plot.chart->setXName(text) : c.plot.chart->setYName(text);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

}  // namespace engine::detail

int SetCtrlAttribute(int panel, int control, int attribute, int value)
{
    // The handles go to changeOnGui along with the work, and the lambda looks up the panel and
    // control again when it runs on the GUI thread.
    return changeOnGui(panel, control, [=]() -> int {
        return setIntAttr(*findPanel(panel), *findControl(panel, control), attribute, value);
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, double value)
{
    return changeOnGui(panel, control, [=]() -> int {
        Control &c = *findControl(panel, control);
        if (isDoubleAttribute(attribute))
            return setDoubleAttr(c, attribute, value);
        // Any other attribute needs a whole number within the int range. For example, 3.0 is set
        // as 3, while 3.5, 3e10 and NaN give UIE_BAD_VALUE; NaN fails because NaN never equals
        // itself.
        if (value != std::trunc(value) || std::fabs(value) > INT_MAX)
            return UIE_BAD_VALUE;
        return setIntAttr(*findPanel(panel), c, attribute, int(value));
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *value)
{
    // The caller's text is held in HeldString for the lambda, and fromCp1252 converts it when the
    // lambda runs.
    return changeOnGui(panel, control, [=, value = HeldString(value)]() -> int {
        return setTextAttr(*findControl(panel, control), attribute, fromCp1252(value));
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value)
{
    return askOnGui(panel, control, [=]() -> int {
        // A null out pointer is reported as UIE_BAD_VALUE instead of being written.
        if (!value)
            return UIE_BAD_VALUE;
        return getIntAttr(*findPanel(panel), *findControl(panel, control), attribute, value);
    });
}

// Interval and x gain are read as doubles. Every other attribute goes through the int getter and
// is widened, and *value stays untouched when that getter fails.
int GetCtrlAttribute(int panel, int control, int attribute, double *value)
{
    return askOnGui(panel, control, [=]() -> int {
        if (!value)
            return UIE_BAD_VALUE;
        Control &c = *findControl(panel, control);
        if (attribute == ATTR_INTERVAL) {
            if (c.style != CTRL_TIMER)
                return UIE_BAD_ATTRIBUTE;
            *value = c.clock.interval;
            return 0;
        }
        if (attribute == ATTR_XAXIS_GAIN) {
            if (!c.plot.chart)
                return UIE_BAD_ATTRIBUTE;
            *value = c.plot.chart->xGain();
            return 0;
        }
        int v = 0;
        int rc = getIntAttr(*findPanel(panel), c, attribute, &v);
        if (rc == 0)
            *value = v;
        return rc;
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, char *value)
{
    return askOnGui(panel, control, [=]() -> int {
        if (!value)
            return UIE_BAD_VALUE;
        Control &c = *findControl(panel, control);
        switch (attribute) {
        case ATTR_LABEL_TEXT:
            // For text messages and indicators, the label text read back is their shown content,
            // just as on the setting side.
            engine::copyCp1252(c.style == CTRL_TEXT_MSG || c.style == CTRL_INDICATOR ? textOf(c)
                                                                                      : c.labelText,
                               value);
            return 0;
        case ATTR_TEXT_FONT:
            engine::copyCp1252(c.fontFamily, value);
            return 0;
        case ATTR_XNAME:
        case ATTR_YNAME:
            if (!c.plot.chart)
                return UIE_BAD_ATTRIBUTE;
            engine::copyCp1252(attribute == ATTR_XNAME ? c.plot.chart->xName() : c.plot.chart->yName(), value);
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}
