// The readings display: the readouts of PNL_MAIN, the communication LED and
// the accessors through which other modules read the Reading set.

#include "device/device.h"
#include "device/display_internal.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/ui.h"
#include "tq7xx_uir.h"

#include <atomic>
#include <charconv>
#include <cstdio>

namespace {

// Flipped by every CommLed call; LED_BLINK lights the LED when it is 0.
int ledPhase = 0;

// Text written to a readout that has no valid value, in place of a number.
const char kNoValue[] = "----";


// Writes the value followed by TempUnitLetter(), so 72 becomes "72 " plus that letter; an invalid
// value shows kNoValue.
void ShowValueWithUnit(int control, int value, bool valid)
{
    if (!valid) {
        SetCtrlVal(mainPanel, control, kNoValue);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d %s", value, TempUnitLetter());
    SetCtrlVal(mainPanel, control, text);
}

// Qt sets the C library's locale from the environment, so printf's "%.2f"
// would write "0,95" under a comma-decimal locale; to_chars never does.
void ShowEmissivity(void)
{
    // One byte is kept back from to_chars so the terminator always fits; an emissivity of 95 is
    // divided to 0.95 and written with two decimals as "0.95".
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text - 1, comMgr.emissivity / 100.0,
                                      std::chars_format::fixed, 2);
    *result.ptr = '\0';
    SetCtrlVal(mainPanel, MAIN_EMISSIVITY, text);
}

// The readouts that show what the last record said.
constexpr int kReadouts[] = {MAIN_TEMPERATURE, MAIN_UNITS, MAIN_LAL, MAIN_HAL, MAIN_EMISSIVITY,
                             MAIN_INTERVAL, MAIN_MIN, MAIN_MAX, MAIN_DIF, MAIN_AVG,
                             MAIN_AMBIENT, MAIN_DISTANCE, MAIN_TC};

// Sets ATTR_DIMMED on every control in kReadouts: 1 greys them, 0 restores them.
void DimReadouts(int dimmed)
{
    for (int control : kReadouts)
        SetCtrlAttribute(mainPanel, control, ATTR_DIMMED, dimmed);
}

// Formats an alarm level as ShowValueWithUnit does, without a validity check, and returns
// SetCtrlVal's result.
int UpdateAlarmQuartz(int control, int level)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d %s", level, TempUnitLetter());
    return SetCtrlVal(mainPanel, control, text);
}

}  // namespace

int UpdateLALQuartz(void)
{
    return UpdateAlarmQuartz(MAIN_LAL, GetLal());
}

int UpdateHALQuartz(void)
{
    return UpdateAlarmQuartz(MAIN_HAL, GetHal());
}

void MarkReadoutsStale(void)
{
    DimReadouts(1);
}

int DisplayTQ750Data(void)
{
    char text[32];

    // Undimming comes first, so the readouts filled below are never left grey.
    DimReadouts(0);

    UpdateLALQuartz();
    UpdateHALQuartz();
    ShowEmissivity();

    std::snprintf(text, sizeof text, "%d sec", comMgr.printInterval);
    SetCtrlVal(mainPanel, MAIN_INTERVAL, text);

    // While the temperature blink bit is set in display_blinks, the dif and avg readouts show
    // kNoValue.
    const bool statusBlink = (display_blinks.load() & kTemperatureBlink) != 0;
    // Min is shown unless bit 4 of statusFlags is set, and max unless bit 8 is set.
    ShowValueWithUnit(MAIN_MIN, comMgr.minTemp, (comMgr.statusFlags & 4) == 0);
    ShowValueWithUnit(MAIN_MAX, comMgr.maxTemp, (comMgr.statusFlags & 8) == 0);
    ShowValueWithUnit(MAIN_DIF, comMgr.difTemp, !statusBlink);
    ShowValueWithUnit(MAIN_AVG, comMgr.avgTemp, !statusBlink);
    ShowValueWithUnit(MAIN_AMBIENT, comMgr.ambientTemp, true);

    // The distance needs the feature and a value from 3 to 30 inclusive; 31 or 2 shows kNoValue.
    if ((comMgr.features & FEATURE_DISTANCE) && comMgr.distance >= 3 && comMgr.distance <= 30) {
        std::snprintf(text, sizeof text, "%d f", comMgr.distance);
        SetCtrlVal(mainPanel, MAIN_DISTANCE, text);
    } else {
        SetCtrlVal(mainPanel, MAIN_DISTANCE, kNoValue);
    }

    // A thermocouple value appears only when the unit has FEATURE_TC and reports no tcError.
    ShowValueWithUnit(MAIN_TC, comMgr.tcTemp,
                      (comMgr.features & FEATURE_TC) && comMgr.tcError == 0);

    std::snprintf(text, sizeof text, "TQ%d", comMgr.modelCode);
    SetCtrlVal(mainPanel, MAIN_MODEL, text);

    // Until a temperature has come, irTemp's 0 is no reading: the readout
    // keeps the panel's "no value" text.
    if (irTempReceived)
        SetCtrlVal(mainPanel, MAIN_TEMPERATURE, GetTemp());

    const bool celsius = TempUnitIsCelsius();
    // The literal is split after "\xB0" because a hex escape would otherwise also consume the C or
    // F as hex digits; the units readout and the chart's axis title follow the same unit test.
    SetCtrlVal(mainPanel, MAIN_UNITS, celsius ? "\xB0" "C" : "\xB0" "F");
    SetCtrlAttribute(mainPanel, MAIN_CHART, ATTR_YNAME,
                     celsius ? "Temperature (\xB0" "C)" : "Temperature (\xB0" "F)");
    return 0;
}

void CommLed(int state)
{
    // The phase flips before the state is checked, so an unknown state still advances it; from 0,
    // two LED_BLINK calls give phase 1 (unlit), then 0 (lit).
    ledPhase ^= 1;
    int color;
    int lit;
    switch (state) {
    case LED_BLINK: color = VAL_GREEN; lit = ledPhase == 0; break;
    case LED_RED: color = VAL_RED; lit = 1; break;
    case LED_GREEN: color = VAL_GREEN; lit = 1; break;
    case LED_OFF: color = VAL_GREEN; lit = 0; break;
    case LED_YELLOW: color = VAL_YELLOW; lit = 1; break;
    default: return;
    }
    SetCtrlAttribute(mainPanel, MAIN_COMM_LED, ATTR_ON_COLOR, color);
    SetCtrlVal(mainPanel, MAIN_COMM_LED, lit);
}

int GetTemp(void)
{
    return comMgr.irTemp;
}

int GetLal(void)
{
    return comMgr.loAlarmLevel;
}

int GetHal(void)
{
    return comMgr.hiAlarmLevel;
}

const char *GetTempUnitStr(void)
{
    return TempUnitLetter();
}

int QuartzReadout(int panel, int control, int event, void *callbackData, int eventData1,
                  int eventData2)
{
    (void)control;
    (void)callbackData;
    (void)eventData1;
    (void)eventData2;
    // A commit, either click or gaining focus clears the highlight of MAIN_UNITS on the calling
    // panel; every event returns 0.
    switch (event) {
    case EVENT_COMMIT:
    case EVENT_LEFT_CLICK:
    case EVENT_RIGHT_CLICK:
    case EVENT_GOT_FOCUS:
        SetCtrlAttribute(panel, MAIN_UNITS, ATTR_HIGHLIGHT, 0);
        break;
    default:
        break;
    }
    return 0;
}

namespace display_testing {

// Let tests read the blink phase and return it to 0.
int LedPhase() { return ledPhase; }
void ResetLedPhase() { ledPhase = 0; }

} // namespace display_testing
