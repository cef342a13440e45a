/*
 * Tests the engine's UI control layer through its C-style panel calls, on the panel PanelTest
 * provides or on small panel files written into temporary directories. Values are set and read
 * back in each control's own type, user input is simulated with QTest to check which events reach
 * the control callback and in what order, and the widgets' text, palette, frame and grabbed pixels
 * are inspected to check how attributes show. Lists, colour-code splitting, text sizing, the
 * password and animation kits and the strip chart each get their own tests. Most tests read what
 * the callback saw from the fixture's seen() record.
 */
#include "engine_fixture.h"

#include "ui/stripchart/stripchart.h"
#include "engine/toolbox.h"
#include "ui/ui_internal.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

using engine::testing::RunEventLoopFor;
using engine::testing::RunEventLoopUntil;

// ---- values in the control's own type ------------------------------------------------

namespace {

// A value in one of the types the value functions take.
using Value = std::variant<int, unsigned char, unsigned short, float, double, std::string>;

// Passes the variant's value to the setter in its own type: a std::string goes as its C string,
// and every numeric alternative goes as is, so the control receives exactly the int, unsigned
// char, unsigned short, float or double the row names. The setter's return code is handed back
// unchanged.
int setValue(int panel, int control, const Value &value)
{
    return std::visit([&](const auto &v) {
        // if constexpr drops the other branch for each alternative; without it v.c_str() would
        // have to compile for the numeric types too.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
            return SetCtrlVal(panel, control, v.c_str());
        else
            return SetCtrlVal(panel, control, v);
    }, value);
}

// Reads the control's value in the type `like` holds.
int getValue(int panel, int control, const Value &like, Value *got)
{
    // Only the type held by `like` matters; its value is never read. The getter's return code is
    // handed back, and *got is written even when that code is an error.
    return std::visit([&](const auto &v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
            // Zeroed so that a getter that writes nothing leaves an empty string. Text longer than
            // 63 bytes does not fit this buffer, and no row reads text that long.
            char buffer[64] = {};
            const int rc = GetCtrlVal(panel, control, buffer);
            *got = std::string(buffer);
            return rc;
        } else {
            // Value-initialised, so a refused read leaves 0 of the type in *got.
            T read{};
            // A pointer to T tells the getter which type to write, which is what the refusal rows
            // test.
            const int rc = GetCtrlVal(panel, control, &read);
            *got = read;
            return rc;
        }
    }, like);
}

// One row: a value set (none: the file's value stays), what the setter
// returns, then the value read back in the type of `out`, and what the getter
// returns. A refused value leaves the control as it was.
struct ValueRow {
    // Also used as the generated test name, so it must be a unique valid identifier.
    const char *name;
    int control;
    // std::nullopt skips the set step, so the row checks the value the panel file gave the
    // control.
    std::optional<Value> in;
    // Only checked when `in` holds a value.
    int setResult;
    Value out;
    // When this is not 0 the value read is not compared, only the code.
    int getResult;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const ValueRow &row, std::ostream *os) { *os << row.name; }

using UC = unsigned char;
using US = unsigned short;
// The literal is split after the escape because "\xB0C" would be read as one hex escape taking in
// the C.
const std::string kDegrees = "25 \xB0" "C";   // CP1252

}  // namespace

// Combines the fixture's loaded panel with one ValueRow per test.
class ControlValues : public PanelTest, public ::testing::WithParamInterface<ValueRow> {};

TEST_P(ControlValues, SetAndGetInTheControlsType)
{
    const ValueRow &row = GetParam();
    if (row.in) {
        // On failure the input value is printed to tell the rows' inputs apart.
        EXPECT_EQ(setValue(panel, row.control, *row.in), row.setResult) << ::testing::PrintToString(*row.in);
    }
    // A default variant holds int 0; getValue replaces it with the alternative of `out`.
    Value got;
    EXPECT_EQ(getValue(panel, row.control, row.out, &got), row.getResult);
    // A failed read has no meaningful value to compare.
    if (row.getResult == 0) {
        EXPECT_EQ(got, row.out);
    }
    // A value set by the program raises no event.
    std::lock_guard g(seen().lock);
    // Nothing at all may have been recorded: setting and reading from the program must not reach
    // the callback.
    EXPECT_TRUE(seen().events.empty());
}

// The rows rely on the panel file's starting values noted in each group. Worked cases:
// IntRefusesAFraction sets 1.5 as a double into the int control and is refused, so the read still
// gives the file's 7; IntIsCoercedIntoItsRange sets 5000, which is accepted with 0 but reads back
// as the range top 1000; the ring refuses 11 because no item has that value. The
// ...RefusesAnIntReader rows set nothing and expect UIE_BAD_VALUE from reading a float or text
// control into an int.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlValues,
    ::testing::Values(
        // numeric, int: 7 in the file, range -1000..1000
        ValueRow{"IntSetAndRead", A_INT, 123, 0, 123, 0},
        ValueRow{"IntReadAsDouble", A_INT, 123, 0, 123.0, 0},
        ValueRow{"IntRefusesAFraction", A_INT, 1.5, UIE_BAD_VALUE, 7, 0},
        ValueRow{"IntIsCoercedIntoItsRange", A_INT, 5000, 0, 1000, 0},
        // numeric, float: 0.95 in the file
        ValueRow{"FloatFromTheFile", A_FLOAT, std::nullopt, 0, 0.95f, 0},
        ValueRow{"FloatSetAndRead", A_FLOAT, 1.05f, 0, 1.05f, 0},
        ValueRow{"FloatRefusesAnIntReader", A_FLOAT, std::nullopt, 0, 0, UIE_BAD_VALUE},
        // numeric, double: keeps more than it shows
        ValueRow{"DoubleKeepsAllDigits", A_DOUBLE, 1.234567891, 0, 1.234567891, 0},
        // numeric, unsigned char: 200 in the file
        ValueRow{"UnsignedCharSetAndRead", A_UCHAR, UC(255), 0, UC(255), 0},
        ValueRow{"UnsignedCharRefusesAnIntAbove255", A_UCHAR, 300, UIE_BAD_VALUE, UC(200), 0},
        ValueRow{"UnsignedCharRefusesANegativeInt", A_UCHAR, -1, UIE_BAD_VALUE, UC(200), 0},
        // ring of unsigned short item values 1, 10, 24, 60; 10 in the file
        ValueRow{"RingFromTheFile", A_TIMEBASE, std::nullopt, 0, US(10), 0},
        ValueRow{"RingSelectsAnItemValue", A_TIMEBASE, US(60), 0, US(60), 0},
        ValueRow{"RingRefusesAValueWithoutItem", A_TIMEBASE, US(11), UIE_BAD_VALUE, US(10), 0},
        // string and text carry CP1252 both ways
        ValueRow{"StringCarriesCp1252", A_STRING, kDegrees, 0, kDegrees, 0},
        ValueRow{"StringRefusesAnInt", A_STRING, 5, UIE_BAD_VALUE, std::string("abc"), 0},
        ValueRow{"TextFromTheFileInCp1252", A_TEXT, std::nullopt, 0, kDegrees, 0},
        ValueRow{"TextCarriesCp1252", A_TEXT, std::string("KORVUSOFT\xAE"), 0, std::string("KORVUSOFT\xAE"), 0},
        ValueRow{"TextRefusesAnIntReader", A_TEXT, std::nullopt, 0, 0, UIE_BAD_VALUE},
        // check box (on in the file) and LED (off)
        ValueRow{"CheckBoxFromTheFile", A_CHECK, std::nullopt, 0, 1, 0},
        ValueRow{"CheckBoxOff", A_CHECK, 0, 0, 0, 0},
        ValueRow{"LedOn", A_LED, 1, 0, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PanelTest, RingValueAndIndexFollowEachOther)
{
    // 60 is the fourth item value of 1, 10, 24, 60, so the index that follows is 3.
    EXPECT_EQ(SetCtrlVal(panel, A_TIMEBASE, static_cast<unsigned short>(60)), 0);
    int index = -1;
    GetCtrlIndex(panel, A_TIMEBASE, &index);
    EXPECT_EQ(index, 3);
    // The value-to-index lookup gives index 2 for item value 24, without moving the ring.
    EXPECT_EQ(GetIndexFromValue(panel, A_TIMEBASE, &index, 24), 0);
    EXPECT_EQ(index, 2);
}

TEST_F(PanelTest, TextShowsItsCp1252ValueAsUnicode)
{
    // The control takes CP1252 bytes; the QLabel shows them converted, byte \xAE becoming U+00AE.
    EXPECT_EQ(SetCtrlVal(panel, A_TEXT, "KORVUSOFT\xAE"), 0);
    EXPECT_EQ(qobject_cast<QLabel *>(engineControlWidget(panel, A_TEXT))->text(),
              QStringLiteral("KORVUSOFT\u00AE"));
}

// ---- events ---------------------------------------------------------------------------

TEST_F(PanelTest, UserActionsRaiseValueChangedAndCommit)
{
    // The panel is shown so its widgets take simulated mouse and key input.
    DisplayPanel(panel);
    QTest::mouseClick(engineControlWidget(panel, A_GO), Qt::LeftButton);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 1);

    auto *edit = qobject_cast<QLineEdit *>(engineControlWidget(panel, A_STRING));
    edit->setFocus();
    // Each typed character is one value change, so two characters give two EVENT_VAL_CHANGED, and
    // Return gives the one commit.
    QTest::keyClicks(edit, "de");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(seen().count(A_STRING, EVENT_VAL_CHANGED), 2);
    EXPECT_EQ(seen().count(A_STRING, EVENT_COMMIT), 1);

    // Clicked at a fixed point inside the widget rather than at its default centre.
    QTest::mouseClick(engineControlWidget(panel, A_CHECK), Qt::LeftButton, {}, QPoint(8, 10));
    auto check = seen().of(A_CHECK);
    std::vector<int> order;
    for (auto &e : check)
        if (e.event == EVENT_VAL_CHANGED || e.event == EVENT_COMMIT)
            order.push_back(e.event);
    // Only these two kinds are kept from the check box's events, and the value change must come
    // before the commit.
    EXPECT_EQ(order, (std::vector<int>{EVENT_VAL_CHANGED, EVENT_COMMIT}));
    int v = -1;
    GetCtrlVal(panel, A_CHECK, &v);
    // The file had the box on, so the single click turned it off.
    EXPECT_EQ(v, 0);

    QWidget *ring = engineControlWidget(panel, A_TIMEBASE);
    ring->setFocus();
    // Down moves the ring from the file's 10 to the next item value, 24, with one value-changed
    // event.
    QTest::keyClick(ring, Qt::Key_Down);
    unsigned short tb = 0;
    GetCtrlVal(panel, A_TIMEBASE, &tb);
    EXPECT_EQ(tb, 24);
    EXPECT_EQ(seen().count(A_TIMEBASE, EVENT_VAL_CHANGED), 1);
}

TEST_F(PanelTest, LeftAndRightClicksAndFocusReachTheCallback)
{
    DisplayPanel(panel);
    QWidget *text = engineControlWidget(panel, A_TEXT);
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(3, 4));
    QTest::mouseClick(text, Qt::RightButton, {}, QPoint(3, 4));
    EXPECT_EQ(seen().count(A_TEXT, EVENT_LEFT_CLICK), 1);
    EXPECT_EQ(seen().count(A_TEXT, EVENT_RIGHT_CLICK), 1);
    // FireCtrlCallback raises an event directly; the recorded count shows it took the same path to
    // the callback as a real one.
    EXPECT_EQ(engine::testing::FireCtrlCallback(panel, A_TEXT, EVENT_GOT_FOCUS), 0);
    EXPECT_EQ(seen().count(A_TEXT, EVENT_GOT_FOCUS), 1);
    // A control id the panel does not have is refused with UIE_BAD_CONTROL.
    EXPECT_EQ(engine::testing::FireCtrlCallback(panel, 99, EVENT_COMMIT), UIE_BAD_CONTROL);
}

struct KeyCase {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // What the callback returns for the keypress: 1 swallows the key, 0 lets the list handle it.
    int swallow;
    // The key code expected in the keypress event's data1.
    int code;
    // The list index expected after the key, starting from row 1.
    int rowAfter;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class ListKeys : public PanelTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ListKeys, KeyPressCarriesItsCodeAndReturnOneSwallowsIt)
{
    const KeyCase k = GetParam();
    // Appended (-1) so the three rows are 0, 1, 2 in that order.
    for (const char *l : {"one", "two", "three"})
        InsertListItem(panel, A_LIST, -1, l, 0);
    // Starting in the middle gives Up and Down each a row to move to.
    SetCtrlIndex(panel, A_LIST, 1);
    // Set before the key so the callback returns it for this keypress.
    seen().keypressResult = k.swallow;
    DisplayPanel(panel);
    QWidget *list = engineControlWidget(panel, A_LIST);
    list->setFocus();
    QTest::keyClick(list, k.key, k.mods);
    auto events = seen().of(A_LIST);
    ASSERT_FALSE(events.empty());
    // The keypress must be the first event the list reports, ahead of any value change that moving
    // causes.
    EXPECT_EQ(events.front().event, EVENT_KEYPRESS);
    EXPECT_EQ(events.front().data1, k.code);
    int index = -1;
    GetCtrlIndex(panel, A_LIST, &index);
    // A swallowed key leaves row 1; Down passed on gives 2 and Up passed on gives 0.
    EXPECT_EQ(index, k.rowAfter);
}

// Shift adds 0x20000 to the Down code (0x0700 becomes 0x20700); Ctrl with a letter gives 0x40000
// plus the upper-case letter, the same form ATTR_SHORTCUT_KEY reads back in below; a plain letter
// gives its lower-case character.
INSTANTIATE_TEST_SUITE_P(
    Table, ListKeys,
    ::testing::Values(KeyCase{"DownSwallowed", Qt::Key_Down, {}, 1, 0x0700, 1},
                      KeyCase{"DownPassedOn", Qt::Key_Down, {}, 0, 0x0700, 2},
                      KeyCase{"UpPassedOn", Qt::Key_Up, {}, 0, 0x0600, 0},
                      KeyCase{"ShiftDown", Qt::Key_Down, Qt::ShiftModifier, 1, 0x20700, 1},
                      KeyCase{"CtrlLetter", Qt::Key_F, Qt::ControlModifier, 1, 0x40000 + 'F', 1},
                      KeyCase{"Letter", Qt::Key_A, {}, 1, 'a', 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PanelTest, InputModeOffIgnoresTheUserButNotTheProgram)
{
    DisplayPanel(panel);
    // Control -1 changes the input mode of the panel's controls, A_GO included.
    EXPECT_EQ(SetInputMode(panel, -1, 0), 0);
    QWidget *go = engineControlWidget(panel, A_GO);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 0);
    // The button stays enabled and looks the same; only the user's clicks stop reaching the
    // callback.
    EXPECT_TRUE(go->isEnabled());   // not dimmed, only deaf
    // The program can still set values while input is off.
    EXPECT_EQ(SetCtrlVal(panel, A_INT, 3), 0);
    // Turning input back on for A_GO alone is enough for its clicks to count again.
    EXPECT_EQ(SetInputMode(panel, A_GO, 1), 0);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(seen().count(A_GO, EVENT_COMMIT), 1);
}

TEST_F(PanelTest, ButtonLabelMnemonicColourAndShortcut)
{
    auto *go = qobject_cast<QPushButton *>(engineControlWidget(panel, A_GO));
    // The file's label carries the mnemonic as Qt's '&', and the file's shortcut shows as Ctrl+G.
    EXPECT_EQ(go->text(), QStringLiteral("&GO"));
    EXPECT_EQ(go->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));
    // In the engine's label a doubled underscore marks the next letter as the mnemonic; the widget
    // gets it as "F&IND".
    EXPECT_EQ(SetCtrlAttribute(panel, A_GO, ATTR_LABEL_TEXT, "F__IND"), 0);
    EXPECT_EQ(SetCtrlAttribute(panel, A_GO, ATTR_LABEL_COLOR, MakeColor(0, 128, 192)), 0);
    EXPECT_EQ(SetCtrlAttribute(panel, A_GO, ATTR_SHORTCUT_KEY, VAL_MENUKEY_MODIFIER | 'I'), 0);
    // Colours are 0xRRGGBB ints; 0xE0E0E0 lands as the palette's Button colour.
    EXPECT_EQ(SetCtrlAttribute(panel, A_GO, ATTR_CMD_BUTTON_COLOR, 0xE0E0E0), 0);
    EXPECT_EQ(go->text(), QStringLiteral("F&IND"));
    EXPECT_EQ(go->shortcut(), QKeySequence(QStringLiteral("Ctrl+I")));
    EXPECT_EQ(go->palette().color(QPalette::ButtonText), QColor(0, 128, 192));
    EXPECT_EQ(go->palette().color(QPalette::Button), QColor(0xE0, 0xE0, 0xE0));
    char label[16];
    // The label reads back in the engine's form, not in the widget's '&' form.
    GetCtrlAttribute(panel, A_GO, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "F__IND");
    int key = 0;
    GetCtrlAttribute(panel, A_GO, ATTR_SHORTCUT_KEY, &key);
    // The modifier reads back as 0x40000 added to the letter.
    EXPECT_EQ(key, 0x40000 + 'I');
}

// A button with a shortcut key of its own (Ctrl+G) still answers the
// letter its label underlines, with Alt, and only that letter.
TEST_F(PanelTest, ButtonWithAShortcutKeyAnswersItsUnderlinedLetterToo)
{
    auto *go = qobject_cast<QPushButton *>(engineControlWidget(panel, A_GO));
    DisplayPanel(panel);
    QWidget *window = go->window();
    window->activateWindow();
    // Shortcuts and mnemonics only reach an active window, so the test stops if it cannot get one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    int commits = 0;
    // Sends one key to the window and returns the new commit count. The wait's result is ignored
    // because some presses are meant to do nothing and simply run out the 1000 ms.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(window, key, mods);
        // A shortcut clicks the button after a short animation.
        (void)QTest::qWaitFor([&] { return seen().count(A_GO, EVENT_COMMIT) > commits; }, 1000);
        return commits = seen().count(A_GO, EVENT_COMMIT);
    };
    EXPECT_EQ(press(Qt::Key_G, Qt::AltModifier), 1);
    EXPECT_EQ(press(Qt::Key_G, Qt::ControlModifier), 2);
    SetCtrlAttribute(panel, A_GO, ATTR_LABEL_TEXT, "F__IND");
    // After the relabel Alt+G no longer clicks: the mnemonic follows the label.
    EXPECT_EQ(press(Qt::Key_G, Qt::AltModifier), 2);
    EXPECT_EQ(press(Qt::Key_I, Qt::AltModifier), 3);
    SetCtrlAttribute(panel, A_GO, ATTR_DIMMED, 1);
    // A dimmed button answers no mnemonic.
    EXPECT_EQ(press(Qt::Key_I, Qt::AltModifier), 3);
}

TEST_F(PanelTest, LedIsARoundLampLitInItsOnColour)
{
    SetCtrlAttribute(panel, A_LED, ATTR_ON_COLOR, VAL_RED);
    SetCtrlVal(panel, A_LED, 1);
    QWidget *led = engineControlWidget(panel, A_LED);
    const QImage lit = led->grab().toImage();
    // Sampled 2 pixels right of and below the centre, which lies inside the lamp.
    const QColor centre = lit.pixelColor(lit.width() / 2 + 2, lit.height() / 2 + 2);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 80);
    // Corners lie outside the circle.
    EXPECT_NE(lit.pixelColor(0, 0), centre);
    SetCtrlVal(panel, A_LED, 0);
    const QImage dark = led->grab().toImage();
    // Off, the centre is no longer bright red.
    EXPECT_LT(dark.pixelColor(dark.width() / 2 + 2, dark.height() / 2 + 2).red(), 120);
}

// The panel file's lamp colours are the LED's own: the event log's four
// status LEDs tell their kinds apart only by them.
TEST(LedFromFile, TakesItsColoursFromThePanelFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lamps.uir"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One LED with lamp colours written as "#RRGGBB" strings.
    f.write(R"({"panels":[{"resource":1,"name":"PNL_LAMPS","controls":[
        {"id":2,"name":"LAMP","kind":"led","width":16,"height":16,
         "oncolor":"#FFB000","offcolor":"#2B3138"}]}]})");
    f.close();
    // The last argument picks the panel by its "resource" number in the file; a value of 0 or less
    // is an error code, printed by the assertion.
    const int lamps = LoadPanel(0, path.toLocal8Bit().constData(), 1);
    ASSERT_GT(lamps, 0) << GetUILErrorString(lamps);
    int on = 0, off = 0;
    GetCtrlAttribute(lamps, 2, ATTR_ON_COLOR, &on);
    GetCtrlAttribute(lamps, 2, ATTR_OFF_COLOR, &off);
    // The "#RRGGBB" strings read back as 0xRRGGBB ints.
    EXPECT_EQ(on, 0xFFB000);
    EXPECT_EQ(off, 0x2B3138);
    QWidget *led = engineControlWidget(lamps, 2);
    SetCtrlVal(lamps, 2, 1);
    const QImage lit = led->grab().toImage();
    const QColor centre = lit.pixelColor(lit.width() / 2 + 2, lit.height() / 2 + 2);
    // The lit centre matches 0xFFB000: strong red, fair green, little blue.
    EXPECT_GT(centre.red(), 200);
    EXPECT_GT(centre.green(), 120);
    EXPECT_LT(centre.blue(), 80);
    // The panel is not the fixture's, so the test discards it itself.
    DiscardPanel(lamps);
}

TEST_F(PanelTest, HighlightFrameGoesOnAndOff)
{
    auto *units = qobject_cast<QLabel *>(engineControlWidget(panel, A_UNITS));
    EXPECT_EQ(SetCtrlAttribute(panel, A_UNITS, ATTR_HIGHLIGHT, 1), 0);
    // The highlight shows as a box frame on the label and is taken off as NoFrame.
    EXPECT_EQ(units->frameShape(), QFrame::Box);
    EXPECT_EQ(SetCtrlAttribute(panel, A_UNITS, ATTR_HIGHLIGHT, 0), 0);
    EXPECT_EQ(units->frameShape(), QFrame::NoFrame);
    // A command button does not take the highlight attribute.
    EXPECT_EQ(SetCtrlAttribute(panel, A_GO, ATTR_HIGHLIGHT, 0), UIE_BAD_ATTRIBUTE);
}

// ---- lists ------------------------------------------------------------------------------

TEST_F(PanelTest, ListItemsKeepTheirLabelsByteForByte)
{
    int index = 0, count = -1;
    EXPECT_EQ(GetCtrlIndex(panel, A_LIST, &index), 0);
    // An empty list has no current item and reports index -1.
    EXPECT_EQ(index, -1);
    // Holds an ESC colour code and a CP1252 byte; the list must keep both unchanged.
    const char *warn = "3/7 09:05 \033fgFFFF00WARN: Fan \xB0";
    EXPECT_EQ(InsertListItem(panel, A_LIST, -1, warn, 0), 0);
    GetCtrlIndex(panel, A_LIST, &index);
    EXPECT_EQ(index, 0);   // the first item becomes the current one
    EXPECT_EQ(InsertListItem(panel, A_LIST, -1, "second", 5), 0);
    // Inserting at 0 pushes the earlier items down: warn is now 1 and "second" is 2.
    EXPECT_EQ(InsertListItem(panel, A_LIST, 0, "first", 9), 0);
    GetNumListItems(panel, A_LIST, &count);
    EXPECT_EQ(count, 3);
    char label[64];
    EXPECT_EQ(GetLabelFromIndex(panel, A_LIST, 1, label), 0);
    EXPECT_STREQ(label, warn);
    int length = 0;
    GetLabelLengthFromIndex(panel, A_LIST, 1, &length);
    // The length counts every byte of the label, escape included, without the terminator.
    EXPECT_EQ(length, int(std::strlen(warn)));
    int value = 0;
    GetValueFromIndex(panel, A_LIST, 2, &value);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(SetCtrlIndex(panel, A_LIST, 2), 0);
    // With three items the highest index is 2.
    EXPECT_EQ(SetCtrlIndex(panel, A_LIST, 3), UIE_INDEX_OUT_OF_RANGE);
    // Deletes one item from index 0; the current item stays "second", whose index drops from 2 to
    // 1.
    EXPECT_EQ(DeleteListItem(panel, A_LIST, 0, 1), 0);
    GetCtrlIndex(panel, A_LIST, &index);
    EXPECT_EQ(index, 1);   // still "second"
    // A count of -1 deletes every item from index 0 on.
    EXPECT_EQ(DeleteListItem(panel, A_LIST, 0, -1), 0);
    GetNumListItems(panel, A_LIST, &count);
    EXPECT_EQ(count, 0);
    GetCtrlIndex(panel, A_LIST, &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(GetLabelFromIndex(panel, A_LIST, 0, label), UIE_INDEX_OUT_OF_RANGE);
    std::lock_guard g(seen().lock);
    // None of these list calls raised an event.
    EXPECT_TRUE(seen().events.empty());
}

struct RunCase {
    const char *name;
    QString label;
    // An empty colour name stands for a run with no colour of its own.
    std::vector<std::pair<QString, QString>> runs;   // text, colour name ("" = own)
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class ColourCodes : public ::testing::TestWithParam<RunCase> {};

TEST_P(ColourCodes, SplitIntoColouredRuns)
{
    // Splits the label into runs of text, each with the colour of the code before it or an invalid
    // colour before any code.
    const auto runs = engine::detail::splitColourCodes(GetParam().label);
    ASSERT_EQ(runs.size(), GetParam().runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, GetParam().runs[i].first);
        // An invalid colour compares as an empty string; both sides are upper-cased because
        // QColor::name() gives lower-case hex.
        EXPECT_EQ(runs[i].colour.isValid() ? runs[i].colour.name().toUpper() : QString(),
                  GetParam().runs[i].second.toUpper());
    }
}

// A code is ESC, "fg" and six hex digits; it colours the text after it and never appears in a run.
// A code with nothing after it adds no run, so OnlyACode gives none, and a code with bad hex stays
// in the text as is. The literals are split after \x1B because "f" is a hex digit and would be
// joined to the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourCodes,
    ::testing::Values(
        RunCase{"StampThenCode", QStringLiteral("3/7 09:05 \x1B" "fgFFFF00WARN: Fan"),
                {{"3/7 09:05 ", ""}, {"WARN: Fan", "#FFFF00"}}},
        RunCase{"CodeFirst", QStringLiteral("\x1B" "fg00FF00DONE: "), {{"DONE: ", "#00FF00"}}},
        RunCase{"NoCode", QStringLiteral("plain"), {{"plain", ""}}},
        RunCase{"OnlyACode", QStringLiteral("\x1B" "fgFFFFFF"), {}},
        RunCase{"BrokenCodeIsText", QStringLiteral("a\x1B" "fgXYZ123b"), {{"a\x1B" "fgXYZ123b", ""}}},
        RunCase{"TwoCodes", QStringLiteral("\x1B" "fgFF0000r\x1B" "fg0000FFb"),
                {{"r", "#FF0000"}, {"b", "#0000FF"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PanelTest, ListDrawsTheTextAfterTheCodeInItsColour)
{
    // The list's own colour is blue and its text large, so both halves of the first row cover many
    // pixels.
    SetCtrlAttribute(panel, A_LIST, ATTR_TEXT_COLOR, 0x0000FF);
    SetCtrlAttribute(panel, A_LIST, ATTR_TEXT_POINT_SIZE, 20);
    // \033 is an octal escape that stops after three digits, so the "f" after it needs no split.
    InsertListItem(panel, A_LIST, -1, "MMMM\033fgFF0000MMMM", 0);
    InsertListItem(panel, A_LIST, -1, "other", 0);
    // A selected row takes the highlight's text colour, which would hide both colours.
    SetCtrlIndex(panel, A_LIST, 1);   // keep the coloured line unselected
    auto *list = qobject_cast<QListWidget *>(engineControlWidget(panel, A_LIST));
    const QImage img = list->viewport()->grab().toImage();
    // Only pixels inside the first row's rectangle are scanned.
    const QRect row = list->visualItemRect(list->item(0));
    int lastBlue = -1, firstRed = img.width();
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.blue() > 150 && c.red() < 80 && c.green() < 80)
                lastBlue = std::max(lastBlue, x);
            if (c.red() > 150 && c.blue() < 80 && c.green() < 80)
                firstRed = std::min(firstRed, x);
        }
    }
    ASSERT_GE(lastBlue, 0) << "text before the code not in the list's colour";
    ASSERT_LT(firstRed, img.width()) << "text after the code not red";
    // The rightmost blue pixel must lie left of the leftmost red one: the text before the code is
    // drawn first, in the list's colour.
    EXPECT_LT(lastBlue, firstRed);
}

// On the highlight every run takes the highlight's text colour; a green or
// red kind colour on the blue highlight is hard to read.
TEST(ListColours, ASelectedLineIsDrawnInTheHighlightsTextColour)
{
    QPalette palette;
    palette.setColor(QPalette::Text, QColor(0xC8, 0xC8, 0xC8));
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xC0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    const engine::detail::ColouredRun kind{QStringLiteral("DONE: "), QColor(0, 255, 0)};
    const engine::detail::ColouredRun plain{QStringLiteral("3/7 09:05 "), QColor()};
    // Holds the runs by reference; kind and plain outlive the array.
    const struct {
        const engine::detail::ColouredRun &run;
        bool selected;
        QColor colour;
    } rows[] = {
        {kind, false, QColor(0, 255, 0)},
        {plain, false, QColor(0xC8, 0xC8, 0xC8)},
        {kind, true, Qt::white},
        {plain, true, Qt::white},
    };
    // runColour gives an unselected run its own colour, or the palette's Text when it has none,
    // and gives every run HighlightedText on a selected line.
    for (const auto &row : rows)
        EXPECT_EQ(engine::detail::runColour(row.run, palette, row.selected), row.colour)
            << row.run.text.toStdString() << (row.selected ? " selected" : "");
}

// ---- a numeric readout without a value yet ---------------------------------------------

TEST(NumericNoValue, ShowsItsTextUntilTheProgramSetsAValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("readout.uir"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two int indicators, only the first with a "novalue" text.
    f.write(R"({"panels":[{"resource":1,"name":"PNL_R","controls":[
        {"id":2,"name":"R_TEMP","kind":"numeric","datatype":"int","indicator":true,
         "novalue":"----"},
        {"id":3,"name":"R_PLAIN","kind":"numeric","datatype":"int","indicator":true}]}]})");
    f.close();
    const int panel = LoadPanel(0, path.toLocal8Bit().constData(), 1);
    ASSERT_GT(panel, 0) << GetUILErrorString(panel);
    auto shown = [&](int control) {
        return qobject_cast<QAbstractSpinBox *>(engineControlWidget(panel, control))->text();
    };
    EXPECT_EQ(shown(2), QStringLiteral("----"));
    // Without a novalue text the readout shows its value 0 from the start.
    EXPECT_EQ(shown(3), QStringLiteral("0"));
    int value = -1;
    EXPECT_EQ(GetCtrlVal(panel, 2, &value), 0);
    // While the placeholder shows, the value reads as 0.
    EXPECT_EQ(value, 0);
    // 0 is a reading like any other once the program sets it.
    EXPECT_EQ(SetCtrlVal(panel, 2, 0), 0);
    EXPECT_EQ(shown(2), QStringLiteral("0"));
    EXPECT_EQ(SetCtrlVal(panel, 2, 75), 0);
    EXPECT_EQ(shown(2), QStringLiteral("75"));
    DiscardPanel(panel);
    // Lets events queued by the discard run before the test ends.
    RunEventLoopFor(0);
}

// ---- places and sizes --------------------------------------------------------------------

TEST_F(PanelTest, CenterCtrlCentresTheBoxWithItsLabel)
{
    // Each control is centred in the box with top 0, left 220, height 304 and width 260.
    for (int control : {A_INT, A_TEXT, A_LED}) {
        SCOPED_TRACE(control);
        ASSERT_EQ(CenterCtrl(panel, control, 0, 220, 304, 260), 0);
        int top, left, height, width;
        GetCtrlBoundingRect(panel, control, &top, &left, &height, &width);
        // Centring uses the bounding rectangle, label included, with integer halves: a 100-wide
        // rectangle gets left 220 + (260 - 100) / 2 = 300.
        EXPECT_EQ(left, 220 + (260 - width) / 2);
        EXPECT_EQ(top, (304 - height) / 2);
    }
    // A label above the control: the control itself sits below the box top.
    int top = 0, boxTop = 0;
    GetCtrlAttribute(panel, A_INT, ATTR_TOP, &top);
    GetCtrlBoundingRect(panel, A_INT, &boxTop, nullptr, nullptr, nullptr);
    // ATTR_TOP is the control's own top, so with its label above, it lies lower than the bounding
    // rectangle's top.
    EXPECT_GT(top, boxTop);
}

TEST(TextSize, MetaFontsMeasureAsTheDefaultSansAt13Pixels)
{
    QFont f = QApplication::font();
    f.setPixelSize(13);
    // The expected size comes from the application font at 13 pixels.
    const QFontMetrics fm(f);
    const char *text = "KORVUSOFT\xAE IR TQ7xx Access  _Version 1.11  -  ";
    int h = 0, w = 0;
    // The meta font family and an unknown family must both measure like that default font.
    for (const char *family : {"NIAppMetaFont", "NoSuchFamily"}) {
        EXPECT_EQ(GetTextDisplaySize(text, family, &h, &w), 0);
        // The same text in Unicode, measured as one line of plain text with no flags, gives the
        // expected width and height.
        const QSize size = fm.size(0, QStringLiteral("KORVUSOFT\u00AE IR TQ7xx Access  _Version 1.11  -  "));
        EXPECT_EQ(w, size.width());
        EXPECT_EQ(h, size.height());
    }
}

TEST(TextSize, ANewTextMessageSizesToItsText)
{
    // A new panel of its own, discarded at the end.
    const int strip = NewPanel(0, "", 0, 0, 25, 850);
    ASSERT_GT(strip, 0);
    const char *text = "A scrolling marquee text";
    // A new text message takes its label text as its value, checked next.
    const int marquee = NewCtrl(strip, CTRL_TEXT_MSG, text, 5, 50);
    ASSERT_GT(marquee, 0);
    EXPECT_EQ(SetCtrlAttribute(strip, marquee, ATTR_TEXT_FONT, "NIAppMetaFont"), 0);
    char back[64];
    GetCtrlVal(strip, marquee, back);
    EXPECT_STREQ(back, text);
    int h, w, width = 0, left = 0;
    GetTextDisplaySize(back, "NIAppMetaFont", &h, &w);
    GetCtrlAttribute(strip, marquee, ATTR_WIDTH, &width);
    // The new control is exactly as wide as its text measures.
    EXPECT_EQ(width, w);
    // A negative left is kept as set, leaving one pixel of the text on the panel.
    EXPECT_EQ(SetCtrlAttribute(strip, marquee, ATTR_LEFT, -w + 1), 0);
    GetCtrlAttribute(strip, marquee, ATTR_LEFT, &left);
    EXPECT_EQ(left, -w + 1);
    DiscardPanel(strip);
}

// ---- kits on controls ------------------------------------------------------------------

TEST_F(PanelTest, PasswordEntryMasksAndCapsButKeepsTheRealText)
{
    // The string control becomes a password control; the same call on a text message is refused
    // below.
    ASSERT_EQ(PasswordCtrl_ConvertFromString(panel, A_STRING), 0);
    ASSERT_EQ(PasswordCtrl_SetAttribute(panel, A_STRING, ATTR_PASSWORD_MAX_LENGTH, 6), 0);
    // Empties the entry so the typed text is all it holds.
    SetCtrlVal(panel, A_STRING, "");
    DisplayPanel(panel);
    auto *edit = qobject_cast<QLineEdit *>(engineControlWidget(panel, A_STRING));
    edit->setFocus();
    // Seven characters go in, but the six-character cap drops the last one.
    QTest::keyClicks(edit, "pm3rdXY");
    char real[32], shown[32];
    // The real text is only read through the password attribute.
    EXPECT_EQ(PasswordCtrl_GetAttribute(panel, A_STRING, ATTR_PASSWORD_VAL, real), 0);
    EXPECT_STREQ(real, "pm3rdX");
    GetCtrlVal(panel, A_STRING, shown);
    // Read as a plain control the entry gives the mask, one '*' per character kept.
    EXPECT_STREQ(shown, "******");
    EXPECT_EQ(edit->displayText(), QString(6, QLatin1Char('*')));
    EXPECT_EQ(PasswordCtrl_ConvertFromString(panel, A_TEXT), UIE_BAD_CONTROL);
}

TEST(Animation, PlaysItsFramesOnceAndStopsOnTheLast)
{
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i) {
        // Three 8 by 8 frames whose red is 0, 100 and 200, so the shown frame can be told from one
        // pixel.
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(QColor(i * 100, 0, 0));
        ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("f%1.png").arg(i))));
    }
    const QString path = dir.filePath(QStringLiteral("intro.uir"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The frames are named relative to the panel file, all in the temporary directory.
    f.write(R"({"panels":[{"resource":3,"name":"PNL_INTRO","controls":[
        {"id":2,"name":"INTRO_ANIMATION","kind":"picture_ring",
         "frames":["f0.png","f1.png","f2.png"]}]}]})");
    f.close();
    const int intro = LoadPanel(0, path.toLocal8Bit().constData(), 3);
    ASSERT_GT(intro, 0) << GetUILErrorString(intro);
    ASSERT_EQ(AnimateCtrl_ConvertFromPictRing(intro, 2), 0);
    ASSERT_EQ(AnimateCtrl_SetAttribute(intro, 2, ATTR_ANIMATE_FRAME_DELAY, 0.01), 0);
    // With stop-on-last the animation plays once and stays on frame 2.
    ASSERT_EQ(AnimateCtrl_SetAttribute(intro, 2, ATTR_ANIMATE_STOP_ON_LAST, 1), 0);
    // Each frame is decoded only when it is first shown: the picture seen is
    // the image of the frame the ring is at.
    auto *label = qobject_cast<QLabel *>(engineControlWidget(intro, 2));
    ASSERT_NE(label, nullptr);
    auto shownRed = [&] { return label->pixmap().toImage().pixelColor(4, 4).red(); };
    // Before any frame has advanced the picture is frame 0's image.
    EXPECT_EQ(shownRed(), 0);
    int frame = 0;
    // The control's value is the current frame; the loop runs until it reaches 2, for at most 2000
    // ms.
    EXPECT_TRUE(RunEventLoopUntil([&] { GetCtrlVal(intro, 2, &frame); return frame == 2; }, 2000));
    // A further 80 ms checks that it stays on the last frame rather than starting over.
    RunEventLoopFor(80);
    GetCtrlVal(intro, 2, &frame);
    EXPECT_EQ(frame, 2);
    EXPECT_EQ(shownRed(), 200);
    // Setting the value jumps to that frame and shows its image at once.
    ASSERT_EQ(SetCtrlVal(intro, 2, 1), 0);
    EXPECT_EQ(shownRed(), 100);
    DiscardPanel(intro);
}

TEST_F(PanelTest, StripChartCallsReachTheChart)
{
    auto *chart = qobject_cast<StripChart *>(engineControlWidget(panel, A_CHART));
    ASSERT_NE(chart, nullptr);
    // Three traces and 601 points per screen come from the panel file.
    EXPECT_EQ(chart->traceCount(), 3);
    EXPECT_EQ(chart->pointsPerScreen(), 601);
    const float point[3] = {70.f, 50.f, 90.f};
    // One value per trace plots one point; trace numbers start at 1, so trace 3 holds 90.
    EXPECT_EQ(PlotStripChart(panel, A_CHART, point, 3, 0, 0, VAL_FLOAT), 0);
    EXPECT_EQ(chart->pointCount(), 1);
    EXPECT_EQ(chart->lastValue(3), 90.0);
    // A count that does not match the three traces is refused.
    EXPECT_EQ(PlotStripChart(panel, A_CHART, point, 2, 0, 0, VAL_FLOAT), UIE_BAD_VALUE);
    EXPECT_EQ(SetAxisScalingMode(panel, A_CHART, VAL_LEFT_YAXIS, VAL_MANUAL, 25, 115), 0);
    int mode = -1;
    double lo = 0, hi = 0;
    GetAxisScalingMode(panel, A_CHART, VAL_LEFT_YAXIS, &mode, &lo, &hi);
    EXPECT_EQ(lo, 25);
    EXPECT_EQ(hi, 115);
    // A manual range with equal ends is refused.
    EXPECT_EQ(SetAxisScalingMode(panel, A_CHART, VAL_LEFT_YAXIS, VAL_MANUAL, 5, 5), UIE_BAD_VALUE);
    EXPECT_EQ(SetCtrlAttribute(panel, A_CHART, ATTR_POINTS_PER_SCREEN, 9001), 0);
    EXPECT_EQ(SetCtrlAttribute(panel, A_CHART, ATTR_XAXIS_GAIN, 0.4), 0);
    double gain = 0;
    GetCtrlAttribute(panel, A_CHART, ATTR_XAXIS_GAIN, &gain);
    EXPECT_EQ(gain, 0.4);
    EXPECT_EQ(SetAxisTimeFormat(panel, A_CHART, VAL_BOTTOM_XAXIS, VAL_ABSOLUTE_TIME_FORMAT, "%H:%M"), 0);
    // Y names are taken in CP1252, like the side name below.
    EXPECT_EQ(SetCtrlAttribute(panel, A_CHART, ATTR_YNAME, "Temperature (\xB0" "F)"), 0);
    PlotStripChart(panel, A_CHART, point, 3, 0, 0, VAL_FLOAT);
    EXPECT_EQ(ClearStripChart(panel, A_CHART), 0);
    EXPECT_EQ(chart->pointCount(), 0);
    // Strip chart calls on a control that is not a chart are refused.
    EXPECT_EQ(ClearStripChart(panel, A_INT), UIE_BAD_CONTROL);

    // A side value: named in CP1252, kept with the points plotted after it,
    // not a trace.
    EXPECT_EQ(SetStripChartSideName(panel, A_CHART, 1, "Thermocouple \xB0"), 0);
    // Naming side value 1 creates it; side values are counted apart from the traces.
    EXPECT_EQ(chart->sideValueCount(), 1);
    EXPECT_EQ(SetStripChartSideValue(panel, A_CHART, 1, 72.0), 0);
    PlotStripChart(panel, A_CHART, point, 3, 0, 0, VAL_FLOAT);
    EXPECT_EQ(chart->traceCount(), 3);
    // The side value set before the plot is kept in the history with that point, while the trace
    // count stays 3.
    EXPECT_EQ(chart->history().value(3, 0), 72.0);
    EXPECT_TRUE(chart->readoutText(0).endsWith(QStringLiteral("Thermocouple \u00B0: 72 \u00B0F")))
        << chart->readoutText(0).toStdString();
    // Side values are numbered 1 to MaxSideValues; 0 and one past the top are both refused.
    for (int index : {0, StripChart::MaxSideValues + 1}) {
        EXPECT_EQ(SetStripChartSideName(panel, A_CHART, index, "x"), UIE_INDEX_OUT_OF_RANGE);
        EXPECT_EQ(SetStripChartSideValue(panel, A_CHART, index, 1.0), UIE_INDEX_OUT_OF_RANGE);
    }
    EXPECT_EQ(SetStripChartSideValue(panel, A_INT, 1, 1.0), UIE_BAD_CONTROL);
    EXPECT_EQ(StripChartImagePopup(panel, A_INT), UIE_BAD_CONTROL);
}

namespace {

// Pixels of the image within a small distance of the colour.
int pixelsNear(const QImage &image, int rgb)
{
    // Converts the 0xRRGGBB int the same way the engine does for its colour attributes.
    const QColor want = engine::detail::colorFromInt(rgb);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts when its red, green and blue differences add up to less than 40; the
            // bool adds as 0 or 1.
            n += std::abs(c.red() - want.red()) + std::abs(c.green() - want.green())
                     + std::abs(c.blue() - want.blue()) < 40;
        }
    return n;
}

}  // namespace

// A button given its own label colour (as the Go button's modes do) must
// still look dimmed when dimmed: its label greyed, not in that colour.
TEST_F(PanelTest, ADimmedColouredButtonLooksDimmed)
{
    ASSERT_EQ(DisplayPanel(panel), 0);
    QWidget *go = engineControlWidget(panel, A_GO);
    ASSERT_NE(go, nullptr);
    // Each colour is checked undimmed, dimmed, and after being replaced by red while dimmed.
    for (int colour : {0x008000, 0x0080C0, 0xFF0000}) {
        SetCtrlAttribute(panel, A_GO, ATTR_DIMMED, 0);
        SetCtrlAttribute(panel, A_GO, ATTR_LABEL_COLOR, colour);
        // Undimmed, the label shows in the colour set.
        EXPECT_GT(pixelsNear(go->grab().toImage(), colour), 20) << std::hex << colour;
        SetCtrlAttribute(panel, A_GO, ATTR_DIMMED, 1);
        // Dimmed, not one pixel may be near the label colour.
        EXPECT_EQ(pixelsNear(go->grab().toImage(), colour), 0) << std::hex << colour;
        // A colour set while dimmed is the one shown once undimmed.
        SetCtrlAttribute(panel, A_GO, ATTR_LABEL_COLOR, 0xFF0000);
        SetCtrlAttribute(panel, A_GO, ATTR_DIMMED, 0);
        // The red set while dimmed is the colour shown once the button is undimmed.
        EXPECT_GT(pixelsNear(go->grab().toImage(), 0xFF0000), 20) << std::hex << colour;
    }
}
