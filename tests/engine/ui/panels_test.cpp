/*
 * Exercises the engine's panel layer through its C-style calls: loading JSON panel files by
 * resource number, the validation that LoadPanel and CheckPanel share, control, panel and menu-bar
 * attributes, discarding, and how windows grow, scroll and are placed on the screen. Most tests
 * use the PanelTest fixture's already loaded panel. GrowingPanel writes its own file into a
 * temporary directory. The table suites feed LoadError, FitCase and BesideCase rows to
 * parameterised tests. Calls report status as integers, 0 for success and UIE_* codes for failure,
 * and GetUILErrorDetail holds the text of the latest load failure.
 */
#include "engine_fixture.h"

#include "ui/ui_internal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

using engine::testing::RunEventLoopFor;
using engine::testing::RunEventLoopUntil;

TEST_F(PanelTest, LoadsThePanelWithItsControlsAndTitle)
{
    int style = 0, type = 0;
    // Control kinds and data types come from the file. A control number the panel lacks, such as
    // 99 below, returns UIE_BAD_CONTROL and leaves style untouched.
    EXPECT_EQ(GetCtrlAttribute(panel, A_INT, ATTR_CTRL_STYLE, &style), 0);
    EXPECT_EQ(style, CTRL_NUMERIC);
    EXPECT_EQ(GetCtrlAttribute(panel, A_TIMEBASE, ATTR_DATA_TYPE, &type), 0);
    EXPECT_EQ(type, VAL_UNSIGNED_SHORT_INTEGER);
    // GetPanelAttribute is given no buffer size, so 64 bytes must be enough for the title. The
    // expected title carries a non-ASCII byte, so the comparison shows the title comes back byte
    // for byte as stored.
    char title[64];
    EXPECT_EQ(GetPanelAttribute(panel, ATTR_TITLE, title), 0);
    EXPECT_STREQ(title, "Engine test \xB0" "F");
    int w = 0, h = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    GetPanelAttribute(panel, ATTR_HEIGHT, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(GetCtrlAttribute(panel, 99, ATTR_CTRL_STYLE, &style), UIE_BAD_CONTROL);
}

// Loading the same resource again yields a new handle with its own control values. Writing 42 into
// the second copy leaves the fixture's panel at 7. Once discarded, the second handle is refused
// with UIE_BAD_HANDLE while the first keeps working.
TEST_F(PanelTest, EveryLoadIsAnIndependentCopyFoundBesideTheProgram)
{
    // A relative name is looked up in the program's directory.
    const int second = LoadPanel(0, "engine_test.uir", 1);
    // Any result not above zero is a failure code, which GetUILErrorString turns into the message
    // shown on failure.
    ASSERT_GT(second, 0) << GetUILErrorString(second);
    EXPECT_NE(second, panel);
    EXPECT_EQ(SetCtrlVal(second, A_INT, 42), 0);
    int a = 0, b = 0;
    GetCtrlVal(panel, A_INT, &a);
    GetCtrlVal(second, A_INT, &b);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 42);
    EXPECT_EQ(DiscardPanel(second), 0);
    EXPECT_EQ(GetCtrlVal(second, A_INT, &b), UIE_BAD_HANDLE);
    EXPECT_EQ(GetCtrlVal(panel, A_INT, &a), 0);
}

// One row of the load-error table: the file text to write, the resource to ask for, the status
// expected, and a piece of text that both the error detail and the error string must contain.
struct LoadError {
    const char *name;
    const char *json;       // null: no file at all
    int resource;
    int code;
    const char *detail;
};

// Lets gtest print only the row's name for a failing case instead of the struct's raw bytes.
void PrintTo(const LoadError &e, std::ostream *os) { *os << e.name; }

class PanelLoadErrors : public ::testing::TestWithParam<LoadError> {};

// Each row is tried twice. LoadPanel must fail with the row's code and report the detail through
// GetUILErrorDetail and GetUILErrorString(rc). Then CheckPanel on the same file must give the same
// code and detail.
TEST_P(PanelLoadErrors, FailsWithItsCodeAndASayingText)
{
    const LoadError e = GetParam();
    // Each row gets a fresh directory, removed when dir leaves scope, so one row's files never
    // reach another.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real 4 x 4 image named f0.png sits beside bad.uir. Rows that list it as their first frame
    // pass that frame and fail only on the next one.
    QImage frame(4, 4, QImage::Format_RGB32);
    frame.fill(Qt::black);
    frame.save(dir.filePath(QStringLiteral("f0.png")));
    const QString path = dir.filePath(QStringLiteral("bad.uir"));
    // A null json writes no file at all, which the MissingFile row expects to give
    // UIE_FILE_NOT_FOUND.
    if (e.json) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(e.json);
    }
    // The temporary QByteArray from toLocal8Bit lives until the end of the full expression, so the
    // pointer stays valid for the whole call.
    const int rc = LoadPanel(0, path.toLocal8Bit().constData(), e.resource);
    EXPECT_EQ(rc, e.code);
    // The detail only has to contain the row's text. This lets rows give just a tail, such as
    // unknown callback 'Baz', without the file and panel prefix.
    EXPECT_NE(std::string(GetUILErrorDetail()).find(e.detail), std::string::npos)
        << GetUILErrorDetail();
    EXPECT_NE(std::string(GetUILErrorString(rc)).find(e.detail), std::string::npos);
    // The check made before anything is built finds the same fault.
    EXPECT_EQ(CheckPanel(path.toLocal8Bit().constData(), e.resource), e.code);
    EXPECT_NE(std::string(GetUILErrorDetail()).find(e.detail), std::string::npos)
        << GetUILErrorDetail();
}

// Counting all widgets before and after shows that CheckPanel validates without creating any. An
// unknown resource such as 4711 still gives UIE_NO_SUCH_RESOURCE.
TEST_F(PanelTest, CheckingAPanelFileBuildsNothing)
{
    const auto before = QApplication::allWidgets().size();
    EXPECT_EQ(CheckPanel("engine_test.uir", 1), 0);
    EXPECT_EQ(QApplication::allWidgets().size(), before);
    EXPECT_EQ(CheckPanel("engine_test.uir", 4711), UIE_NO_SUCH_RESOURCE);
}

// The rows cover unknown callbacks on controls, panels and menu items, duplicate control numbers,
// a missing resource, broken JSON, misspelt or misplaced keys at file, panel, control, menu item,
// trace and ring item level, values of the wrong JSON type, bad colours, anchors and frame images,
// and a missing file. The full texts show the shape of a detail: file name, then panel, then
// control, as in bad.uir: PNL_X: X_GO: unknown callback 'Foo'. The lambda names each instance
// after its row.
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
        LoadError{"AccessNameReadsNoSuchControl",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_T","kind":"numeric","accessname":"Heat, {} {X_UNIT}"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_T: \"accessname\" reads 'X_UNIT', not a control of the panel"},
        LoadError{"AccessNameUnpairedBrace",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_T","kind":"text","accessname":"Heat {"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_T: \"accessname\" has an unpaired brace"},
        LoadError{"LabelForNoSuchControl",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_L","kind":"text","value":"Port","labelfor":"X_PORT"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_L: \"labelfor\" names 'X_PORT', not a control of the panel"},
        LoadError{"AccessNameNotText",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_T","kind":"led","accessname":3}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_T: \"accessname\" is not a text"},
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
        // Frames after the first are decoded only when shown; a file that is
        // no image is still refused when the panel loads.
        LoadError{"FrameNotAnImage",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_P","kind":"picture_ring","frames":["f0.png","bad.uir"]}]}]})",
                  1, UIE_BAD_PANEL_FILE, "frame image 'bad.uir' missing or unreadable"},
        LoadError{"UnknownAnchor",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_C","kind":"stripchart","anchor":"left middle"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_C: unknown anchor 'middle'"},
        LoadError{"AnchorNotText",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_C","kind":"text","anchor":["right"]}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_C: \"anchor\" is not a list of edges"},
        LoadError{"MisspeltControlKey",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_GO","kind":"button","buttoncolour":"#FF0000"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_GO: unknown key 'buttoncolour'"},
        LoadError{"KeyOfAnotherKind",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_GO","kind":"button","oncolor":"#FF0000"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_GO: key 'oncolor' does not apply to a button"},
        LoadError{"MisspeltPanelKey",
                  R"({"panels":[{"resource":1,"name":"PNL_X","sizeable":false}]})", 1,
                  UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: unknown key 'sizeable'"},
        LoadError{"MisspeltFileKey", R"({"panel":[],"panels":[{"resource":1,"name":"PNL_X"}]})", 1,
                  UIE_BAD_PANEL_FILE, "bad.uir: unknown key 'panel'"},
        LoadError{"MisspeltMenuItemKey",
                  R"({"menubars":[{"id":1,"name":"MB","menus":[{"id":2,"name":"M","label":"M",
                     "items":[{"id":3,"name":"I","label":"I","shortcutt":"Ctrl+Q"}]}]}],
                     "panels":[{"resource":1,"name":"PNL_X","menubar":"MB"}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: MB: unknown key 'shortcutt'"},
        LoadError{"MisspeltTraceKey",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_C","kind":"stripchart","traces":[{"colour":"#FFD24A"}]}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_C: unknown trace key 'colour'"},
        LoadError{"MisspeltItemKey",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_R","kind":"ring","items":[{"label":"A","valeu":1}]}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_R: unknown item key 'valeu'"},
        LoadError{"TextThatIsANumber",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_GO","kind":"button","label":5}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_GO: \"label\" is not a text"},
        LoadError{"SwitchThatIsText",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_T","kind":"timer","enabled":"yes"}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_T: \"enabled\" is not true or false"},
        LoadError{"PlaceThatIsNotWhole",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_L","kind":"led","top":10.5}]}]})",
                  1, UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: X_L: \"top\" is not a whole number"},
        LoadError{"PanelSwitchThatIsANumber",
                  R"({"panels":[{"resource":1,"name":"PNL_X","sizable":0}]})", 1,
                  UIE_BAD_PANEL_FILE, "bad.uir: PNL_X: \"sizable\" is not true or false"},
        LoadError{"TraceColourThatIsAName",
                  R"({"panels":[{"resource":1,"name":"PNL_X","controls":[
                     {"id":2,"name":"X_C","kind":"stripchart","traces":[{"color":"amber"}]}]}]})",
                  1, UIE_BAD_PANEL_FILE, "X_C: a trace's \"color\" is not a #RRGGBB colour"},
        LoadError{"MissingFile", nullptr, 1, UIE_FILE_NOT_FOUND, "bad.uir: not found"}),
    [](const auto &info) { return std::string(info.param.name); });

// An application-wide filter counts Paint events for any widget inside the panel's window. The
// panel is then shown and ProcessDrawEvents called. By the time that call returns, the window must
// be exposed and painted at least once, without the test running the event loop itself.
TEST_F(PanelTest, ProcessDrawEventsPutsAShownPanelOnScreenBeforeItReturns)
{
    // The top-level window of any control is the panel's window.
    QWidget *window = engineControlWidget(panel, A_INT)->window();
    // A QObject subclass so it can be handed to installEventFilter. It only observes.
    struct PaintCount : QObject {
        QWidget *window = nullptr;
        int paints = 0;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && o->isWidgetType()
                && static_cast<QWidget *>(o)->window() == window)
                ++paints;
            // Returning false passes every event on to its target, so counting never changes what
            // gets drawn.
            return false;
        }
    } count;
    count.window = window;
    qApp->installEventFilter(&count);
    ASSERT_EQ(DisplayPanel(panel), 0);
    EXPECT_EQ(ProcessDrawEvents(), 0);
    // The filter is removed before count leaves scope, so the application never holds a pointer to
    // a destroyed object.
    qApp->removeEventFilter(&count);
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->isExposed());
    EXPECT_GT(count.paints, 0) << "the panel was not drawn before the call returned";
}

// The child, loaded with the panel as its parent, reports that parent through ATTR_PANEL_PARENT. A
// grandchild made with NewPanel hangs off the child. Discarding the top panel invalidates all
// three handles, and a second discard of it returns UIE_BAD_HANDLE.
TEST_F(PanelTest, DiscardingAPanelDiscardsItsChildren)
{
    const int child = LoadPanel(panel, ENGINE_TEST_UIR, 2);
    ASSERT_GT(child, 0);
    int parent = 0;
    EXPECT_EQ(GetPanelAttribute(child, ATTR_PANEL_PARENT, &parent), 0);
    EXPECT_EQ(parent, panel);
    // The arguments after the title are top, left, height and width, as the size check in the
    // LargePanel test bears out.
    const int grandChild = NewPanel(child, "", 0, 0, 10, 10);
    ASSERT_GT(grandChild, 0);
    EXPECT_EQ(DiscardPanel(panel), 0);
    int w;
    EXPECT_EQ(GetPanelAttribute(child, ATTR_WIDTH, &w), UIE_BAD_HANDLE);
    EXPECT_EQ(GetPanelAttribute(grandChild, ATTR_WIDTH, &w), UIE_BAD_HANDLE);
    EXPECT_EQ(SetCtrlVal(child, CHILD_TEXT, "x"), UIE_BAD_HANDLE);
    EXPECT_EQ(DiscardPanel(panel), UIE_BAD_HANDLE);
    RunEventLoopFor(0);
}

// Closing the window the way its close box would leaves it visible. The only effect is a single
// EVENT_CLOSE for this panel, recorded in seen().
TEST_F(PanelTest, TheCloseBoxOnlyTellsThePanelCallback)
{
    DisplayPanel(panel);
    QWidget *window = engineControlWidget(panel, A_INT)->window();
    ASSERT_TRUE(window->isVisible());
    window->close();
    RunEventLoopFor(10);
    EXPECT_TRUE(window->isVisible());
    // seen() is shared with the callbacks and guarded by its lock, so the recorded events are read
    // under it.
    std::lock_guard g(seen().lock);
    ASSERT_EQ(seen().panelEvents.size(), 1u);
    EXPECT_EQ(seen().panelEvents[0].event, EVENT_CLOSE);
    EXPECT_EQ(seen().panelEvents[0].panel, panel);
}

// With width 140 and both top and left set to VAL_AUTO_CENTER, the child's centre must land on the
// 640 x 480 parent's centre (320, 240), within 2 pixels.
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
    // Half of 140 is 70, so left should be near 250. The next line takes the child as 75 high, and
    // 75 / 2 is 37 in integer division, so top should be near 203.
    EXPECT_NEAR(left + 70, 320, 2);
    EXPECT_NEAR(top + 75 / 2, 240, 2);
}

// Dimming the panel disables every control. Undimming it restores only those the program had not
// dimmed itself, so A_GO stays disabled and still reads ATTR_DIMMED as 1.
TEST_F(PanelTest, PanelDimmingKeepsEachControlsOwnDimming)
{
    SetCtrlAttribute(panel, A_GO, ATTR_DIMMED, 1);
    SetPanelAttribute(panel, ATTR_DIMMED, 1);
    EXPECT_FALSE(engineControlWidget(panel, A_INT)->isEnabled());
    SetPanelAttribute(panel, ATTR_DIMMED, 0);
    EXPECT_TRUE(engineControlWidget(panel, A_INT)->isEnabled());
    EXPECT_FALSE(engineControlWidget(panel, A_GO)->isEnabled());
    int dimmed = 0;
    GetCtrlAttribute(panel, A_GO, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
}

// FireMenuCallback runs the item's callback. The recorded event carries the item as control, the
// menu bar handle as data1, and the owning panel. Dimming is then kept per item: item 0 is
// accepted and reads back its own state, and an unknown item 77 gives UIE_BAD_MENU.
TEST_F(PanelTest, MenuItemsCallTheirCallbackWithBarItemAndPanel)
{
    const int bar = GetPanelMenuBar(panel);
    ASSERT_GT(bar, 0);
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
    EXPECT_EQ(SetMenuBarAttribute(bar, 0, ATTR_DIMMED, 1), 0);
    EXPECT_EQ(GetMenuBarAttribute(bar, 0, ATTR_DIMMED, &dimmed), 0);
    EXPECT_EQ(dimmed, 1);
    EXPECT_EQ(SetMenuBarAttribute(bar, 77, ATTR_DIMMED, 1), UIE_BAD_MENU);
}

// A zoom state set before DisplayPanel is still reported after showing. Title bar visibility and
// back colour read back exactly as written. An unknown attribute number gives UIE_BAD_ATTRIBUTE.
TEST_F(PanelTest, ZoomTitleBarAndSizeAttributesReadBack)
{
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
    EXPECT_EQ(SetPanelAttribute(panel, 9999, 1), UIE_BAD_ATTRIBUTE);
}

// ---- windows that grow, and their place on the screen ---------------------------------

namespace {

// A sizable 300 x 200 panel whose controls follow its edges as "anchor" says.
enum { G_FIXED = 2, G_RIGHT, G_WIDE, G_TALL, G_CORNER, G_ALL };

// The file that GrowingPanel writes: a sizable 300 x 200 panel with one control for each anchor
// combination under test. G_FIXED has no anchor. The ids 2 to 7 match the enum above.
const char kGrowingPanel[] = R"({"panels":[{"resource":1,"name":"PNL_G","title":"Grows",
  "top":10,"left":10,"width":300,"height":200,"sizable":true,"controls":[
  {"id":2,"name":"G_FIXED","kind":"decoration","top":10,"left":10,"width":50,"height":40},
  {"id":3,"name":"G_RIGHT","kind":"button","top":10,"left":220,"width":70,"height":26,"anchor":"right"},
  {"id":4,"name":"G_WIDE","kind":"decoration","top":0,"left":0,"width":300,"height":8,"anchor":"left right"},
  {"id":5,"name":"G_TALL","kind":"decoration","top":60,"left":10,"width":40,"height":100,"anchor":"top bottom"},
  {"id":6,"name":"G_CORNER","kind":"led","top":170,"left":270,"width":16,"height":16,"anchor":"bottom right"},
  {"id":7,"name":"G_ALL","kind":"stripchart","top":60,"left":60,"width":150,"height":100,
   "anchor":"left top right bottom"}]}]})";

// Reads a control's place through the public attribute calls as a QRect of left, top, width and
// height. Only the first call is checked, so an unknown control shows up as a single failure.
QRect ctrlRect(int panel, int control)
{
    int top = 0, left = 0, width = 0, height = 0;
    EXPECT_EQ(GetCtrlAttribute(panel, control, ATTR_TOP, &top), 0);
    GetCtrlAttribute(panel, control, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, control, ATTR_WIDTH, &width);
    GetCtrlAttribute(panel, control, ATTR_HEIGHT, &height);
    return QRect(left, top, width, height);
}

// Writes kGrowingPanel into a temporary directory, loads resource 1 and shows it. window is the
// top-level widget, and canvas is the parent of the controls, whose size is the area the anchors
// follow. TearDown discards the panel and spins the loop once.
class GrowingPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("grow.uir"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kGrowingPanel);
        f.close();
        panel = LoadPanel(0, path.toLocal8Bit().constData(), 1);
        ASSERT_GT(panel, 0) << GetUILErrorString(panel);
        ASSERT_EQ(DisplayPanel(panel), 0);
        // Any control would do. G_FIXED's widget leads both to the window and to the canvas that
        // holds the controls.
        window = engineControlWidget(panel, G_FIXED)->window();
        canvas = engineControlWidget(panel, G_FIXED)->parentWidget();
    }
    void TearDown() override
    {
        DiscardPanel(panel);
        RunEventLoopFor(0);
    }
    // Resizes the window so that its canvas is w x h, as a user would.
    bool resizeCanvas(int w, int h)
    {
        // The window takes space beyond the canvas, so it is resized by the difference between the
        // wanted and the current canvas size. Going from 300 x 200 to 500 x 300 adds 200 x 100 to
        // whatever the window's size is.
        window->resize(window->size() + QSize(w, h) - canvas->size());
        // The new size does not apply at once. The loop therefore runs until the canvas reports w
        // x h or the 2000 limit passes, and false means it never got there.
        return RunEventLoopUntil([&] { return canvas->size() == QSize(w, h); }, 2000);
    }

    QTemporaryDir dir;
    int panel = 0;
    QWidget *window = nullptr;
    QWidget *canvas = nullptr;
};

}  // namespace

// Each row gives a control's rectangle from the file and after the canvas grows by 200 x 100. A
// right anchor alone moves a control: G_RIGHT's left goes from 220 to 420. Left with right
// stretches it: G_WIDE's width goes from 300 to 500. Top with bottom stretches the height: G_TALL
// goes from 100 to 200. Bottom right moves it both ways, from 270,170 to 470,270. All four edges
// stretch both sides, from 150 x 100 to 350 x 200. Shrinking back must restore every rectangle
// exactly.
TEST_F(GrowingPanel, AnchoredControlsFollowTheEdgesTheOthersStay)
{
    const struct {
        int control;
        QRect designed;
        QRect grown;   // canvas 300 x 200 grown by 200 x 100
    } rows[] = {
        {G_FIXED, {10, 10, 50, 40}, {10, 10, 50, 40}},
        {G_RIGHT, {220, 10, 70, 26}, {420, 10, 70, 26}},
        {G_WIDE, {0, 0, 300, 8}, {0, 0, 500, 8}},
        {G_TALL, {10, 60, 40, 100}, {10, 60, 40, 200}},
        {G_CORNER, {270, 170, 16, 16}, {470, 270, 16, 16}},
        {G_ALL, {60, 60, 150, 100}, {60, 60, 350, 200}},
    };
    ASSERT_TRUE(resizeCanvas(500, 300)) << "canvas stayed " << canvas->width() << "x" << canvas->height();
    for (const auto &row : rows)
        EXPECT_EQ(ctrlRect(panel, row.control), row.grown) << "control " << row.control;
    // Back to the panel's own size: every control where the file put it.
    ASSERT_TRUE(resizeCanvas(300, 200));
    for (const auto &row : rows)
        EXPECT_EQ(ctrlRect(panel, row.control), row.designed) << "control " << row.control;
}

// At canvas width 400 the program moves G_RIGHT to left 300 and widens G_WIDE to 350. Growing by
// another 200 then carries G_RIGHT to 500 and G_WIDE to 550. The anchors keep the distances the
// program set, not those from the file.
TEST_F(GrowingPanel, AControlTheProgramMovesKeepsFollowingItsEdge)
{
    ASSERT_TRUE(resizeCanvas(400, 200));
    EXPECT_EQ(SetCtrlAttribute(panel, G_RIGHT, ATTR_LEFT, 300), 0);   // 100 from the right edge
    EXPECT_EQ(SetCtrlAttribute(panel, G_WIDE, ATTR_WIDTH, 350), 0);   // 50 short of it
    ASSERT_TRUE(resizeCanvas(600, 200));
    EXPECT_EQ(ctrlRect(panel, G_RIGHT).left(), 500);
    EXPECT_EQ(ctrlRect(panel, G_WIDE).width(), 550);
}

// Shrinking the window to 1 x 1 must still leave the canvas at the panel's 300 x 200, with every
// control inside it.
TEST_F(GrowingPanel, TheWindowIsNeverSmallerThanItsPanel)
{
    window->resize(1, 1);
    RunEventLoopFor(20);
    EXPECT_EQ(canvas->size(), QSize(300, 200));
    const QRect all(QPoint(0, 0), canvas->size());
    for (int control : {G_FIXED, G_RIGHT, G_WIDE, G_TALL, G_CORNER, G_ALL})
        EXPECT_TRUE(all.contains(ctrlRect(panel, control))) << "control " << control;
}

// The panel is 300 taller and 200 wider than the available screen area, with a text message near
// its far corner. It must open in a window that fits the screen, with the panel at full size
// inside a QScrollArea whose scroll bars cover at least the overflow.
TEST(LargePanel, ScrollsOnAScreenTooSmallForIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int panel = NewPanel(0, "Large", 0, 0, screen.height() + 300, screen.width() + 200);
    ASSERT_GT(panel, 0);
    // The two numbers after the label are top and left, which places the text 50 inside the
    // panel's bottom and right edges.
    const int text = NewCtrl(panel, CTRL_TEXT_MSG, "corner", screen.height() + 250, screen.width() + 150);
    ASSERT_GT(text, 0);
    ASSERT_EQ(DisplayPanel(panel), 0);
    QWidget *window = engineControlWidget(panel, text)->window();
    RunEventLoopFor(20);
    // The window fits the screen; its panel keeps its size and scrolls.
    EXPECT_LE(window->minimumWidth(), screen.width());
    EXPECT_LE(window->minimumHeight(), screen.height());
    EXPECT_TRUE(screen.contains(window->geometry())) << "window off the screen";
    auto *scroll = window->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget()->size(), QSize(screen.width() + 200, screen.height() + 300));
    EXPECT_GE(scroll->horizontalScrollBar()->maximum(), 200);
    EXPECT_GE(scroll->verticalScrollBar()->maximum(), 300);
    DiscardPanel(panel);
    RunEventLoopFor(0);
}

// A 300-wide panel whose left is 100 from the screen's right edge would stick out. Showing it
// keeps top 30 but moves left so the whole width lies on the screen. QRect::right() is left +
// width - 1, hence the + 1.
TEST(WindowPlace, APanelPlacedOffTheScreenIsShownOnIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int panel = NewPanel(0, "Wide", 30, screen.right() - 100, 200, 300);
    ASSERT_GT(panel, 0);
    ASSERT_EQ(DisplayPanel(panel), 0);
    int left = 0, top = 0;
    GetPanelAttribute(panel, ATTR_LEFT, &left);
    GetPanelAttribute(panel, ATTR_TOP, &top);
    EXPECT_EQ(top, 30);
    EXPECT_LE(left + 300, screen.right() + 1);
    EXPECT_GE(left, screen.left());
    DiscardPanel(panel);
    RunEventLoopFor(0);
}

// One fitInto case: the window's outer rectangle, whether it may shrink, and the expected result
// on a 1024 x 768 screen.
struct FitCase {
    const char *name;
    QRect outer;
    bool resizable;
    QRect fitted;
};

void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class FitInto : public ::testing::TestWithParam<FitCase> {};

// A 1024 x 768 screen.
TEST_P(FitInto, KeepsTheWindowOnTheScreen)
{
    // fitInto works on plain rectangles, so the screen is fixed here rather than taken from the
    // machine.
    EXPECT_EQ(engine::detail::fitInto(GetParam().outer, QRect(0, 0, 1024, 768), GetParam().resizable),
              GetParam().fitted);
}

// RightEdgeOff: 30 + 1008 = 1038 passes 1024 by 14, so left moves from 30 to 16 and nothing else
// changes. BottomEdgeOff: 100 + 700 = 800 passes 768 by 32, so top becomes 68. A window left of or
// above the screen is moved to 0. One larger than the screen is cut to 1024 x 768 at 0,0 when
// resizable. When it is not resizable, it is only moved to 0,0 at full size.
INSTANTIATE_TEST_SUITE_P(
    Table, FitInto,
    ::testing::Values(
        FitCase{"AlreadyOn", {30, 30, 500, 400}, true, {30, 30, 500, 400}},
        FitCase{"RightEdgeOff", {30, 30, 1008, 733}, true, {16, 30, 1008, 733}},
        FitCase{"BottomEdgeOff", {30, 100, 500, 700}, true, {30, 68, 500, 700}},
        FitCase{"LeftOfTheScreen", {-50, -20, 500, 400}, true, {0, 0, 500, 400}},
        FitCase{"TooLargeShrinks", {30, 30, 1300, 900}, true, {0, 0, 1024, 768}},
        FitCase{"TooLargeFixedStartsTopLeft", {30, 30, 1300, 900}, false, {0, 0, 1300, 900}}),
    [](const auto &info) { return std::string(info.param.name); });

// One placeBeside case: the screen, the main window, and where a 728 x 456 window is expected to
// go.
struct BesideCase {
    const char *name;
    QRect screen;
    QRect main;
    QPoint at;   // where a 728 x 456 window goes
};

void PrintTo(const BesideCase &c, std::ostream *os) { *os << c.name; }

class PlaceBeside : public ::testing::TestWithParam<BesideCase> {};

// Besides landing on the exact point, each placed rectangle must lie wholly on the screen.
TEST_P(PlaceBeside, BesideWhereThereIsRoomElseOverIt)
{
    const BesideCase &c = GetParam();
    const QSize size(728, 456);
    const QPoint at = engine::detail::placeBeside(c.screen, c.main, size);
    EXPECT_EQ(at, c.at);
    EXPECT_TRUE(c.screen.contains(QRect(at, size)));
}

// RightOfIt: main ends at 30 + 1008 = 1038, and the window goes 8 further, at 1046, with main's
// top of 30. LeftWhenTheRightIsFull: 880 - 8 - 728 = 144. BelowOnATallScreen: 30 + 733 + 8 = 771.
// KeptOnTheScreenBesideIt: left 30 + 900 + 8 = 938, and top 700 is pulled up to 1080 - 456 = 624.
// On a 1024 x 768 screen neither side has room, so the window overlaps main. The task bar case is
// the same point moved down by the screen's top of 32: 269 + 32 = 301.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaceBeside,
    ::testing::Values(
        BesideCase{"RightOfItOnAWideScreen", {0, 0, 1920, 1080}, {30, 30, 1008, 733}, {1046, 30}},
        BesideCase{"LeftWhenTheRightIsFull", {0, 0, 1920, 1080}, {880, 30, 1008, 733}, {144, 30}},
        BesideCase{"BelowOnATallScreen", {0, 0, 1080, 1920}, {30, 30, 1008, 733}, {30, 771}},
        BesideCase{"KeptOnTheScreenBesideIt", {0, 0, 1920, 1080}, {30, 700, 900, 300}, {938, 624}},
        BesideCase{"OverItsLowerRightOnA1024Screen", {0, 0, 1024, 768}, {8, 0, 1008, 733},
                   {280, 269}},
        BesideCase{"ScreenWithATaskBar", {0, 32, 1024, 736}, {8, 32, 1008, 733}, {280, 301}}),
    [](const auto &info) { return std::string(info.param.name); });

// The main panel sits at top 40 and left 10 and is 200 wide. The 150-wide log must land right of
// main's right edge, share its top of 40, and stay on the screen. Placing a panel beside itself,
// or beside an unknown handle, gives UIE_BAD_HANDLE.
TEST(WindowPlace, SetPanelPosBesidePutsALogWhereItCanBeSeen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int main = NewPanel(0, "Main", 40, 10, 150, 200);
    const int log = NewPanel(0, "Log", 35, 35, 100, 150);
    ASSERT_GT(main, 0);
    ASSERT_GT(log, 0);
    ASSERT_EQ(SetPanelPosBeside(log, main), 0);
    int mainLeft = 0, logLeft = 0, logTop = 0;
    GetPanelAttribute(main, ATTR_LEFT, &mainLeft);
    GetPanelAttribute(log, ATTR_LEFT, &logLeft);
    GetPanelAttribute(log, ATTR_TOP, &logTop);
    EXPECT_GT(logLeft, mainLeft + 200);
    EXPECT_EQ(logTop, 40);
    EXPECT_LE(logLeft + 150, screen.right() + 1);
    EXPECT_EQ(SetPanelPosBeside(log, log), UIE_BAD_HANDLE);
    EXPECT_EQ(SetPanelPosBeside(log, 9999), UIE_BAD_HANDLE);
    DiscardPanel(log);
    DiscardPanel(main);
    RunEventLoopFor(0);
}
