// The engine's windows for finished runs: the table of runs (order, filter,
// what its keys and buttons hand the program) and the review window (a load
// off the GUI thread into the chart's history, Cancel, a discard during the
// load, the keyboard's cursor and the marks).
#include "engine/review.h"
#include "engine/ui.h"
#include "testing/testing.h"
#include "ui/stripchart/stripchart.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Fired {
    int action = 0;
    std::vector<int> rows;
    int count = 0;
};

void onRuns(int, int action, const int *rows, int count, void *data)
{
    auto *f = static_cast<Fired *>(data);
    f->action = action;
    f->rows.assign(rows, rows + count);
    ++f->count;
}

template <typename T>
T *childOf(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title)
            if (T *c = w->findChild<T *>())
                return c;
    return nullptr;
}

QPushButton *buttonOf(const QString &title, const QString &text)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title)
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == text)
                    return b;
    return nullptr;
}

std::vector<int> shown(int table)
{
    int rows[16];
    const int n = GetRunsTableShown(table, rows, 16);
    return std::vector<int>(rows, rows + std::max(0, n));
}

// A loader: `points` points of a ramp (trace 1 = k, trace 2 = 100, side = k + 1).
struct Load {
    int points = 0;
    bool waitForCancel = false;
    std::atomic<bool> loaderRan{false};
    int doneCount = 0;
    int doneResult = 0;
    int doneCancelled = -1;
};

int loadRamp(ReviewSink *sink, void *data)
{
    auto *l = static_cast<Load *>(data);
    l->loaderRan = true;
    for (int k = 0; k < l->points; ++k) {
        const float v[3] = {float(k), 100, float(k + 1)};
        ReviewSinkAppend(sink, v);
    }
    while (l->waitForCancel && !ReviewSinkProgress(sink, 0.5))
        QThread::msleep(5);
    return 7;
}

void loaded(int, int result, int cancelled, void *data)
{
    auto *l = static_cast<Load *>(data);
    ++l->doneCount;
    l->doneResult = result;
    l->doneCancelled = cancelled;
}

ReviewShape rampShape()
{
    static const char *names[] = {"Temperature", "High level"};
    static const char *side[] = {"Thermocouple"};
    ReviewShape shape;
    shape.traces = 2;
    shape.traceNames = names;
    shape.sideValues = 1;
    shape.sideNames = side;
    shape.interval = 2.0;
    shape.startSeconds = 1797552646;   // 2026-12-18 00:10:46 UTC
    return shape;
}

}  // namespace

class ReviewTest : public QObject {
    Q_OBJECT
private slots:
    void tableSortsByKeysFiltersAndHandsOnTheSelection();
    void aRunLoadsIntoTheChartsHistory();
    void cancelKeepsWhatWasReadAndDiscardWaitsForTheLoader();
    void theKeyboardsCursorAndTheMarks();
    void refusals();
};

void ReviewTest::tableSortsByKeysFiltersAndHandsOnTheSelection()
{
    Fired fired;
    const char *headers[] = {"Start", "Duration", "Ended"};
    const int table = NewRunsTable("Runs", 3, headers, onRuns, &fired);
    QVERIFY(table > 0);
    // By text, "9:00:00" would sort after "10:00:00"; the keys say otherwise.
    const char *cells[] = {"2026-12-10 18:00:00", "10:00:00", "user stop",
                           "2026-12-17 18:00:00", "9:00:00",  "lost unit",
                           "2026-12-16 08:00:00", "0:30:00",  "did not end"};
    const double nan = std::nan("");
    const double keys[] = {1796925600, 36000, nan, 1797530400, 32400, nan, 1797408000, 1800, nan};
    QCOMPARE(SetRunsTableRows(table, 3, cells, keys), 0);
    QCOMPARE(SetRunsTableSort(table, 0, 1), 0);
    QCOMPARE(shown(table), (std::vector<int>{1, 2, 0}));   // newest first
    QCOMPARE(SetRunsTableSort(table, 1, 0), 0);
    QCOMPARE(shown(table), (std::vector<int>{2, 1, 0}));   // shortest first
    QCOMPARE(SetRunsTableSort(table, 2, 0), 0);
    QCOMPARE(shown(table), (std::vector<int>{2, 1, 0}));   // NaN keys: by text

    // Shown, the window asks for its rows first.
    QCOMPARE(DisplayRunsTable(table), 0);
    QCOMPARE(fired.action, int(RUNS_REFRESH));
    auto *filter = childOf<QLineEdit>("Runs");
    QVERIFY(filter);
    QTest::keyClicks(filter, "LOST");
    QCOMPARE(shown(table), (std::vector<int>{1}));
    filter->clear();
    QCOMPARE(shown(table).size(), std::size_t(3));

    // Return on the table opens what is selected; Delete asks to delete it.
    const int two[] = {0, 2};
    QCOMPARE(SetRunsTableSelection(table, two, 2), 0);
    auto *view = childOf<QTableView>("Runs");
    QVERIFY(view);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(fired.action, int(RUNS_OPEN));
    QCOMPARE(fired.rows, (std::vector<int>{2, 0}));   // in the order shown
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(fired.action, int(RUNS_DELETE));
    buttonOf("Runs", "&Compare")->click();
    QCOMPARE(fired.action, int(RUNS_COMPARE));
    QCOMPARE(fired.rows.size(), std::size_t(2));

    // New rows keep the user's order.
    QCOMPARE(SetRunsTableRows(table, 2, cells, keys), 0);
    QCOMPARE(shown(table), (std::vector<int>{1, 0}));
    QCOMPARE(DiscardRunsTable(table), 0);
    QCOMPARE(DisplayRunsTable(table), int(UIE_BAD_HANDLE));
}

void ReviewTest::aRunLoadsIntoTheChartsHistory()
{
    const ReviewShape shape = rampShape();
    const int review = NewReviewWindow("ramp", &shape, nullptr, nullptr);
    QVERIFY(review > 0);
    QCOMPARE(DisplayReviewWindow(review), 0);
    Load load;
    load.points = 5000;
    QCOMPARE(LoadReview(review, "ramp", loadRamp, loaded, &load), 0);
    QTRY_COMPARE_WITH_TIMEOUT(load.doneCount, 1, 10000);
    QCOMPARE(load.doneResult, 7);
    QCOMPARE(load.doneCancelled, 0);

    auto *chart = childOf<StripChart>("ramp");
    QVERIFY(chart);
    QVERIFY(chart->isReview());
    QCOMPARE(chart->history().count(), int64_t(5000));
    QCOMPARE(chart->history().value(0, 4999), 4999.0);
    QCOMPARE(chart->history().value(2, 4999), 5000.0);   // the side value
    // The whole run in view, in seconds since its start.
    double from = -1, to = -1;
    QCOMPARE(GetReviewSpan(review, &from, &to), 0);
    QCOMPARE(from, 0.0);
    QCOMPARE(to, 4999 * 2.0);
    // No live edge to go back to: End is the run's end, Space does nothing.
    chart->zoomAt(0.1, chart->plotRect().left());
    QTest::keyClick(chart, Qt::Key_Space);
    QVERIFY(chart->isReview() && !chart->isLive());
    QTest::keyClick(chart, Qt::Key_End);
    QVERIFY(chart->viewFirst() + chart->viewSpan() >= 4998);

    QTemporaryDir dir;
    const QByteArray png = dir.filePath("ramp.png").toLocal8Bit();
    QCOMPARE(SaveReviewImage(review, png.constData(), 400, 200, "png"), 0);
    QCOMPARE(QImage(QString::fromLocal8Bit(png)).size(), QSize(400, 200));
    QCOMPARE(SetReviewYRange(review, 10, 5), int(UIE_BAD_VALUE));

    // Printed with the run's own name as its title.
    const QString pdf = dir.filePath("ramp.pdf");
    std::string asked;
    engine::testing::SetPopupResponder([&](const engine::testing::PopupRequest &r) {
        engine::testing::PopupAnswer a;
        if (r.kind == engine::testing::PopupKind::Print) {
            asked = r.title;
            a.path = pdf.toStdString();
        }
        return a;
    });
    buttonOf("ramp", "&Print...")->click();
    engine::testing::ClearPopupResponder();
    QCOMPARE(QString::fromStdString(asked), QString("ramp"));
    QFile printed(pdf);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    QVERIFY(printed.size() > 1000);
    QVERIFY(printed.read(5) == "%PDF-");
    QCOMPARE(DiscardReviewWindow(review), 0);
    QCOMPARE(load.doneCount, 1);
}

void ReviewTest::cancelKeepsWhatWasReadAndDiscardWaitsForTheLoader()
{
    const ReviewShape shape = rampShape();
    const int review = NewReviewWindow("cancelled", &shape, nullptr, nullptr);
    DisplayReviewWindow(review);
    Load load;
    load.points = 300;
    load.waitForCancel = true;
    QCOMPARE(LoadReview(review, "cancelled", loadRamp, loaded, &load), 0);
    QProgressDialog *progress = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((progress = childOf<QProgressDialog>("cancelled")) != nullptr
                                 && progress->isVisible(),
                             5000);
    // The user's Cancel (the button, as Escape is too).
    QPushButton *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    cancel->click();
    QTRY_COMPARE_WITH_TIMEOUT(load.doneCount, 1, 5000);
    QCOMPARE(load.doneCancelled, 1);
    QCOMPARE(childOf<StripChart>("cancelled")->history().count(), int64_t(300));
    DiscardReviewWindow(review);

    // Discarded in the middle of a load: the loader is told, waited for, and
    // done still runs once.
    const int second = NewReviewWindow("discarded", &shape, nullptr, nullptr);
    Load other;
    other.waitForCancel = true;
    QCOMPARE(LoadReview(second, "discarded", loadRamp, loaded, &other), 0);
    QTRY_VERIFY(other.loaderRan);
    QCOMPARE(DiscardReviewWindow(second), 0);
    QCOMPARE(other.doneCount, 1);
    QCOMPARE(other.doneCancelled, 1);
    QCoreApplication::processEvents();
    QCOMPARE(other.doneCount, 1);
}

void ReviewTest::theKeyboardsCursorAndTheMarks()
{
    const ReviewShape shape = rampShape();
    const int review = NewReviewWindow("marks", &shape, nullptr, nullptr);
    DisplayReviewWindow(review);
    Load load;
    load.points = 2000;
    LoadReview(review, "marks", loadRamp, loaded, &load);
    QTRY_COMPARE_WITH_TIMEOUT(load.doneCount, 1, 10000);
    auto *chart = childOf<StripChart>("marks");

    double at = 0;
    char readout[256];
    QCOMPARE(GetReviewCursor(review, &at, readout, sizeof readout), 0);
    QCOMPARE(at, -1.0);
    // Marks at 100 s and 3000 s: points 50 and 1500.
    const double marks[] = {3000, 100};
    QCOMPARE(SetReviewMarks(review, marks, 2), 0);
    QPushButton *next = buttonOf("marks", "&Next mark");
    QPushButton *previous = buttonOf("marks", "Pre&vious mark");
    QVERIFY(next && previous && next->isEnabled());
    next->click();
    GetReviewCursor(review, &at, readout, sizeof readout);
    QCOMPARE(at, 100.0);
    const QString text = QString::fromLatin1(readout);
    // The time of day in the machine's own zone, the elapsed time, the values.
    const QString clock = QDateTime::fromSecsSinceEpoch(1797552646 + 100).toString("HH:mm:ss");
    QVERIFY2(text.contains(clock) && text.contains("01:40") && text.contains("Temperature: 50")
                 && text.contains("Thermocouple: 51"),
             readout);
    next->click();
    GetReviewCursor(review, &at, nullptr, 0);
    QCOMPARE(at, 3000.0);
    next->click();   // round to the first again
    GetReviewCursor(review, &at, nullptr, 0);
    QCOMPARE(at, 100.0);
    previous->click();
    GetReviewCursor(review, &at, nullptr, 0);
    QCOMPARE(at, 3000.0);

    // Shift with the arrows moves it, a point at a time when zoomed in to
    // under a point a column.
    chart->setFocus();
    QVERIFY(chart->viewSpan() < chart->plotRect().width());
    QTest::keyClick(chart, Qt::Key_Right, Qt::ShiftModifier);
    GetReviewCursor(review, &at, nullptr, 0);
    QCOMPARE(at, 3002.0);
    QTest::keyClick(chart, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(chart, Qt::Key_Left, Qt::ShiftModifier);
    GetReviewCursor(review, &at, nullptr, 0);
    QCOMPARE(at, 2998.0);

    // A span picked at the keyboard's cursor is what Export CSV takes;
    // without one, the view.
    double from = 0, to = 0;
    QTest::keyClick(chart, Qt::Key_BracketLeft);
    QTest::keyClick(chart, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(chart, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(chart, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(chart, Qt::Key_BracketRight);
    QCOMPARE(GetReviewSpan(review, &from, &to), 0);
    QCOMPARE(from, 2998.0);
    QCOMPARE(to, 3004.0);
    QTest::keyClick(chart, Qt::Key_Backslash);
    GetReviewSpan(review, &from, &to);
    QCOMPARE(from, chart->viewFirst() * 2);
    QCOMPARE(to, (chart->viewFirst() + chart->viewSpan()) * 2);
    // Shift and a drag over the plot picks one too.
    const QRect plot = chart->plotRect();
    QTest::mousePress(chart, Qt::LeftButton, Qt::ShiftModifier, QPoint(plot.left() + 10, plot.center().y()));
    QMouseEvent move(QEvent::MouseMove, QPointF(plot.right() - 10, plot.center().y()),
                     chart->mapToGlobal(QPointF(plot.right() - 10, plot.center().y())), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(chart, &move);
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::ShiftModifier, QPoint(plot.right() - 10, plot.center().y()));
    double first = 0, last = 0;
    QVERIFY(chart->selection(&first, &last));
    QVERIFY(first < last);
    GetReviewSpan(review, &from, &to);
    QCOMPARE(from, first * 2);
    QCOMPARE(to, last * 2);
    QVERIFY(to - from < chart->viewSpan() * 2);

    QCOMPARE(SetReviewMarks(review, nullptr, 0), 0);
    QVERIFY(!next->isEnabled());
    DiscardReviewWindow(review);
}

void ReviewTest::refusals()
{
    ReviewShape shape = rampShape();
    shape.traces = 0;
    QCOMPARE(NewReviewWindow("x", &shape, nullptr, nullptr), int(UIE_BAD_VALUE));
    shape = rampShape();
    shape.interval = 0;
    QCOMPARE(NewReviewWindow("x", &shape, nullptr, nullptr), int(UIE_BAD_VALUE));
    QCOMPARE(NewReviewWindow("x", nullptr, nullptr, nullptr), int(UIE_BAD_VALUE));
    QCOMPARE(LoadReview(9999, "x", loadRamp, loaded, nullptr), int(UIE_BAD_HANDLE));
    QCOMPARE(NewRunsTable("x", 0, nullptr, nullptr, nullptr), int(UIE_BAD_VALUE));
    // Off the GUI thread, nothing is touched.
    int code = 0;
    std::thread([&code] { code = SetReviewSummary(1, "x"); }).join();
    QCOMPARE(code, int(UIE_WRONG_THREAD));
}

QTEST_MAIN(ReviewTest)
#include "review_test.moc"
