// Runs opened back by the program: a run and its chain on the chart, the
// summary, bad files said and never opened half-way, the CSV of a span, the
// Runs window's Delete; and a run's files never changed by looking at them.
#include "monitor/monitor.h"
#include "unit/runrow.h"
#include "review/review.h"
#include "unit/runreader.h"
#include "support/folders.h"
#include "support/program.h"
#include "support/wait.h"
#include "engine/review.h"
#include "engine/ui.h"
#include "ui/stripchart/stripchart.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

std::string Folder()
{
    const std::string folder = testsupport::scratchFolder() + "/review-runs";
    mkdir(folder.c_str(), 0700);
    return folder;
}

// A run as the program writes it: `rows` rows a second apart from `start`,
// rising 1 degree a row from 140 (the high level is 150), then its sidecar.
std::string WriteRun(time_t start, int rows, const std::string &resumedFrom = "",
                     const std::string &tail = "")
{
    // The CSV and its JSON sidecar share this base name, so a run is written as a pair; a second
    // run with the same start in the same folder overwrites the first.
    const std::string base = Folder() + "/" + runrow::BaseName(start, 753);
    std::ofstream csv(base + ".csv", std::ios::binary | std::ios::trunc);
    csv << runrow::Header();
    for (int i = 0; i < rows; ++i) {
        runrow::Row r;
        // Row i is stamped i+1 seconds after start with elapsed i+1, so no row sits at 0 s: with
        // 20 rows the chart holds points 0 to 20, and point 0 is empty.
        r.when = start + 1 + i;
        r.elapsedSeconds = 1 + i;
        r.temperature = 140 + i;
        r.highAlarmLevel = 150;
        r.lowAlarmLevel = 60;
        // The alarm flag follows the temperature, so only rows from 151 onward are flagged; with
        // 20 rows that is from elapsed 12 s to 20 s.
        r.highAlarm = r.temperature > 150;
        r.emissivity = 0.95;
        csv << runrow::FormatRow(r);
    }
    // The tail is written raw after the rows, so a caller can add a line with no newline to stand
    // for a row cut short.
    csv << tail;
    runrow::Facts f;
    f.model = 753;
    f.printInterval = 1;
    f.start = start;
    // End is start plus rows, the time of the last row, since row i is at start + 1 + i.
    f.end = start + rows;
    f.rows = rows;
    f.ended = "user stop";
    // An empty resumedFrom marks a run with no earlier part; otherwise it holds the earlier part's
    // file name without its folder, which links the two into a chain.
    f.resumedFrom = resumedFrom;
    std::ofstream(base + ".json", std::ios::trunc) << runrow::FormatFacts(f);
    return base + ".csv";
}

// The first visible top-level window whose title matches exactly wins; nullptr means no such
// window is shown yet.
QWidget *WindowTitled(const std::string &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().toStdString() == title)
            return w;
    return nullptr;
}

// Drops the folder and the last four characters (the .csv), giving the name used as the window
// title and in notes.
std::string NameOf(const std::string &csv)
{
    std::string name = csv.substr(csv.find_last_of('/') + 1);
    return name.substr(0, name.size() - 4);
}

// Opens a run and waits for its reading to end.
int Open(const std::string &csv)
{
    // OpenRunReview hands back a window id before the run is read, so the event loop is pumped
    // until RunReviewReady reports it done, for at most 10 s.
    const int window = OpenRunReview(csv.c_str());
    EXPECT_GT(window, 0);
    EXPECT_TRUE(testsupport::pumpUntil([window] { return RunReviewReady(window); }, 10000));
    return window;
}

// Labels are found by accessible name rather than by text, since the text is what the tests check;
// an empty string means no such label.
std::string LabelText(QWidget *window, const char *accessibleName)
{
    for (QLabel *l : window->findChildren<QLabel *>())
        if (l->accessibleName() == QLatin1String(accessibleName))
            return l->text().toStdString();
    return std::string();
}

class Review : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the running program with no popups recorded, then points the run
        // folder at the scratch folder; snprintf cuts the path to the buffer's size.
        testsupport::startProgram();
        testsupport::clearPopups();
        std::snprintf(runFileSettings.folder, sizeof runFileSettings.folder, "%s", Folder().c_str());
    }
    void TearDown() override
    {
        // The answerer is reset so the next test gets the default answers, and every review window
        // is closed.
        testsupport::setPopupAnswerer({});
        CloseReviews();
    }
};

TEST_F(Review, ARunOpensOnItsChartWithItsSummaryAndItsFilesUntouched)
{
    // The expected Start and End strings assume UTC, so the process time zone is set before
    // anything formats a time.
    setenv("TZ", "UTC", 1);
    tzset();
    // 20 rows plus a tail line with no newline: the Note must report it as cut short, and the
    // chart count of 21 shows it is not plotted.
    const std::string csv = WriteRun(1797552000, 20, "", "2026-12-18T00:00:21+00:00,21.0,1");
    // Both files' bytes are taken now so that the last check can show that opening, exporting and
    // a refused overwrite changed neither file.
    const std::string before = testsupport::fileBytes(csv) + testsupport::fileBytes(runreader::SidecarOf(csv));
    const int window = Open(csv);
    QWidget *w = WindowTitled(NameOf(csv));
    ASSERT_NE(w, nullptr);
    auto *chart = w->findChild<StripChart *>();
    ASSERT_NE(chart, nullptr);
    // Point k at k seconds: no row at 0 s, then 140, 141...
    EXPECT_EQ(chart->history().count(), 21);
    EXPECT_TRUE(std::isnan(chart->history().value(0, 0)));
    EXPECT_EQ(chart->history().value(0, 1), 140);
    EXPECT_EQ(chart->history().value(0, 20), 159);
    EXPECT_EQ(chart->history().value(1, 20), 150);   // the high level

    // Average 149.5 is (140 + 159) / 2 over the 20 whole rows; the cut-short tail adds nothing to
    // it.
    const std::string summary = LabelText(w, "Summary");
    for (const char *part : {"Start 2026-12-18 00:00:00", "End 2026-12-18 00:00:20", "Duration 00:00:20",
                             "Minimum 140.0", "Maximum 159.0", "Average 149.5",
                             "Above the high level 00:00:08", "Alarms raised 1"})
        EXPECT_NE(summary.find(part), std::string::npos) << part << " in " << summary;
    EXPECT_NE(LabelText(w, "Note").find("the last row was cut short"), std::string::npos);

    // The crossing of the high level, found by Next mark: 151 at 12 s.
    double at = 0;
    char readout[256];
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
        if (b->text() == "&Next mark")
            b->click();
    ASSERT_EQ(GetReviewCursor(window, &at, readout, sizeof readout), 0);
    EXPECT_EQ(at, 12);
    EXPECT_NE(std::string(readout).find("00:00:12"), std::string::npos) << readout;

    // The span in view as CSV: the rows as written, the header on top.
    const std::string out = Folder() + "/span.csv";
    // Every file dialog is answered with out, so the export writes there with no user present.
    testsupport::setPopupAnswerer([&out](const engine::testing::PopupRequest &r) {
        engine::testing::PopupAnswer a;
        if (r.kind == engine::testing::PopupKind::FileSelect)
            a.path = out;
        return a;
    });
    // The view range is given as start and width: 4 and 10 cover elapsed 4 s to 14 s, which is 11
    // rows.
    chart->setViewRange(4, 10);   // 4 s to 14 s
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
        if (b->text() == "Export &CSV...")
            b->click();
    std::string expected = runrow::Header();
    std::ifstream source(csv);
    std::string line;
    std::getline(source, line);
    // i counts data rows from 0 after the header, and row i has elapsed i+1, so i from 3 to 13 are
    // the rows at 4 s to 14 s.
    for (int i = 0; std::getline(source, line); ++i)
        if (i >= 3 && i <= 13)   // elapsed 4 .. 14
            expected += line + "\n";
    EXPECT_EQ(testsupport::fileBytes(out), expected);
    ASSERT_FALSE(testsupport::popups().empty());
    EXPECT_NE(testsupport::popups().back().text.find("11 rows written"), std::string::npos);

    // Writing over the run itself is refused.
    testsupport::setPopupAnswerer([&csv](const engine::testing::PopupRequest &r) {
        engine::testing::PopupAnswer a;
        if (r.kind == engine::testing::PopupKind::FileSelect)
            a.path = csv;
        return a;
    });
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
        if (b->text() == "Export &CSV...")
            b->click();
    // The refusal comes as a popup; the byte comparison below shows that nothing was written.
    EXPECT_NE(testsupport::popups().back().text.find("never written over"), std::string::npos);
    EXPECT_EQ(testsupport::fileBytes(csv) + testsupport::fileBytes(runreader::SidecarOf(csv)), before);
}

TEST_F(Review, AChainOfResumedRunsOpensAsOneRunWithItsGap)
{
    const std::string first = WriteRun(1797600000, 10);
    // The second part starts 100 s after the first and names the first as the run it resumed from.
    const std::string second = WriteRun(1797600100, 10, first.substr(first.find_last_of('/') + 1));
    Open(first);   // from its first part, the part after it is found too
    QWidget *w = WindowTitled(NameOf(first));
    ASSERT_NE(w, nullptr);
    const ChartHistory &h = w->findChild<StripChart *>()->history();
    // 111 points cover 0 s to 110 s: the first part's rows at 1 to 10 s, the second's at 101 to
    // 110 s, and nothing between them.
    EXPECT_EQ(h.count(), 111);
    EXPECT_EQ(h.value(0, 10), 149);
    EXPECT_TRUE(std::isnan(h.value(0, 50)));   // the unit was away
    EXPECT_EQ(h.value(0, 101), 140);
    EXPECT_NE(LabelText(w, "Note").find("Resumed as " + NameOf(second)), std::string::npos);

    // Its two parts are one run: nothing to compare.
    testsupport::clearPopups();
    // A negative result means the comparison was refused, with exactly one popup saying why.
    EXPECT_LT(CompareRuns({first, second}), 0);
    ASSERT_EQ(testsupport::popups().size(), 1u);
    EXPECT_NE(testsupport::popups()[0].text.find("parts of one run"), std::string::npos);

    // Beside another run, each on its own trace, aligned at its start.
    const std::string other = WriteRun(1797650000, 5);
    const int window = CompareRuns({second, other});
    ASSERT_GT(window, 0);
    ASSERT_TRUE(testsupport::pumpUntil([window] { return RunReviewReady(window); }, 10000));
    QWidget *c = WindowTitled("Compare: " + NameOf(second) + ", " + NameOf(other));
    ASSERT_NE(c, nullptr);
    const ChartHistory &both = c->findChild<StripChart *>()->history();
    ASSERT_EQ(both.traceCount(), 2);
    EXPECT_EQ(both.value(0, 5), 144);     // the chain at 5 s
    EXPECT_EQ(both.value(1, 5), 144);     // the other run at 5 s
    EXPECT_TRUE(std::isnan(both.value(1, 50)));   // long over
    EXPECT_EQ(both.value(0, 105), 144);
}

TEST_F(Review, FilesThatAreNoRunAreSaidAndOpenNoWindow)
{
    const struct {
        const char *name;
        std::string text;
        const char *why;
    } rows[] = {
        {"empty.csv", "", "the file is empty"},
        {"other.csv", "name,value\nx,1\n", "it has no temperature column"},
        {"binary.csv", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "it has no temperature column"},
    };
    for (const auto &r : rows) {
        const std::string path = Folder() + "/" + r.name;
        std::ofstream(path, std::ios::binary) << r.text;
        testsupport::clearPopups();
        const int window = OpenRunReview(path.c_str());
        // A bad file still gets a window id; the failure arrives later as a popup, so the test
        // waits for one.
        ASSERT_GT(window, 0) << r.name;
        ASSERT_TRUE(testsupport::pumpUntil([] { return !testsupport::popups().empty(); }, 10000)) << r.name;
        EXPECT_NE(testsupport::popups().back().text.find(r.why), std::string::npos)
            << r.name << ": " << testsupport::popups().back().text;
        EXPECT_FALSE(RunReviewReady(window));
        // The window would be titled by the file name without .csv, and it must close by itself.
        const std::string title = std::string(r.name).substr(0, std::strlen(r.name) - 4);
        EXPECT_TRUE(testsupport::pumpUntil([&title] { return WindowTitled(title) == nullptr; }, 5000))
            << r.name << ": the window stayed";
        std::remove(path.c_str());
    }
}

TEST_F(Review, TheRunsWindowDeletesARunsTwoFilesAfterAsking)
{
    const std::string csv = WriteRun(1797700000, 3);
    ShowRunsWindow();
    QWidget *runs = WindowTitled("Runs");
    ASSERT_NE(runs, nullptr);
    auto *view = runs->findChild<QTableView *>();
    ASSERT_NE(view, nullptr);
    // Select the run by its file name's row.
    int row = -1;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        for (int c = 0; c < view->model()->columnCount(); ++c)
            if (view->model()->index(r, c).data().toString().toStdString() == NameOf(csv))
                row = r;
    ASSERT_GE(row, 0);
    view->selectRow(row);
    view->setFocus();

    testsupport::setPopupAnswerer([](const engine::testing::PopupRequest &r) {
        engine::testing::PopupAnswer a;
        // A Confirm popup is answered with button 0 and any other kind with button 1.
        a.button = r.kind == engine::testing::PopupKind::Confirm ? 0 : 1;   // No
        return a;
    });
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_FALSE(testsupport::popups().empty());
    EXPECT_NE(testsupport::popups().back().text.find("Delete the run " + NameOf(csv)), std::string::npos);
    EXPECT_TRUE(testsupport::pathExists(csv));

    testsupport::setPopupAnswerer({});   // Yes
    // The row is selected again so that the second Delete targets the same run.
    view->selectRow(row);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_FALSE(testsupport::pathExists(csv));
    // Both the CSV and its sidecar go, not only the file listed.
    EXPECT_FALSE(testsupport::pathExists(runreader::SidecarOf(csv)));
}

}  // namespace

int main(int argc, char **argv)
{
    // guardPortMap is called before Google Test parses its flags; the global environment added
    // next is owned by Google Test, set up before the first test and torn down after the last.
    testsupport::guardPortMap();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::ProgramEnvironment);
    return RUN_ALL_TESTS();
}
