// The alarms: the deadband rule, the indications and their event-log
// entries, the tone, and the settings panel's level checks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "monitor/monitor_internal.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "support/program.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;

namespace {

// Reads an LED's value off the main panel. It starts at -1, so a read that leaves it untouched
// never matches an expected 0 or 1.
int ledOf(int control)
{
    int v = -1;
    GetCtrlVal(mainPanel, control, &v);
    return v;
}

// The levels are 40 and 100, both alarms and sound are on, and the temperature is 70, between the
// levels. One pass then leaves neither alarm present, and the log is cleared so each test sees
// only its own entries.
class Alarms : public ::testing::Test {
protected:
    void SetUp() override
    {
        startProgram();
        comMgr.hiAlarmLevel = 100;
        comMgr.loAlarmLevel = 40;
        comMgr.hiAlarmEnabled = 1;
        comMgr.loAlarmEnabled = 1;
        comMgr.soundEnabled = 1;
        comMgr.irTemp = 70;
        // Settles before clearing the log, so that entries the start-up state produces are dropped
        // as well.
        settle();
        clearLog();
    }
    void TearDown() override
    {
        // Brings the temperature back to 70 with both alarms enabled, runs one more pass, then
        // stops the tone so no sound carries past the test.
        comMgr.irTemp = 70;
        comMgr.hiAlarmEnabled = comMgr.loAlarmEnabled = 1;
        settle();
        StopPCSound();
    }
    // One processed record at temperature t.
    static void record(int t)
    {
        // Sets the temperature, then runs the same two steps as settle, in the same order.
        comMgr.irTemp = t;
        UpdateAlarmFlags();
        CheckAlarms();
    }
    static void settle()
    {
        UpdateAlarmFlags();
        CheckAlarms();
    }
};

// One record of a sequence: the temperature, what the LED shows after it and
// the entry it adds (empty: none).
struct Step {
    int temperature;
    int led;
    std::string entry;
};

// Runs the records in order and checks each one. The log is cleared before every record, so an
// expected entry belongs to that record alone. The trace labels any failure with the temperature.
void runSteps(int ledControl, const std::vector<Step> &steps, void (*record)(int))
{
    for (const Step &s : steps) {
        clearLog();
        record(s.temperature);
        SCOPED_TRACE("temperature " + std::to_string(s.temperature));
        EXPECT_EQ(ledOf(ledControl), s.led);
        const std::vector<std::string> lines = logLines();
        if (s.entry.empty()) {
            // The streamed front() is evaluated only when the expectation fails, that is, only
            // when the log is not empty.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            // An ASSERT here returns from runSteps only; the steps after it are skipped.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines.front(), s.entry);
        }
    }
}

// Raised at the level, 100. Still present at 97. Cleared at 95, which is 100 - 5. At 99 it is not
// raised again, because that is below the level. The raise entry ends in a space and is compared
// exactly.
TEST_F(Alarms, HighIsRaisedAtTheLevelAndClearedFiveBelow)
{
    runSteps(MAIN_HIGH_LED,
             {{99, 0, ""},
              {100, 1, "WARN: High alarm velocity reached: 100 FPM "},
              {97, 1, ""},
              {95, 0, "INFO: High alarm cleared"},
              {99, 0, ""}},
             record);
}

// Mirrors the high case: raised at 40, still present at 44, cleared at 45, which is 40 + 5. This
// entry has no trailing space.
TEST_F(Alarms, LowIsRaisedAtTheLevelAndClearedFiveAbove)
{
    runSteps(MAIN_LOW_LED,
             {{41, 0, ""},
              {40, 1, "WARN: Low alarm velocity reached: 40 FPM"},
              {44, 1, ""},
              {45, 0, "INFO: Low alarm cleared"}},
             record);
}

// With the alarm disabled, 120 raises nothing. Once raised while enabled, disabling it does not
// clear it. 98 is above 95, so the alarm stays; 95 clears it.
TEST_F(Alarms, ADisabledAlarmIsNotRaisedButAPresentOneStaysUntilItsClearingPoint)
{
    comMgr.hiAlarmEnabled = 0;
    record(120);
    EXPECT_EQ(comMgr.hiAlarmActive, 0);
    EXPECT_EQ(ledOf(MAIN_HIGH_LED), 0);

    comMgr.hiAlarmEnabled = 1;
    record(120);
    comMgr.hiAlarmEnabled = 0;
    record(98);
    EXPECT_EQ(comMgr.hiAlarmActive, 1);
    record(95);
    EXPECT_EQ(comMgr.hiAlarmActive, 0);
    EXPECT_EQ(ledOf(MAIN_HIGH_LED), 0);
}

// With the high level at 50 and the low level at 52, the reading 51 reaches both. Both alarms are
// present and both LEDs are lit.
TEST_F(Alarms, LevelsCloserThanTheDeadbandCanBothBePresent)
{
    comMgr.hiAlarmLevel = 50;
    comMgr.loAlarmLevel = 52;
    record(51);
    EXPECT_EQ(comMgr.hiAlarmActive, 1);
    EXPECT_EQ(comMgr.loAlarmActive, 1);
    EXPECT_EQ(ledOf(MAIN_HIGH_LED), 1);
    EXPECT_EQ(ledOf(MAIN_LOW_LED), 1);
}

// The argument of AlarmSoundTick alternates the phase. Phase 1 requests 2500 Hz and phase 0
// requests 0, for as long as an alarm is present.
TEST_F(Alarms, TheToneSoundsOneTickOnOneTickOffWhileAnAlarmIsPresentAndSoundIsOn)
{
    using engine::testing::RequestedToneHertz;
    record(100);
    AlarmSoundTick(1);
    EXPECT_EQ(RequestedToneHertz(), 2500u);
    AlarmSoundTick(0);
    EXPECT_EQ(RequestedToneHertz(), 0u);
    AlarmSoundTick(1);
    EXPECT_EQ(RequestedToneHertz(), 2500u);

    // 90 is below 95, so the high alarm clears and even phase 1 stays silent.
    record(90);
    AlarmSoundTick(1);
    EXPECT_EQ(RequestedToneHertz(), 0u) << "no alarm: silent";

    // With sound off, 100 raises the alarm again. The LED lights, but no tone is requested.
    comMgr.soundEnabled = 0;
    record(100);
    AlarmSoundTick(1);
    EXPECT_EQ(RequestedToneHertz(), 0u) << "sound off: the LED and the entry, no tone";
    EXPECT_EQ(ledOf(MAIN_HIGH_LED), 1);
}

TEST_F(Alarms, AMachineWithoutSoundSaysSoOnceAndTheAlarmGoesOn)
{
    // Makes the machine report no sound output. The once-only report is forgotten so that this
    // test sees it.
    engine::testing::SetSoundOutputAvailable(0);
    monitor_testing::ForgetSilenceReported();
    record(100);
    // Drops the alarm's own raise entry, so the log holds only what the six ticks add: one
    // warning, not one per tick.
    clearLog();
    for (int tick = 0; tick < 6; ++tick)
        AlarmSoundTick(tick % 2);
    // Restores sound output before the expectations, so a failed check cannot leave it switched
    // off for later tests.
    engine::testing::SetSoundOutputAvailable(-1);
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"WARN: No sound device: the alarm tone cannot be heard."});
    EXPECT_EQ(ledOf(MAIN_HIGH_LED), 1);
}

// One settings-panel case. The callback is fired as if by the given control, after low and high
// are loaded into the two level fields. settingsError is the value expected afterwards.
struct LevelCheck {
    const char *name;
    int (*callback)(int, int, int, void *, int, int);
    int control;
    int low, high;
    int settingsError;
    const char *popup;   // nullptr: none
};

// Prints only the name, so a failed case is identified by its name.
void PrintTo(const LevelCheck &c, std::ostream *os) { *os << c.name; }

class LevelChecks : public ::testing::TestWithParam<LevelCheck> {};

TEST_P(LevelChecks, RefuseLevelsOutOfOrder)
{
    const LevelCheck &c = GetParam();
    startProgram();
    SetCtrlVal(settingsPanel, SETTINGS_LAL, c.low);
    SetCtrlVal(settingsPanel, SETTINGS_HAL, c.high);
    // Presets settingsError to the opposite of the expected value, so the check passes only if the
    // callback writes it.
    comMgr.settingsError = c.settingsError ? 0 : 1;
    clearPopups();
    // Fires a commit, as a user entering the value would; the callback returns 0 in every case.
    EXPECT_EQ(c.callback(settingsPanel, c.control, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(comMgr.settingsError, c.settingsError);
    if (c.popup) {
        ASSERT_EQ(popups().size(), 1u);
        EXPECT_EQ(popups().front().title, "Error");
        EXPECT_EQ(popups().front().text, c.popup);
    } else {
        EXPECT_TRUE(popups().empty());
    }
}

const char *const kLowText = "Low alarm value must be lower than the high alarm value!";
const char *const kHighText = "High alarm value must be higher than the low alarm value!";

// Equal levels are refused from either field. A high level of 60 below a low level of 80 is
// refused by HiAlarmSet. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelChecks,
    ::testing::Values(LevelCheck{"low_below_high", LowAlarmSet, SETTINGS_LAL, 40, 100, 0, nullptr},
                      LevelCheck{"low_equal_high", LowAlarmSet, SETTINGS_LAL, 70, 70, 1, kLowText},
                      LevelCheck{"high_above_low", HiAlarmSet, SETTINGS_HAL, 40, 100, 0, nullptr},
                      LevelCheck{"high_equal_low", HiAlarmSet, SETTINGS_HAL, 70, 70, 1, kHighText},
                      LevelCheck{"high_below_low", HiAlarmSet, SETTINGS_HAL, 80, 60, 1, kHighText}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
