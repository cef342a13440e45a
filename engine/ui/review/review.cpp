// The table of runs and the review windows (engine/review.h). The loader's
// points go into a ChartHistory that only the loader's thread touches; the
// GUI thread takes it whole when the loader returns, so the chart never
// paints from a history being written.
#include "engine/review.h"

#include "engine/ui.h"
#include "core/blockingwait.h"
#include "core/cp1252.h"
#include "ui/keyboardhandback.h"
#include "ui/stripchart/stripchart.h"
#include "ui/ui_internal.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

namespace engine::detail {
// Prints the widget through the same job path as PrintCtrl, but asks the user first unless a PDF
// target is named, and draws the given title over the widget scaled to fit; returns 0,
// UIE_PRINT_CANCELLED when the user backs out, or another negative code.
int printWidgetTitled(QWidget *widget, const QString &title);
}

// Only the loader thread appends to history until finishLoad joins that thread and moves the
// history into the chart; the GUI thread only writes cancel and reads progress, which is why those
// two are atomic.
struct ReviewSink {
    ChartHistory history;
    // The number of values in each point (traces plus side values); load sets it before the loader
    // starts.
    int values = 1;
    // Set by the progress dialog's Cancel and by a discarding finishLoad; the loader sees it only
    // through ReviewSinkProgress returning 1.
    std::atomic<bool> cancel{false};
    // A fraction from 0 to 1 that the poll timer reads every 100 ms; ReviewSinkProgress ignores
    // non-finite values.
    std::atomic<double> progress{0};
};

namespace {

using engine::fromCp1252;

// The row's index in the program's own numbering, kept on every cell so it survives sorting and
// filtering.
constexpr int RowRole = Qt::UserRole + 1;
// Holds a double when the program gave a sort key, else the cell's text; RunsProxy compares by
// this role.
constexpr int SortRole = Qt::UserRole;

class RunsWindow;
class ReviewWindow;
// The QPointer goes null if its window is deleted, so a stale entry gives a null window rather
// than a dangling one.
std::map<int, QPointer<RunsWindow>> g_tables;
std::map<int, QPointer<ReviewWindow>> g_reviews;
// Tables and review windows share this counter, so a handle never names both; handles start at 1.
int g_nextHandle = 1;

// Numbers sort as numbers, texts as texts; a number sorts before any text.
class RunsProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // For example, 2.5 against "n/a": only x is a double, so the result is true and the number
    // comes first in ascending order.
    bool lessThan(const QModelIndex &a, const QModelIndex &b) const override
    {
        const QVariant x = a.data(SortRole), y = b.data(SortRole);
        // Only cells with a sort key hold a double; a cell without one compares as text even when
        // its text looks numeric.
        const bool xn = x.typeId() == QMetaType::Double, yn = y.typeId() == QMetaType::Double;
        if (xn && yn)
            return x.toDouble() < y.toDouble();
        if (xn != yn)
            return xn;
        return QString::localeAwareCompare(x.toString(), y.toString()) < 0;
    }
};

class RunsWindow : public QWidget {
public:
    RunsWindow(int handle, const QString &title, const QStringList &headers, RunsCallbackPtr fn,
               void *data)
        : m_handle(handle), m_fn(fn), m_data(data)
    {
        setWindowTitle(title);
        // Closing only hides the window, so its handle and rows stay valid until DiscardRunsTable
        // deletes it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(this);
        auto *filterRow = new QHBoxLayout;
        auto *filterLabel = new QLabel(tr("F&ilter:"), this);
        m_filter = new QLineEdit(this);
        m_filter->setPlaceholderText(tr("Type to show only the runs whose row holds the text"));
        m_filter->setClearButtonEnabled(true);
        m_filter->setAccessibleName(tr("Filter"));
        filterLabel->setBuddy(m_filter);
        filterRow->addWidget(filterLabel);
        filterRow->addWidget(m_filter, 1);
        m_count = new QLabel(this);
        filterRow->addWidget(m_count);
        layout->addLayout(filterRow);

        m_model = new QStandardItemModel(0, int(headers.size()), this);
        m_model->setHorizontalHeaderLabels(headers);
        m_proxy = new RunsProxy(this);
        m_proxy->setSourceModel(m_model);
        m_proxy->setSortRole(SortRole);
        // Column -1 makes the filter match the text in any column of the row.
        m_proxy->setFilterKeyColumn(-1);
        m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
        m_view = new QTableView(this);
        m_view->setModel(m_proxy);
        m_view->setSortingEnabled(true);
        m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_view->setTabKeyNavigation(false);
        m_view->verticalHeader()->hide();
        m_view->horizontalHeader()->setStretchLastSection(true);
        m_view->setAccessibleName(tr("Runs"));
        // The newest runs come first when column 0 holds a time or an increasing number.
        m_view->sortByColumn(0, Qt::DescendingOrder);
        layout->addWidget(m_view, 1);
        connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_proxy->setFilterFixedString(text);
            updateCount();
        });
        // Return opens on every style (activated() is the style's to give).
        connect(m_view, &QTableView::doubleClicked, this, [this] { fire(RUNS_OPEN); });
        // The view's filter turns Return, Enter and Delete into actions on the selection.
        m_view->installEventFilter(this);
        // Down from the filter goes into the table.
        m_filter->installEventFilter(this);

        auto *buttons = new QHBoxLayout;
        // autoDefault is off so Return never clicks a button; each button sends its action with
        // the current selection.
        const auto button = [&](const QString &text, int action) {
            auto *b = new QPushButton(text, this);
            b->setAutoDefault(false);
            connect(b, &QPushButton::clicked, this, [this, action] { fire(action); });
            buttons->addWidget(b);
            return b;
        };
        button(tr("&Open"), RUNS_OPEN);
        button(tr("&Compare"), RUNS_COMPARE);
        button(tr("Show in &folder"), RUNS_SHOW_IN_FOLDER);
        button(tr("&Delete..."), RUNS_DELETE);
        button(tr("&Refresh"), RUNS_REFRESH);
        buttons->addStretch(1);
        auto *closeButton = new QPushButton(tr("C&lose"), this);
        closeButton->setAutoDefault(false);
        connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
        buttons->addWidget(closeButton);
        layout->addLayout(buttons);
        // The platform's Refresh key asks the program to refill the rows.
        new QShortcut(QKeySequence::Refresh, this, [this] { fire(RUNS_REFRESH); });
        new QShortcut(Qt::Key_Escape, this, [this] { close(); });
        resize(980, 480);
    }

    // cells holds rows*columns pointers, row by row, and keys the same layout; with 3 columns,
    // cell (1,2) is at index 1*3+2 = 5. Sorting is off while filling so the view does not re-sort
    // after each item, and turning it back on sorts once by the current column.
    void setRows(int rows, const char *const *cells, const double *keys)
    {
        const int columns = m_model->columnCount();
        m_view->setSortingEnabled(false);
        m_model->setRowCount(0);
        m_model->setRowCount(rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // Computed in size_t so rows*columns cannot overflow int.
                const std::size_t i = std::size_t(r) * std::size_t(columns) + std::size_t(c);
                auto *item = new QStandardItem(fromCp1252(cells[i] ? cells[i] : ""));
                // A NaN key means the cell has none; it then sorts by its text.
                if (keys && !std::isnan(keys[i]))
                    item->setData(keys[i], SortRole);
                else
                    item->setData(item->text(), SortRole);
                item->setData(r, RowRole);
                m_model->setItem(r, c, item);
            }
        }
        m_view->setSortingEnabled(true);
        m_view->resizeColumnsToContents();
        updateCount();
        // Clearing the model drops the selection, so the first row shown is selected for the
        // keyboard to act on.
        if (m_proxy->rowCount() > 0 && !m_view->selectionModel()->hasSelection())
            m_view->selectRow(0);
    }

    void sortBy(int column, bool descending)
    {
        m_view->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }

    // The program's row numbers, in the order the view shows them after sorting and filtering.
    std::vector<int> shown() const
    {
        std::vector<int> out;
        for (int r = 0; r < m_proxy->rowCount(); ++r)
            out.push_back(m_proxy->index(r, 0).data(RowRole).toInt());
        return out;
    }

    // A negative count selects nothing; rows hidden by the filter stay unselected, and duplicates
    // are harmless.
    void select(const int *rows, int count)
    {
        m_view->clearSelection();
        const std::vector<int> wanted(rows, rows + std::max(0, count));
        for (int r = 0; r < m_proxy->rowCount(); ++r) {
            const int row = m_proxy->index(r, 0).data(RowRole).toInt();
            if (std::find(wanted.begin(), wanted.end(), row) != wanted.end())
                m_view->selectionModel()->select(
                    m_proxy->index(r, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Selected rows are gathered in the order shown and passed with the program's row numbers;
    // with no selection the count is 0.
    void fire(int action)
    {
        std::vector<int> rows;
        for (int r = 0; r < m_proxy->rowCount(); ++r)
            if (m_view->selectionModel()->isRowSelected(r, QModelIndex()))
                rows.push_back(m_proxy->index(r, 0).data(RowRole).toInt());
        if (m_fn)
            m_fn(m_handle, action, rows.data(), int(rows.size()), m_data);
    }

    // Refresh is fired before showing so the program can refill the rows first.
    void showRaised()
    {
        fire(RUNS_REFRESH);
        show();
        raise();
        activateWindow();
        m_view->setFocus();
    }

protected:
    // Both keys are consumed, so the view's own handling of Return or Delete never runs.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete) {
                fire(key == Qt::Key_Delete ? RUNS_DELETE : RUNS_OPEN);
                return true;
            }
        }
        if (watched == m_filter && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Down) {
                m_view->setFocus();
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                fire(RUNS_OPEN);
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        // Deferred to the next turn of the event loop, after the close has finished.
        QTimer::singleShot(0, this, [this] { engine::detail::handBackKeyboard(this, true); });
    }

private:
    void updateCount()
    {
        // For example "3 of 10 runs" when the filter leaves three rows.
        m_count->setText(tr("%1 of %2 runs").arg(m_proxy->rowCount()).arg(m_model->rowCount()));
    }

    int m_handle;
    RunsCallbackPtr m_fn;
    void *m_data;
    QLineEdit *m_filter;
    QLabel *m_count;
    QStandardItemModel *m_model;
    RunsProxy *m_proxy;
    QTableView *m_view;
};

// A finished run's chart with marks, a summary and a note; load reads points on a separate thread,
// finishLoad hands them to the chart, and the program hears of CSV export and closing through
// m_fn.
class ReviewWindow : public QWidget {
public:
    ReviewWindow(int handle, const QString &title, const ReviewShape &shape, ReviewCallbackPtr fn,
                 void *data)
        : m_handle(handle), m_fn(fn), m_data(data), m_shape(shape)
    {
        setWindowTitle(title);
        auto *layout = new QVBoxLayout(this);
        auto *buttons = new QHBoxLayout;
        const auto button = [&](const QString &text, auto slot) {
            auto *b = new QPushButton(text, this);
            b->setAutoDefault(false);
            connect(b, &QPushButton::clicked, this, slot);
            buttons->addWidget(b);
            return b;
        };
        m_prev = button(tr("Pre&vious mark"), [this] { jumpToMark(-1); });
        m_next = button(tr("&Next mark"), [this] { jumpToMark(1); });
        m_prev->setToolTip(tr("The cursor to the previous crossing of an alarm level"));
        m_next->setToolTip(tr("The cursor to the next crossing of an alarm level"));
        button(tr("Whole &run"), [this] {
            // At least 1, so an empty history still gets a span; with 1000 points the view shows 0
            // to 999.
            m_chart->setViewRange(0, double(std::max<int64_t>(1, m_chart->history().count() - 1)));
        });
        button(tr("Export &image..."), [this] { m_chart->saveImageInteractively(); });
        button(tr("Export &CSV..."), [this] {
            // The export itself is left to the program's callback.
            if (m_fn)
                m_fn(m_handle, REVIEW_EXPORT_CSV, m_data);
        });
        button(tr("&Print..."), [this] {
            const int rc = engine::detail::printWidgetTitled(m_chart, windowTitle());
            // A cancelled print is silent; any other error goes to a popup.
            if (rc < 0 && rc != UIE_PRINT_CANCELLED)
                MessagePopup("Print", GetUILErrorString(rc));
        });
        buttons->addStretch(1);
        button(tr("C&lose"), [this] { this->close(); });
        layout->addLayout(buttons);

        m_chart = new StripChart(this);
        m_chart->setAccessibleName(tr("Run chart"));
        // Chart traces are numbered from 1; traceNames and traceColors, when given, need one entry
        // per trace.
        m_chart->setTraceCount(shape.traces);
        for (int t = 0; t < shape.traces; ++t) {
            if (shape.traceNames && shape.traceNames[t])
                m_chart->setTraceName(t + 1, fromCp1252(shape.traceNames[t]));
            if (shape.traceColors)
                m_chart->setTraceColor(t + 1, engine::detail::colorFromInt(shape.traceColors[t]));
        }
        for (int k = 0; k < shape.sideValues; ++k)
            m_chart->setSideValueName(k + 1, fromCp1252(shape.sideNames ? shape.sideNames[k] : ""));
        // Points are this many seconds apart, so index i stands at i*interval seconds.
        m_chart->setXGain(shape.interval);
        m_chart->setYRange(shape.yMin, shape.yMax);
        m_chart->setYName(fromCp1252(shape.yName ? shape.yName : ""));
        m_chart->setXName(tr("elapsed"));
        m_chart->setTimeFormat(QStringLiteral("%H:%M:%S"));
        m_chart->setMinimumSize(480, 260);
        // A finished run has no live edge: no Pause or Live, even while it loads.
        for (QToolButton *b : m_chart->findChildren<QToolButton *>())
            b->hide();
        layout->addWidget(m_chart, 1);
        m_summary = new QLabel(this);
        m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_summary->setWordWrap(true);
        m_summary->setAccessibleName(tr("Summary"));
        layout->addWidget(m_summary);
        m_note = new QLabel(this);
        m_note->setWordWrap(true);
        m_note->setAccessibleName(tr("Note"));
        m_note->hide();
        layout->addWidget(m_note);
        new QShortcut(Qt::Key_Escape, this, [this] { this->close(); });
        // With no marks, both mark buttons start disabled.
        setMarks({});
        resize(1000, 600);
    }

    // Cancels and joins any load, so the loader never writes into a deleted window, and a joinable
    // std::thread is never destroyed.
    ~ReviewWindow() override { finishLoad(true); }

    StripChart *chart() const { return m_chart; }
    void setSummary(const QString &s) { m_summary->setText(s); }
    void setNote(const QString &s)
    {
        m_note->setText(s);
        // An empty note hides the label.
        m_note->setVisible(!s.isEmpty());
    }
    void setMarks(std::vector<double> marks)
    {
        m_marks = std::move(marks);
        // Kept sorted so jumpToMark can search it with upper_bound and lower_bound.
        std::sort(m_marks.begin(), m_marks.end());
        m_prev->setEnabled(!m_marks.empty());
        m_next->setEnabled(!m_marks.empty());
    }

    // Marks are in seconds. With interval 0.5 s, marks {10, 20, 30} and the cursor at index 40 (20
    // s): forward, upper_bound(20.25) gives 30, index 60; backward, lower_bound(19.75) points at
    // 20, whose predecessor 10 gives index 20. The half-interval margin keeps a cursor on a mark
    // from finding that same mark, and past either end the search wraps round.
    void jumpToMark(int direction)
    {
        if (m_marks.empty())
            return;
        const double interval = m_chart->history().interval();
        const int64_t at = m_chart->cursorIndex();
        // With no cursor, forward lands on the first mark and backward on the last.
        const double now = at < 0 ? (direction > 0 ? -1e300 : 1e300) : double(at) * interval;
        double target = direction > 0 ? m_marks.front() : m_marks.back();
        if (direction > 0) {
            const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), now + interval / 2);
            target = it == m_marks.end() ? m_marks.front() : *it;
        } else {
            auto it = std::lower_bound(m_marks.begin(), m_marks.end(), now - interval / 2);
            target = it == m_marks.begin() ? m_marks.back() : *std::prev(it);
        }
        // Seconds back to a point index, rounded: 30 / 0.5 = 60.
        const int64_t index = std::llround(target / interval);
        // Close enough that the cursor stands on single points.
        const double span = std::min(m_chart->viewSpan(), 600.0);
        // Centres the view on the mark.
        m_chart->setViewRange(double(index) - span / 2, span);
        m_chart->setCursorIndex(index);
        m_chart->setFocus();
    }

    void load(const QString &what, ReviewLoadPtr fn, ReviewDonePtr done, void *data)
    {
        // An earlier load is cancelled first, and its done callback runs with cancelled set.
        finishLoad(true);
        m_sink = std::make_unique<ReviewSink>();
        m_sink->values = m_shape.traces + m_shape.sideValues;
        m_sink->history.configure(m_sink->values, m_shape.interval);
        m_done = done;
        m_loadData = data;
        // Progress runs 0 to 1000 and shows only if the load takes over 300 ms; autoClose and
        // autoReset are off so reaching 1000 neither hides nor resets it, and finishLoad deletes
        // it.
        m_progress = new QProgressDialog(tr("Reading %1...").arg(what), tr("Cancel"), 0, 1000, this);
        m_progress->setWindowTitle(windowTitle());
        m_progress->setWindowModality(Qt::WindowModal);
        m_progress->setMinimumDuration(300);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setValue(0);
        connect(m_progress, &QProgressDialog::canceled, this, [this] {
            if (m_sink)
                m_sink->cancel = true;
        });
        m_poll = new QTimer(this);
        m_poll->setInterval(100);
        connect(m_poll, &QTimer::timeout, this, [this] {
            if (m_sink && m_progress)
                m_progress->setValue(int(std::clamp(m_sink->progress.load(), 0.0, 1.0) * 1000));
        });
        m_poll->start();
        ReviewSink *sink = m_sink.get();
        // m_result is read only after join, which orders it. The queued finishLoad runs on the GUI
        // thread; if an earlier finishLoad already joined, it finds the thread not joinable and
        // does nothing.
        m_thread = std::thread([this, sink, fn, data] {
            m_result = fn(sink, data);
            QMetaObject::invokeMethod(this, [this] { finishLoad(false); }, Qt::QueuedConnection);
        });
    }

    // discarding is true on close, destruction or a new load, and false when the loader returns
    // normally; only the normal case hands the history to the chart. join waits until the loader
    // returns, so a loader that never checks ReviewSinkProgress keeps the GUI waiting.
    void finishLoad(bool discarding)
    {
        if (!m_thread.joinable())
            return;
        if (discarding && m_sink)
            m_sink->cancel = true;
        m_thread.join();
        delete m_poll;
        m_poll = nullptr;
        delete m_progress;
        m_progress = nullptr;
        // Read before the sink is freed; a discarded load always reports as cancelled.
        const bool cancelled = m_sink->cancel;
        if (!discarding)
            m_chart->adoptHistory(std::move(m_sink->history),
                                  m_shape.startSeconds >= 0 ? qint64(m_shape.startSeconds * 1000) : -1);
        m_sink.reset();
        // Last: the program may discard this window from its done callback.
        const ReviewDonePtr done = std::exchange(m_done, nullptr);
        if (done)
            done(m_handle, m_result, cancelled ? 1 : 0, m_loadData);
    }

protected:
    // The handle is erased before the callback, so calls made from it get UIE_BAD_HANDLE; m_fn is
    // cleared so REVIEW_CLOSED is sent only once, and the window deletes itself later.
    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        finishLoad(true);
        const int handle = m_handle;
        g_reviews.erase(handle);
        if (m_fn)
            m_fn(handle, REVIEW_CLOSED, m_data);
        m_fn = nullptr;
        engine::detail::handBackKeyboard(this, true);
        deleteLater();
    }

private:
    int m_handle;
    ReviewCallbackPtr m_fn;
    void *m_data;
    // A copy; load uses its counts, interval and start time.
    ReviewShape m_shape;
    StripChart *m_chart;
    QLabel *m_summary;
    QLabel *m_note;
    QPushButton *m_prev;
    QPushButton *m_next;
    std::vector<double> m_marks;
    std::unique_ptr<ReviewSink> m_sink;
    std::thread m_thread;
    int m_result = 0;
    ReviewDonePtr m_done = nullptr;
    void *m_loadData = nullptr;
    QProgressDialog *m_progress = nullptr;
    QTimer *m_poll = nullptr;
};

// Null for an unknown handle or a window already deleted.
RunsWindow *table(int handle)
{
    const auto it = g_tables.find(handle);
    return it == g_tables.end() ? nullptr : it->second.data();
}

ReviewWindow *review(int handle)
{
    const auto it = g_reviews.find(handle);
    return it == g_reviews.end() ? nullptr : it->second.data();
}

}  // namespace

// Returns from the calling function; these calls make and touch widgets, so they need an
// application and the GUI thread. do-while(0) lets it stand as one statement.
#define GUI_ONLY()                                 \
    do {                                           \
        if (!QCoreApplication::instance())         \
            return UIE_NOT_INITIALIZED;            \
        if (!engine::detail::onGuiThread())        \
            return UIE_WRONG_THREAD;               \
    } while (0)

// Columns run from 1 to 64; a null headers array or entry gives an empty header. The table stays
// hidden until DisplayRunsTable.
int NewRunsTable(const char *title, int columns, const char *const *headers, RunsCallbackPtr fn,
                 void *callbackData)
{
    GUI_ONLY();
    if (columns < 1 || columns > 64)
        return UIE_BAD_VALUE;
    QStringList names;
    for (int c = 0; c < columns; ++c)
        names << fromCp1252(headers && headers[c] ? headers[c] : "");
    const int handle = g_nextHandle++;
    g_tables[handle] = new RunsWindow(handle, fromCp1252(title ? title : ""), names, fn, callbackData);
    return handle;
}

int SetRunsTableRows(int t, int rows, const char *const *cells, const double *sortKeys)
{
    GUI_ONLY();
    RunsWindow *w = table(t);
    if (!w)
        return UIE_BAD_HANDLE;
    // rows 0 empties the table; any rows need cells.
    if (rows < 0 || (rows > 0 && !cells))
        return UIE_BAD_VALUE;
    w->setRows(rows, cells, sortKeys);
    return 0;
}

int SetRunsTableSort(int t, int column, int descending)
{
    GUI_ONLY();
    RunsWindow *w = table(t);
    if (!w)
        return UIE_BAD_HANDLE;
    w->sortBy(column, descending != 0);
    return 0;
}

// Fires RUNS_REFRESH before showing.
int DisplayRunsTable(int t)
{
    GUI_ONLY();
    RunsWindow *w = table(t);
    if (!w)
        return UIE_BAD_HANDLE;
    w->showRaised();
    return 0;
}

// The entry is erased even when its window is gone, so a stale handle is cleared and still reports
// UIE_BAD_HANDLE.
int DiscardRunsTable(int t)
{
    GUI_ONLY();
    RunsWindow *w = table(t);
    g_tables.erase(t);
    if (!w)
        return UIE_BAD_HANDLE;
    delete w;
    return 0;
}

// Writes at most max rows but returns the full count: with 7 shown and max 5, five are written and
// 7 is returned.
int GetRunsTableShown(int t, int *rows, int max)
{
    GUI_ONLY();
    RunsWindow *w = table(t);
    if (!w)
        return UIE_BAD_HANDLE;
    const std::vector<int> shown = w->shown();
    for (int i = 0; i < max && i < int(shown.size()); ++i)
        rows[i] = shown[std::size_t(i)];
    return int(shown.size());
}

int SetRunsTableSelection(int t, const int *rows, int count)
{
    GUI_ONLY();
    RunsWindow *w = table(t);
    if (!w)
        return UIE_BAD_HANDLE;
    w->select(rows, count);
    return 0;
}

int NewReviewWindow(const char *title, const ReviewShape *shape, ReviewCallbackPtr fn,
                    void *callbackData)
{
    GUI_ONLY();
    // The negated comparisons also reject a NaN interval or limits.
    if (!shape || shape->traces < 1 || shape->traces > StripChart::MaxTraces || shape->sideValues < 0
        || shape->sideValues > StripChart::MaxSideValues || !(shape->interval > 0)
        || !(shape->yMin < shape->yMax))
        return UIE_BAD_VALUE;
    const int handle = g_nextHandle++;
    g_reviews[handle] = new ReviewWindow(handle, fromCp1252(title ? title : ""), *shape, fn, callbackData);
    return handle;
}

int DisplayReviewWindow(int r)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    w->show();
    w->raise();
    w->activateWindow();
    w->chart()->setFocus();
    return 0;
}

// Deleting does not run closeEvent, so REVIEW_CLOSED is not sent; the destructor cancels any load,
// whose done callback reports cancelled.
int DiscardReviewWindow(int r)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    g_reviews.erase(r);
    if (!w)
        return UIE_BAD_HANDLE;
    w->hide();
    engine::detail::handBackKeyboard(w);
    delete w;
    return 0;
}

int SetReviewSummary(int r, const char *text)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    w->setSummary(fromCp1252(text ? text : ""));
    return 0;
}

int SetReviewNote(int r, const char *text)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    w->setNote(fromCp1252(text ? text : ""));
    return 0;
}

int SetReviewYRange(int r, double yMin, double yMax)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    // UIE_BAD_VALUE when the chart refuses the range.
    return w->chart()->setYRange(yMin, yMax) ? 0 : UIE_BAD_VALUE;
}

int SetReviewMarks(int r, const double *seconds, int count)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    std::vector<double> marks;
    // Non-finite times are dropped; a null array gives no marks, which disables both mark buttons.
    for (int i = 0; i < count && seconds; ++i)
        if (std::isfinite(seconds[i]))
            marks.push_back(seconds[i]);
    w->setMarks(std::move(marks));
    return 0;
}

int GetReviewSpan(int r, double *fromSeconds, double *toSeconds)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    const StripChart *c = w->chart();
    const double g = c->history().interval();
    // Starts from the visible range in points; the selection can replace it. With first 100, span
    // 50 and interval 0.2 s the answer is 20 to 30 s.
    double first = c->viewFirst(), last = c->viewFirst() + c->viewSpan();
    c->selection(&first, &last);
    if (fromSeconds)
        *fromSeconds = first * g;
    if (toSeconds)
        *toSeconds = last * g;
    return 0;
}

int GetReviewCursor(int r, double *seconds, char *readout, int size)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    const StripChart *c = w->chart();
    const int64_t at = c->cursorIndex();
    if (seconds)
        *seconds = at < 0 ? -1 : double(at) * c->history().interval();
    if (readout && size > 0) {
        const std::string text = at < 0 ? std::string() : engine::toCp1252String(c->readoutText(at));
        // Cut to size-1 bytes and always terminated; empty when there is no cursor.
        std::strncpy(readout, text.c_str(), std::size_t(size - 1));
        readout[size - 1] = '\0';
    }
    return 0;
}

int SaveReviewImage(int r, const char *path, int width, int height, const char *format)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    // The format defaults to png; any failure is reported as UIE_BAD_FILE.
    return w->chart()->saveImage(QString::fromLocal8Bit(path ? path : ""), width, height,
                                 QString::fromLatin1(format ? format : "png"))
               ? 0
               : UIE_BAD_FILE;
}

int LoadReview(int r, const char *what, ReviewLoadPtr load, ReviewDonePtr done, void *callbackData)
{
    GUI_ONLY();
    ReviewWindow *w = review(r);
    if (!w)
        return UIE_BAD_HANDLE;
    if (!load)
        return UIE_BAD_VALUE;
    // Returns at once; the loader runs on its own thread and done, which may be null, follows on
    // the GUI thread.
    w->load(fromCp1252(what ? what : ""), load, done, callbackData);
    return 0;
}

// Called on the loader thread with sink->values floats; once the run is full, points are silently
// dropped.
void ReviewSinkAppend(ReviewSink *sink, const float *values)
{
    if (!sink || !values || ReviewSinkFull(sink))
        return;
    // Sized for the most values NewReviewWindow allows per point.
    double point[StripChart::MaxTraces + StripChart::MaxSideValues];
    for (int i = 0; i < sink->values; ++i)
        point[i] = values[i];
    sink->history.append(point);
}

// Returns 1 to ask the loader to stop: when cancelled, or with a null sink.
int ReviewSinkProgress(ReviewSink *sink, double fraction)
{
    if (!sink)
        return 1;
    if (std::isfinite(fraction))
        sink->progress = fraction;
    return sink->cancel ? 1 : 0;
}

int ReviewSinkFull(ReviewSink *sink)
{
    // Full once the points span the run limit in seconds; a null sink counts as full.
    return !sink
           || double(sink->history.count()) * sink->history.interval()
                  >= ChartHistory::RunLimitSeconds;
}
