// The readings display on PNL_MAIN: readout texts from the Reading set, the
// communication LED, the unit highlight and the accessors.

#include "device/device.h"
#include "unit/tq7xx.h"
#include "device/display_internal.h"
#include "unit/comms.h"
#include "shell/shell.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"
#include "tq7xx_uir.h"
#include "comma_locale.h"

#include <QAbstractSpinBox>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Reads a text control on mainPanel into a 512-byte buffer. A failed read is recorded as a test
// failure, but the buffer is still returned, empty, so the caller's comparison reports as well.
std::string Text(int control)
{
    char text[512] = "";
    const int rc = GetCtrlVal(mainPanel, control, text);
    EXPECT_GE(rc, 0) << GetUILErrorString(rc);
    return text;
}

// The chart's y-axis name, or nothing when the engine cannot read it back.
std::optional<std::string> YAxisName()
{
    char text[512] = "";
    const int rc = GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_YNAME, text);
    // Only this error code means the attribute cannot be read back, and it becomes nullopt so the
    // caller can skip. Any other negative code fails the test.
    if (rc == UIE_BAD_ATTRIBUTE)
        return std::nullopt;
    EXPECT_GE(rc, 0) << GetUILErrorString(rc);
    return std::string(text);
}

// Sets a complete, valid reading in Fahrenheit: distance, TC and memory features on, no status
// bits, no blink. irTempReceived is set so that the big readout shows irTemp rather than "----".
// Every display case starts from here before applying its change.
void SetBaseReading()
{
    comMgr.loAlarmLevel = 300;
    comMgr.hiAlarmLevel = 500;
    comMgr.emissivity = 95.0f;
    comMgr.printInterval = 2;
    comMgr.minTemp = 70;
    comMgr.maxTemp = 81;
    comMgr.difTemp = 11;
    comMgr.avgTemp = 75;
    comMgr.ambientTemp = 72;
    comMgr.distance = 12;
    comMgr.tcTemp = 68;
    comMgr.tcError = 0;
    comMgr.modelCode = 734;
    comMgr.features = FEATURE_TC | FEATURE_DISTANCE | FEATURE_MEMORY;
    comMgr.irTemp = 75;
    comMgr.tempUnit = 0;
    comMgr.statusFlags = 0;
    display_blinks = 0;
    irTempReceived = true;
}

// What SetBaseReading shows.
std::map<int, std::string> BaseTexts()
{
    // Emissivity is kept in hundredths (95 shows as "0.95"), distance carries a lower-case "f" and
    // the model is "TQ" followed by the code. The unit text is split into two literals so that the
    // hex escape does not take in the 'F', which is itself a hex digit.
    return {
        {MAIN_LAL, "300 F"},        {MAIN_HAL, "500 F"},      {MAIN_EMISSIVITY, "0.95"},
        {MAIN_INTERVAL, "2 sec"},   {MAIN_MIN, "70 F"},       {MAIN_MAX, "81 F"},
        {MAIN_DIF, "11 F"},         {MAIN_AVG, "75 F"},       {MAIN_AMBIENT, "72 F"},
        {MAIN_DISTANCE, "12 f"},    {MAIN_TC, "68 F"},        {MAIN_MODEL, "TQ734"},
        {MAIN_UNITS, "\xB0" "F"},
    };
}

// Only the temperature texts change to C. Emissivity, interval, distance and model are the same in
// both units.
const std::map<int, std::string> kCelsius = {
    {MAIN_LAL, "300 C"},      {MAIN_HAL, "500 C"},     {MAIN_MIN, "70 C"},
    {MAIN_MAX, "81 C"},       {MAIN_DIF, "11 C"},      {MAIN_AVG, "75 C"},
    {MAIN_AMBIENT, "72 C"},   {MAIN_TC, "68 C"},       {MAIN_UNITS, "\xB0" "C"},
};

// One display case: a change made on top of the base reading and the readout texts that are
// expected to differ from BaseTexts because of it.
struct DisplayCase {
    const char *name;
    std::function<void()> change;         // applied after SetBaseReading
    std::map<int, std::string> differs;   // texts that differ from BaseTexts
};

void PrintTo(const DisplayCase &c, std::ostream *os)
{
    *os << c.name;
}

// Starts the runtime once for the whole run and registers the panel file's callbacks before any
// panel is loaded. argv is static so the pointers handed to InitCVIRTE stay valid after SetUp
// returns.
class Engine : public ::testing::Environment {
public:
    void SetUp() override
    {
        static char name[] = "device_display_test";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(InitCVIRTE(nullptr, argv, nullptr), 1);
        RegisterTq7xxUirCallbacks();
    }
    void TearDown() override { CloseCVIRTE(); }
};

// Load and Discard share the global mainPanel. Discard sets it to 0, so a second Discard, or one
// after a failed Load, does nothing.
class MainPanel {
protected:
    void Load()
    {
        mainPanel = LoadPanel(0, "tq7xx.uir", PNL_MAIN);
        ASSERT_GT(mainPanel, 0) << GetUILErrorString(mainPanel);
    }
    void Discard()
    {
        if (mainPanel > 0)
            DiscardPanel(mainPanel);
        mainPanel = 0;
    }
};

class DisplayCases : public ::testing::TestWithParam<DisplayCase>, protected MainPanel {
protected:
    void SetUp() override { Load(); }
    void TearDown() override { Discard(); }
};

TEST_P(DisplayCases, ReadoutTexts)
{
    const DisplayCase &c = GetParam();
    SetBaseReading();
    c.change();
    // The expected map starts from every base text and only the case's differences overwrite it,
    // so each case also proves that the readouts it does not mention are unchanged.
    std::map<int, std::string> want = BaseTexts();
    for (const auto &[control, text] : c.differs)
        want[control] = text;

    DisplayTQ750Data();

    for (const auto &[control, text] : want)
        EXPECT_EQ(Text(control), text) << "control " << control;
    int temperature = -1;
    GetCtrlVal(mainPanel, MAIN_TEMPERATURE, &temperature);
    // The big readout holds the number itself, so it is read as an int and must equal irTemp.
    EXPECT_EQ(temperature, comMgr.irTemp);
}

// Status bit 4 hides the minimum and bit 8 the maximum; with display_blinks set, DIF and AVG are
// hidden as well. Distance shows only from 3 to 30 inclusive, so 2 and 31 give "----". TC needs
// both its feature and no error. A model code of 0 still shows as "TQ0". Emissivity 7.126 is
// 0.07126 after the division by 100, which prints as "0.07".
const DisplayCase kDisplayCases[] = {
    {"fahrenheit", [] {}, {}},
    {"celsius", [] { comMgr.tempUnit = 1; }, kCelsius},
    // Only 1 is Celsius; any other value shows as Fahrenheit on every readout,
    // the chart's title and the run file alike.
    {"unit_byte_2_shows_fahrenheit", [] { comMgr.tempUnit = 2; }, {}},
    {"negative_values", [] { comMgr.loAlarmLevel = -40; comMgr.minTemp = -12; },
     {{MAIN_LAL, "-40 F"}, {MAIN_MIN, "-12 F"}}},
    {"minimum_not_valid", [] { comMgr.statusFlags = 4; }, {{MAIN_MIN, "----"}}},
    {"maximum_not_valid", [] { comMgr.statusFlags = 8; }, {{MAIN_MAX, "----"}}},
    {"status_blink_hides_dif_and_avg",
     [] { comMgr.statusFlags = 4; display_blinks = 1; },
     {{MAIN_MIN, "----"}, {MAIN_DIF, "----"}, {MAIN_AVG, "----"}}},
    {"no_features", [] { comMgr.features = 0; },
     {{MAIN_DISTANCE, "----"}, {MAIN_TC, "----"}}},
    {"distance_2", [] { comMgr.distance = 2; }, {{MAIN_DISTANCE, "----"}}},
    {"distance_3", [] { comMgr.distance = 3; }, {{MAIN_DISTANCE, "3 f"}}},
    {"distance_30", [] { comMgr.distance = 30; }, {{MAIN_DISTANCE, "30 f"}}},
    {"distance_31", [] { comMgr.distance = 31; }, {{MAIN_DISTANCE, "----"}}},
    {"distance_without_tc", [] { comMgr.features = FEATURE_DISTANCE; },
     {{MAIN_TC, "----"}}},
    {"tc_error", [] { comMgr.tcError = 1; }, {{MAIN_TC, "----"}}},
    {"tc_without_distance", [] { comMgr.features = FEATURE_TC; },
     {{MAIN_DISTANCE, "----"}}},
    {"no_model_yet", [] { comMgr.modelCode = 0; }, {{MAIN_MODEL, "TQ0"}}},
    {"emissivity_one", [] { comMgr.emissivity = 100.0f; }, {{MAIN_EMISSIVITY, "1.00"}}},
    {"emissivity_rounds", [] { comMgr.emissivity = 7.126f; }, {{MAIN_EMISSIVITY, "0.07"}}},
};

// gtest builds each test name from the case name, so the names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readings, DisplayCases, ::testing::ValuesIn(kDisplayCases),
                         [](const auto &info) { return std::string(info.param.name); });

class DisplayTest : public ::testing::Test, protected MainPanel {
protected:
    void SetUp() override { Load(); }
    void TearDown() override { Discard(); }

    // Both reads start at -1 so that a failed read cannot match any expected value.
    int LedValue()
    {
        int v = -1;
        GetCtrlVal(mainPanel, MAIN_COMM_LED, &v);
        return v;
    }
    int LedColor()
    {
        int c = -1;
        GetCtrlAttribute(mainPanel, MAIN_COMM_LED, ATTR_ON_COLOR, &c);
        return c;
    }
};

// Qt installs the C library's locale from the environment; a comma-decimal
// one must not reach the emissivity readout.
TEST_F(DisplayTest, EmissivityIgnoresCommaDecimalLocale)
{
    std::string shown;
    {
        // The display runs inside this scope, and the comparison is made after the destructor has
        // put the previous locale back. A skip leaves the scope in the same way, so the locale is
        // restored either way.
        CommaDecimalLocale locale;
        if (!locale.active())
            GTEST_SKIP() << "no de_DE locale available";
        SetBaseReading();
        DisplayTQ750Data();
        shown = Text(MAIN_EMISSIVITY);
    }
    EXPECT_EQ(shown, "0.95");
}

// A lost unit's last values stay readable but greyed until its next record.
TEST_F(DisplayTest, StaleReadoutsAreGreyedUntilTheNextRecord)
{
    auto dimmed = [](int control) {
        int d = -1;
        GetCtrlAttribute(mainPanel, control, ATTR_DIMMED, &d);
        return d;
    };
    SetBaseReading();
    DisplayTQ750Data();
    const std::string shown = Text(MAIN_AVG);
    // The same readout text is checked before and after, to show that only the dimming changes.
    // The next DisplayTQ750Data, which stands for the next record, clears the dimming.
    MarkReadoutsStale();
    for (int control : {MAIN_TEMPERATURE, MAIN_UNITS, MAIN_LAL, MAIN_HAL, MAIN_EMISSIVITY, MAIN_INTERVAL,
                        MAIN_MIN, MAIN_MAX, MAIN_DIF, MAIN_AVG, MAIN_AMBIENT, MAIN_DISTANCE, MAIN_TC})
        EXPECT_EQ(dimmed(control), 1) << control;
    EXPECT_EQ(Text(MAIN_AVG), shown) << "the value itself stays";
    DisplayTQ750Data();
    EXPECT_EQ(dimmed(MAIN_TEMPERATURE), 0);
    EXPECT_EQ(dimmed(MAIN_AVG), 0);
}

TEST_F(DisplayTest, ChartYAxisName)
{
    // The sequence returns from C to F so that the test shows the axis name is rewritten on every
    // display, not only the first time the unit changes.
    const struct {
        int unit;
        const char *name;
    } rows[] = {
        {0, "Temperature (\xB0" "F)"},
        {1, "Temperature (\xB0" "C)"},
        {2, "Temperature (\xB0" "F)"},   // only 1 is Celsius
        {1, "Temperature (\xB0" "C)"},
        {0, "Temperature (\xB0" "F)"},   // and back
    };
    for (const auto &row : rows) {
        SetBaseReading();
        comMgr.tempUnit = static_cast<uint8_t>(row.unit);
        DisplayTQ750Data();
        const auto name = YAxisName();
        if (!name)
            GTEST_SKIP() << "the engine cannot read ATTR_YNAME back";
        EXPECT_EQ(*name, row.name) << "tempUnit " << row.unit;
    }
}

TEST_F(DisplayTest, CommLedStates)
{
    // CommLed also accepts the parser's RECORD_ results: bad shows red, OK shows green and partial
    // shows yellow. LED_OFF leaves the colour green and only turns the value off.
    const struct {
        int state;
        int color;
        int lit;
    } rows[] = {
        {LED_RED, VAL_RED, 1},
        {LED_GREEN, VAL_GREEN, 1},
        {LED_OFF, VAL_GREEN, 0},
        {LED_YELLOW, VAL_YELLOW, 1},
        {RECORD_BAD, VAL_RED, 1},      // the search passes parser results
        {RECORD_OK, VAL_GREEN, 1},
        {RECORD_PARTIAL, VAL_YELLOW, 1},
    };
    for (const auto &row : rows) {
        // Start from a state that differs in both colour and value.
        SetCtrlAttribute(mainPanel, MAIN_COMM_LED, ATTR_ON_COLOR, VAL_WHITE);
        // The starting value is the opposite of the expected one and the colour is white, so each
        // row proves that CommLed wrote both.
        SetCtrlVal(mainPanel, MAIN_COMM_LED, row.lit ? 0 : 1);
        CommLed(row.state);
        EXPECT_EQ(LedColor(), row.color) << "state " << row.state;
        EXPECT_EQ(LedValue(), row.lit) << "state " << row.state;
    }
}

// Every call flips the phase, whatever the state; LED_BLINK shows it.
TEST_F(DisplayTest, CommLedBlinkPhase)
{
    // Every call toggles the phase first. LED_BLINK then lights green when the new phase is 0 and
    // turns dark when it is 1. From the reset, the first blink is therefore dark and the second
    // lit.
    display_testing::ResetLedPhase();   // as at start
    CommLed(LED_BLINK);
    EXPECT_EQ(LedColor(), VAL_GREEN);
    EXPECT_EQ(LedValue(), 0);
    CommLed(LED_BLINK);
    EXPECT_EQ(LedValue(), 1);

    CommLed(LED_RED);       // phase 1
    CommLed(LED_BLINK);     // phase 0: lit
    EXPECT_EQ(LedColor(), VAL_GREEN);
    EXPECT_EQ(LedValue(), 1);

    CommLed(LED_YELLOW);    // phase 1
    // An unknown state still toggles the phase but leaves the LED's colour and value as they were.
    CommLed(7);             // phase 0, LED untouched
    EXPECT_EQ(display_testing::LedPhase(), 0);
    EXPECT_EQ(LedColor(), VAL_YELLOW);
    EXPECT_EQ(LedValue(), 1);
    CommLed(LED_BLINK);     // phase 1: dark
    EXPECT_EQ(LedValue(), 0);
}

// QuartzReadout is bound to MAIN_TEMPERATURE by the panel file.
TEST_F(DisplayTest, QuartzReadoutClearsTheUnitHighlight)
{
    // Commit, left click, right click and got focus clear the highlight on MAIN_UNITS. Value
    // changed, keypress and lost focus leave it set. Each row sets the highlight to 1 first.
    const struct {
        int event;
        int highlight;
    } rows[] = {
        {EVENT_COMMIT, 0},       {EVENT_LEFT_CLICK, 0}, {EVENT_RIGHT_CLICK, 0},
        {EVENT_GOT_FOCUS, 0},    {EVENT_VAL_CHANGED, 1}, {EVENT_KEYPRESS, 1},
        {EVENT_LOST_FOCUS, 1},
    };
    for (const auto &row : rows) {
        ASSERT_GE(SetCtrlAttribute(mainPanel, MAIN_UNITS, ATTR_HIGHLIGHT, 1), 0);
        EXPECT_EQ(engine::testing::FireCtrlCallback(mainPanel, MAIN_TEMPERATURE, row.event), 0);
        int highlight = -1;
        GetCtrlAttribute(mainPanel, MAIN_UNITS, ATTR_HIGHLIGHT, &highlight);
        EXPECT_EQ(highlight, row.highlight) << "event " << row.event;
    }
}

// What the big readout shows, as the user reads it.
std::string ShownTemperature()
{
    // qobject_cast gives null if the control is not a spin box. The fallback text then fails the
    // comparison instead of dereferencing null.
    auto *box = qobject_cast<QAbstractSpinBox *>(engineControlWidget(mainPanel, MAIN_TEMPERATURE));
    return box ? box->text().toStdString() : std::string("(no readout)");
}

void Receive(const char *record)
{
    // Fills the buffer with 0xFF and copies the record without its terminating zero, so the parser
    // finds no NUL after the record. The record must be shorter than MsgRx.
    std::memset(MsgRx, 0xFF, sizeof MsgRx);
    std::memcpy(MsgRx, record, std::strlen(record));
}

// Records that bring no temperature leave irTemp's 0, which is no reading.
TEST_F(DisplayTest, NoTemperatureReadoutUntilARecordBringsOne)
{
    const struct {
        const char *name;
        const char *record;
        int result;
    } rows[] = {
        {"without AMB", "TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:75;HAL:100;LAL:50;", RECORD_PARTIAL},
        {"first half of a split record", "TQ:753;E:95;MAX:81;MIN:7", RECORD_PARTIAL},
        {"without IR", "E:95;MAX:81;MIN:70;DIF:11;AVG:75;HAL:100;LAL:50;AMB:72;PRN:1;CF:0;LF:0;",
         RECORD_BAD},
    };
    // comMgr is value-initialised and the flag cleared, the state before any record, so the
    // readout starts as "----".
    comMgr = {};
    irTempReceived = false;   // as at start
    EXPECT_EQ(ShownTemperature(), "----");
    for (const auto &row : rows) {
        Receive(row.record);
        EXPECT_EQ(ProcessTQ750Data(), row.result) << row.name;
        DisplayTQ750Data();
        EXPECT_EQ(ShownTemperature(), "----") << row.name;
    }
    // The first temperature, then one of 0, which is a reading like any other.
    Receive("TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:75;HAL:100;LAL:50;AMB:72;PRN:1;IR:75;CF:0;LF:0;");
    ASSERT_EQ(ProcessTQ750Data(), RECORD_OK);
    DisplayTQ750Data();
    EXPECT_EQ(ShownTemperature(), "75");
    // IR:0 now shows "0": the "----" earlier came from irTempReceived being false, not from the
    // value being 0.
    Receive("TQ:753;E:95;MAX:81;MIN:0;DIF:81;AVG:40;HAL:100;LAL:50;AMB:72;PRN:1;IR:0;CF:0;LF:0;");
    ASSERT_EQ(ProcessTQ750Data(), RECORD_OK);
    DisplayTQ750Data();
    EXPECT_EQ(ShownTemperature(), "0");
    // A later record without one keeps the last reading.
    Receive("TQ:753;E:95;MAX:81;MIN:7");
    ProcessTQ750Data();
    DisplayTQ750Data();
    EXPECT_EQ(ShownTemperature(), "0");
}

// ---- the main window's layout -------------------------------------------------------------

struct Placed {
    // One control as placed on the canvas, marked when it is a decoration, which is what can serve
    // as a framed box.
    int id;
    bool decoration;
    QRect rect;   // with the control's label
};

// Timers have no place on the canvas and are left out. Each rectangle comes from
// GetCtrlBoundingRect, so it includes the control's label.
std::vector<Placed> PlacedControls()
{
    std::vector<Placed> out;
    for (const auto &[id, c] : engine::detail::findPanel(mainPanel)->controls) {
        if (c->style == CTRL_TIMER)
            continue;
        int top = 0, left = 0, height = 0, width = 0;
        EXPECT_EQ(GetCtrlBoundingRect(mainPanel, id, &top, &left, &height, &width), 0);
        out.push_back({id, c->style == CTRL_DECORATION, QRect(left, top, width, height)});
    }
    return out;
}

// A control that starts inside a framed box ends inside its frame, and none
// leaves the canvas.
void ExpectNothingCut(const QSize &canvas)
{
    // A decoration counts as a control's box only when it contains the control's top-left corner
    // and has a strictly larger area. The control must then fit inside the box shrunk by one pixel
    // on each side, which keeps it off the frame line. Every control must also lie within the
    // canvas.
    const std::vector<Placed> all = PlacedControls();
    for (const Placed &c : all) {
        EXPECT_TRUE(QRect(QPoint(0, 0), canvas).contains(c.rect)) << "control " << c.id;
        for (const Placed &box : all) {
            if (!box.decoration || box.id == c.id || !box.rect.contains(c.rect.topLeft())
                || box.rect.width() * box.rect.height() <= c.rect.width() * c.rect.height())
                continue;
            EXPECT_TRUE(box.rect.adjusted(1, 1, -1, -1).contains(c.rect))
                << "control " << c.id << " runs over the frame of " << box.id;
        }
    }
}

QRect CtrlRect(int control)
{
    for (const Placed &c : PlacedControls())
        if (c.id == control)
            return c.rect;
    return {};
}

TEST_F(DisplayTest, MainWindowFitsA1024x768ScreenWithItsFrame)
{
    int width = 0, height = 0;
    GetPanelAttribute(mainPanel, ATTR_WIDTH, &width);
    GetPanelAttribute(mainPanel, ATTR_HEIGHT, &height);
    const QWidget *window = engineControlWidget(mainPanel, MAIN_GO)->window();
    const auto *menu = window->findChild<QMenuBar *>();
    ASSERT_NE(menu, nullptr);
    // A few pixels of frame each side and about 30 of title bar.
    EXPECT_LE(width + 2 * 4, 1024);
    EXPECT_LE(height + menu->sizeHint().height() + 30 + 4, 768);
    ExpectNothingCut(QSize(width, height));
}

TEST_F(DisplayTest, MaximisedTheChartAndStripTakeTheRoomTheReadoutsStay)
{
    // The panel must be shown before the resize can lay anything out. The canvas is taken as the
    // parent of the GO button's widget.
    ASSERT_EQ(DisplayPanel(mainPanel), 0);
    QWidget *go = engineControlWidget(mainPanel, MAIN_GO);
    QWidget *canvas = go->parentWidget();
    const QRect chart = CtrlRect(MAIN_CHART), strip = CtrlRect(MAIN_TOPBAR),
                led = CtrlRect(MAIN_COMM_LED), tc = CtrlRect(MAIN_TC), quit = CtrlRect(MAIN_QUIT);
    QSize designed;
    GetPanelAttribute(mainPanel, ATTR_WIDTH, &designed.rwidth());
    GetPanelAttribute(mainPanel, ATTR_HEIGHT, &designed.rheight());
    go->window()->resize(1920, 1030);
    // Layout happens in the event loop, so the test waits up to 2000 ms for the canvas to grow
    // more than 800 pixels past its designed width.
    ASSERT_TRUE(engine::testing::RunEventLoopUntil(
        [&] { return canvas->width() > designed.width() + 800; }, 2000));
    // The chart grows in both directions, the top strip grows in width only, the LED moves right
    // by the added width, and TC and Quit stay where they were.
    const QSize grown = canvas->size() - designed;
    EXPECT_EQ(CtrlRect(MAIN_CHART), chart.adjusted(0, 0, grown.width(), grown.height()));
    EXPECT_EQ(CtrlRect(MAIN_TOPBAR), strip.adjusted(0, 0, grown.width(), 0));
    EXPECT_EQ(CtrlRect(MAIN_COMM_LED), led.translated(grown.width(), 0));
    EXPECT_EQ(CtrlRect(MAIN_TC), tc);
    EXPECT_EQ(CtrlRect(MAIN_QUIT), quit);
    ExpectNothingCut(canvas->size());
}

TEST(Accessors, UnitStringAndDeadband)
{
    const struct {
        int unit;
        const char *text;
    } rows[] = {{0, "F"}, {1, "C"}, {2, "F"}, {255, "F"}};
    for (const auto &row : rows) {
        comMgr.tempUnit = static_cast<uint8_t>(row.unit);
        EXPECT_STREQ(GetTempUnitStr(), row.text) << "tempUnit " << row.unit;
    }
    EXPECT_EQ(GetAlarmDeadband(), 5.0f);
}

// The three accessors the plot timer uses read what the parser stored.
TEST(Accessors, ReadTheParsedRecord)
{
    // The record has no TQ field yet still parses as OK. Its values are all different (IR 377, HAL
    // 410, LAL -20), so an accessor that read the wrong field would be caught. sizeof minus 1
    // drops the terminating zero.
    const char record[] = "E:95;MAX:1;MIN:1;DIF:1;AVG:1;HAL:410;LAL:-20;AMB:1;PRN:1;IR:377;CF:0;LF:0;";
    std::memset(MsgRx, 0xFF, sizeof MsgRx);
    std::memcpy(MsgRx, record, sizeof record - 1);
    ASSERT_EQ(ProcessTQ750Data(), RECORD_OK);
    EXPECT_EQ(GetTemp(), 377);
    EXPECT_EQ(GetLal(), -20);
    EXPECT_EQ(GetHal(), 410);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Engine);
    return RUN_ALL_TESTS();
}
