// List items of rings and list boxes.

#include "core/cp1252.h"
#include "ui/accessible.h"
#include "ui/control_internal.h"
#include "engine/ui.h"

#include <QComboBox>
#include <QListWidget>

#include <algorithm>

namespace engine::detail {

// Null when the control's widget is not a list box; ringOf does the same for rings.
QListWidget *listOf(Control &c) { return qobject_cast<QListWidget *>(c.widget.data()); }
QComboBox *ringOf(Control &c) { return qobject_cast<QComboBox *>(c.widget.data()); }

int itemCount(Control &c)
{
    // Returns -1 for a control that is neither a list box nor a ring.
    if (auto *l = listOf(c))
        return l->count();
    if (auto *r = ringOf(c))
        return r->count();
    return -1;
}

int currentIndex(Control &c)
{
    if (auto *l = listOf(c))
        return l->currentRow();
    if (auto *r = ringOf(c))
        return r->currentIndex();
    return -1;
}

void setCurrentIndex(Control &c, int i)
{
    // Signals are blocked so that a change made by the program does not look like the user's and
    // fire the control's callbacks.
    QSignalBlocker block(c.widget);
    if (auto *l = listOf(c)) {
        QSignalBlocker blockModel(l->selectionModel());
        l->setCurrentRow(i);
        if (i >= 0 && l->item(i)) {
            l->item(i)->setSelected(true);
            l->scrollToItem(l->item(i));
        }
        // The selection model's signals are blocked, so the view is not told to repaint; the
        // viewport is updated by hand instead.
        l->viewport()->update();
    } else if (auto *r = ringOf(c)) {
        r->setCurrentIndex(i);
    }
}

QString labelAt(Control &c, int i)
{
    // No bounds check here: every caller checks `i` against itemCount first.
    if (auto *l = listOf(c))
        return l->item(i)->text();
    return ringOf(c)->itemText(i);
}

int valueAt(Control &c, int i)
{
    if (auto *l = listOf(c))
        return l->item(i)->data(Qt::UserRole).toInt();
    return ringOf(c)->itemData(i).toInt();
}

void insertItem(Control &c, int index, const QString &label, int value)
{
    // The first item put into an empty control becomes current, so a control with items always has
    // a current one.
    const bool wasEmpty = itemCount(c) == 0;
    QSignalBlocker block(c.widget);
    if (auto *l = listOf(c)) {
        QSignalBlocker blockModel(l->selectionModel());
        auto *item = new QListWidgetItem(label);
        item->setData(Qt::UserRole, value);
        // A reader hears the words, not the colour codes the delegate paints.
        item->setData(Qt::AccessibleTextRole, plainItemText(label));
        l->insertItem(index, item);
    } else if (auto *r = ringOf(c)) {
        r->insertItem(index, label, value);
        // The ring's shown text keeps its colour codes; only the accessible text is plain.
        r->setItemData(index, plainItemText(label), Qt::AccessibleTextRole);
    }
    if (wasEmpty)
        setCurrentIndex(c, 0);
}

}  // namespace engine::detail

using namespace engine::detail;
using engine::fromCp1252;

namespace {

// Runs fn on the control's item container (GUI thread, handles checked).
template <class Fn>
int withItems(int panel, int control, Fn fn)
{
    // The handle is checked again here, so findControl below cannot return null.
    if (int rc = checkHandle(panel, control); rc < 0)
        return rc;
    Control &c = *findControl(panel, control);
    if (!listOf(c) && !ringOf(c))
        return UIE_BAD_CONTROL;
    return fn(c);
}

}  // namespace

int InsertListItem(int panel, int control, int index, const char *label, int value)
{
    // From another thread changeOnGui queues this and returns 0, so a range error is returned only
    // to a caller on the GUI thread.
    return changeOnGui(panel, control, [=, label = HeldString(label)]() -> int {
        return withItems(panel, control, [&](Control &c) {
            const int n = itemCount(c);
            // -1 and n both append: with 3 items, index 3 or -1 inserts at the end, and 4 is out
            // of range.
            if (index < -1 || index > n)
                return int(UIE_INDEX_OUT_OF_RANGE);
            insertItem(c, index == -1 ? n : index, fromCp1252(label), value);
            return 0;
        });
    });
}

int DeleteListItem(int panel, int control, int index, int count)
{
    return changeOnGui(panel, control, [=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            const int n = itemCount(c);
            // A count of -1 removes to the end; a count of 0 removes nothing.
            if (index < 0 || index >= n || count < -1)
                return int(UIE_INDEX_OUT_OF_RANGE);
            // With 5 items, index 1 and count 2 give last = 3, so items 1 and 2 go; count 9 is cut
            // to n.
            const int last = count == -1 ? n : std::min(n, index + count);
            const int wasCurrent = currentIndex(c);
            QSignalBlocker block(c.widget);
            if (auto *l = listOf(c)) {
                QSignalBlocker blockModel(l->selectionModel());
                // Removing from the back keeps the lower indices valid while the loop runs.
                for (int i = last - 1; i >= index; --i)
                    delete l->takeItem(i);
            } else {
                for (int i = last - 1; i >= index; --i)
                    ringOf(c)->removeItem(i);
            }
            const int left = itemCount(c);
            // Like the engine's lists, keep a current item while there are items.
            if (left > 0) {
                // With 5 items, current 4, index 1 and count 2: 4 >= 3, so current becomes 2, the
                // same item. A current item inside the removed range, say 2, becomes min(1, 2) =
                // 1, the item that followed the removed ones.
                int cur = wasCurrent;
                if (cur >= last)
                    cur -= last - index;
                else if (cur >= index)
                    cur = std::min(index, left - 1);
                setCurrentIndex(c, std::clamp(cur, 0, left - 1));
            }
            return 0;
        });
    });
}

int ClearListCtrl(int panel, int control)
{
    return changeOnGui(panel, control, [=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            QSignalBlocker block(c.widget);
            // Clearing leaves no current item; GetCtrlIndex then reports -1.
            if (auto *l = listOf(c))
                l->clear();
            else
                ringOf(c)->clear();
            return 0;
        });
    });
}

int GetNumListItems(int panel, int control, int *count)
{
    // The queries use the plain askOnGui; withItems checks the handle on the GUI thread.
    return askOnGui([=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (!count)
                return int(UIE_BAD_VALUE);
            *count = itemCount(c);
            return 0;
        });
    });
}

int GetCtrlIndex(int panel, int control, int *index)
{
    return askOnGui([=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (!index)
                return int(UIE_BAD_VALUE);
            *index = itemCount(c) == 0 ? -1 : currentIndex(c);
            return 0;
        });
    });
}

int SetCtrlIndex(int panel, int control, int index)
{
    return changeOnGui(panel, control, [=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (index < 0 || index >= itemCount(c))
                return int(UIE_INDEX_OUT_OF_RANGE);
            setCurrentIndex(c, index);
            return 0;
        });
    });
}

int GetLabelFromIndex(int panel, int control, int index, char *label)
{
    return askOnGui([=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (index < 0 || index >= itemCount(c))
                return int(UIE_INDEX_OUT_OF_RANGE);
            if (!label)
                return int(UIE_BAD_VALUE);
            // Converted to CP1252 into the caller's buffer, whose size the caller takes from
            // GetLabelLengthFromIndex.
            engine::copyCp1252(labelAt(c, index), label);
            return 0;
        });
    });
}

int GetLabelLengthFromIndex(int panel, int control, int index, int *length)
{
    return askOnGui([=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (index < 0 || index >= itemCount(c))
                return int(UIE_INDEX_OUT_OF_RANGE);
            if (!length)
                return int(UIE_BAD_VALUE);
            *length = int(engine::toCp1252(labelAt(c, index)).size());
            return 0;
        });
    });
}

int GetValueFromIndex(int panel, int control, int index, int *value)
{
    return askOnGui([=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (index < 0 || index >= itemCount(c))
                return int(UIE_INDEX_OUT_OF_RANGE);
            if (!value)
                return int(UIE_BAD_VALUE);
            *value = valueAt(c, index);
            return 0;
        });
    });
}

int GetIndexFromValue(int panel, int control, int *index, int value)
{
    return askOnGui([=]() -> int {
        return withItems(panel, control, [&](Control &c) {
            if (!index)
                return int(UIE_BAD_VALUE);
            // The first item with that value wins; with none, *index becomes -1 and UIE_BAD_VALUE
            // is returned.
            for (int i = 0; i < itemCount(c); ++i) {
                if (valueAt(c, i) == value) {
                    *index = i;
                    return 0;
                }
            }
            *index = -1;
            return int(UIE_BAD_VALUE);
        });
    });
}
