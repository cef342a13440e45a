// Looks shared by panels and controls: colours, fonts, mnemonics and the
// colour codes of list items.

#include "ui/ui_internal.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cctype>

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
    // A family this machine lacks falls back to the program's font, not to
    // whatever the font matcher finds. Asked as a list: looking the family up
    // here would load the font database (fontconfig's whole configuration,
    // 20 to 30 ms) while panels are built, before the intro, which has no
    // text, can show.
    if (!family.isEmpty() && !family.startsWith(QLatin1String("NI")))
        f.setFamilies({family, f.family()});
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


QPalette programPalette()
{
    // The main window's dark look: its panel colour, light text, darker fields.
    const QColor window(0x1E, 0x23, 0x29), text(0xE6, 0xE6, 0xE6), base(0x10, 0x14, 0x18),
        button(0x2D, 0x34, 0x3C), dim(0x6B, 0x72, 0x80), highlight(0x3A, 0x6E, 0xA5);
    QPalette pal(button, window);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::AlternateBase, window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, button);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::BrightText, QColor(0xFF, 0x60, 0x60));
    pal.setColor(QPalette::Highlight, highlight);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, button);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, dim);
    pal.setColor(QPalette::Link, QColor(0x6F, 0xB3, 0xFF));
    pal.setColor(QPalette::LinkVisited, QColor(0xB0, 0x8C, 0xFF));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, dim);
    pal.setColor(QPalette::Disabled, QPalette::Base, window);
    return pal;
}

QString mnemonicToQt(const QString &label)
{
    QString out;
    out.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&')) {
            out += QLatin1String("&&");
        } else if (label.at(i) == QLatin1Char('_') && i + 1 < label.size()
                   && label.at(i + 1) == QLatin1Char('_')) {
            out += QLatin1Char('&');
            ++i;
        } else {
            out += label.at(i);
        }
    }
    return out;
}

QColor focusRingColour()
{
    // Light blue on the dark panels: 9:1 against the window, 7:1 against a
    // button, where Fusion's own outline (the highlight, darkened) gives
    // less than 3:1 and a keyboard user loses the focus.
    return QColor(0x8C, 0xC8, 0xFF);
}

void drawFocusRing(QPainter *p, const QRect &r)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(focusRingColour(), 2));
    p->drawRect(QRectF(r).adjusted(1, 1, -1, -1));
    p->restore();
}

namespace {

// Fusion with a focus ring that can be seen on the dark palette, drawn
// wherever the widget holding the keyboard is, not only after a Tab.
class FocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p,
                       const QWidget *w) const override
    {
        if (pe == PE_FrameFocusRect) {
            drawFocusRing(p, opt->rect);
            return;
        }
        QProxyStyle::drawPrimitive(pe, opt, p, w);
        if (pe == PE_FrameLineEdit && (opt->state & State_HasFocus))
            drawFocusRing(p, opt->rect);
    }

    void drawControl(ControlElement ce, const QStyleOption *opt, QPainter *p,
                     const QWidget *w) const override
    {
        QProxyStyle::drawControl(ce, opt, p, w);
        // Fusion draws a button's focus only after a Tab; the ring goes
        // round the whole button.
        if (ce == CE_PushButtonBevel && (opt->state & State_HasFocus))
            drawFocusRing(p, opt->rect);
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                            const QWidget *w) const override
    {
        QProxyStyle::drawComplexControl(cc, opt, p, w);
        if ((cc == CC_ComboBox || cc == CC_SpinBox) && (opt->state & State_HasFocus))
            drawFocusRing(p, opt->rect);
    }
};

}  // namespace

QStyle *programStyle()
{
    return new FocusRingStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

}  // namespace engine::detail
