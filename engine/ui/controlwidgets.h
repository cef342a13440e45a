// The widgets the engine makes for the kinds of control Qt has no widget for.
#pragma once

#include "ui/ui_internal.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWidget>

namespace engine::detail {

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

}  // namespace engine::detail
