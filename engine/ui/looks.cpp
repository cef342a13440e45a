// Looks shared by panels and controls: colours, fonts, mnemonics and the
// colour codes of list items.

#include "ui/ui_internal.h"

#include <QApplication>
#include <QFontDatabase>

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
}  // namespace engine::detail
