#include "engine_fixture.h"

#include "ui/ui_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <functional>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace engine::testing;

class Popups : public ::testing::Test {
protected:
    void TearDown() override { ClearPopupResponder(); }
    std::vector<PopupRequest> asked;
    void answerWith(PopupAnswer a)
    {
        SetPopupResponder([this, a](const PopupRequest &r) {
            asked.push_back(r);
            return a;
        });
    }
};

TEST_F(Popups, MessageAndConfirmAreAnsweredByTheResponder)
{
    answerWith({});
    EXPECT_EQ(MessagePopup("Print Chart", "Out of paper \xB0"), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, PopupKind::Message);
    EXPECT_EQ(asked[0].title, "Print Chart");
    EXPECT_EQ(asked[0].text, "Out of paper \xB0");

    for (int yes : {1, 0}) {
        answerWith({yes, "", ""});
        EXPECT_EQ(ConfirmPopup("Erase Log", "Are you sure you want to delete all events?"), yes);
    }
    EXPECT_EQ(asked.back().kind, PopupKind::Confirm);
    EXPECT_EQ(asked.back().buttons, (std::vector<std::string>{"Yes", "No"}));
}

TEST_F(Popups, GenericPopupLeavesOutEmptyButtonsAndCapsTheInput)
{
    answerWith({1, "a much longer search text than allowed", ""});
    char response[32] = "stale";
    const int b = GenericMessagePopup("Event Log", "Search for:", "Search", "Forget it", "",
                                      response, 25, VAL_CENTER_BUTTON,
                                      VAL_GENERIC_POPUP_INPUT_STRING, VAL_GENERIC_POPUP_BTN1,
                                      VAL_GENERIC_POPUP_BTN2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(std::string(response), std::string("a much longer search text than allowed").substr(0, 25));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Search", "Forget it"}));
    EXPECT_EQ(asked[0].maxLength, 25);
}

// Names are UTF-8, as the file system spells them; the path comes back in the
// same bytes, whatever the program's texts are in.
struct FileCase {
    const char *name;
    const char *answer;         // relative to the temporary folder; "" cancels
    int restrictExtension;
    int expected;
    const char *expectedName;   // file name of the path returned
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class FileSelect : public Popups, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileSelect, ReturnsWhatWasChosen)
{
    const FileCase c = GetParam();
    QTemporaryDir dir;
    for (const char *name : {"old.log", "\xC3\xA9" "1.log"}) {
        QFile existing(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    const std::string answer = *c.answer ? dir.filePath(QString::fromUtf8(c.answer)).toStdString() : "";
    answerWith({1, "", answer});
    char path[260] = "stale";
    const int rc = FileSelectPopup(dir.path().toLocal8Bit().constData(), "*.log", "", "Save Chart",
                                   VAL_SAVE_BUTTON, 0, c.restrictExtension, 1, 1, path);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(asked.at(0).kind, PopupKind::FileSelect);
    EXPECT_EQ(asked.at(0).fileSpec, "*.log");
    if (c.expected == VAL_NO_FILE_SELECTED)
        EXPECT_STREQ(path, "");
    else
        EXPECT_EQ(QDir(dir.path()).filePath(QString::fromUtf8(c.expectedName)).toUtf8(),
                  QByteArray(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSelect,
    ::testing::Values(FileCase{"Existing", "old.log", 1, VAL_EXISTING_FILE_SELECTED, "old.log"},
                      FileCase{"New", "new.log", 1, VAL_NEW_FILE_SELECTED, "new.log"},
                      FileCase{"ExtensionAdded", "old", 1, VAL_EXISTING_FILE_SELECTED, "old.log"},
                      FileCase{"ExtensionFree", "report", 0, VAL_NEW_FILE_SELECTED, "report"},
                      FileCase{"Cancelled", "", 1, VAL_NO_FILE_SELECTED, ""},
                      FileCase{"AccentedExisting", "\xC3\xA9" "1", 1, VAL_EXISTING_FILE_SELECTED, "\xC3\xA9" "1.log"},
                      FileCase{"Cyrillic", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.log", 1, VAL_NEW_FILE_SELECTED,
                               "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.log"},
                      FileCase{"Cjk", "\xE5\xA0\xB1\xE5\x91\x8A", 1, VAL_NEW_FILE_SELECTED, "\xE5\xA0\xB1\xE5\x91\x8A.log"},
                      FileCase{"Space", "chart of may", 1, VAL_NEW_FILE_SELECTED, "chart of may.log"}),
    [](const auto &info) { return std::string(info.param.name); });

// A path the buffer cannot hold, or with a name longer than the file system
// takes, is not a cancel: the user hears why and chooses again, and a path
// that can be used is then returned whole.
TEST_F(Popups, APathThatCannotBeUsedIsRefusedWithAMessageAndAskedAgain)
{
    QTemporaryDir dir;
    auto cjk = [](int letters) {
        std::string text;
        for (int i = 0; i < letters; ++i)
            text += "\xE5\xA0\xB1";
        return text;
    };
    const std::string base = dir.path().toStdString();
    const std::string longPath = base + "/" + cjk(60) + "/" + cjk(40) + ".log";   // > 259 bytes
    const std::string longName = base + "/" + cjk(90) + ".log";                    // a 274-byte name
    const std::string shortPath = base + "/short.log";
    std::vector<std::string> answers;
    SetPopupResponder([&](const PopupRequest &r) {
        asked.push_back(r);
        PopupAnswer a;
        if (r.kind == PopupKind::FileSelect && !answers.empty()) {
            a.path = answers.front();
            answers.erase(answers.begin());
        }
        return a;
    });
    struct Row {
        const char *name;
        std::string refused;
        int bufferSize;
        const char *why;
    };
    for (const Row &row : {Row{"path past the buffer", longPath, MAX_PATHNAME_LEN, "too long to be used here"},
                           Row{"name past the file system's limit", longName, 4096, "too long for the file system"}}) {
        SCOPED_TRACE(row.name);
        asked.clear();
        answers = {row.refused, shortPath};
        std::vector<char> path(size_t(row.bufferSize));
        EXPECT_EQ(FileSelectPopupEx(base.c_str(), "*.log", "", "Save", VAL_SAVE_BUTTON, 1, 1, path.data(),
                                    row.bufferSize),
                  VAL_NEW_FILE_SELECTED);
        EXPECT_EQ(std::string(path.data()), shortPath);
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_EQ(asked[1].kind, PopupKind::Message);
        EXPECT_NE(asked[1].text.find(row.why), std::string::npos) << asked[1].text;
        EXPECT_EQ(asked[2].kind, PopupKind::FileSelect);
    }

    // With room for it, a long path is taken as it is.
    asked.clear();
    answers = {longPath};
    std::vector<char> wide(4096);
    EXPECT_EQ(FileSelectPopupEx(base.c_str(), ".log", "", "Save", VAL_SAVE_BUTTON, 1, 1, wide.data(),
                                static_cast<int>(wide.size())),
              VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(std::string(wide.data()), longPath);
    EXPECT_EQ(asked.size(), 1u);
}

// The real dialog. Without leave to make folders it offers no button for one
// (nor the menu entry), and a new file can still be named and saved; the
// name typed comes back as the file system spells it.
class RealFileDialog : public ::testing::TestWithParam<int> {};

TEST_P(RealFileDialog, NewFolderOnlyWhenAllowed)
{
    const int allowMakeDirectory = GetParam();
    QTemporaryDir dir;
    bool newFolderShown = true, seenDialog = false;
    QTimer::singleShot(50, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        seenDialog = true;
        auto *button = dialog->findChild<QWidget *>(QStringLiteral("newFolderButton"));
        EXPECT_NE(button, nullptr);
        newFolderShown = button && button->isVisibleTo(dialog) && button->isEnabled();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            ADD_FAILURE() << "no name field";
            dialog->close();
            return;
        }
        name->setText(QString::fromUtf8("\xC3\xA9t\xC3\xA9 1"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    char path[260] = "";
    const int rc = FileSelectPopup(dir.path().toUtf8().constData(), ".log", "", "Save Plot Data",
                                   VAL_SAVE_BUTTON, 0, 1, 1, allowMakeDirectory, path);
    ASSERT_TRUE(seenDialog);
    EXPECT_EQ(newFolderShown, allowMakeDirectory != 0);
    EXPECT_EQ(rc, VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(QByteArray(path), dir.filePath(QString::fromUtf8("\xC3\xA9t\xC3\xA9 1.log")).toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Table, RealFileDialog, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? std::string("Allowed") : std::string("NotAllowed"); });

struct KeyAnswer {
    const char *name;
    Qt::Key key;
    int expected;
};

void PrintTo(const KeyAnswer &k, std::ostream *os) { *os << k.name; }

class GenericDialogKeys : public ::testing::TestWithParam<KeyAnswer> {};

// The real dialog, driven by keys once its nested event loop runs.
TEST_P(GenericDialogKeys, EnterAndEscapePressTheirButtons)
{
    const KeyAnswer k = GetParam();
    QTimer::singleShot(50, [k] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        if (auto *edit = dialog->findChild<QLineEdit *>())
            QTest::keyClicks(edit, "warn");
        QTest::keyClick(dialog, k.key);
    });
    char response[32] = "";
    const int b = GenericMessagePopup("Event Log", "Search for:", "Search", "Forget it", nullptr,
                                      response, 25, 0, VAL_GENERIC_POPUP_INPUT_STRING,
                                      VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN2);
    EXPECT_EQ(b, k.expected);
    EXPECT_STREQ(response, "warn");
}

INSTANTIATE_TEST_SUITE_P(Table, GenericDialogKeys,
                         ::testing::Values(KeyAnswer{"Enter", Qt::Key_Return, 1},
                                           KeyAnswer{"Escape", Qt::Key_Escape, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RealPopups, ConfirmDialogReturnsYesOnEnterAndMessageReturnsWhenClosed)
{
    QTimer::singleShot(50, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
    EXPECT_EQ(ConfirmPopup("Erase Log", "Sure?"), 1);
    QTimer::singleShot(50, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(ConfirmPopup("Erase Log", "Sure?"), 0);
    QTimer::singleShot(50, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
    EXPECT_EQ(MessagePopup("About", "Version Information not Available!"), 0);
}

// What the user types when a popup opens goes to its field, or else Enter
// presses its default button.
TEST(RealPopups, TheKeyboardFocusStartsOnTheFieldOrTheDefaultButton)
{
    struct Case {
        const char *name;
        std::function<void()> open;
        QString focused;   // a line edit (empty) or a button's text
    };
    const Case cases[] = {
        {"Message", [] { MessagePopup("About", "Version Information not Available!"); }, "OK"},
        {"Confirm", [] { ConfirmPopup("Erase Log", "Sure?"); }, "&Yes"},
        {"Prompt", [] {
             char text[26] = "";
             GenericMessagePopup("Event Log", "Search for:", "Search", "Forget it", nullptr, text,
                                 25, 0, VAL_GENERIC_POPUP_INPUT_STRING, VAL_GENERIC_POPUP_BTN1,
                                 VAL_GENERIC_POPUP_BTN2);
         }, ""},
        {"Question", [] {
             GenericMessagePopup("Event Log", "Go on?", "__Yes", "__No", nullptr, nullptr, 0, 0, 0,
                                 VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN1);
         }, "&No"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString seen = QStringLiteral("(nothing)");
        QTimer::singleShot(50, [&seen] {
            QWidget *dialog = QApplication::activeModalWidget();
            const bool focused =
                QTest::qWaitFor([dialog] { return dialog && QApplication::focusWidget(); }, 1000);
            QWidget *f = focused ? QApplication::focusWidget() : nullptr;
            if (qobject_cast<QLineEdit *>(f))
                seen = QString();
            else if (auto *b = qobject_cast<QAbstractButton *>(f))
                seen = b->text();
            if (auto *d = qobject_cast<QDialog *>(dialog))
                d->reject();
        });
        c.open();
        EXPECT_EQ(seen.toStdString(), c.focused.toStdString());
    }
}

// ---- panels installed as popups ------------------------------------------------------

class InstalledPopup : public PanelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InstalledPopup, FencesOffTheRestUntilHidden)
{
    const bool child = GetParam();
    DisplayPanel(panel);
    const int popup = LoadPanel(child ? panel : 0, ENGINE_TEST_UIR, 2);
    ASSERT_GT(popup, 0);
    EXPECT_EQ(InstallPopup(popup), 0);   // returns at once
    engine::testing::RunEventLoopFor(10);
    QWidget *go = engineControlWidget(panel, A_GO);
    QWidget *ok = engineControlWidget(popup, CHILD_OK);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 0);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(seen().count(CHILD_OK, EVENT_COMMIT), 1);
    EXPECT_EQ(HidePanel(popup), 0);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 1);
    // Installed again and then discarded: the fence goes with the panel.
    InstallPopup(popup);
    DiscardPanel(popup);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InstalledPopup, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ChildPanel" : "TopLevel"; });

namespace {

// A click as the window system delivers it: to the window, where Qt drops it
// while the window counts as blocked by a modal one.
void clickThroughWindow(QWidget *w)
{
    QWidget *top = w->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

struct Closing {
    const char *name;
    std::function<void(int popup)> close;
};

void PrintTo(const Closing &c, std::ostream *os) { *os << c.name; }

}  // namespace

class ClosedPopup : public PanelTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(ClosedPopup, LeavesTheOtherWindowsTakingClicks)
{
    DisplayPanel(panel);
    const int popup = LoadPanel(0, ENGINE_TEST_UIR, 2);
    ASSERT_GT(popup, 0);
    ASSERT_EQ(InstallPopup(popup), 0);
    engine::testing::RunEventLoopFor(10);
    QWidget *go = engineControlWidget(panel, A_GO);
    clickThroughWindow(go);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 0);
    GetParam().close(popup);
    engine::testing::RunEventLoopFor(10);
    clickThroughWindow(go);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 1);
    DiscardPanel(popup);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedPopup,
    ::testing::Values(Closing{"Hidden", [](int p) { HidePanel(p); }},
                      Closing{"Discarded", [](int p) { DiscardPanel(p); }},
                      Closing{"RemovedAndHidden", [](int) { RemovePopup(1); }},
                      Closing{"RemovedAndDiscarded", [](int) { RemovePopup(0); }},
                      Closing{"MadeInvisible", [](int p) { SetPanelAttribute(p, ATTR_VISIBLE, 0); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A busy message in the main window while the user works in another window:
// the main window comes to the front for as long as the message is up, and
// the other window gets the front back after it, on every way out.
class CoveredBusyPanel : public PanelTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(CoveredBusyPanel, ComesToTheFrontAndGivesItBack)
{
    DisplayPanel(panel);
    const int other = LoadPanel(0, ENGINE_TEST_UIR, 2);
    ASSERT_GT(other, 0);
    DisplayPanel(other);
    QWidget *mainWindow = engineControlWidget(panel, A_GO)->window();
    QWidget *otherWindow = engineControlWidget(other, CHILD_OK)->window();
    ASSERT_TRUE(engine::testing::RunEventLoopUntil(
        [&] { return QApplication::activeWindow() == otherWindow; }, 2000));
    const int busy = LoadPanel(panel, ENGINE_TEST_UIR, 2);
    ASSERT_GT(busy, 0);
    ASSERT_EQ(InstallPopup(busy), 0);
    EXPECT_TRUE(engine::testing::RunEventLoopUntil(
        [&] { return QApplication::activeWindow() == mainWindow; }, 2000));
    GetParam().close(busy);
    EXPECT_TRUE(engine::testing::RunEventLoopUntil(
        [&] { return QApplication::activeWindow() == otherWindow; }, 2000));
    DiscardPanel(busy);
    DiscardPanel(other);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoveredBusyPanel,
    ::testing::Values(Closing{"Hidden", [](int p) { HidePanel(p); }},
                      Closing{"Discarded", [](int p) { DiscardPanel(p); }},
                      Closing{"Removed", [](int) { RemovePopup(1); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A menu left open when a popup comes up (a timer's message) would take
// every key and click while the gate drops them: the popup closes it.
TEST_F(PanelTest, APopupClosesAMenuLeftOpenUnderIt)
{
    DisplayPanel(panel);
    engine::testing::RunEventLoopFor(10);
    QWidget *window = engineControlWidget(panel, A_GO)->window();
    auto *bar = window->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->actions().isEmpty());
    QMenu *menu = bar->actions().first()->menu();
    ASSERT_NE(menu, nullptr);
    menu->popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget(); }, 2000));
    // A busy panel: no other window comes up that would close the menu.
    const int popup = LoadPanel(panel, ENGINE_TEST_UIR, 2);
    ASSERT_EQ(InstallPopup(popup), 0);
    engine::testing::RunEventLoopFor(10);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    clickThroughWindow(engineControlWidget(popup, CHILD_OK));
    EXPECT_EQ(seen().count(CHILD_OK, EVENT_COMMIT), 1);
    DiscardPanel(popup);
}

// ---- the input gate and windows that belong to the popup on top ---------------------

// Qt's name completion is a parentless popup window: typing into the file
// dialog opens it, and from then on every key goes to it. Driven through the
// dialog's window, as the window system delivers keys.
TEST(GatedFileDialog, KeysReachTheNameCompletionAndTheDialogReturns)
{
    QTemporaryDir dir;
    for (const char *name : {"alpha.log", "apple.log"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    bool completionShown = false, completionClosed = false, forced = false;
    QTimer::singleShot(50, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QWindow *window = dialog->windowHandle();
        // The completion offers only what the dialog's model has listed, which
        // it does on a thread of its own: a key typed before then opens nothing.
        auto *model = dialog->findChild<QFileSystemModel *>();
        const bool listed = model && QTest::qWaitFor([&] {
            return model->rowCount(model->index(dir.path())) >= 2;
        }, 5000);
        EXPECT_TRUE(listed);
        if (name && window) {
            name->setFocus();
            QTest::keyClick(window, Qt::Key_A);
            completionShown = QTest::qWaitFor([] { return QApplication::activePopupWidget(); }, 5000);
            QTest::keyClick(window, Qt::Key_Escape);
            completionClosed = QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 2000);
            name->selectAll();
            for (char ch : std::string("zeta"))
                QTest::keyClick(window, ch);
            QTest::keyClick(window, Qt::Key_Return);
        }
        // A dialog that no longer listens is closed here, so the test fails instead of hanging.
        if (!QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 2000)) {
            forced = true;
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            static_cast<QDialog *>(dialog)->reject();
        }
    });
    char path[260] = "";
    const int rc = FileSelectPopup(dir.path().toLocal8Bit().constData(), "*.log", "", "Save Memory Download",
                                   VAL_SAVE_BUTTON, 0, 1, 1, 0, path);
    EXPECT_TRUE(completionShown);
    EXPECT_TRUE(completionClosed);
    EXPECT_FALSE(forced);
    EXPECT_EQ(rc, VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(QString::fromLocal8Bit(path), dir.filePath(QStringLiteral("zeta.log")));
}
