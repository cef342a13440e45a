// The settings panel against the simulated unit: what OK applies, the
// commands that reach the unit (from its wire log), the events, and the
// checks that keep OK refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/device.h"
#include "monitor/monitor.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "support/folders.h"
#include "support/program.h"
#include "support/sim.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;

namespace {

// The simulated unit listens on kPort; kOtherPort is a second simulated device used only by the
// port-change test.
constexpr int kPort = 9;
constexpr int kOtherPort = 12;


// Each test starts the program, attaches a simulated model 753 unit that records its traffic in a
// wire log, finds it and opens the settings panel, so a test only sets controls and presses OK.
class SettingsPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        wireLog = QString::fromStdString(scratchFolder() + "/wire-settings.log");
        // The old log is removed so commands from an earlier run cannot be counted.
        QFile::remove(wireLog);
        sim = std::make_unique<Sim>(kPort, QStringList{"--model", "753"}, wireLog);
        ASSERT_TRUE(sim->ready());
        // The globals are put in a known state; a lost unit in STATE_NO_UNIT makes FindUnit search
        // for it, and it must report success.
        comMgr.comPort = kPort;
        comMgr.unitLost = 1;
        comMgr.monitorState = STATE_NO_UNIT;
        comMgr.autoScale = 1;
        comMgr.soundEnabled = 1;
        comMgr.timeBase = 1;
        comMgr.tempUnit = 0;
        comMgr.settingsError = 0;
        ASSERT_EQ(FindUnit(), 1);
        ScaleChartTemp();
        Open();
        // Popups and log lines from finding the unit are cleared, and the count of commands so far
        // is taken, so tests see only what OK and later steps cause.
        clearPopups();
        clearLog();
        commandsBefore = commandsReceived(readWireLog(wireLog)).size();
    }
    void TearDown() override
    {
        // Both ports are closed, since the port-change test moves comMgr.comPort away from kPort;
        // the simulators go after the ports.
        HidePanel(settingsPanel);
        CloseCom(comMgr.comPort);
        CloseCom(kPort);
        sim.reset();
        other.reset();
    }
    // Opens the panel the way the user does, through the commit of MAIN_LOCKABLE_1.
    static void Open()
    {
        engine::testing::FireCtrlCallback(mainPanel, MAIN_LOCKABLE_1, EVENT_COMMIT);
    }
    // Calls the OK callback directly, as if the button were committed.
    static void Ok()
    {
        SettingsOkCB(settingsPanel, SETTINGS_OK, EVENT_COMMIT, nullptr, 0, 0);
    }
    // The commands sent since the panel was opened.
    std::vector<std::string> NewCommands() const
    {
        // Slicing from the count taken in SetUp leaves the commands sent since then; the cast
        // gives the iterator a signed offset.
        auto all = commandsReceived(readWireLog(wireLog));
        return {all.begin() + static_cast<long>(commandsBefore), all.end()};
    }
    static bool Visible(int panel)
    {
        int visible = 0;
        GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
        return visible != 0;
    }
    QString wireLog;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<Sim> other;
    size_t commandsBefore = 0;
};

TEST_F(SettingsPanel, OpensShowingTheCurrentValues)
{
    // The panel shows the values of the unit SetUp found; with tempUnit 0 the alarm label is in
    // Fahrenheit.
    EXPECT_TRUE(Visible(settingsPanel));
    int port = 0, high = 0, low = 0;
    GetCtrlVal(settingsPanel, SETTINGS_COMPORT, &port);
    GetCtrlVal(settingsPanel, SETTINGS_HAL, &high);
    GetCtrlVal(settingsPanel, SETTINGS_LAL, &low);
    EXPECT_EQ(port, kPort);
    EXPECT_EQ(high, comMgr.hiAlarmLevel);
    EXPECT_EQ(low, comMgr.loAlarmLevel);
    char label[64] = "";
    GetCtrlVal(settingsPanel, SETTINGS_HAL_LABEL, label);
    EXPECT_STREQ(label, "High alarm level (\xB0" "F)");
}

TEST_F(SettingsPanel, TheRunFileGroupShowsAndTakesItsSettings)
{
    // The panel is hidden and reopened so it reads the run file settings just stored.
    HidePanel(settingsPanel);
    runFileSettings = RunFileSettings{1, "runs", 0};
    Open();
    int keep = -1, resume = -1;
    char folder[260] = "";
    GetCtrlVal(settingsPanel, SETTINGS_KEEP_CSV, &keep);
    GetCtrlVal(settingsPanel, SETTINGS_RUNS_FOLDER, folder);
    GetCtrlVal(settingsPanel, SETTINGS_RESUME, &resume);
    EXPECT_EQ(keep, 1);
    EXPECT_STREQ(folder, "runs");
    EXPECT_EQ(resume, 0);

    SetCtrlVal(settingsPanel, SETTINGS_KEEP_CSV, 0);
    // Typed on the panel in the program's Windows-1252, kept as the file
    // system spells it.
    SetCtrlVal(settingsPanel, SETTINGS_RUNS_FOLDER, "/srv/\xD6" "fen runs");
    SetCtrlVal(settingsPanel, SETTINGS_RESUME, 1);
    Ok();
    // These settings belong to the program only, so OK must send the unit nothing.
    EXPECT_EQ(runFileSettings.keepCsv, 0);
    EXPECT_STREQ(runFileSettings.folder, "/srv/\xC3\x96" "fen runs");
    EXPECT_EQ(runFileSettings.resume, 1);
    EXPECT_TRUE(NewCommands().empty()) << "nothing for the unit";

    // On reopening, the stored folder is shown in the panel's encoding again.
    Open();
    GetCtrlVal(settingsPanel, SETTINGS_RUNS_FOLDER, folder);
    EXPECT_STREQ(folder, "/srv/\xD6" "fen runs");
    HidePanel(settingsPanel);

    // An emptied folder is the default one, never the working folder itself.
    Open();
    // An empty folder is stored as the default "runs".
    SetCtrlVal(settingsPanel, SETTINGS_RUNS_FOLDER, "");
    Ok();
    EXPECT_STREQ(runFileSettings.folder, "runs");
    // The settings are reset so later tests start from the default.
    runFileSettings = RunFileSettings{};
}

TEST_F(SettingsPanel, NothingChangedWithAutoScaleOnDoesNothing)
{
    // With nothing changed, OK only hides the panel: no command, no log line and no popup.
    Ok();
    EXPECT_TRUE(NewCommands().empty());
    EXPECT_TRUE(logLines().empty());
    EXPECT_FALSE(Visible(settingsPanel));
    EXPECT_TRUE(popups().empty());
}

TEST_F(SettingsPanel, NothingChangedWithAutoScaleOffOnlySaysSo)
{
    // Turning autoscale off with new limits sends nothing to the unit but logs one line and
    // applies the limits to the chart's left axis and to comMgr.chartMin.
    SetCtrlVal(settingsPanel, SETTINGS_AUTOSCALE, 0);
    SetCtrlVal(settingsPanel, SETTINGS_CHART_MIN, 20.0f);
    SetCtrlVal(settingsPanel, SETTINGS_CHART_MAX, 120.0f);
    Ok();
    EXPECT_TRUE(NewCommands().empty());
    EXPECT_EQ(logLines(), std::vector<std::string>{"INFO: AutoScale is OFF!"});
    double min = 0, max = 0;
    GetAxisScalingMode(mainPanel, MAIN_CHART, VAL_LEFT_YAXIS, nullptr, &min, &max);
    EXPECT_EQ(min, 20.0);
    EXPECT_EQ(max, 120.0);
    EXPECT_EQ(comMgr.chartMin, 20.0f);
}

TEST_F(SettingsPanel, OneUnitSettingSendsOneCommandThenSearches)
{
    // Example: with a low alarm level of 50 the panel gets 45 and the first command is "L45\r".
    const int low = comMgr.loAlarmLevel - 5;
    SetCtrlVal(settingsPanel, SETTINGS_LAL, low);
    // An emissivity equal to the current one, once multiplied, is no change.
    SetCtrlVal(settingsPanel, SETTINGS_EMISSIVITY, static_cast<float>(comMgr.emissivity / 100.0));
    const double commandStart = now();
    Ok();
    const auto commands = NewCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "L" + std::to_string(low) + "\r");
    // Then the search: stop, start, stop.
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 1, commands.end()),
              (std::vector<std::string>{"P\r", "T\r", "P\r"}));
    // The level is checked in comMgr after the search that follows the command.
    EXPECT_EQ(comMgr.loAlarmLevel, low) << "the unit reports the new level";
    // The command went out paced, one byte at a time, as the unit needs it.
    double previous = -1;
    std::string sent;
    for (const auto &e : readWireLog(wireLog)) {
        if (e.direction != "rx" || e.time < commandStart)
            continue;
        EXPECT_EQ(e.bytes.size(), 1) << "bytes are written one at a time";
        if (previous >= 0) {
            EXPECT_GE(e.time - previous, 0.15 - 0.03) << "before " << e.bytes.toStdString();
        }
        previous = e.time;
        sent += e.bytes.toStdString();
        if (sent == commands[0])
            break;
    }
    EXPECT_EQ(sent, commands[0]);
}

TEST_F(SettingsPanel, CelsiusIsSentThenShownAndTheChartRescaled)
{
    // A units value of 1 is Celsius here: OK sends the command, then the main panel, the log and
    // the chart's axis name all follow the new unit.
    SetCtrlVal(settingsPanel, SETTINGS_UNITS, static_cast<unsigned char>(1));
    Ok();
    const auto commands = NewCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "F0\r");
    EXPECT_EQ(comMgr.tempUnit, 1);
    char shown[16] = "";
    GetCtrlVal(mainPanel, MAIN_UNITS, shown);
    EXPECT_STREQ(shown, "\xB0" "C");
    EXPECT_EQ(countLog("INFO: Global temperature units: Celsius"), 1);
    char yName[64] = "";
    GetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_YNAME, yName);
    EXPECT_STREQ(yName, "Temperature (\xB0" "C)");
}

TEST_F(SettingsPanel, ProgramSettingsAreTakenAndLogged)
{
    SetCtrlVal(settingsPanel, SETTINGS_SOUND, 0);
    SetCtrlVal(settingsPanel, SETTINGS_TIME_BASE, static_cast<unsigned short>(24));
    SetCtrlVal(settingsPanel, SETTINGS_HAL_ENABLE, 1);
    // A tone is started first so the test can see that turning sound off silences it.
    StartPCSound(2500);
    Ok();
    EXPECT_EQ(engine::testing::RequestedToneHertz(), 0u) << "sound off silences the tone";
    EXPECT_EQ(comMgr.soundEnabled, 0);
    EXPECT_EQ(comMgr.timeBase, 24);
    EXPECT_EQ(comMgr.hiAlarmEnabled, 1);
    // Only the changed sound and time base are logged; enabling the high alarm adds no line and,
    // like the others, sends no command.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "INFO: Global sound enable change: DISABLED",
                              "INFO: Global chart time change to: 1 Hour/Div (24 Hours/Frame)"}));
    EXPECT_TRUE(NewCommands().empty());

    // Reopening shows the total chart time derived from the new time base.
    Open();
    char total[64] = "";
    GetCtrlVal(settingsPanel, SETTINGS_TOTAL_TIME, total);
    EXPECT_STREQ(total, "Total Chart time: 24 Hours");
}

TEST_F(SettingsPanel, APortChangeClosesTheOldPortAndNamesTheNewOneInDecimal)
{
    // The second simulator gets no wire log; only its port is needed.
    other = std::make_unique<Sim>(kOtherPort, QStringList{}, QString());
    ASSERT_TRUE(other->ready());
    Open();   // the ring now lists the new port
    SetCtrlVal(settingsPanel, SETTINGS_COMPORT, kOtherPort);
    Ok();
    EXPECT_EQ(comMgr.comPort, kOtherPort);
    EXPECT_EQ(logLines(), std::vector<std::string>{"INFO: Global COM port change to: COM12"});
    // Closing kPort again fails because OK already closed it, while the new port answers a queue
    // query.
    EXPECT_LT(CloseCom(kPort), 0) << "the old port was closed";
    EXPECT_EQ(GetInQLen(kOtherPort) >= 0, true) << "the new one is open";
}

TEST_F(SettingsPanel, OkIsRefusedWhileACheckFailsAndCancelClearsIt)
{
    // A low alarm above the high one fails the check run by the low alarm's commit, which sets
    // comMgr.settingsError.
    SetCtrlVal(settingsPanel, SETTINGS_LAL, 200);
    SetCtrlVal(settingsPanel, SETTINGS_HAL, 100);
    engine::testing::FireCtrlCallback(settingsPanel, SETTINGS_LAL, EVENT_COMMIT);
    ASSERT_EQ(comMgr.settingsError, 1);
    clearPopups();
    const unsigned beeps = engine::testing::BeepCount();
    // While the error flag is set, OK beeps once, shows one popup and leaves the panel open
    // without sending anything.
    Ok();
    EXPECT_EQ(engine::testing::BeepCount() - beeps, 1u) << "one beep with the message";
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Settings");
    EXPECT_EQ(popups()[0].text, "Please review your settings and correct if necessary!");
    EXPECT_TRUE(Visible(settingsPanel)) << "the entries stay for correcting";
    EXPECT_TRUE(NewCommands().empty());

    // Cancel hides the panel, clears the flag and takes none of the entries.
    SettingsCancelCB(settingsPanel, SETTINGS_CANCEL, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_FALSE(Visible(settingsPanel));
    EXPECT_EQ(comMgr.settingsError, 0);
    EXPECT_NE(comMgr.loAlarmLevel, 200) << "nothing was taken";

    // After reopening, the panel holds the stored values again, so OK passes.
    Open();
    clearPopups();
    Ok();
    EXPECT_TRUE(popups().empty());
    EXPECT_FALSE(Visible(settingsPanel));
}

TEST_F(SettingsPanel, APortNoLongerListedFallsBackToCom1)
{
    HidePanel(settingsPanel);
    // Port 200 is not in the ring, so opening the panel beeps, says so and shows COM1 without
    // changing comMgr.comPort.
    comMgr.comPort = 200;   // a number no device has
    const unsigned beeps = engine::testing::BeepCount();
    Open();
    EXPECT_EQ(engine::testing::BeepCount() - beeps, 1u) << "one beep with the message";
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Settings");
    EXPECT_EQ(popups()[0].text, "Your original COM port selection was not found, using COM1");
    int port = 0;
    GetCtrlVal(settingsPanel, SETTINGS_COMPORT, &port);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(comMgr.comPort, 200) << "only shown, not taken";
    // The port is restored so TearDown closes the one that is open.
    comMgr.comPort = kPort;
}

TEST_F(SettingsPanel, OkDuringARunTheUnitStartedStopsTheRunFirst)
{
    // The plot timer, logging and the character callback are set up as a run needs them, so the
    // unit's data is received and logged while the panel is open.
    plotTimer = NewAsyncTimer(0.1, -1, 0, PlotData, &comMgr);
    ASSERT_GT(plotTimer, 0);
    comMgr.logEnabled = 1;
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    // The unit starts transmitting while the panel is open.
    ASSERT_EQ(SendMsg(CMD_START, 0.0f), 1);
    ASSERT_TRUE(pumpUntil([] { return comMgr.monitorState == STATE_MONITORING; }, 10000));
    ASSERT_TRUE(pumpUntil([] { return comMgr.logCount > 0; }, 10000));
    clearLog();
    clearPopups();
    // Commands sent up to here belong to the run, so they are skipped below.
    const size_t commandsInRun = NewCommands().size();

    const int low = comMgr.loAlarmLevel - 5;
    SetCtrlVal(settingsPanel, SETTINGS_LAL, low);
    // OK must first stop the run with "P", then send the new level and search as usual, leaving
    // the program ready with MAIN_GO showing "__GO".
    Ok();

    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    char label[64] = {};
    GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "__GO");
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "STAT: Monitoring stopped!");
    ASSERT_FALSE(popups().empty());
    // The stop is handled like a user stop, so its first popup offers to save the chart.
    EXPECT_EQ(popups().front().title, "Save Chart") << "the save offer of the user stop";
    const auto all = NewCommands();
    const std::vector<std::string> commands(all.begin() + static_cast<long>(commandsInRun), all.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"P\r", "L" + std::to_string(low) + "\r", "P\r",
                                                  "T\r", "P\r"}));
    EXPECT_EQ(comMgr.loAlarmLevel, low);
    EXPECT_FALSE(QFile::exists("localfile.txt")) << "the log went with the answered offer";

    // The timer and logging are undone so they do not outlive the test.
    DiscardAsyncTimer(plotTimer);
    plotTimer = 0;
    comMgr.logEnabled = 0;
}

}  // namespace
