// The monitoring run end to end: the program's code against tq7xx-sim on a
// pseudo-terminal, with the plot timer running as at start-up. MAIN_TIMER is
// not enabled in tests, so the watchdog's ticks are driven one at a time.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unit/comms.h"
#include "device/device.h"
#include "monitor/monitor.h"
#include "unit/run.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "support/folders.h"
#include "support/program.h"
#include "support/ptypeer.h"
#include "support/sim.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;
using engine::testing::PopupAnswer;
using engine::testing::PopupKind;
using engine::testing::PopupRequest;

namespace {

constexpr int kPort = 11;
// A search and a start take about 3 s; a record comes every second.
constexpr int kLong = 20000;

std::string GoLabel()
{
    char label[64] = {};
    GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, label);
    return label;
}

std::string Elapsed()
{
    char text[64] = {};
    GetCtrlVal(mainPanel, MAIN_ELAPSED, text);
    return text;
}

int ValueOf(int control)
{
    int v = -1;
    GetCtrlVal(mainPanel, control, &v);
    return v;
}

int CommLedColor()
{
    int color = -1;
    GetCtrlAttribute(mainPanel, MAIN_COMM_LED, ATTR_ON_COLOR, &color);
    return color;
}

bool Logged(const std::string &line)
{
    const auto lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The temperatures of the records the unit completed between the last start
// command "T" it received and the next byte the program sent (the stop).
std::vector<int> RunRecords(const std::vector<WireChunk> &log)
{
    std::vector<int> temps;
    QByteArray command, sent;
    bool inRun = false;
    for (const WireChunk &c : log) {
        if (c.direction == "rx") {
            if (inRun && command.isEmpty())
                inRun = false;   // the first byte after the start ends the run
            command += c.bytes;
            if (command.endsWith('\r')) {
                if (command == "T\r") {
                    inRun = true;
                    sent.clear();
                }
                command.clear();
            }
        } else if (inRun) {
            sent += c.bytes;
        }
    }
    for (const QByteArray &record : sent.split('\n')) {
        if (!record.contains("End"))
            continue;
        const qsizetype at = record.indexOf(";IR:");
        temps.push_back(at < 0 ? -9999 : record.mid(at + 4).split(';').first().toInt());
    }
    return temps;
}

// The temperature column of each sample line after the report's 303-byte head.
std::vector<int> ReportTemperatures(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1};
    const QByteArray bytes = file.readAll();
    std::vector<int> temps;
    for (const QByteArray &line : bytes.mid(303).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        int month = 0, day = 0, h = 0, m = 0, s = 0, t = 0;
        if (std::sscanf(line.constData(), "%d/%d %d:%d:%d %d", &month, &day, &h, &m, &s, &t) == 6)
            temps.push_back(t);
        else
            temps.push_back(-9999);
    }
    return temps;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        int timerOn = -1;
        GetCtrlAttribute(mainPanel, MAIN_TIMER, ATTR_ENABLED, &timerOn);
        ASSERT_EQ(timerOn, 0) << "the tests count MAIN_TIMER's ticks themselves";
        plotTimer = NewAsyncTimer(0.1, -1, 0, PlotData, &comMgr);
        ASSERT_GT(plotTimer, 0);

        comMgr.comPort = kPort;
        comMgr.unitLost = 1;   // the first search opens the port
        comMgr.monitorState = STATE_NO_UNIT;
        comMgr.logEnabled = 1;
        comMgr.hiAlarmEnabled = comMgr.loAlarmEnabled = 1;
        comMgr.soundEnabled = 1;
        comMgr.autoScale = 0;
        ApplyTimeBase(1, 0);
        comMgr.timeBase = 1;

        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        wireLog = QString::fromStdString(scratchFolder() + "/wire-" + name + ".log");
        QFile::remove(wireLog);
        report = QString::fromStdString(scratchFolder() + "/" + name + ".log");
        QFile::remove(report);
        const std::string path = report.toStdString();
        setPopupAnswerer([path](const PopupRequest &r) {
            PopupAnswer a;
            if (r.kind == PopupKind::FileSelect)
                a.path = path;
            return a;
        });
        clearPopups();
        clearLog();
    }
    void TearDown() override
    {
        DiscardAsyncTimer(plotTimer);
        plotTimer = 0;
        CloseCom(kPort);
        sim.reset();
        ResetDataToFile();
        comMgr.monitorState = STATE_NO_UNIT;
        comMgr.hiAlarmActive = comMgr.loAlarmActive = 0;
        CheckAlarms();
        StopPCSound();
        comMgr.logEnabled = 0;
        setPopupAnswerer({});
    }
    void StartSim(const QStringList &arguments, const QString &log = {})
    {
        sim = std::make_unique<Sim>(kPort, arguments, log.isEmpty() ? wireLog : log);
        ASSERT_TRUE(sim->ready()) << "tq7xx-sim did not come up";
    }
    static void PressGo() { engine::testing::FireCtrlCallback(mainPanel, MAIN_GO, EVENT_COMMIT); }
    static void Tick() { engine::testing::FireCtrlCallback(mainPanel, MAIN_TIMER, EVENT_TIMER_TICK); }
    // GO finds the unit, GO again starts the run.
    void SearchAndStart()
    {
        PressGo();
        ASSERT_EQ(comMgr.monitorState, STATE_READY) << "the search did not find the unit";
        PressGo();
        ASSERT_EQ(comMgr.monitorState, STATE_MONITORING) << "the run did not start";
    }
    // Waits until the run has logged a sample beyond `count`.
    static bool RecordAfter(int count)
    {
        return pumpUntil([count] { return comMgr.logCount > count; }, kLong);
    }
    std::unique_ptr<Sim> sim;
    QString wireLog;
    QString report;
};

TEST_F(RunTest, ARunThroughBothAlarmsIsStoppedAndReportedRecordForRecord)
{
    // Each of the two searches takes one or two records; the run sees the
    // rest, the last one repeated.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--temps", "75,75,75,75,75,100,97,94,50,48"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    EXPECT_EQ(GoLabel(), "__STOP");

    // What each temperature left on the LEDs once its record was processed.
    struct Seen {
        int temperature, high, low;
        bool operator==(const Seen &) const = default;
    };
    std::vector<Seen> seen;
    while (seen.empty() || seen.back().temperature != 48) {
        ASSERT_TRUE(RecordAfter(comMgr.logCount)) << "no record after " << seen.size();
        seen.push_back({comMgr.irTemp, ValueOf(MAIN_HIGH_LED), ValueOf(MAIN_LOW_LED)});
        ASSERT_LT(seen.size(), 10u);
    }
    while (seen.front().temperature == 75) {
        EXPECT_EQ(seen.front(), (Seen{75, 0, 0}));
        seen.erase(seen.begin());
    }
    EXPECT_EQ(seen, (std::vector<Seen>{{100, 1, 0}, {97, 1, 0}, {94, 0, 0}, {50, 0, 1}, {48, 0, 1}}));

    // The low alarm sounds on every other tick.
    for (int i = 0; i < 2 && engine::testing::RequestedToneHertz() == 0; ++i)
        Tick();
    EXPECT_EQ(engine::testing::RequestedToneHertz(), 2500u);

    // Stop right after a record, a second before the next one is due.
    ASSERT_TRUE(RecordAfter(comMgr.logCount));
    PressGo();

    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(GoLabel(), "__GO");
    EXPECT_EQ(ValueOf(MAIN_HIGH_LED), 0);
    EXPECT_EQ(ValueOf(MAIN_LOW_LED), 0);
    EXPECT_EQ(ValueOf(MAIN_COMM_LED), 0);
    EXPECT_EQ(engine::testing::RequestedToneHertz(), 0u);
    std::vector<std::string> entries;
    for (const std::string &line : logLines())
        if (line.find("alarm velocity") != std::string::npos ||
            line.find("alarm cleared") != std::string::npos ||
            line.find("Monitoring") != std::string::npos)
            entries.push_back(line);
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "STAT: Monitoring started, at Temperature: 75 F",
                           "WARN: High alarm velocity reached: 100 FPM ",
                           "INFO: High alarm cleared",
                           "WARN: Low alarm velocity reached: 50 FPM",
                           "STAT: Monitoring stopped!",
                           "INFO: Low alarm cleared",
                       }));

    std::vector<std::string> titles;
    for (const Popup &p : popups())
        titles.push_back(p.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Save Chart", "Save Plot Data", "Save Chart"}));
    const std::vector<int> sent = RunRecords(sim->wireLog());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(ReportTemperatures(report), sent);
    EXPECT_FALSE(QFile::exists("localfile.txt"));
}

TEST_F(RunTest, ATransmittingUnitStartsTheRunByItself)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--transmitting", "--temps", "66"}));
    ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    comMgr.monitorState = STATE_READY;
    comMgr.irTemp = 61;   // the previous record's
    comMgr.tempUnit = 0;
    // A FIND blink in progress.
    button_blinks |= 1;
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, 0xE0E0E0);
    SetCtrlVal(mainPanel, MAIN_ELAPSED, "before");

    ASSERT_TRUE(pumpUntil([] { return comMgr.monitorState == STATE_MONITORING; }, kLong));
    // The plot timer shows the first second a second after the start.
    EXPECT_EQ(Elapsed(), "--:--:--");
    EXPECT_EQ(GoLabel(), "__STOP");
    EXPECT_EQ(comMgr.unitLost, 0);
    EXPECT_EQ(button_blinks.load() & 1, 0);
    int goColor = 0;
    GetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, &goColor);
    EXPECT_EQ(goColor, MakeColor(192, 192, 192));
    EXPECT_EQ(logLines().front(), "STAT: Monitoring started, at Temperature: 61 F");
    EXPECT_EQ(comMgr.logCount, 1) << "the record that started the run is processed in it";
    EXPECT_EQ(comMgr.irTemp, 66);
    EXPECT_TRUE(pumpUntil([] { return Elapsed() == "0h:0m:1s"; }, kLong)) << Elapsed();
}

TEST_F(RunTest, AUnitThatVanishesIsGivenUpAfterExactlyTheWatchdogTicks)
{
    // At the high alarm level: the alarm is present when the unit goes.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "vanish:5", "--temps", "100"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    ASSERT_TRUE(pumpUntil([&] { return sim->process().state() == QProcess::NotRunning; }, kLong));
    // Every record the unit sent before it went has been processed: nothing
    // re-arms the watchdog from here on.
    const int sent = static_cast<int>(RunRecords(sim->wireLog()).size());
    ASSERT_GT(sent, 0);
    ASSERT_TRUE(pumpUntil([sent] { return comMgr.logCount == sent; }, kLong))
        << comMgr.logCount << " of " << sent;
    ASSERT_EQ(ValueOf(MAIN_HIGH_LED), 1);
    clearPopups();
    clearLog();

    const int ticks = GetOffline();
    ASSERT_EQ(ticks, 20);
    // The ticks are the ones tq7xx-log counts too: 20 of them are 10 s.
    double interval = 0;
    GetCtrlAttribute(mainPanel, MAIN_TIMER, ATTR_INTERVAL, &interval);
    ASSERT_DOUBLE_EQ(interval, unit::kWatchdogTickSeconds);
    for (int i = 1; i < ticks; ++i) {
        Tick();
        ASSERT_EQ(comMgr.monitorState, STATE_MONITORING) << "after tick " << i;
    }
    Tick();

    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(comMgr.unitLost, 1);
    EXPECT_EQ(GoLabel(), "F__IND");
    EXPECT_EQ(CommLedColor(), MakeColor(255, 0, 0));
    EXPECT_EQ(ValueOf(MAIN_COMM_LED), 1);
    // The last values stay, greyed: they are no longer the unit's.
    for (int control : {MAIN_TEMPERATURE, MAIN_HAL, MAIN_AVG}) {
        int dimmed = 0;
        GetCtrlAttribute(mainPanel, control, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 1) << control;
    }
    const std::string warning = "Could not retrieve some or all of the parameters.\nMonitoring stopped!";
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().front().title, "Warning");
    EXPECT_EQ(popups().front().text, warning);
    const auto lines = logLines();
    const auto logged = std::find(lines.begin(), lines.end(), "WARN: " + warning);
    ASSERT_NE(logged, lines.end());
    EXPECT_GT(popups().front().logLinesWhenShown, logged - lines.begin())
        << "logged before it is shown";
    EXPECT_FALSE(Logged("STAT: Monitoring stopped!"));
    EXPECT_EQ(ValueOf(MAIN_HIGH_LED), 0);
    EXPECT_TRUE(Logged("INFO: High alarm cleared"));
    EXPECT_EQ(engine::testing::RequestedToneHertz(), 0u);
    EXPECT_EQ(ReportTemperatures(report).size(), static_cast<size_t>(sent));
}

TEST_F(RunTest, AUnitPluggedBackIsFoundAgainAndANewRunProcessesRecords)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    ASSERT_TRUE(RecordAfter(0));

    // Pulled and plugged back: the same COM number, a new device behind it.
    sim.reset();
    ASSERT_NO_FATAL_FAILURE(StartSim({}, wireLog + ".again"));
    for (int i = 0; i < 2 * GetOffline() && comMgr.monitorState == STATE_MONITORING; ++i) {
        Tick();
        pumpUntil([] { return false; }, 20);
    }
    ASSERT_EQ(comMgr.monitorState, STATE_READY);
    ASSERT_EQ(GoLabel(), "F__IND");
    clearPopups();

    PressGo();
    EXPECT_EQ(comMgr.monitorState, STATE_MONITORING);
    EXPECT_EQ(comMgr.unitLost, 0);
    EXPECT_EQ(GoLabel(), "__STOP");
    EXPECT_TRUE(popups().empty()) << popups().front().title << ": " << popups().front().text;
    EXPECT_TRUE(RecordAfter(1)) << "two records of the new run";
}

TEST_F(RunTest, AStopThatCannotBeSentLeavesTheRunGoing)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    ASSERT_TRUE(RecordAfter(0));
    // The port closed under the run: the stop command cannot be written.
    CloseCom(kPort);
    clearPopups();
    clearLog();

    PressGo();

    EXPECT_EQ(comMgr.monitorState, STATE_MONITORING);
    EXPECT_EQ(GoLabel(), "__STOP");
    ASSERT_EQ(popups().size(), 1u) << "the port's own report, no save question";
    EXPECT_EQ(popups().front().title, "Error");
    EXPECT_FALSE(Logged("STAT: Monitoring stopped!"));
    EXPECT_GT(DataLogHandle(), 0) << "the chart data log stays open";
    const int ticks = comMgr.plotTicks;
    EXPECT_TRUE(pumpUntil([ticks] { return comMgr.plotTicks > ticks + 2; }, kLong))
        << "the plot timer goes on";
}

TEST_F(RunTest, AStartCommandThatCannotBeSentStartsNoRunAndClosesTheLog)
{
    // The test plays a unit that answers the search and is gone before the
    // start command.
    PtyPeer unit(kPort);
    std::string received;
    std::thread farEnd([&] {
        auto take = [&](size_t count) {
            for (const auto &b : unit.readTimed(count, 10.0))
                received += static_cast<char>(b.value);
        };
        take(4);   // "P\r", "T\r"
        unit.write(goodRecord());
        take(2);   // the search's closing "P\r"
        unit.hangUp();
    });
    comMgr.monitorState = STATE_READY;
    PressGo();
    farEnd.join();
    ASSERT_EQ(received, "P\rT\rP\r");

    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(GoLabel(), "__GO");
    EXPECT_EQ(DataLogHandle(), 0);
    EXPECT_TRUE(QFile::exists("localfile.txt")) << "closed, not deleted";
    EXPECT_EQ(countLog("STAT: Monitoring started"), 0);
    ASSERT_FALSE(popups().empty());
    for (const Popup &p : popups())
        EXPECT_EQ(p.title, "Error") << "the port's report only, no save question";
}

TEST_F(RunTest, ARecordArrivingWhileTheStopIsSentDoesNotStartAnotherRun)
{
    // The test plays the unit: its last record crosses the stop command, as
    // one already on the wire when the unit reads "P" does.
    PtyPeer unit(kPort);
    comMgr.logEnabled = 0;   // no save question, so no popup between send and return
    ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    comMgr.monitorState = STATE_READY;
    unit.write(goodRecord());
    ASSERT_TRUE(pumpUntil([] { return comMgr.monitorState == STATE_MONITORING; }, kLong));
    clearLog();

    std::string received;
    std::thread farEnd([&] {
        for (const auto &b : unit.readTimed(1, 10.0))
            received += static_cast<char>(b.value);
        unit.write(goodRecord());
        for (const auto &b : unit.readTimed(1, 10.0))
            received += static_cast<char>(b.value);
    });
    comMgr.offlineTicks = -1;
    PressGo();
    farEnd.join();
    ASSERT_EQ(received, "P\r");
    // The receive callback re-arms the watchdog once it has had the record.
    ASSERT_TRUE(pumpUntil([] { return comMgr.offlineTicks == GetOffline(); }, kLong));

    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(GoLabel(), "__GO");
    EXPECT_EQ(logLines(), (std::vector<std::string>{"STAT: Monitoring stopped!"}));
}

TEST_F(RunTest, AUnitBackWhileALostRunsSaveIsPendingStartsNoRunUnderIt)
{
    // The test plays the unit: it transmits, falls silent, and sends again
    // while "Save chart data to a file?" is up.
    PtyPeer unit(kPort);
    ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    comMgr.monitorState = STATE_READY;
    unit.write(goodRecord());
    ASSERT_TRUE(pumpUntil([] { return comMgr.monitorState == STATE_MONITORING; }, kLong));
    ASSERT_TRUE(RecordAfter(0));
    unit.write(goodRecord());
    ASSERT_TRUE(RecordAfter(1));

    bool recordDuringSave = false;
    const std::string path = report.toStdString();
    setPopupAnswerer([&](const PopupRequest &r) {
        PopupAnswer a;
        if (r.kind == PopupKind::Confirm) {
            comMgr.offlineTicks = -1;
            unit.write(goodRecord());
            // The receive callback re-arms the watchdog once it has had it.
            recordDuringSave = pumpUntil([] { return comMgr.offlineTicks == GetOffline(); }, kLong);
            a.button = 1;
        }
        if (r.kind == PopupKind::FileSelect)
            a.path = path;
        return a;
    });
    const int ticks = GetOffline();
    for (int i = 0; i < ticks && comMgr.monitorState == STATE_MONITORING; ++i)
        Tick();

    ASSERT_TRUE(recordDuringSave) << "the save question was not asked";
    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(countLog("STAT: Monitoring started"), 1) << "no run started under the question";
    EXPECT_EQ(ReportTemperatures(report).size(), 2u) << "the lost run's two samples";
    EXPECT_EQ(DataLogHandle(), 0);
    EXPECT_FALSE(QFile::exists("localfile.txt"));

    // Once the question is answered, the unit's next record resumes the run.
    unit.write(goodRecord());
    EXPECT_TRUE(pumpUntil([] { return comMgr.monitorState == STATE_MONITORING; }, kLong));
    EXPECT_EQ(countLog("STAT: Monitoring started"), 2);
}

TEST_F(RunTest, APartialRecordIsProcessedWithoutTogglingTheCommLed)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "partial"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const int yellow = MakeColor(255, 255, 0);
    ASSERT_EQ(CommLedColor(), yellow) << "the search shows a partial record in yellow";
    // The record lacks "LAL:", so parsing stops there: the fields before it
    // are read and shown, the temperature after it is not.
    for (int n = 0; n < 2; ++n) {
        SetCtrlVal(mainPanel, MAIN_MAX, "shown before");
        comMgr.maxTemp = -5;
        ASSERT_TRUE(RecordAfter(n));
        EXPECT_GT(comMgr.maxTemp, 0) << "parsed";
        char shown[32] = {};
        GetCtrlVal(mainPanel, MAIN_MAX, shown);
        EXPECT_EQ(std::string(shown), std::to_string(comMgr.maxTemp) + " F") << "displayed";
        EXPECT_EQ(CommLedColor(), yellow) << "record " << n;
        EXPECT_EQ(ValueOf(MAIN_COMM_LED), 1) << "record " << n;
    }
}

TEST_F(RunTest, ARecordWithoutAUnitIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--transmitting", "--temps", "88"}));
    ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    comMgr.monitorState = STATE_NO_UNIT;
    comMgr.irTemp = -7;
    comMgr.printInterval = 1;
    comMgr.offlineTicks = -1;
    SetCtrlVal(mainPanel, MAIN_MODEL, "before");

    // Every complete read re-arms the watchdog, whatever the state.
    ASSERT_TRUE(pumpUntil([] { return comMgr.offlineTicks == GetOffline(); }, kLong));
    EXPECT_EQ(comMgr.irTemp, -7) << "not parsed";
    char model[32] = {};
    GetCtrlVal(mainPanel, MAIN_MODEL, model);
    EXPECT_EQ(std::string(model), "before") << "not displayed";
    EXPECT_EQ(comMgr.monitorState, STATE_NO_UNIT);
    EXPECT_TRUE(logLines().empty()) << logLines().front();
}

}  // namespace
