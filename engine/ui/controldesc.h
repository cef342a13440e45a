// A control as a panel file describes it: read and checked once, then built
// from these fields alone.
#pragma once

#include "ui/ui_internal.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QJsonObject;

namespace engine::detail {

struct NumericDesc {
    std::optional<double> min, max;     // within the data type's range
    double increment = 1.0;
    std::optional<int> precision;       // default: 0 for integers, 2 otherwise
    std::optional<Qt::Alignment> align;
    bool indicator = false;
    double value = 0;
    std::optional<QString> noValue;
};

// Text messages and indicators.
struct TextDesc {
    Qt::Alignment align = Qt::AlignLeft;
    QString value;
    QString labelFor;   // the control of the panel this text labels (its buddy)
};

struct StringDesc {
    std::optional<int> maxLength;
    QString value;
};

// Rings and list boxes.
struct ItemsDesc {
    std::vector<std::pair<QString, int>> items;   // label, value
    std::optional<int> value;
};

// Check boxes and LEDs.
struct SwitchDesc {
    int value = 0;
    std::optional<int> onColor, offColor;   // LEDs: the lamp's colours
};

struct ButtonDesc {
    int shortcutKey = 0;                // VAL_MENUKEY_MODIFIER etc. with the key
    std::optional<int> buttonColor, labelColor;
};

// Pictures and picture rings: their images, loaded.
struct PictureDesc {
    QList<QPixmap> frames;   // a ring's first frame; the others null until shown
    QStringList framePaths;
    int value = 0;
};

struct TimerDesc {
    double interval = 1.0;
    bool enabled = true;
};

struct TraceDesc {
    std::optional<QColor> colour;
    QString name;
};

struct ChartDesc {
    std::vector<TraceDesc> traces;
    std::optional<int> pointsPerScreen;
    std::optional<double> xGain;
    QString xName, yName;
    double yMin = 0, yMax = 100;
    std::optional<int> xDivisions, yDivisions;
    std::optional<QString> timeFormat;
};

struct DecorationDesc {
    std::optional<int> frameColor;
};

struct ControlDescription {
    int id = 0;
    QString name;
    int style = 0;
    int dataType = VAL_INTEGER;
    CtrlCallbackPtr callback = nullptr;
    int top = 0, left = 0;
    std::optional<int> width, height;
    std::optional<QString> label, font, tooltip;
    std::optional<QString> accessName;     // what a screen reader calls it (see accessible.h)
    std::optional<int> pointSize;
    bool bold = false;
    std::optional<int> textColor, backColor;   // 0xRRGGBB
    std::optional<bool> visible, dimmed, highlight;
    std::optional<int> anchors;
    std::variant<std::monostate, NumericDesc, TextDesc, StringDesc, ItemsDesc, SwitchDesc,
                 ButtonDesc, PictureDesc, TimerDesc, ChartDesc, DecorationDesc>
        kind;
};

// Reads a control object of a panel file into *desc, checking every key:
// one the control's kind does not know, or a value of the wrong type, fails.
// Returns 0 or a code with the detail, which names `where` and the control,
// in *why. `dir` is the panel file's folder (image frames).
int readControlDescription(const QJsonObject &o, const QString &where, const QString &dir,
                           ControlDescription *desc, QString *why);
// Builds a control that readControlDescription read.
void createControlFromDescription(Panel &p, const ControlDescription &desc);

}  // namespace engine::detail
