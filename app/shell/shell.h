// The shell: start-up, the application timer and shutdown; the settings
// store; About, help and password. It owns the main and settings panels, the
// plot timer and the blink requests that the application timer carries out.
#pragma once

#include <atomic>
#include <cstdint>

// PNL_MAIN and PNL_SETTINGS: StartUp loads them, TearDownProgram discards
// them; every module draws on them.
extern int mainPanel;
extern int settingsPanel;
// Created by StartUp (disabled) and discarded by TearDownProgram; the chart's
// ApplyTimeBase sets its interval.
extern int plotTimer;

// Blink requests carried out by AppTimer. Atomic because the plot timer's
// thread sets and clears a bit of symbol_blinks while the GUI thread changes
// the others: |= and &= on them are single read-modify-write operations.
// ShowProgramPanels and EnableFind set button_blinks, the unit search clears
// it; the readings display reads display_blinks.
extern std::atomic<uint8_t> symbol_blinks;
extern std::atomic<uint8_t> button_blinks;
extern std::atomic<uint8_t> display_blinks;
// Their bits: what each one makes blink.
constexpr uint8_t kSpareBlink = 1;        // symbol_blinks: the spare indicator
constexpr uint8_t kOffscaleBlink = 2;     // symbol_blinks: the off-scale symbol
constexpr uint8_t kLogFullBlink = 4;      // symbol_blinks: the log-full symbol
constexpr uint8_t kGoBlink = 1;           // button_blinks: MAIN_GO
constexpr uint8_t kTemperatureBlink = 1;  // display_blinks: MAIN_TEMPERATURE

// The program's entry sequence (main forwards to it).
int ProgramMain(int argc, char *argv[]);
void ShowProgramPanels(void);
void QuitRoutine(void);

// Settings store
void GetStartUpParms(void);
// Whether the nine values are all there, so that GetStartUpParms will not
// warn. Reads the key only: no panel is needed.
bool StartUpParmsComplete(void);
void SaveStartUpParms(void);
// The MQTT group alone, under a key of its own; true when every value was
// written. The file is made private (mode 600) before a password goes in.
bool SaveMqttSettings(void);

// Settings panel: the temperature fields' labels name the unit selected
// (0 Fahrenheit, 1 Celsius).
void ShowSettingsUnitLabels(int unit);

// About, help and password
void DisplayAbout(void);
void DisplayPassword(void);
void AppHideHistory(void);
