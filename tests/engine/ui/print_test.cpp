// Text-file printing into a PDF, checked through pdftotext / pdfinfo.

#include "testing/testing.h"
#include "engine/ui.h"

#include "support/command.h"
#include "support/folders.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinterInfo>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// Runs pdfinfo on the quoted path and reads the integer after the six-character "Pages:" label;
// atoi skips the padding, so "Pages:          3" gives 3. With stderr discarded, a missing or
// unreadable file prints no such label and gives -1, which fails any page-count check.
int pageCount(const std::string &pdf)
{
    std::string info = testsupport::commandOutput("pdfinfo '" + pdf + "' 2>/dev/null");
    auto pos = info.find("Pages:");
    return pos == std::string::npos ? -1 : std::atoi(info.c_str() + pos + 6);
}

// Each test gets a new folder, and SetUp clears both the environment variable and the print
// target, so the PDF goes only where the test names it. SetUp also resets orientation to portrait
// because some tests set landscape.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testsupport::newFolder("print");
        unsetenv("TQ7XX_PRINT_PDF");
        engine::testing::SetPrintTarget("");
        SetPrintAttribute(ATTR_ORIENTATION, VAL_PORTRAIT);
    }
    void TearDown() override
    {
        engine::testing::SetPrintTarget("");
        unsetenv("TQ7XX_PRINT_PDF");
    }
    // Binary mode keeps "\r\n" and high bytes exactly as given. The temporary stream is closed at
    // the end of the statement, so the file is complete before its path is returned.
    std::string write(const std::string &name, const std::string &bytes)
    {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path dir;
};

// The lone byte 0xB0 in the input has to come out of pdftotext as the UTF-8 degree sign C2 B0,
// which shows the file is read as CP1252; the string literal is split before "F" because a hex
// escape would otherwise swallow the F as another hex digit.
TEST_F(PrintTest, TextGoesIntoThePdfTargetWithCp1252AndPageBreaks)
{
    std::string text = "--------------------------------\r\nReport: Event Log Printout\r\n"
                       "Temperature 72 \xB0" "F\r\n";
    for (int i = 0; i < 150; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    std::string file = write("in.txt", text);
    std::string pdf = (dir / "out.pdf").string();
    // Naming a PDF target is what makes ATTR_PRINT_TO_PDF read back as 1.
    engine::testing::SetPrintTarget(pdf);
    int attr = 0;
    ASSERT_EQ(GetPrintAttribute(ATTR_PRINT_TO_PDF, &attr), 0);
    EXPECT_EQ(attr, 1);

    ASSERT_EQ(PrintTextFile(file.c_str(), nullptr), 0);
    ASSERT_TRUE(fs::exists(pdf));
    std::string out = testsupport::commandOutput("pdftotext -layout '" + pdf + "' -");
    EXPECT_NE(out.find("Report: Event Log Printout"), std::string::npos);
    EXPECT_NE(out.find("Temperature 72 \xC2\xB0" "F"), std::string::npos) << "degree sign";
    EXPECT_NE(out.find("line 0\n"), std::string::npos);
    EXPECT_NE(out.find("line 149"), std::string::npos);
    EXPECT_GE(pageCount(pdf), 2) << "150 lines of 10 pt do not fit one page";

    // A line longer than the page is wrapped, not clipped.
    std::string wide(300, 'W');
    // A 300-character line ending in Z: finding the Z in pdftotext output (without -layout) shows
    // the tail was wrapped onto the page and not cut off at the margin.
    wide[299] = 'Z';
    file = write("wide.txt", wide + "\r\n");
    ASSERT_EQ(PrintTextFile(file.c_str(), nullptr), 0);
    out = testsupport::commandOutput("pdftotext '" + pdf + "' -");
    EXPECT_NE(out.find('Z'), std::string::npos);
}

TEST_F(PrintTest, EnvironmentVariableAndOutputFileChooseThePdf)
{
    // With no target set and no output file named, the TQ7XX_PRINT_PDF variable picks the PDF; an
    // explicit second argument then writes to that file instead.
    std::string file = write("in.txt", "hello\n");
    std::string envPdf = (dir / "env.pdf").string();
    setenv("TQ7XX_PRINT_PDF", envPdf.c_str(), 1);
    ASSERT_EQ(PrintTextFile(file.c_str(), nullptr), 0);
    EXPECT_NE(testsupport::commandOutput("pdftotext '" + envPdf + "' -").find("hello"), std::string::npos);

    std::string explicitPdf = (dir / "explicit.pdf").string();
    ASSERT_EQ(PrintTextFile(file.c_str(), explicitPdf.c_str()), 0);
    EXPECT_TRUE(fs::exists(explicitPdf));
}

TEST_F(PrintTest, LandscapeIsKeptAndApplied)
{
    ASSERT_EQ(SetPrintAttribute(ATTR_ORIENTATION, VAL_LANDSCAPE), 0);
    int value = -1;
    GetPrintAttribute(ATTR_ORIENTATION, &value);
    EXPECT_EQ(value, VAL_LANDSCAPE);
    // An out-of-range value and an unknown attribute are told apart by their error codes; the
    // orientation stays landscape for the print below.
    EXPECT_EQ(SetPrintAttribute(ATTR_ORIENTATION, 7), UIE_BAD_VALUE);
    EXPECT_EQ(SetPrintAttribute(12345, 0), UIE_BAD_ATTRIBUTE);

    std::string file = write("in.txt", "x\n");
    std::string pdf = (dir / "land.pdf").string();
    engine::testing::SetPrintTarget(pdf);
    ASSERT_EQ(PrintTextFile(file.c_str(), nullptr), 0);
    std::string info = testsupport::commandOutput("pdfinfo '" + pdf + "'");
    auto pos = info.find("Page size:");
    ASSERT_NE(pos, std::string::npos);
    double w = 0, h = 0;
    // pdfinfo prints e.g. "Page size: 841.89 x 595.276 pts (A4)" for landscape A4, so a width
    // above the height proves the orientation reached the page.
    ASSERT_EQ(std::sscanf(info.c_str() + pos, "Page size: %lf x %lf", &w, &h), 2);
    EXPECT_GT(w, h);
}

TEST_F(PrintTest, FailuresReturnTheirCodes)
{
    std::string pdf = (dir / "out.pdf").string();
    engine::testing::SetPrintTarget(pdf);
    // The input is checked before any output is made: a missing file leaves no PDF behind.
    EXPECT_EQ(PrintTextFile((dir / "missing.txt").c_str(), nullptr), UIE_BAD_FILE);
    EXPECT_FALSE(fs::exists(pdf));

    // Only a regular file is printed: a FIFO would block, a device never end.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The link's target is a character device, so a check that follows the link still sees a file
    // that is not regular.
    fs::create_symlink("/dev/zero", dir / "zero");
    for (const char *name : {"fifo", "zero"}) {
        ::alarm(30);  // a hang is a failure, not a stuck test run
        EXPECT_EQ(PrintTextFile((dir / name).c_str(), nullptr), UIE_BAD_FILE) << name;
        ::alarm(0);
    }
    EXPECT_FALSE(fs::exists(pdf));

    std::string file = write("in.txt", "x\n");
    // A target inside a folder that does not exist fails at writing, with a code distinct from a
    // bad input file.
    engine::testing::SetPrintTarget((dir / "no" / "such" / "dir.pdf").string());
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), UIE_PRINT_FAILED);
}

// With no file named, the user chooses in the print dialog (or cancels):
// here the test responder answers for the preview and the dialog.
TEST_F(PrintTest, WithNoFileNamedTheUserIsAsked)
{
    // Without a default printer, the empty-path answer below must yield UIE_NO_PRINTER, so the
    // test only holds on such a machine.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer: text is printed on it unasked";
    std::vector<engine::testing::PopupRequest> asked;
    engine::testing::PopupAnswer answer;
    // The lambda takes answer by reference, so each change to it below governs the next
    // PrintTextFile call.
    engine::testing::SetPopupResponder([&](const engine::testing::PopupRequest &r) {
        asked.push_back(r);
        return answer;
    });
    const std::string file = write("event log.txt", "asked\n");
    const std::string chosen = (dir / "chosen.pdf").string();

    // Button 0 cancels: one Print request is made, titled with the file's name without its folder,
    // and nothing is written.
    answer.button = 0;
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), UIE_PRINT_CANCELLED);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, engine::testing::PopupKind::Print);
    EXPECT_EQ(asked[0].title, "event log.txt");
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Print", "Cancel"}));
    EXPECT_FALSE(fs::exists(chosen));

    answer.button = 1;
    answer.path = chosen;   // "Print to File (PDF)"
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), 0);
    EXPECT_NE(testsupport::commandOutput("pdftotext '" + chosen + "' -").find("asked"), std::string::npos);

    // Button 1 with no path means a printer was chosen; there is none here, so the call fails
    // instead of printing.
    answer.path.clear();    // a printer, but there is none
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), UIE_NO_PRINTER);

    // A named PDF file is printed into without asking.
    const std::string target = (dir / "target.pdf").string();
    engine::testing::SetPrintTarget(target);
    asked.clear();
    // A set target skips the dialog entirely: no request reaches the responder.
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(fs::exists(target));
    engine::testing::ClearPopupResponder();
}

// The real dialogs, driven the way a user would: the preview shows the
// pages, its Print button opens Qt's print dialog, and "Print to File (PDF)"
// there writes the file. A poller answers whatever dialog is up, so a dialog
// that did not go away fails the test instead of hanging it.
TEST_F(PrintTest, ThePreviewLeadsToThePrintDialogAndItsPdfChoice)
{
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer: text is printed on it unasked";
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "row " + std::to_string(i) + "\n";
    const std::string file = write("rows.txt", text);
    const std::string chosen = (dir / "from the dialog.pdf").string();

    // Selects how the poller treats the preview: the first call cancels it, the second presses its
    // Print.
    enum class Step { CancelPreview, PrintFromPreview } step = Step::CancelPreview;
    int previewPages = -1;
    QStringList seen;
    QTimer poller;
    int polls = 0;
    // The timer keeps firing inside each modal dialog's nested event loop, so the handler can find
    // and answer whatever dialog is on top; class names collected in seen explain a failure.
    QObject::connect(&poller, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        seen << QString::fromLatin1(modal->metaObject()->className());
        // 200 polls at 50 ms is about ten seconds before a dialog that stays up is rejected.
        if (++polls > 200) {   // stuck: close it and let the checks below fail
            static_cast<QDialog *>(modal)->reject();
            return;
        }
        // The page count is read on every poll, so it is set even when the preview is then
        // cancelled.
        if (auto *preview = qobject_cast<QPrintPreviewDialog *>(modal)) {
            if (auto *pages = preview->findChild<QPrintPreviewWidget *>())
                previewPages = pages->pageCount();
            if (step == Step::CancelPreview) {
                preview->reject();
                return;
            }
            // The preview's own Print button. Pressed from the event loop, not
            // from here: the print dialog it opens runs a loop of its own,
            // and a timer does not fire again while its handler runs.
            for (QAction *action : preview->findChildren<QAction *>())
                if (action->text().contains(QStringLiteral("Print"), Qt::CaseInsensitive)
                    && !action->text().contains(QStringLiteral("Setup"), Qt::CaseInsensitive)) {
                    // Bound to the action as context, the queued trigger is dropped if the action
                    // is destroyed first.
                    QTimer::singleShot(0, action, &QAction::trigger);
                    return;
                }
        } else if (auto *dialog = qobject_cast<QPrintDialog *>(modal)) {
            auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers"));
            auto *fileName = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
            // Looked up by object name; if either is missing the dialog is rejected so the test
            // fails rather than waits.
            if (!printers || !fileName) {
                dialog->reject();
                return;
            }
            printers->setCurrentIndex(printers->count() - 1);   // "Print to File (PDF)"
            fileName->setText(QString::fromStdString(chosen));
            dialog->accept();
        }
    });
    poller.start(50);

    // Cancelling the preview cancels the print: the preview had at least two pages, yet no file is
    // written.
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), UIE_PRINT_CANCELLED);
    EXPECT_GE(previewPages, 2) << "150 lines fill more than one page";
    EXPECT_FALSE(fs::exists(chosen));

    step = Step::PrintFromPreview;
    seen.clear();
    EXPECT_EQ(PrintTextFile(file.c_str(), nullptr), 0) << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("QPrintDialog"))) << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_NE(testsupport::commandOutput("pdftotext '" + chosen + "' -").find("row 149"), std::string::npos);
    // At most 200 polls means no dialog had to be rejected by force.
    EXPECT_LE(polls, 200);
}

TEST_F(PrintTest, ControlPrintsTheChartScaledToThePage)
{
    int panel = NewPanel(0, "Chart", 10, 10, 300, 500);
    ASSERT_GT(panel, 0);
    int chart = NewCtrl(panel, CTRL_STRIP_CHART, "", 10, 10);
    ASSERT_GT(chart, 0);
    SetCtrlAttribute(panel, chart, ATTR_XNAME, "Elapsed");
    SetCtrlAttribute(panel, chart, ATTR_YNAME, "Degrees");
    double values[50];
    for (int i = 0; i < 50; ++i)
        values[i] = i % 10;
    // Fifty points cycling 0 to 9 give the chart visible content to scale.
    PlotStripChart(panel, chart, values, 50, 0, 0, VAL_DOUBLE);

    std::string pdf = (dir / "chart.pdf").string();
    ASSERT_EQ(SetPrintAttribute(ATTR_ORIENTATION, VAL_LANDSCAPE), 0);
    // With landscape set just before and VAL_SCALE_TO_FIT, the chart must fit one page wider than
    // tall, and its axis names must survive as text.
    ASSERT_EQ(PrintCtrl(panel, chart, pdf.c_str(), VAL_SCALE_TO_FIT, 0), 0);
    EXPECT_EQ(pageCount(pdf), 1);
    std::string text = testsupport::commandOutput("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("Elapsed"), std::string::npos) << text;
    EXPECT_NE(text.find("Degrees"), std::string::npos) << text;
    std::string info = testsupport::commandOutput("pdfinfo '" + pdf + "'");
    double w = 0, h = 0;
    auto pos = info.find("Page size:");
    ASSERT_NE(pos, std::string::npos);
    std::sscanf(info.c_str() + pos, "Page size: %lf x %lf", &w, &h);
    EXPECT_GT(w, h);

    // A control number the panel does not have and a handle that is no panel are reported with
    // different codes.
    EXPECT_EQ(PrintCtrl(panel, 999, pdf.c_str(), VAL_FULL_PAGE, 0), UIE_BAD_CONTROL);
    EXPECT_EQ(PrintCtrl(panel + 1000, chart, pdf.c_str(), VAL_FULL_PAGE, 0), UIE_BAD_HANDLE);
    DiscardPanel(panel);
}

}  // namespace

// The engine starts only when tests run, so listing them needs no display.
class EngineEnvironment : public ::testing::Environment {
public:
    // Runs once, before the first test and after InitGoogleTest, so listing tests never starts the
    // engine. The argv array is static so it outlives this call.
    void SetUp() override
    {
        static char name[] = "print_test";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(InitCVIRTE(nullptr, argv, nullptr), 1);
    }
    void TearDown() override { CloseCVIRTE(); }
};

// InitGoogleTest removes its own flags from argv; gtest owns the environment object and calls its
// TearDown after the last test.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
    return RUN_ALL_TESTS();
}
