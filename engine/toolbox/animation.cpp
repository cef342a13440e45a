// The animation kit (a picture ring that plays its frames) and the password
// kit (a string entry that shows a mask character for each typed one).

#include "core/cp1252.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QTimer>

#include <cmath>

using namespace engine::detail;

namespace {

// Runs on each timeout of the control's timer. It looks the control up again by its panel and
// control numbers, so a control that is gone or has no frames ends the tick quietly. With 3 frames
// and frameIndex 2, next is 3: the index wraps to 0, or with stopOnLast the timer stops and frame
// 2 stays shown.
void stepAnimation(int panel, int control)
{
    Control *c = findControl(panel, control);
    if (!c || c->pictures.frames.isEmpty())
        return;
    int next = c->pictures.frameIndex + 1;
    if (next >= c->pictures.frames.size()) {
        if (c->pictures.stopOnLast) {
            c->pictures.animation->stop();
            return;
        }
        next = 0;
    }
    c->pictures.frameIndex = next;
    if (auto *l = qobject_cast<QLabel *>(c->widget.data()))
        l->setPixmap(pictureFrame(c->pictures, next));
}

// Rounds seconds to whole milliseconds and never returns less than 1, so a tiny delay cannot give
// a zero interval: 0.25 gives 250, and 0.0004 rounds to 0 and becomes 1.
int frameMs(double seconds)
{
    return std::max(1, int(std::lround(seconds * 1000.0)));
}

// Shows the control's own mask character in place of each typed one.
class MaskStyle : public QProxyStyle {
public:
    explicit MaskStyle(QChar mask) : m_mask(mask) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        // Answers Qt's request for the echo character with the control's own mask code, in place
        // of the style's default.
        if (hint == SH_LineEdit_PasswordCharacter)
            return m_mask.unicode();
        // A delay of 0 hides each typed character at once, with no short glimpse of it.
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

private:
    QChar m_mask;
};

// Each call puts a fresh MaskStyle on the line edit, parented to it so it goes with the widget.
// Calling it again after the mask changes is what shows the new character.
void applyMask(Control &c)
{
    auto *e = qobject_cast<QLineEdit *>(c.widget.data());
    if (!e)
        return;
    auto *style = new MaskStyle(c.entry.maskChar);
    style->setParent(e);
    e->setStyle(style);
    // The mask from the style is used only in Password echo mode.
    e->setEchoMode(QLineEdit::Password);
}

}  // namespace

int AnimateCtrl_ConvertFromPictRing(int panel, int control)
{
    return askOnGui(panel, control, [=]() -> int {
        Control *c = findControl(panel, control);
        if (c->style != CTRL_PICTURE_RING)
            return UIE_BAD_CONTROL;
        // The timer is made only once and parented to the widget. Converting a second time reuses
        // it and just restarts play from frame 0. The timer is also the connection's context, so
        // ticks end when it is destroyed.
        if (!c->pictures.animation) {
            c->pictures.animation = new QTimer(c->widget);
            QObject::connect(c->pictures.animation, &QTimer::timeout, c->pictures.animation,
                             [panel, control] { stepAnimation(panel, control); });
        }
        // Plays from the first frame at once, as the converted control does.
        c->pictures.frameIndex = 0;
        if (!c->pictures.frames.isEmpty())
            qobject_cast<QLabel *>(c->widget.data())->setPixmap(pictureFrame(c->pictures, 0));
        c->pictures.animation->start(frameMs(c->pictures.frameDelay));
        return 0;
    });
}

int AnimateCtrl_SetAttribute(int panel, int control, int attribute, double value)
{
    return changeOnGui(panel, control, [=]() -> int {
        Control *c = findControl(panel, control);
        // Only a converted picture ring has a timer, so these attributes are refused on any other
        // control.
        if (!c->pictures.animation)
            return UIE_BAD_CONTROL;
        switch (attribute) {
        case ATTR_ANIMATE_FRAME_DELAY:
            // Rejects zero, negative values, NaN (which fails value > 0) and infinity.
            if (!(value > 0) || !std::isfinite(value))
                return UIE_BAD_VALUE;
            c->pictures.frameDelay = value;
            c->pictures.animation->setInterval(frameMs(value));
            return 0;
        case ATTR_ANIMATE_STOP_ON_LAST:
            // Takes effect at the next wrap. It does not restart a timer that has already stopped.
            c->pictures.stopOnLast = value != 0;
            return 0;
        case ATTR_ANIMATE_RUNNING:
            // Starting does not reset frameIndex, so play resumes from the frame now shown.
            if (value != 0)
                c->pictures.animation->start(frameMs(c->pictures.frameDelay));
            else
                c->pictures.animation->stop();
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

int PasswordCtrl_ConvertFromString(int panel, int control)
{
    return askOnGui(panel, control, [=]() -> int {
        Control *c = findControl(panel, control);
        if (c->style != CTRL_STRING)
            return UIE_BAD_CONTROL;
        // The password flag is what the Set and Get functions below check before acting.
        c->entry.password = true;
        applyMask(*c);
        return 0;
    });
}

int PasswordCtrl_SetAttribute(int panel, int control, int attribute, int value)
{
    return changeOnGui(panel, control, [=]() -> int {
        Control *c = findControl(panel, control);
        auto *e = qobject_cast<QLineEdit *>(c->widget.data());
        if (!c->entry.password || !e)
            return UIE_BAD_CONTROL;
        switch (attribute) {
        case ATTR_PASSWORD_MAX_LENGTH:
            if (value < 0)
                return UIE_BAD_VALUE;
            // A value of 0 means no limit here, given as 32767, the largest length the line edit
            // takes.
            e->setMaxLength(value > 0 ? value : 32767);
            return 0;
        case ATTR_PASSWORD_MASK_CHARACTER: {
            const char byte = char(value);
            const QString ch = engine::fromCp1252(&byte, 1);
            // Only single CP1252 byte codes from 1 to 255 are accepted.
            if (value <= 0 || value > 255)
                return UIE_BAD_VALUE;
            c->entry.maskChar = ch.at(0);
            // Re-applies the mask so the new character shows at once.
            applyMask(*c);
            return 0;
        }
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

int PasswordCtrl_GetAttribute(int panel, int control, int attribute, char *value)
{
    return askOnGui(panel, control, [=]() -> int {
        Control *c = findControl(panel, control);
        auto *e = qobject_cast<QLineEdit *>(c->widget.data());
        if (!c->entry.password || !e)
            return UIE_BAD_CONTROL;
        if (!value)
            return UIE_BAD_VALUE;
        if (attribute != ATTR_PASSWORD_VAL)
            return UIE_BAD_ATTRIBUTE;
        // Copies the unmasked text into the caller's buffer in CP1252.
        engine::copyCp1252(e->text(), value);
        return 0;
    });
}

int PasswordCtrl_GetAttribute(int panel, int control, int attribute, int *value)
{
    return askOnGui(panel, control, [=]() -> int {
        Control *c = findControl(panel, control);
        auto *e = qobject_cast<QLineEdit *>(c->widget.data());
        if (!c->entry.password || !e)
            return UIE_BAD_CONTROL;
        if (!value)
            return UIE_BAD_VALUE;
        switch (attribute) {
        case ATTR_PASSWORD_MAX_LENGTH:
            *value = e->maxLength();
            return 0;
        case ATTR_PASSWORD_MASK_CHARACTER:
            *value = static_cast<unsigned char>(engine::toCp1252(QString(c->entry.maskChar)).at(0));
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}
