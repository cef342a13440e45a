// The widgets the engine makes for the kinds of control Qt has no widget for.
#pragma once

#include "ui/ui_internal.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWidget>

#include <iterator>

namespace engine::detail {

// A round lamp, lit in the on colour or dark in the off colour.
class LedWidget : public QWidget {
public:
    using QWidget::QWidget;
    bool on = false;
    QColor onColor = Qt::green;
    QColor offColor;

    // Lights or darkens the lamp; false when it already was so.
    bool setOn(bool lit)
    {
        if (lit == on)
            return false;
        on = lit;
        m_changes[m_next] = m_clock.isValid() ? m_clock.elapsed() : (m_clock.start(), 0);
        m_next = (m_next + 1) % int(std::size(m_changes));
        update();
        return true;
    }
    // Whether the program is blinking it: the lamp changed three times in the
    // last two seconds (a blink is half a second on, half a second off), so a
    // reader can tell a blinking lamp from one that happens to be lit.
    bool blinking() const
    {
        if (!m_clock.isValid())
            return false;
        const qint64 now = m_clock.elapsed();
        for (qint64 t : m_changes)
            if (t < 0 || now - t > 2000)
                return false;
        return true;
    }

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

private:
    QElapsedTimer m_clock;
    qint64 m_changes[3] = {-1, -1, -1};
    int m_next = 0;
};

// Draws list items whose labels carry "\033fgRRGGBB" codes: the text after a
// code in its colour, the text before any code in the list's own colour. A
// label with line feeds takes one text line per line (a row grows for it).
class ColourCodeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString label = linesOf(opt.text);
        opt.text.clear();
        const QWidget *w = opt.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(opt.font);
        QFontMetrics fm(opt.font);
        const int lines = lineCount(label);
        const int lineHeight = fm.height();
        int top = textRect.top() + std::max(0, (textRect.height() - lines * lineHeight) / 2);
        int x = textRect.left();
        for (const ColouredRun &run : splitColourCodes(label)) {
            painter->setPen(runColour(run, opt.palette, selected));
            const QStringList parts = run.text.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0) {
                    x = textRect.left();
                    top += lineHeight;
                }
                if (x > textRect.right())
                    continue;
                const QRect r(x, top, textRect.right() - x + 1, lineHeight);
                painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, parts[i]);
                x += fm.horizontalAdvance(parts[i]);
            }
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QString plain;
        for (const ColouredRun &run : splitColourCodes(linesOf(opt.text)))
            plain += run.text;
        QFontMetrics fm(opt.font);
        int width = 0;
        for (const QString &line : plain.split(QLatin1Char('\n')))
            width = std::max(width, fm.horizontalAdvance(line));
        return QSize(width + 8, fm.height() * lineCount(plain) + 2);
    }

private:
    // The item view hands the text over with its line feeds made line separators.
    static QString linesOf(QString text) { return text.replace(QChar::LineSeparator, QLatin1Char('\n')); }
    static int lineCount(const QString &text) { return int(text.count(QLatin1Char('\n'))) + 1; }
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

}  // namespace engine::detail
