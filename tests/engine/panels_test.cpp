/*
 * Tests the engine's panel API against the fixture's panel, a panel handle whose callbacks are
 * recorded under the lock of seen(). Loading is checked for control kinds, titles and sizes, for
 * independent copies, and for a table of malformed panel files, each of which must fail with its
 * code and a text naming the fault. Later tests cover discarding a panel with its children, the
 * close box, auto-centring, layered dimming, menu callbacks and attribute round trips.
 */
#include "engine_fixture.h"

#include "engine/ui_internal.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

using engine::testing::RunEventLoopFor;

TEST_F(PanelTest, LoadsThePanelWithItsControlsAndTitle)
{
    int style = 0, type = 0;
    EXPECT_EQ(GetCtrlAttribute(panel, A_INT, ATTR_CTRL_STYLE, &style), 0);
    EXPECT_EQ(style, CTRL_NUMERIC);
    EXPECT_EQ(GetCtrlAttribute(panel, A_TIMEBASE, ATTR_DATA_TYPE, &type), 0);
    EXPECT_EQ(type, VAL_UNSIGNED_SHORT_INTEGER);
    char title[64];
    EXPECT_EQ(GetPanelAttribute(panel, ATTR_TITLE, title), 0);
    // The title is written as two literals so that F is not read as part of the hex escape.
    EXPECT_STREQ(title, "Engine test \xB0" "F");
    int w = 0, h = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    GetPanelAttribute(panel, ATTR_HEIGHT, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Control number 99 does not exist on the panel, so the lookup fails with UIE_BAD_CONTROL
    // instead of returning a style.
    EXPECT_EQ(GetCtrlAttribute(panel, 99, ATTR_CTRL_STYLE, &style), UIE_BAD_CONTROL);
}

TEST_F(PanelTest, EveryLoadIsAnIndependentCopyFoundBesideTheProgram)
{
    // A relative name is looked up in the program's directory.
    const int second = LoadPanel(0, "engine_test.uir", 1);
    ASSERT_GT(second, 0) << GetUILErrorString(second);
    EXPECT_NE(second, panel);
    EXPECT_EQ(SetCtrlVal(second, A_INT, 42), 0);
    int a = 0, b = 0;
    GetCtrlVal(panel, A_INT, &a);
    GetCtrlVal(second, A_INT, &b);
    // The fixture's panel still reads 7 after 42 is set on the second load, so the two loads share
    // no control state.
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 42);
    EXPECT_EQ(DiscardPanel(second), 0);
    // After the discard the second handle is dead, while the first panel, loaded from the same
    // resource, keeps working.
    EXPECT_EQ(GetCtrlVal(second, A_INT, &b), UIE_BAD_HANDLE);
    EXPECT_EQ(GetCtrlVal(panel, A_INT, &a), 0);
}

struct LoadError {
    const char *name;
    // When json is null nothing is written, so LoadPanel meets a missing file instead of a bad
    // one.
    const char *json;       // null: no file at all
    int resource;
    int code;
    // A text that must appear inside both GetUILErrorDetail() and GetUILErrorString(rc). Both are
    // checked as substrings, so a row may give only the tail of the message.
    const char *detail;
};

void PrintTo(const LoadError &e, std::ostream *os) { *os << e.name; }

class PanelLoadErrors : public ::testing::TestWithParam<LoadError> {};

TEST_P(PanelLoadErrors, FailsWithItsCodeAndASayingText)
{
    const LoadError e = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only f0.png is put beside the panel file, so in the picture_ring row the first frame is
    // found and the error names f1.png alone.
    QImage frame(4, 4, QImage::Format_RGB32);
    frame.fill(Qt::black);
    frame.save(dir.filePath(QStringLiteral("f0.png")));
    const QString path = dir.filePath(QStringLiteral("bad.uir"));
    if (e.json) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(e.json);
    }
    // The path is passed in the local 8-bit encoding, the form LoadPanel takes as a C string.
    const int rc = LoadPanel(0, path.toLocal8Bit().constData(), e.resource);
    EXPECT_EQ(rc, e.code);
    EXPECT_NE(std::string(GetUILErrorDetail()).find(e.detail), std::string::npos)
        << GetUILErrorDetail();
    EXPECT_NE(std::string(GetUILErrorString(rc)).find(e.detail), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelLoadErrors,
    ::testing::Values(
        LoadError{"UnknownControlCallback",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_GO","kind":"button","callback":"Foo"}]}]})",
                  1, UIE_UNKNOWN_CALLBACK, "bad.uir: PNL_X: X_GO: unknown callback 'Foo'"},
        LoadError{"UnknownPanelCallback",
                  R"({"panels":[{"resource":1,"name":"PNL_X","callback":"Bar"}]})", 1,
                  UIE_UNKNOWN_CALLBACK, "bad.uir: PNL_X: unknown callback 'Bar'"},
        LoadError{"UnknownMenuCallback",
                  R"({"menubars":[{"id":1,"name":"MB","menus":[{"id":2,"name":"M","label":"M",
                     "items":[{"id":3,"name":"I","label":"I","callback":"Baz"}]}]}],
                     "panels":[{"resource":1,"name":"PNL_X","menubar":"MB"}]})",
                  1, UIE_UNKNOWN_CALLBACK, "unknown callback 'Baz'"},
        LoadError{"DuplicateControlNumber",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":5,"name":"X_A","kind":"text"},{"id":5,"name":"X_B","kind":"led"}]}]})",
                  1, UIE_DUPLICATE_CONTROL, "control number 5 used twice (X_A, X_B)"},
        LoadError{"MissingResource", R"({"panels":[{"resource":1,"name":"PNL_X"}]})", 9,
                  UIE_NO_SUCH_RESOURCE, "bad.uir: no panel with resource 9"},
        LoadError{"NotJson", "{ \"panels\": [ ", 1, UIE_BAD_PANEL_FILE, "bad.uir: not a panel file"},
        LoadError{"UnknownKind",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_S","kind":"slider"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_S: unknown kind 'slider'"},
        LoadError{"BadColour",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_L","kind":"led","oncolor":"green"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "\"oncolor\" is not a #RRGGBB colour"},
        LoadError{"WrongDataType",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_R","kind":"ring","datatype":"double"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "data type 'double' does not fit a ring"},
        LoadError{"MissingFrameImage",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_P","kind":"picture_ring","frames":["f0.png","f1.png"]}]}]})",
                  1, UIE_BAD_PANEL_FILE, "frame image 'f1.png' missing"},
        LoadError{"MissingFile", nullptr, 1, UIE_FILE_NOT_FOUND, "bad.uir: not found"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PanelTest, DiscardingAPanelDiscardsItsChildren)
{
    // Passing the fixture's panel as parent makes resource 2 a child, which ATTR_PANEL_PARENT then
    // reports.
    const int child = LoadPanel(panel, ENGINE_TEST_UIR, 2);
    ASSERT_GT(child, 0);
    int parent = 0;
    EXPECT_EQ(GetPanelAttribute(child, ATTR_PANEL_PARENT, &parent), 0);
    EXPECT_EQ(parent, panel);
    const int grandChild = NewPanel(child, "", 0, 0, 10, 10);
    ASSERT_GT(grandChild, 0);
    // One discard of the top panel must invalidate the child and the grandchild made by NewPanel.
    // A second discard of the same handle fails with UIE_BAD_HANDLE.
    EXPECT_EQ(DiscardPanel(panel), 0);
    int w;
    EXPECT_EQ(GetPanelAttribute(child, ATTR_WIDTH, &w), UIE_BAD_HANDLE);
    EXPECT_EQ(GetPanelAttribute(grandChild, ATTR_WIDTH, &w), UIE_BAD_HANDLE);
    EXPECT_EQ(SetCtrlVal(child, CHILD_TEXT, "x"), UIE_BAD_HANDLE);
    EXPECT_EQ(DiscardPanel(panel), UIE_BAD_HANDLE);
    RunEventLoopFor(0);
}

TEST_F(PanelTest, TheCloseBoxOnlyTellsThePanelCallback)
{
    DisplayPanel(panel);
    QWidget *window = engineControlWidget(panel, A_INT)->window();
    ASSERT_TRUE(window->isVisible());
    // Closing the window must not hide it: the engine only reports the close to the panel
    // callback.
    window->close();
    RunEventLoopFor(10);
    EXPECT_TRUE(window->isVisible());
    std::lock_guard g(seen().lock);
    // Exactly one EVENT_CLOSE is recorded, for this panel, after the 10-unit event-loop run.
    ASSERT_EQ(seen().panelEvents.size(), 1u);
    EXPECT_EQ(seen().panelEvents[0].event, EVENT_CLOSE);
    EXPECT_EQ(seen().panelEvents[0].panel, panel);
}

TEST_F(PanelTest, AutoCentreingPutsAChildInTheMiddleOfItsParent)
{
    const int child = LoadPanel(panel, ENGINE_TEST_UIR, 2);
    ASSERT_GT(child, 0);
    EXPECT_EQ(SetPanelAttribute(child, ATTR_WIDTH, 140), 0);
    EXPECT_EQ(SetPanelAttribute(child, ATTR_TOP, VAL_AUTO_CENTER), 0);
    EXPECT_EQ(SetPanelAttribute(child, ATTR_LEFT, VAL_AUTO_CENTER), 0);
    int left = 0, top = 0, width = 0;
    GetPanelAttribute(child, ATTR_LEFT, &left);
    GetPanelAttribute(child, ATTR_TOP, &top);
    GetPanelAttribute(child, ATTR_WIDTH, &width);
    EXPECT_EQ(width, 140);
    // The parent is 640 by 480. A 140-wide child is centred when left + 70 is near 320, so left is
    // about 250, give or take 2 for rounding.
    EXPECT_NEAR(left + 70, 320, 2);
    // 75 is taken as the child's height, and 75 / 2 is integer division giving 37, so top is
    // expected near 203.
    EXPECT_NEAR(top + 75 / 2, 240, 2);
}

TEST_F(PanelTest, PanelDimmingKeepsEachControlsOwnDimming)
{
    SetCtrlAttribute(panel, A_GO, ATTR_DIMMED, 1);
    // A_GO is dimmed on its own before the panel is dimmed, so the panel's dimming has to sit on
    // top of the control's.
    SetPanelAttribute(panel, ATTR_DIMMED, 1);
    EXPECT_FALSE(engineControlWidget(panel, A_INT)->isEnabled());
    SetPanelAttribute(panel, ATTR_DIMMED, 0);
    EXPECT_TRUE(engineControlWidget(panel, A_INT)->isEnabled());
    // Undimming the panel re-enables only the controls whose own ATTR_DIMMED is 0, so A_GO stays
    // disabled and still reads back 1.
    EXPECT_FALSE(engineControlWidget(panel, A_GO)->isEnabled());
    int dimmed = 0;
    GetCtrlAttribute(panel, A_GO, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
}

TEST_F(PanelTest, MenuItemsCallTheirCallbackWithBarItemAndPanel)
{
    const int bar = GetPanelMenuBar(panel);
    ASSERT_GT(bar, 0);
    // The recorded menu event carries the item as control, the menu bar handle in data1, and the
    // panel, which is checked next.
    EXPECT_EQ(engine::testing::FireMenuCallback(panel, TESTBAR_FILE_HELLO), 0);
    {
        std::lock_guard g(seen().lock);
        ASSERT_EQ(seen().menuEvents.size(), 1u);
        EXPECT_EQ(seen().menuEvents[0].control, TESTBAR_FILE_HELLO);
        EXPECT_EQ(seen().menuEvents[0].data1, bar);
        EXPECT_EQ(seen().menuEvents[0].panel, panel);
    }
    int dimmed = 0;
    EXPECT_EQ(SetMenuBarAttribute(bar, TESTBAR_FILE_QUIT, ATTR_DIMMED, 1), 0);
    EXPECT_EQ(GetMenuBarAttribute(bar, TESTBAR_FILE_QUIT, ATTR_DIMMED, &dimmed), 0);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(GetMenuBarAttribute(bar, TESTBAR_FILE_HELLO, ATTR_DIMMED, &dimmed), 0);
    EXPECT_EQ(dimmed, 0);
    // Item 0 is accepted for ATTR_DIMMED and reads back what was set, while an unknown item such
    // as 77 fails with UIE_BAD_MENU.
    EXPECT_EQ(SetMenuBarAttribute(bar, 0, ATTR_DIMMED, 1), 0);
    EXPECT_EQ(GetMenuBarAttribute(bar, 0, ATTR_DIMMED, &dimmed), 0);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(SetMenuBarAttribute(bar, 77, ATTR_DIMMED, 1), UIE_BAD_MENU);
}

TEST_F(PanelTest, ZoomTitleBarAndSizeAttributesReadBack)
{
    // The zoom is set before the panel is displayed, and it must still read back as VAL_MAXIMIZE
    // afterwards.
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_WINDOW_ZOOM, VAL_MAXIMIZE), 0);
    DisplayPanel(panel);
    int v = -1;
    GetPanelAttribute(panel, ATTR_WINDOW_ZOOM, &v);
    EXPECT_EQ(v, VAL_MAXIMIZE);
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_TITLEBAR_VISIBLE, 0), 0);
    GetPanelAttribute(panel, ATTR_TITLEBAR_VISIBLE, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_BACKCOLOR, 0x1E2329), 0);
    GetPanelAttribute(panel, ATTR_BACKCOLOR, &v);
    EXPECT_EQ(v, 0x1E2329);
    // An attribute number the engine does not know, here 9999, is rejected with UIE_BAD_ATTRIBUTE
    // instead of being ignored.
    EXPECT_EQ(SetPanelAttribute(panel, 9999, 1), UIE_BAD_ATTRIBUTE);
}
