// The About popup's texts and places, the password popup, the event-log menu
// entry, the help viewer, and how the main window meets its popups: focus,
// Escape, clicks after a popup, mnemonics and one look.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "histbuf/histbuf.h"
#include "support/folders.h"
#include "support/program.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"
#include "ui/ui_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

using namespace testsupport;

namespace {

std::string TextOf(int panel, int control)
{
    // The buffer starts empty, so a control with no value reads back as an empty string.
    char text[256] = "";
    GetCtrlVal(panel, control, text);
    return text;
}

class About : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program is started, and the popup record and the log are cleared, so each test sees
        // only its own messages.
        startProgram();
        clearPopups();
        clearLog();
    }
    void TearDown() override
    {
        // Popups are discarded one at a time until none is on top, so a test that fails part-way
        // leaves none for the next.
        while (const int p = engine::testing::TopPopupPanel())
            DiscardPanel(p);
    }
};

TEST_F(About, EachLineIsCentredOnItsAreaAtItsTop)
{
    // The model code is what the firmware line shows: 753 gives TQ-753x.
    comMgr.modelCode = 753;
    DisplayAbout();
    const int panel = engine::testing::TopPopupPanel();
    ASSERT_GT(panel, 0);
    EXPECT_EQ(TextOf(panel, ABOUT_TITLE), "KORVUSOFT\xAE IR TQ7xx Access");
    EXPECT_EQ(TextOf(panel, ABOUT_FIRMWARE), "Firmware Info: TQ-753x Series ");
    EXPECT_EQ(TextOf(panel, ABOUT_SW_VERSION), "Software Version: 1.11");

    const struct {
        int control;
        int top;
    } placed[] = {{ABOUT_NOTICE, 100},     {ABOUT_TITLE, 130},      {ABOUT_FIRMWARE, 160},
                  {ABOUT_SW_VERSION, 190}, {ABOUT_EXTRA_LINE, 220}, {ABOUT_BOTTOM, 260}};
    std::vector<int> widths;
    for (const auto &p : placed) {
        int boxTop = 0, boxLeft = 0, boxHeight = 0, boxWidth = 0, left = 0, top = 0;
        // The bounding rect gives the laid-out width; the left edge must be 220 plus half of what
        // a 260-wide area leaves spare: a width of 100 gives 220 + 80 = 300.
        GetCtrlBoundingRect(panel, p.control, &boxTop, &boxLeft, &boxHeight, &boxWidth);
        GetCtrlAttribute(panel, p.control, ATTR_LEFT, &left);
        GetCtrlAttribute(panel, p.control, ATTR_TOP, &top);
        SCOPED_TRACE("control " + std::to_string(p.control));
        EXPECT_EQ(top, p.top);
        // Integer division, as the layout is specified.
        EXPECT_EQ(boxLeft, 220 + (260 - boxWidth) / 2);
        widths.push_back(boxWidth);
    }
    // The lines must differ in width, since lines that all fill the whole area would pass the
    // centring check without being centred.
    EXPECT_GT(widths.size(), 2u);
    EXPECT_NE(widths[0], widths[2]) << "the lines have widths of their own";
    // Starting at 1 means that reading back 0 proves the attribute was actually read.
    int visible = 1;
    GetCtrlAttribute(panel, ABOUT_HIDDEN, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(About, BeforeAnyUnitTheModelIsZeroAndASecondOpeningIsTheSame)
{
    // With no unit seen, model 0 shows as TQ-0x.
    comMgr.modelCode = 0;
    DisplayAbout();
    int panel = engine::testing::TopPopupPanel();
    ASSERT_GT(panel, 0);
    EXPECT_EQ(TextOf(panel, ABOUT_FIRMWARE), "Firmware Info: TQ-0x Series ");
    int firstLeft = 0;
    GetCtrlAttribute(panel, ABOUT_FIRMWARE, ATTR_LEFT, &firstLeft);
    // The OK commit is fired directly on the control, with no click.
    engine::testing::FireCtrlCallback(panel, ABOUT_OK, EVENT_COMMIT);
    EXPECT_EQ(engine::testing::TopPopupPanel(), 0) << "OK discards it";

    DisplayAbout();
    panel = engine::testing::TopPopupPanel();
    ASSERT_GT(panel, 0);
    int secondLeft = 0;
    GetCtrlAttribute(panel, ABOUT_FIRMWARE, ATTR_LEFT, &secondLeft);
    // The same left edge shows that the second opening lays the line out afresh rather than moving
    // it from where the first one left it.
    EXPECT_EQ(secondLeft, firstLeft);
    engine::testing::FireCtrlCallback(panel, ABOUT_OK, EVENT_COMMIT);
    EXPECT_EQ(engine::testing::TopPopupPanel(), 0) << "no copy is left behind";
}

TEST_F(About, APanelFileThatCannotBeReadGivesTheMessage)
{
    // An unreadable panel folder makes the panel load fail; the folder is reset before the checks
    // so later tests load panels normally.
    engine::testing::SetPanelFolder("/nonexistent");
    DisplayAbout();
    engine::testing::SetPanelFolder("");
    EXPECT_EQ(engine::testing::TopPopupPanel(), 0);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "About");
    EXPECT_EQ(popups()[0].text, "Version Information not Available!");
    // The failure is a popup only, with nothing written to the log.
    EXPECT_TRUE(logLines().empty());
}

// The password popup: what was typed, and whether OK closed it.
struct PasswordCase {
    const char *name;
    const char *typed;
    bool closes;
};

// Google Test prints a parameter through this, so a failure names the case rather than dumping its
// bytes.
void PrintTo(const PasswordCase &c, std::ostream *os) { *os << c.name; }

// Password cases reuse About's SetUp and TearDown.
class Password : public About, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(Password, OnlyTheExactPasswordClosesThePopup)
{
    DisplayPassword();
    const int panel = engine::testing::TopPopupPanel();
    ASSERT_GT(panel, 0);
    SetCtrlVal(panel, PASSWORD_ENTRY, GetParam().typed);
    engine::testing::FireCtrlCallback(panel, PASSWORD_OK, EVENT_COMMIT);
    // A case that closes must leave no popup on top; any other case must leave the password popup
    // open.
    EXPECT_EQ(engine::testing::TopPopupPanel() == 0, GetParam().closes);
    EXPECT_TRUE(popups().empty()) << "no message either way";
}

// The naming lambda turns each case's name into its test name, which must be a valid identifier,
// hence other_case.
INSTANTIATE_TEST_SUITE_P(
    Entries, Password,
    ::testing::Values(PasswordCase{"right", "pm3rd", true}, PasswordCase{"wrong", "pm3re", false},
                      PasswordCase{"other_case", "PM3RD", false},
                      PasswordCase{"empty", "", false}),
    [](const ::testing::TestParamInfo<PasswordCase> &info) { return std::string(info.param.name); });

// A hash record edited into the settings: one in shape and range replaces the
// shipped password; any other is refused and the shipped one applies, so an
// iteration count typed too large cannot stop the program in the check.
struct HashCase {
    const char *name;
    std::string iterations;
    int keyLength;            // of the record's key digits
    bool stored;              // whether "other" is then the password
};

void PrintTo(const HashCase &c, std::ostream *os) { *os << c.name; }

class StoredHash : public About, public ::testing::WithParamInterface<HashCase> {
protected:
    void TearDown() override
    {
        // The settings file holding the edited record is removed, so later tests get the shipped
        // password again.
        About::TearDown();
        ::unlink((configFolder() + "/tq7xx-access/registry.reg").c_str());
    }
};

TEST_P(StoredHash, IsUsedOnlyWhenInRange)
{
    const HashCase &c = GetParam();
    const char salt[] = "00112233445566778899aabbccddeeff";
    char key[65] = "";
    // The key buffer holds 64 digits plus the terminator, the full length that in_range keeps.
    ASSERT_EQ(DerivePasswordKey("other", salt, 1000, key), 0);
    // The record is the scheme, iterations, salt and key joined by $, with the key cut to
    // keyLength digits, so short_key differs from in_range only by its last digit.
    const std::string record = "pbkdf2-sha256$" + c.iterations + "$" + salt + "$"
                               + std::string(key).substr(0, static_cast<size_t>(c.keyLength));
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, "SOFTWARE\\Korvu\\TQ7xx Access\\Password", "Hash",
                             record.c_str()), 0);
    for (const char *typed : {"other", "pm3rd"}) {
        SCOPED_TRACE(typed);
        DisplayPassword();
        const int panel = engine::testing::TopPopupPanel();
        ASSERT_GT(panel, 0);
        SetCtrlVal(panel, PASSWORD_ENTRY, typed);
        engine::testing::FireCtrlCallback(panel, PASSWORD_OK, EVENT_COMMIT);
        const bool closed = engine::testing::TopPopupPanel() == 0;
        // When the record is used only "other" closes the popup, and when it is refused only the
        // shipped password does, so closing must equal whether typed is "other" compared with
        // stored.
        EXPECT_EQ(closed, (std::string(typed) == "other") == c.stored);
        // The popup is discarded whether or not it closed, so the next entry opens a fresh one.
        while (const int p = engine::testing::TopPopupPanel())
            DiscardPanel(p);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, StoredHash,
    ::testing::Values(HashCase{"in_range", "1000", 64, true},
                      HashCase{"above_the_bound", std::to_string(PASSWORD_KEY_MAX_ITERATIONS + 1), 64, false},
                      HashCase{"past_int", "99999999999", 64, false},
                      HashCase{"zero", "0", 64, false},
                      HashCase{"signed", "-1000", 64, false},
                      HashCase{"not_a_number", "1e3", 64, false},
                      HashCase{"short_key", "1000", 63, false}),
    [](const ::testing::TestParamInfo<HashCase> &info) { return std::string(info.param.name); });

TEST_F(About, ThePasswordEntryMasksAndTakesSixCharacters)
{
    DisplayPassword();
    const int panel = engine::testing::TopPopupPanel();
    ASSERT_GT(panel, 0);
    // Seven characters are typed into an entry that takes six.
    SetCtrlVal(panel, PASSWORD_ENTRY, "abcdefg");
    char typed[16] = "";
    // The real value is read through the password attribute, while GetCtrlVal below reads only the
    // mask.
    PasswordCtrl_GetAttribute(panel, PASSWORD_ENTRY, ATTR_PASSWORD_VAL, typed);
    EXPECT_STREQ(typed, "abcdef") << "the seventh character is refused";
    EXPECT_EQ(TextOf(panel, PASSWORD_ENTRY), "******");
    engine::testing::FireCtrlCallback(panel, PASSWORD_CANCEL, EVENT_COMMIT);
    EXPECT_EQ(engine::testing::TopPopupPanel(), 0);
}

TEST_F(About, TheMenuShowsTheEventLogWithoutChangingTheSetting)
{
    // With the setting off and the panel hidden, the menu entry must show the log while leaving
    // the setting as it was.
    comMgr.showHistory = 0;
    HidePanel(historyHandle);
    MenuViewHistory(0, 0, nullptr, 0);
    int visible = 0;
    GetPanelAttribute(historyHandle, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(comMgr.showHistory, 0);
    comMgr.showHistory = 1;
    // Hiding it through the app clears the setting, unlike the menu path.
    AppHideHistory();
    EXPECT_EQ(comMgr.showHistory, 0);
}

TEST_F(About, HelpOpensTheManualAtItsContentsAndFollowsItsLinks)
{
    DisplayHelpTopics(0, 0, nullptr, 0);
    const std::string contents = engine::testing::HelpPageText();
    EXPECT_NE(contents.find("Contents"), std::string::npos) << contents.substr(0, 200);
    EXPECT_NE(contents.find("Connecting the unit"), std::string::npos);
    ASSERT_TRUE(engine::testing::FollowHelpLink("alarms.md"));
    const std::string alarms = engine::testing::HelpPageText();
    EXPECT_NE(alarms.find("clears when the temperature has fallen 5 degrees"), std::string::npos)
        << alarms.substr(0, 200);
    EXPECT_EQ(alarms.find("# Alarms"), std::string::npos) << "shown formatted, not as source";
    // Quitting help closes the viewer, and the page text reads back empty.
    SystemHelp("tq7xx_prgmr.hlp", HELP_QUIT, 0, nullptr);
    EXPECT_EQ(engine::testing::HelpPageText(), "");
}

// A click as the window system delivers it: to the window, where Qt drops it
// while the window counts as blocked by a modal one.
void ClickThroughWindow(int panel, int control)
{
    // The click goes to the top-level QWindow at the control's centre mapped into window
    // coordinates, so Qt's modal blocking applies as it would for a real click, unlike a click
    // sent to the widget itself.
    QWidget *w = engineControlWidget(panel, control);
    ASSERT_NE(w, nullptr);
    QWidget *top = w->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

// A key as the window system delivers it: to the window that has the focus,
// through the shortcuts (a Cancel button's Escape) first.
void PressKey(Qt::Key key)
{
    // The key goes to the window that holds the focus, so shortcuts such as a Cancel button's
    // Escape are tried first.
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus->window()->windowHandle(), key);
}

struct PopupCase {
    const char *name;
    void (*open)();
    int focused;                 // the control that has the keyboard focus when it opens
    void (*close)(int panel);    // as the user closes it
};

void PrintTo(const PopupCase &c, std::ostream *os) { *os << c.name; }

class PopupOverTheMainWindow : public About, public ::testing::WithParamInterface<PopupCase> {
protected:
    void SetUp() override
    {
        // The main panel is shown in user mode and the loop runs for 10 ms, so it is up and
        // listening before a popup opens over it.
        About::SetUp();
        DisplayPanel(mainPanel);
        EnableUser();
        engine::testing::RunEventLoopFor(10);
    }
};

// Opened over the main window, the popup takes the keys at once; closed, it
// leaves the main window taking clicks again (here About's button, which opens
// About anew).
TEST_P(PopupOverTheMainWindow, HasTheFocusAndOnceClosedLeavesTheMainWindowListening)
{
    const PopupCase &c = GetParam();
    c.open();
    const int panel = engine::testing::TopPopupPanel();
    ASSERT_GT(panel, 0);
    // The control expected to have the focus; the wait below allows for the focus moving only once
    // the popup is shown.
    QWidget *expected = engineControlWidget(panel, c.focused);
    EXPECT_TRUE(engine::testing::RunEventLoopUntil(
        [expected] { return QApplication::focusWidget() == expected; }, 2000))
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    c.close(panel);
    // A shortcut presses its button after the button's press animation.
    ASSERT_TRUE(engine::testing::RunEventLoopUntil(
        [] { return engine::testing::TopPopupPanel() == 0; }, 2000));
    // A short run of the loop after closing lets the main window become unblocked before the click
    // is sent.
    engine::testing::RunEventLoopFor(10);
    // This control's click opens About again, so a popup on top afterwards proves that the click
    // arrived.
    ClickThroughWindow(mainPanel, MAIN_LOCKABLE_2);
    EXPECT_GT(engine::testing::TopPopupPanel(), 0) << "the click on About... was lost";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PopupOverTheMainWindow,
    ::testing::Values(
        PopupCase{"AboutOk", DisplayAbout, ABOUT_OK,
                  [](int p) { ClickThroughWindow(p, ABOUT_OK); }},
        PopupCase{"AboutEscape", DisplayAbout, ABOUT_OK,
                  [](int) { PressKey(Qt::Key_Escape); }},
        PopupCase{"PasswordCancel", DisplayPassword, PASSWORD_ENTRY,
                  [](int p) { ClickThroughWindow(p, PASSWORD_CANCEL); }},
        PopupCase{"PasswordEscape", DisplayPassword, PASSWORD_ENTRY,
                  [](int) { PressKey(Qt::Key_Escape); }},
        PopupCase{"PasswordRight", DisplayPassword, PASSWORD_ENTRY,
                  [](int) {
                      // The password is typed a character at a time into the focused window, then
                      // Return submits it as the user would.
                      QWindow *window = QApplication::focusWidget()->window()->windowHandle();
                      for (char ch : std::string("pm3rd"))
                          QTest::keyClick(window, ch);
                      PressKey(Qt::Key_Return);
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(About, EscapeClosesTheHelpViewer)
{
    DisplayHelpTopics(0, 0, nullptr, 0);
    ASSERT_NE(engine::testing::HelpPageText(), "");
    // The window with the focus is only a fallback; a visible window with the viewer's title takes
    // precedence.
    QWidget *help = QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("TQ7xx Access Help"))
            help = w;
    ASSERT_NE(help, nullptr);
    // Escape goes to the viewer's own focus widget when it has one, otherwise to the window.
    QTest::keyClick(help->focusWidget() ? help->focusWidget() : help, Qt::Key_Escape);
    EXPECT_TRUE(engine::testing::RunEventLoopUntil([] { return engine::testing::HelpPageText().empty(); }, 2000));
}

// Alt and a letter may only mean one thing on the main window: a letter two
// controls (or a menu and a control) share only moves the focus between them.
TEST_F(About, EveryMnemonicOfTheMainWindowHasOneOwner)
{
    QWidget *window = engineControlWidget(mainPanel, MAIN_GO)->window();
    // Each of the three modes is checked, since they can enable different controls and so change
    // which mnemonics are live.
    for (auto mode : {EnableFind, EnableUser, DisableUser}) {
        mode();
        std::map<int, std::vector<std::string>> owners;
        auto add = [&](const QString &text) {
            // mnemonic() gives the Alt combination of a text's & letter, or an empty key if there
            // is none; toCombined merges key and modifiers into one map key.
            const QKeySequence key = QKeySequence::mnemonic(text);
            if (!key.isEmpty())
                owners[key[0].toCombined()].push_back(text.toStdString());
        };
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            add(b->text());
        // Only labels with a buddy count, since a label without one has no control to send its
        // letter to.
        for (QLabel *l : window->findChildren<QLabel *>())
            if (l->buddy())
                add(l->text());
        if (auto *bar = window->findChild<QMenuBar *>())
            for (QAction *a : bar->actions())
                add(a->text());
        // More than 8 owners guards against the search finding no widgets, which would let the
        // check pass on nothing.
        EXPECT_GT(owners.size(), 8u);
        for (const auto &[key, texts] : owners)
            EXPECT_EQ(texts.size(), 1u) << texts.front() << " and " << texts.back();
    }
    // The test ends in EnableFind, the first of the modes it goes through.
    EnableFind();
}

// Dialogs, message boxes and the help viewer wear the main window's dark look.
TEST_F(About, EveryWindowHasTheMainWindowsLook)
{
    int back = 0;
    ASSERT_EQ(GetPanelAttribute(mainPanel, ATTR_BACKCOLOR, &back), 0);
    // The colour is packed as 0xRRGGBB; the shifts unpack red, green and blue.
    const QColor mainBack((back >> 16) & 0xFF, (back >> 8) & 0xFF, back & 0xFF);
    // The box and the file dialog are never shown; the test checks the palette they get when they
    // are created.
    QMessageBox box;
    QFileDialog files;
    DisplayHelpTopics(0, 0, nullptr, 0);
    // The viewer is taken from the active window if that window has one, otherwise from the first
    // visible top-level window that holds one.
    auto *help = QApplication::activeWindow() ? QApplication::activeWindow()->findChild<QTextBrowser *>() : nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!help && w->isVisible())
            help = w->findChild<QTextBrowser *>();
    ASSERT_NE(help, nullptr);
    for (QWidget *w : std::initializer_list<QWidget *>{&box, &files, help->window()}) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_EQ(w->palette().color(QPalette::Window), mainBack);
        // Text lightness above 160 on the dark background means light text.
        EXPECT_GT(w->palette().color(QPalette::WindowText).lightness(), 160);
    }
    EXPECT_LT(help->palette().color(QPalette::Base).lightness(), 60) << "the page itself is dark";
    EXPECT_GT(help->palette().color(QPalette::Text).lightness(), 160);
    SystemHelp("tq7xx_prgmr.hlp", HELP_QUIT, 0, nullptr);
}

}  // namespace
