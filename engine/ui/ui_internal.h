// Internals of the engine's user-interface layer shared by its source files
// (and by printing, which needs the widget behind a control). Not part of the
// program's API: the program never includes a Qt header.
#pragma once

#include "core/errors.h"
#include "core/eventloop.h"
#include "ui/handlecheck.h"
#include "engine/ui.h"
#include "testing/testing.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPainter;
class QStyle;
class QTimer;
class StripChart;

// Discards every top-level panel and its children (the engine's close).
void engineDiscardAllPanels();

// The widget of a control, or nullptr when the panel or control does not
// exist. GUI thread only; the pointer is valid until the next return to the
// event loop (a discarded panel's widgets are deleted there).
QWidget *engineControlWidget(int panel, int control);

namespace engine::detail {

// ---- looks -------------------------------------------------------------------
QColor colorFromInt(int rgb);
int colorToInt(const QColor &c);
// Unknown families (and the engine's meta fonts) map to the application's
// default sans font; sizes are pixels, 13 by default.
QFont engineFont(const QString &family, int pixelSize = 13, bool bold = false);
// The one look of every window of the program (panels, popups, dialogs, the
// help viewer): the main window's dark colours.
QPalette programPalette();
// The program's style: Fusion, with a focus ring that stands out on the dark
// palette (at least 3:1 against the window, buttons and fields). The caller
// owns it (QApplication::setStyle takes it).
QStyle *programStyle();
QColor focusRingColour();
// The ring round a widget that holds the keyboard, inside r.
void drawFocusRing(QPainter *p, const QRect &r);
// "__G" marks the mnemonic in engine labels; Qt marks it with "&".
QString mnemonicToQt(const QString &label);

// ---- list box colour codes -------------------------------------------------------
// A list item text split at its "\033fgRRGGBB" codes: each run of text with
// the colour of the code before it (invalid colour: the list's own).
struct ColouredRun {
    QString text;
    QColor colour;
};
std::vector<ColouredRun> splitColourCodes(const QString &label);

// The colour of one run of a list item: its own colour, or the list's text
// colour for a run without one. A selected item is drawn in the highlight's
// text colour throughout, so that no kind colour is lost on the highlight.
QColor runColour(const ColouredRun &run, const QPalette &palette, bool selected);

// ---- the model -----------------------------------------------------------------
// The edges of its panel that a control keeps its distance to. A control held
// by both edges of a direction stretches with the panel; one held by the
// right or bottom edge alone moves with it.
enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };
constexpr int DefaultAnchors = AnchorLeft | AnchorTop;

// The state only controls of one kind use, a small struct per kind. Every
// control carries each of them, so that an attribute read from a control of
// another kind gives the same default for all controls.
struct NumericState {
    double minValue = 0, maxValue = 0;
    double value = 0;
    int precision = 0;
};

struct ButtonState {
    int shortcutKey = 0;
    int buttonColor = 0xC0C0C0;
};

struct TimerState {
    QPointer<QTimer> timer;
    double interval = 1.0;
    bool enabled = true;
    bool inTick = false;
};

// A picture ring and its animation.
struct PictureState {
    // A ring's frames are checked when its panel loads and decoded when first
    // shown (pictureFrame): an intro's later frames are not needed to put its
    // window on screen. A frame still null is read from its path.
    QList<QPixmap> frames;
    QStringList framePaths;
    int frameIndex = 0;
    QPointer<QTimer> animation;
    double frameDelay = 0.1;
    bool stopOnLast = false;
};

// A text entry turned into a password entry.
struct EntryState {
    bool password = false;
    QChar maskChar = QLatin1Char('*');
};

struct ChartState {
    QPointer<StripChart> chart;
    int xDivisions = 10, yDivisions = 10;
    int xFormat = VAL_ABSOLUTE_TIME_FORMAT;
};

struct LedState {
    int onColor = VAL_GREEN;
    int offColor = -1;               // -1: a dark shade of the on colour
};

// A text message's highlight frame.
struct MessageState {
    bool highlight = false;
};

struct Control {
    int panel = 0;
    int id = 0;
    int style = 0;
    int dataType = VAL_INTEGER;
    QString name;
    QPointer<QWidget> widget;
    QPointer<QLabel> label;          // the label beside or above, where the kind has one
    QString labelText;               // as set, with "__"
    QString accessName;              // the panel file's name for a screen reader (accessible.h)
    CtrlCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    bool dimmed = false;
    bool inputOn = true;
    bool userSized = false;          // text messages without a width size to their text
    int anchors = DefaultAnchors;
    QRect base;                      // geometry at the panel's own size (anchored controls)
    // looks, as set (0xRRGGBB)
    QString fontFamily;
    int pointSize = 13;
    bool bold = false;
    int textColor = 0x000000;
    int textBgColor = VAL_TRANSPARENT;
    int labelColor = 0x000000;
    int frameColor = VAL_DK_GRAY;
    int backColor = VAL_LT_GRAY;
    // per kind
    NumericState number;
    ButtonState button;
    TimerState clock;
    PictureState pictures;
    EntryState entry;
    ChartState plot;
    LedState lamp;
    MessageState message;
};

struct MenuItem {
    int id = 0;
    QString name;
    QPointer<QAction> action;
    QPointer<QMenu> menu;            // set for menus, null for items
    MenuCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
};

struct MenuBarModel {
    int handle = 0;
    int panel = 0;
    QPointer<QMenuBar> bar;
    std::map<int, MenuItem> items;   // menus and items by id
};

class PanelWidget;

struct Panel {
    int handle = 0;
    int parent = 0;
    QString name;
    QString title;
    QPointer<PanelWidget> window;    // top-level window or child frame
    QPointer<QWidget> canvas;        // where controls live
    PanelCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    std::map<int, std::unique_ptr<Control>> controls;
    std::unique_ptr<MenuBarModel> menuBar;
    std::vector<int> children;
    bool dimmed = false;
    bool sizable = true;
    bool movable = true;
    bool titlebar = true;
    int frameStyle = VAL_OUTLINED_FRAME;
    int backColor = 0xE0E0E0;
    int zoom = VAL_NO_ZOOM;
    int width = 400, height = 300;   // the size the panel was given; the canvas may be larger
    int above = 0;                   // panel it was placed over, kept beneath it
    // A child panel installed as a popup brings its window to the front; the
    // windows that lay over it get the front back when the popup goes.
    std::vector<QPointer<QWidget>> coveredWindows;
};

// GUI thread: the live panel and control, or nullptr.
Panel *findPanel(int panel);
Control *findControl(int panel, int control);
Panel *panelOfMenuBar(int menuBar);
// Frame `index` of a picture ring, decoded on first use (GUI thread).
const QPixmap &pictureFrame(PictureState &pictures, int index);
// Registers a new control with the thread-safe handle table.
void addControl(Panel &p, std::unique_ptr<Control> c);
void removeControl(Panel &p, int control);

// Window geometry (panelwidget.cpp), on screen rectangles that include the frame.
// `outer` moved (and, when resizable, made smaller) so that it lies in
// `area` as far as it can; a rectangle larger than `area` starts at its
// top left.
QRect fitInto(const QRect &outer, const QRect &area, bool resizable);
// Where a window of `size` goes to be seen beside the window `beside`: to its
// right, left, below or above, the first that `area` holds whole; otherwise
// over the lower right part of `beside`, kept in `area`.
QPoint placeBeside(const QRect &area, const QRect &beside, const QSize &size);

// The callback name table (handles.cpp).
bool lookupCtrlCallback(const QString &name, CtrlCallbackPtr *fn);

// Control construction and behaviour (controls.cpp).
int createControl(Panel &p, int style, const QString &label, int top, int left);
// Puts the anchored controls where the canvas's present size puts them.
void layoutAnchoredControls(Panel &p);
// Effective enabled state: the control's own dimming and the panel's.
void applyEnabled(const Panel &p, Control &c);
void stopControlTimers(Control &c);

// Calls the control callback as the event loop does; returns its result, or
// 0 when it has none. Never touches the control after the callback returned.
int dispatchCtrl(int panel, int control, int event, int data1 = 0, int data2 = 0);
int dispatchPanel(int panel, int event, int data1 = 0, int data2 = 0);

// Asks the test responder, when one is set, in place of showing a popup;
// false when none is set (popups.cpp).
bool answerPopup(const engine::testing::PopupRequest &request, engine::testing::PopupAnswer *answer);

// The help viewer. helpContents: the contents page a help-file name stands
// for ("name.hlp": "name/index.md" beside it; a ".md" file as it is), empty
// when there is none. showHelp opens it (or goes back to it); closeHelp
// closes the viewer.
QString helpContents(const QString &path);
bool showHelp(const QString &contents);
void closeHelp();

}  // namespace engine::detail
