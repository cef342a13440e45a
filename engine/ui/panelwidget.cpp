// Window geometry: keeping a window on its screen and placing one beside another.

#include "ui/ui_internal.h"

#include <algorithm>

namespace engine::detail {

QRect fitInto(const QRect &outer, const QRect &area, bool resizable)
{
    const QSize size = resizable ? outer.size().boundedTo(area.size()) : outer.size();
    auto clampAxis = [](int at, int length, int from, int room) {
        return length >= room ? from : std::clamp(at, from, from + room - length);
    };
    return QRect(clampAxis(outer.x(), size.width(), area.x(), area.width()),
                 clampAxis(outer.y(), size.height(), area.y(), area.height()), size.width(),
                 size.height());
}

QPoint placeBeside(const QRect &area, const QRect &beside, const QSize &size)
{
    constexpr int gap = 8;
    const QRect fits = fitInto(QRect(beside.topLeft(), size), area, false);
    const QPoint candidates[] = {
        {beside.right() + 1 + gap, fits.y()},          // right
        {beside.left() - gap - size.width(), fits.y()}, // left
        {fits.x(), beside.bottom() + 1 + gap},          // below
        {fits.x(), beside.top() - gap - size.height()}, // above
    };
    for (const QPoint &at : candidates)
        if (area.contains(QRect(at, size)))
            return at;
    // No room beside it: over its lower right part, which leaves the top
    // left, where windows keep what matters most, in sight.
    const QPoint over = beside.bottomRight() - QPoint(gap + size.width() - 1, gap + size.height() - 1);
    return fitInto(QRect(over, size), area, false).topLeft();
}

}  // namespace engine::detail
