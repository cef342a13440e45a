// What a screen reader finds in the tree: names from the panel file, the
// values readouts show, LED states, the list's plain item texts, the chart's
// description and keyboard cursor, announcements, and the focus ring.

#include "engine_fixture.h"

#include "ui/stripchart/stripchart.h"
#include "ui/ui_internal.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using engine::testing::RunEventLoopFor;

namespace {

// Control ids, starting at 2 in the order of the panel file: R_TEMP is 2 and R_PORT_LABEL is 14.
// They must match the id fields of kReadersPanel.
enum { R_TEMP = 2, R_UNITS, R_MAX, R_LEVEL, R_LIMIT, R_ENABLE, R_GO, R_LAMP, R_LIST, R_CHART, R_PLAIN,
       R_PORT, R_PORT_LABEL };

// Panel file the fixture writes to disk. The {} in R_TEMP's accessname stands for its own shown
// value and {R_UNITS} for that control's text. labelfor ties R_PORT_LABEL to R_PORT. R_GO's label
// has a double underscore, which the tests expect to be gone from its name.
const char kReadersPanel[] = R"json({"panels":[{"resource":1,"name":"PNL_R","title":"Readers",
  "top":10,"left":10,"width":500,"height":400,"controls":[
  {"id":2,"name":"R_TEMP","kind":"numeric","accessname":"IR temperature, {} {R_UNITS}",
   "indicator":true,"precision":0,"novalue":"----","top":10,"left":10,"width":80,"height":30},
  {"id":3,"name":"R_UNITS","kind":"text","value":"\u00B0F","top":10,"left":100},
  {"id":4,"name":"R_MAX","kind":"text","accessname":"Maximum","value":"----","top":50,"left":10},
  {"id":5,"name":"R_LEVEL","kind":"numeric","accessname":"High alarm level","value":100,
   "top":80,"left":10,"width":80,"height":22},
  {"id":6,"name":"R_LIMIT","kind":"numeric","label":"Lower limit","top":130,"left":10,
   "width":80,"height":22},
  {"id":7,"name":"R_ENABLE","kind":"checkbox","label":"Enabled","accessname":"Enable high alarm",
   "top":160,"left":10,"width":120,"height":20},
  {"id":8,"name":"R_GO","kind":"button","label":"F__IND","top":190,"left":10,"width":80,"height":26},
  {"id":9,"name":"R_LAMP","kind":"led","accessname":"High alarm","top":230,"left":10,"width":16,"height":16},
  {"id":10,"name":"R_LIST","kind":"listbox","top":260,"left":10,"width":300,"height":60},
  {"id":11,"name":"R_CHART","kind":"stripchart","accessname":"Temperature chart",
   "top":10,"left":200,"width":280,"height":200,"points_per_screen":601,"xgain":0.1,
   "yname":"Temperature (\u00B0F)","ymin":0,"ymax":200,
   "traces":[{"name":"Temperature"},{"name":"Low alarm"},{"name":"High alarm"}]},
  {"id":12,"name":"R_PLAIN","kind":"text","value":"STATUS","top":340,"left":10},
  {"id":13,"name":"R_PORT","kind":"ring","items":["COM1","COM2"],"top":360,"left":120,"width":80,"height":22},
  {"id":14,"name":"R_PORT_LABEL","kind":"text","labelfor":"R_PORT","value":"Serial port","top":362,"left":10}]}]})json";

class ReadersPanel : public ::testing::Test {
protected:
    // Writes the panel into a fresh temporary folder and loads resource 1 from it. A handle of 0
    // or less is an error code, which the assertion message turns into text.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("readers.uir"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kReadersPanel);
        f.close();
        panel = LoadPanel(0, path.toLocal8Bit().constData(), 1);
        ASSERT_GT(panel, 0) << GetUILErrorString(panel);
    }
    void TearDown() override
    {
        // The zero-length event run processes what the discard posted before the next test loads
        // its panel.
        DiscardPanel(panel);
        RunEventLoopFor(0);
    }
    QAccessibleInterface *tree(int control)
    {
        // Asks for the control widget's accessible interface the way a screen reader would; nameOf
        // reads the Name text from it.
        return QAccessible::queryAccessibleInterface(engineControlWidget(panel, control));
    }
    QString nameOf(int control) { return tree(control)->text(QAccessible::Name); }
    // The cast holds only because R_CHART is a stripchart in the panel file.
    StripChart *chart() { return static_cast<StripChart *>(engineControlWidget(panel, R_CHART)); }

    QTemporaryDir dir;
    int panel = 0;
};

}  // namespace

TEST_F(ReadersPanel, ReadoutsAreNamedWithWhatTheScreenShows)
{
    // With no value yet, the readout shows its novalue text, so {} becomes ---- and {R_UNITS}
    // becomes the degree text.
    EXPECT_EQ(nameOf(R_TEMP), QStringLiteral("IR temperature, ---- \u00B0F"));
    EXPECT_EQ(tree(R_TEMP)->role(), QAccessible::StaticText) << "a readout is no spin button";
    ASSERT_EQ(SetCtrlVal(panel, R_TEMP, 75.0), 0);
    EXPECT_EQ(nameOf(R_TEMP), QStringLiteral("IR temperature, 75 \u00B0F"));
    // A change of the control it reads renames it too.
    ASSERT_EQ(SetCtrlVal(panel, R_UNITS, "\xB0" "C"), 0);
    EXPECT_EQ(nameOf(R_TEMP), QStringLiteral("IR temperature, 75 \u00B0C"));
    ASSERT_EQ(SetCtrlVal(panel, R_UNITS, ""), 0);
    // With the units empty, the space before them goes as well, and the name ends at the value.
    EXPECT_EQ(nameOf(R_TEMP), QStringLiteral("IR temperature, 75"));

    // A text control with an accessname is named by it, then a comma, then what it shows.
    EXPECT_EQ(nameOf(R_MAX), QStringLiteral("Maximum, ----"));
    ASSERT_EQ(SetCtrlVal(panel, R_MAX, "78 \xB0" "F"), 0);
    EXPECT_EQ(nameOf(R_MAX), QStringLiteral("Maximum, 78 \u00B0F"));
    EXPECT_EQ(nameOf(R_PLAIN), QStringLiteral("STATUS")) << "a label keeps its own words";
}

TEST_F(ReadersPanel, FieldsCheckBoxesAndButtonsCarryTheirNames)
{
    // A field that is edited keeps its name alone: its value is its own.
    ASSERT_EQ(SetCtrlVal(panel, R_LEVEL, 120.0), 0);
    EXPECT_EQ(nameOf(R_LEVEL), QStringLiteral("High alarm level"));
    // With no accessname, the label from the panel file becomes the name, and the label widget is
    // made the field's buddy.
    EXPECT_EQ(nameOf(R_LIMIT), QStringLiteral("Lower limit"));
    QLabel *label = nullptr;
    // The label is found among the field's sibling widgets by its text; if there are several, the
    // last match is kept.
    for (auto *l : engineControlWidget(panel, R_LIMIT)->parentWidget()->findChildren<QLabel *>())
        if (l->text() == QLatin1String("Lower limit"))
            label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), engineControlWidget(panel, R_LIMIT));
    EXPECT_EQ(nameOf(R_ENABLE), QStringLiteral("Enable high alarm"));

    // A text that labels a field is what readers name it by ("labelled by").
    QStringList labels;
    // relations yields pairs of related interface and relation kind; only Label relations are
    // asked for.
    for (const auto &[iface, relation] : tree(R_PORT)->relations(QAccessible::Label))
        labels << iface->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{QStringLiteral("Serial port")});
    EXPECT_EQ(static_cast<QLabel *>(engineControlWidget(panel, R_PORT_LABEL))->buddy(),
              engineControlWidget(panel, R_PORT));

    // GO's name follows its face, and a dimmed control is disabled in the tree.
    EXPECT_EQ(nameOf(R_GO), QStringLiteral("FIND"));
    // __STOP is read back as STOP: the double underscore never reaches the name.
    ASSERT_EQ(SetCtrlAttribute(panel, R_GO, ATTR_LABEL_TEXT, "__STOP"), 0);
    EXPECT_EQ(nameOf(R_GO), QStringLiteral("STOP"));
    EXPECT_FALSE(tree(R_GO)->state().disabled);
    ASSERT_EQ(SetCtrlAttribute(panel, R_GO, ATTR_DIMMED, 1), 0);
    EXPECT_TRUE(tree(R_GO)->state().disabled);
}

TEST_F(ReadersPanel, ALampTellsOnOffAndBlinkingWithItsName)
{
    QAccessibleInterface *lamp = tree(R_LAMP);
    EXPECT_EQ(lamp->text(QAccessible::Name), QStringLiteral("High alarm"));
    // A lamp is checkable, so a reader speaks its state, and the Description spells that state
    // out.
    EXPECT_TRUE(lamp->state().checkable);
    EXPECT_FALSE(lamp->state().checked);
    EXPECT_EQ(lamp->text(QAccessible::Description), QStringLiteral("off"));

    ASSERT_EQ(SetCtrlVal(panel, R_LAMP, 1), 0);
    EXPECT_TRUE(lamp->state().checked);
    EXPECT_EQ(lamp->text(QAccessible::Description), QStringLiteral("on"));
    // Set again to what it shows, it is still lit, not blinking.
    ASSERT_EQ(SetCtrlVal(panel, R_LAMP, 1), 0);
    EXPECT_FALSE(lamp->state().animated);

    // Off and on again within the blink's rhythm: blinking.
    ASSERT_EQ(SetCtrlVal(panel, R_LAMP, 0), 0);
    ASSERT_EQ(SetCtrlVal(panel, R_LAMP, 1), 0);
    // Animated is the state the tree uses for blinking. It follows from two changes in quick
    // succession, so the two calls above must land within the blink's rhythm.
    EXPECT_TRUE(lamp->state().animated);
    EXPECT_EQ(lamp->text(QAccessible::Description), QStringLiteral("blinking"));
}

TEST_F(ReadersPanel, ListItemsAreReadWithoutTheirColourCodes)
{
    // Each item carries ESC, then fg and six hex digits, as a colour code for the text after it;
    // the second item changes colour in the middle of its line.
    ASSERT_EQ(InsertListItem(panel, R_LIST, -1,
                             "12/18 00:17 \x1b" "fgFFFFFFSTAT: Program started!", 0), 0);
    ASSERT_EQ(InsertListItem(panel, R_LIST, -1,
                             "12/18 00:18 \x1b" "fgFF0000WARN: High alarm \x1b" "fg00FF00reached", 1), 0);
    QAccessibleInterface *list = tree(R_LIST);
    QStringList names;
    // Each child of the list's interface is one item, and its Name is the text a reader speaks.
    for (int i = 0; i < list->childCount(); ++i)
        names << list->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains(QStringLiteral("12/18 00:17 STAT: Program started!"))) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("12/18 00:18 WARN: High alarm reached"))) << names.join('|').toStdString();
    for (const QString &n : names)
        EXPECT_FALSE(n.contains(QChar(0x1B))) << n.toStdString();
    // What the program reads back keeps its codes.
    char label[128] = {};
    // Both items were inserted at -1, and index 0 reads back the first one.
    ASSERT_EQ(GetLabelFromIndex(panel, R_LIST, 0, label), 0);
    EXPECT_EQ(std::string(label), "12/18 00:17 \x1b" "fgFFFFFFSTAT: Program started!");
}

TEST_F(ReadersPanel, TheChartDescribesItsViewAndItsKeyboardCursor)
{
    QAccessibleInterface *iface = tree(R_CHART);
    EXPECT_EQ(iface->role(), QAccessible::Chart);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Temperature chart"));
    // 601 points are 600 steps of 0.1 s, which is 60 seconds, spoken as 1 min across. The view is
    // live until it is paused.
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("1 min across, live; no readings yet"));

    ASSERT_EQ(StartStripChartRun(panel, R_CHART), 0);
    for (double t : {70.0, 78.5, 75.0}) {
        // One value per trace, in the order of the panel file's traces: Temperature, Low alarm,
        // High alarm.
        const double point[3] = {t, 50, 100};
        ASSERT_EQ(PlotStripChart(panel, R_CHART, point, 3, 0, 0, VAL_DOUBLE), 0);
    }
    RunEventLoopFor(0);
    // The first trace gives its last value and the lowest and highest on screen, 75, 70 and 78.5;
    // the other traces give only their last value.
    EXPECT_EQ(iface->text(QAccessible::Description),
              QStringLiteral("1 min across, live; Temperature 75 \u00B0F, lowest 70 \u00B0F, highest 78.5 \u00B0F "
                             "on screen; Low alarm 50 \u00B0F; High alarm 100 \u00B0F"));

    // Shift+arrows bring the cursor and its readout; Escape puts it away.
    StripChart *c = chart();
    // A fixed size gives the cursor pixels to move across; hoverX is -1 while no cursor shows.
    c->resize(280, 200);
    EXPECT_EQ(c->hoverX(), -1);
    // The first Shift+Left places the cursor at some x of 0 or more; the second must move it
    // further left.
    QTest::keyClick(c, Qt::Key_Left, Qt::ShiftModifier);
    const int first = c->hoverX();
    EXPECT_GE(first, 0);
    QTest::keyClick(c, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_LT(c->hoverX(), first);
    EXPECT_TRUE(iface->text(QAccessible::Description).contains(QStringLiteral("cursor: ")));
    EXPECT_TRUE(iface->text(QAccessible::Description).contains(QStringLiteral("Temperature: ")));
    QTest::keyClick(c, Qt::Key_Escape);
    EXPECT_EQ(c->hoverX(), -1);
    EXPECT_FALSE(iface->text(QAccessible::Description).contains(QStringLiteral("cursor")));
    // Space pauses the view, and the first part of the description turns to paused.
    QTest::keyClick(c, Qt::Key_Space);
    EXPECT_TRUE(iface->text(QAccessible::Description).startsWith(QStringLiteral("1 min across, paused")));
}

TEST(SpokenDuration, SaysATimeAsAReaderWouldSpeakIt)
{
    const struct {
        double seconds;
        const char *spoken;
    } rows[] = {{0, "0 s"}, {0.5, "0.5 s"}, {45, "45 s"}, {60, "1 min"}, {90, "1 min 30 s"},
                {3600, "1 h"}, {5400, "1 h 30 min"}, {86400, "24 h"}, {3661, "1 h 1 min 1 s"}};
    // The rows cover the boundaries: seconds keep their decimals under a minute, zero parts are
    // left out, and 86400 stays 24 h rather than becoming days.
    for (const auto &r : rows)
        EXPECT_EQ(StripChart::spokenDuration(r.seconds).toStdString(), r.spoken) << r.seconds;
}

TEST_F(ReadersPanel, AnnouncementsComeFromAnAlertOfTheShownWindow)
{
    // The events themselves reach a reader only through the platform's
    // bridge (the AT-SPI test hears them); here, what the reader is sent to.
    ASSERT_EQ(DisplayPanel(panel), 0);
    RunEventLoopFor(0);
    QWidget *window = engineControlWidget(panel, R_GO)->window();
    // Both the colour code and the trailing space must be missing from the spoken name.
    ASSERT_EQ(AnnounceText("\x1b" "fgFF0000High alarm velocity reached: 100 FPM "), 0);
    RunEventLoopFor(0);
    // The alert is a child widget named announcer, under the window the panel was shown in.
    auto *announcer = window->findChild<QWidget *>(QStringLiteral("announcer"));
    ASSERT_NE(announcer, nullptr);
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(announcer);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("High alarm velocity reached: 100 FPM"));
    // It is present in the tree but never drawn, so a reader finds it while the screen shows
    // nothing.
    EXPECT_FALSE(alert->state().invisible);
    EXPECT_FALSE(announcer->isVisible()) << "it is never drawn";

    ASSERT_EQ(AnnounceText("High alarm cleared"), 0);
    RunEventLoopFor(0);
    // A second announcement reuses the one widget, so the interface fetched earlier reports the
    // new text.
    EXPECT_EQ(window->findChildren<QWidget *>(QStringLiteral("announcer")).size(), 1);
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("High alarm cleared"));
}

namespace {

// WCAG 2.1 contrast ratio of two colours.
double luminance(const QColor &c)
{
    // Turns one 0 to 255 sRGB channel into linear light; values at or below 0.03928 lie on the
    // straight segment.
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // Weights for red, green and blue: black gives 0 and white gives 1.
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, each plus 0.05: white on black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int ringPixels(const QImage &img)
{
    // Counts only pixels exactly equal to the ring colour, so blended edge pixels are not counted.
    const QRgb ring = engine::detail::focusRingColour().rgb();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == ring;
    return n;
}

}  // namespace

TEST(FocusRing, StandsOutOnTheDarkPaletteAndIsDrawnForTheFocusedButton)
{
    const QPalette pal = engine::detail::programPalette();
    // The ring must reach 3:1 against each background it can sit on: window, button and base.
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        EXPECT_GE(contrast(engine::detail::focusRingColour(), pal.color(role)), 3.0) << int(role);

    QPushButton button(QStringLiteral("OK"));
    button.resize(80, 26);
    // Draws through the style into an image filled with the window colour, so only the style's
    // drawing can put ring pixels there. Focus is the one state that differs between the two
    // calls.
    auto draw = [&](bool focused) {
        QStyleOptionButton opt;
        opt.initFrom(&button);
        opt.text = button.text();
        opt.palette = pal;
        opt.state = QStyle::State_Enabled | QStyle::State_Raised;
        if (focused)
            opt.state |= QStyle::State_HasFocus;
        QImage img(button.size(), QImage::Format_RGB32);
        img.fill(pal.color(QPalette::Window));
        QPainter p(&img);
        QApplication::style()->drawControl(QStyle::CE_PushButton, &opt, &p, nullptr);
        return img;
    };
    // A ring round the button: at least its two long sides.
    EXPECT_GE(ringPixels(draw(true)), 2 * 70);
    // Without focus no pixel matches, so the ring colour appears nowhere else on the button.
    EXPECT_EQ(ringPixels(draw(false)), 0);
}
