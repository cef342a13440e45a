// The mouse cursor over the whole program: the wait cursor of a long task.
#include "engine/ui.h"

#include "core/marshal.h"

#include <QApplication>
#include <QCursor>

using namespace engine::detail;

// Runs on the GUI thread through askOnGui and returns what the lambda returns there: 0, or
// UIE_BAD_VALUE for a cursor value it does not know.
int SetMouseCursor(int cursor)
{
    return askOnGui([=]() -> int {
        Qt::CursorShape shape;
        switch (cursor) {
        case VAL_DEFAULT_CURSOR:
            // Qt keeps override cursors on a stack, so the default cursor pops every one, not just
            // the top.
            while (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
            return 0;
        case VAL_HOUR_GLASS_CURSOR: shape = Qt::WaitCursor; break;
        case VAL_CHECK_CURSOR: shape = Qt::PointingHandCursor; break;
        default: return UIE_BAD_VALUE;
        }
        // Replacing the top override rather than pushing another keeps repeated calls one level
        // deep.
        if (QApplication::overrideCursor())
            QApplication::changeOverrideCursor(QCursor(shape));
        else
            QApplication::setOverrideCursor(QCursor(shape));
        return 0;
    });
}

