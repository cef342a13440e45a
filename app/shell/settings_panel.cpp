// The settings panel: filled from the current values when it opens, applied
// on OK (program settings at once, the unit's own settings by command, taken
// only once the command went out), thrown away on Cancel.
#include "shell/shell.h"

#include <cstdio>
#include <string>

#include "unit/comms.h"
#include "device/device.h"
#include "histbuf/histbuf.h"
#include "monitor/monitor.h"
#include "monitor/publishing.h"
#include "unit/runrow.h"
#include "shell/messages.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/utility.h"
#include "engine/ui.h"
#include "history_uir.h"
#include "tq7xx_uir.h"

namespace {

void ShowTotalTime(unsigned short timeBase)
{
    const char *text = nullptr;
    switch (timeBase) {
    case 1: text = "Total Chart time: 1 Hour"; break;
    case 10: text = "Total Chart time: 10 Hours"; break;
    case 60: text = "Total Chart time: 24 Hours"; break;
    case 24: text = "Total Chart time: 24 Hours"; break;
    default: break;
    }
    if (text)
        SetCtrlVal(settingsPanel, SETTINGS_TOTAL_TIME, text);
}

void DimChartLimits(int panel, int autoScale)
{
    SetCtrlAttribute(panel, SETTINGS_CHART_MIN, ATTR_DIMMED, autoScale ? 1 : 0);
    SetCtrlAttribute(panel, SETTINGS_CHART_MAX, ATTR_DIMMED, autoScale ? 1 : 0);
}

void SelectPort(int panel)
{
    int count = 0;
    GetNumListItems(panel, SETTINGS_COMPORT, &count);
    for (int i = 0; i < count; ++i) {
        int value = 0;
        if (GetValueFromIndex(panel, SETTINGS_COMPORT, i, &value) == 0 && value == comMgr.comPort) {
            SetCtrlIndex(panel, SETTINGS_COMPORT, i);
            return;
        }
    }
    // MyMessageBox beeps.
    MyMessageBox("Settings", "Your original COM port selection was not found, using COM1", 0, 0);
    // The panel shows what the message says, even on a machine whose list
    // has no COM1.
    int index = -1;
    if (GetIndexFromValue(panel, SETTINGS_COMPORT, &index, 1) < 0 || index < 0)
        InsertListItem(panel, SETTINGS_COMPORT, 0, "COM1", 1);
    SetCtrlVal(panel, SETTINGS_COMPORT, 1);
}

// Sends one unit command; the field takes the entry only once it went out.
template <class T>
bool SendSetting(int command, T entry, T &field)
{
    if (entry == field)
        return false;
    if (!SendMsg(command, static_cast<float>(entry)))
        return false;
    field = entry;
    return true;
}

void ApplyPort(int panel)
{
    int port = comMgr.comPort;
    GetCtrlVal(panel, SETTINGS_COMPORT, &port);
    if (port == comMgr.comPort)
        return;
    CloseCom(comMgr.comPort);
    comMgr.comPort = port;
    // The number in decimal, as users name their ports.
    char text[64];
    std::snprintf(text, sizeof text, "Global COM port change to: COM%d", port);
    SendStat(LOG_INFO, text, 0, 0);
    // A port that did not open must be opened by the next search.
    if (OpenTheComport(port, 9600) != 0)
        comMgr.unitLost = 1;
}

void ApplySound(int panel)
{
    int sound = comMgr.soundEnabled;
    GetCtrlVal(panel, SETTINGS_SOUND, &sound);
    if (sound == comMgr.soundEnabled)
        return;
    comMgr.soundEnabled = sound;
    if (sound != 1)
        StopPCSound();
    char text[64];
    std::snprintf(text, sizeof text, "Global sound enable change: %s",
                  sound == 1 ? "ENABLED" : "DISABLED");
    SendStat(LOG_INFO, text, 0, 0);
}

void ApplyTimeBaseEntry(int panel)
{
    unsigned short timeBase = comMgr.timeBase;
    GetCtrlVal(panel, SETTINGS_TIME_BASE, &timeBase);
    if (timeBase == comMgr.timeBase)
        return;
    comMgr.timeBase = timeBase;
    ApplyTimeBase(timeBase, 1);
}

void ApplyChartRange(int panel)
{
    DimChartLimits(panel, comMgr.autoScale);
    if (comMgr.autoScale)
        return;
    SetAxisScalingMode(mainPanel, MAIN_CHART, VAL_LEFT_YAXIS, VAL_MANUAL, comMgr.manualChartMin,
                       comMgr.manualChartMax);
    comMgr.chartMin = comMgr.manualChartMin;
    comMgr.chartMax = comMgr.manualChartMax;
    PublishPlotInputs();
    SendStat(LOG_INFO, "AutoScale is OFF!", 0, 0);
}

bool ApplyUnitSettings(int panel)
{
    bool changed = false;

    unsigned char unit = comMgr.tempUnit;
    GetCtrlVal(panel, SETTINGS_UNITS, &unit);
    if (unit != comMgr.tempUnit && SendMsg(unit == 1 ? CMD_CELSIUS : CMD_FAHRENHEIT, 0.0f)) {
        changed = true;
        comMgr.tempUnit = unit;
        ChangeUnitsTemp(unit);
        ScaleChartTemp();
    }

    int high = comMgr.hiAlarmLevel, low = comMgr.loAlarmLevel;
    GetCtrlVal(panel, SETTINGS_HAL, &high);
    GetCtrlVal(panel, SETTINGS_LAL, &low);
    changed |= SendSetting(CMD_SET_HIGH_ALARM, high, comMgr.hiAlarmLevel);
    changed |= SendSetting(CMD_SET_LOW_ALARM, low, comMgr.loAlarmLevel);

    float entry = 0.0f;
    GetCtrlVal(panel, SETTINGS_EMISSIVITY, &entry);
    const float emissivity = entry * 100.0f;
    changed |= SendSetting(CMD_SET_EMISSIVITY, emissivity, comMgr.emissivity);

    int ambient = comMgr.ambientTemp, interval = comMgr.printInterval;
    GetCtrlVal(panel, SETTINGS_AMBIENT, &ambient);
    GetCtrlVal(panel, SETTINGS_INTERVAL, &interval);
    changed |= SendSetting(CMD_SET_AMBIENT, ambient, comMgr.ambientTemp);
    changed |= SendSetting(CMD_SET_INTERVAL, interval, comMgr.printInterval);
    return changed;
}

// The run files' group: kept apart so that further groups (publishing) add
// their own pair of functions beside it.
void ShowRunFileSettings(int panel)
{
    SetCtrlVal(panel, SETTINGS_KEEP_CSV, runFileSettings.keepCsv);
    // The folder is a file name, in the file system's bytes; the panel shows
    // the program's texts.
    SetCtrlVal(panel, SETTINGS_RUNS_FOLDER, runrow::Utf8ToCp1252(runFileSettings.folder).c_str());
    SetCtrlVal(panel, SETTINGS_RESUME, runFileSettings.resume);
}

void TakeRunFileSettings(int panel)
{
    GetCtrlVal(panel, SETTINGS_KEEP_CSV, &runFileSettings.keepCsv);
    GetCtrlVal(panel, SETTINGS_RESUME, &runFileSettings.resume);
    char folder[sizeof runFileSettings.folder] = "";
    GetCtrlVal(panel, SETTINGS_RUNS_FOLDER, folder);
    // An emptied entry means the default folder, not the working folder
    // itself.
    const std::string name = folder[0] ? runrow::Cp1252ToUtf8(folder) : std::string("runs");
    std::snprintf(runFileSettings.folder, sizeof runFileSettings.folder, "%s", name.c_str());
}

// The MQTT group. Texts are UTF-8 in the settings and Windows-1252 on the
// panel. The password field shows a mask only, never the text.
void ShowMqttSettings(int panel)
{
    static bool masked = false;
    if (!masked)
        masked = PasswordCtrl_ConvertFromString(panel, SETTINGS_MQTT_PASSWORD) == 0;
    const publish::Settings &m = publishSettings;
    SetCtrlVal(panel, SETTINGS_MQTT_ENABLED, m.enabled ? 1 : 0);
    SetCtrlVal(panel, SETTINGS_MQTT_HOST, runrow::Utf8ToCp1252(m.host).c_str());
    SetCtrlVal(panel, SETTINGS_MQTT_PORT, m.port);
    SetCtrlVal(panel, SETTINGS_MQTT_TLS, m.tls ? 1 : 0);
    SetCtrlVal(panel, SETTINGS_MQTT_CA_FILE, runrow::Utf8ToCp1252(m.caFile).c_str());
    SetCtrlVal(panel, SETTINGS_MQTT_USER, runrow::Utf8ToCp1252(m.user).c_str());
    SetCtrlVal(panel, SETTINGS_MQTT_PASSWORD, runrow::Utf8ToCp1252(m.password).c_str());
    SetCtrlVal(panel, SETTINGS_MQTT_PREFIX, runrow::Utf8ToCp1252(m.topicPrefix).c_str());
    SetCtrlVal(panel, SETTINGS_MQTT_CLIENT_ID, runrow::Utf8ToCp1252(m.clientId).c_str());
    SetCtrlVal(panel, SETTINGS_MQTT_HOME_ASSISTANT, m.homeAssistant ? 1 : 0);
}

std::string TextOf(int panel, int control)
{
    char text[512] = "";
    GetCtrlVal(panel, control, text);
    text[sizeof text - 1] = '\0';
    return runrow::Cp1252ToUtf8(text);
}

// True when something changed.
bool TakeMqttSettings(int panel)
{
    publish::Settings m = publishSettings;
    int flag = 0;
    GetCtrlVal(panel, SETTINGS_MQTT_ENABLED, &flag);
    m.enabled = flag != 0;
    m.host = TextOf(panel, SETTINGS_MQTT_HOST);
    if (m.host.empty())
        m.host = "localhost";
    GetCtrlVal(panel, SETTINGS_MQTT_PORT, &m.port);
    GetCtrlVal(panel, SETTINGS_MQTT_TLS, &flag);
    m.tls = flag != 0;
    m.caFile = TextOf(panel, SETTINGS_MQTT_CA_FILE);
    m.user = TextOf(panel, SETTINGS_MQTT_USER);
    char password[512] = "";
    PasswordCtrl_GetAttribute(panel, SETTINGS_MQTT_PASSWORD, ATTR_PASSWORD_VAL, password);
    password[sizeof password - 1] = '\0';
    m.password = runrow::Cp1252ToUtf8(password);
    m.topicPrefix = TextOf(panel, SETTINGS_MQTT_PREFIX);
    m.clientId = TextOf(panel, SETTINGS_MQTT_CLIENT_ID);
    GetCtrlVal(panel, SETTINGS_MQTT_HOME_ASSISTANT, &flag);
    m.homeAssistant = flag != 0;
    const publish::Settings &o = publishSettings;
    const bool changed = m.enabled != o.enabled || m.host != o.host || m.port != o.port || m.tls != o.tls
                         || m.caFile != o.caFile || m.user != o.user || m.password != o.password
                         || m.topicPrefix != o.topicPrefix || m.clientId != o.clientId
                         || m.homeAssistant != o.homeAssistant;
    publishSettings = m;
    return changed;
}

} // namespace

void ShowSettingsUnitLabels(int unit)
{
    const char *u = unit == 1 ? "\xB0" "C" : "\xB0" "F";
    const struct {
        int control;
        const char *text;
    } labels[] = {{SETTINGS_HAL_LABEL, "High alarm level"},
                  {SETTINGS_LAL_LABEL, "Low alarm level"},
                  {SETTINGS_AMBIENT_LABEL, "Ambient temperature"},
                  {SETTINGS_CHART_MIN_LABEL, "Lower limit"},
                  {SETTINGS_CHART_MAX_LABEL, "Upper limit"}};
    for (const auto &l : labels) {
        char text[64];
        std::snprintf(text, sizeof text, "%s (%s)", l.text, u);
        SetCtrlVal(settingsPanel, l.control, text);
    }
}

int SettingsCB(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    const int panel = settingsPanel;
    DetectSerialPorts();
    SelectPort(panel);

    SetCtrlVal(panel, SETTINGS_SOUND, comMgr.soundEnabled);
    SetCtrlVal(panel, SETTINGS_TIME_BASE, static_cast<unsigned short>(comMgr.timeBase));
    ShowTotalTime(comMgr.timeBase);
    SetCtrlVal(panel, SETTINGS_AUTOSCALE, comMgr.autoScale);
    DimChartLimits(panel, comMgr.autoScale);

    SetCtrlVal(panel, SETTINGS_SHOW_HISTORY, comMgr.showHistory);
    SetCtrlVal(panel, SETTINGS_MAXIMIZE, comMgr.maximize);
    SetCtrlVal(panel, SETTINGS_LOG, comMgr.logEnabled);
    SetCtrlVal(panel, SETTINGS_CHART_MIN, comMgr.chartMin);
    SetCtrlVal(panel, SETTINGS_CHART_MAX, comMgr.chartMax);
    SetCtrlVal(panel, SETTINGS_UNITS, comMgr.tempUnit);
    ShowSettingsUnitLabels(comMgr.tempUnit);
    SetCtrlVal(panel, SETTINGS_LAL, comMgr.loAlarmLevel);
    SetCtrlVal(panel, SETTINGS_HAL, comMgr.hiAlarmLevel);
    SetCtrlVal(panel, SETTINGS_AMBIENT, comMgr.ambientTemp);
    SetCtrlVal(panel, SETTINGS_EMISSIVITY, static_cast<float>(comMgr.emissivity / 100.0));
    SetCtrlVal(panel, SETTINGS_INTERVAL, comMgr.printInterval);
    SetCtrlVal(panel, SETTINGS_HAL_ENABLE, comMgr.hiAlarmEnabled);
    SetCtrlVal(panel, SETTINGS_LAL_ENABLE, comMgr.loAlarmEnabled);
    ShowRunFileSettings(panel);
    ShowMqttSettings(panel);

    if (comMgr.features & FEATURE_MEMORY) {
        SetCtrlAttribute(panel, SETTINGS_VIEW, ATTR_DIMMED, comMgr.memFile[0] == '\0' ? 1 : 0);
        SetCtrlAttribute(panel, SETTINGS_MEMORY_A, ATTR_DIMMED, 0);
        SetCtrlAttribute(panel, SETTINGS_MEMORY_B, ATTR_DIMMED, 0);
    }
    InstallPopup(panel);
    return 0;
}

int SettingsOkCB(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    if (comMgr.settingsError) {
        // MyMessageBox beeps.
        MyMessageBox("Settings", "Please review your settings and correct if necessary!", 0, 0);
        return 0;
    }
    // A unit may have started a run while the panel was open. The search
    // that follows the unit's settings ends any transmission, so the run is
    // ended first the user's way, with its entry and its save offer; a run
    // whose stop cannot be sent goes on, and nothing is applied.
    if (!StopMonitoring())
        return 0;
    DisplayMagicMsg("Please wait...");
    SetInputMode(panel, -1, 0);   // no entry changes while OK applies them
    ProcessSystemEvents();

    GetCtrlVal(panel, SETTINGS_AUTOSCALE, &comMgr.autoScale);
    GetCtrlVal(panel, SETTINGS_CHART_MIN, &comMgr.manualChartMin);
    GetCtrlVal(panel, SETTINGS_CHART_MAX, &comMgr.manualChartMax);
    GetCtrlVal(panel, SETTINGS_SHOW_HISTORY, &comMgr.showHistory);
    GetCtrlVal(panel, SETTINGS_MAXIMIZE, &comMgr.maximize);
    GetCtrlVal(panel, SETTINGS_LOG, &comMgr.logEnabled);
    GetCtrlVal(panel, SETTINGS_HAL_ENABLE, &comMgr.hiAlarmEnabled);
    GetCtrlVal(panel, SETTINGS_LAL_ENABLE, &comMgr.loAlarmEnabled);
    TakeRunFileSettings(panel);
    const bool mqttChanged = TakeMqttSettings(panel);
    const int portBefore = comMgr.comPort;

    ApplyPort(panel);
    // The default topic names the port. Kept at once, so that a password
    // is on the disk only in a file of the user's alone.
    if (mqttChanged || comMgr.comPort != portBefore)
        PublishingApply();
    if (mqttChanged && !SaveMqttSettings())
        SendStat(LOG_ERR, "The MQTT settings could not be saved.", 0, 0);
    ApplySound(panel);
    ApplyTimeBaseEntry(panel);
    ApplyChartRange(panel);

    if (comMgr.showHistory)
        ShowHistoryPanel();
    else
        HidePanel(historyHandle);

    if (ApplyUnitSettings(panel) && FindUnit())
        PublishDevice();

    HideMagicMsg();
    SetInputMode(panel, -1, 1);
    HidePanel(panel);
    return 0;
}

int SettingsCancelCB(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    HidePanel(panel);
    comMgr.settingsError = 0;
    prevUnit2 = comMgr.tempUnit;
    return 0;
}

// The panel's close box is Cancel.
int SettingsPanelCB(int panel, int event, void *, int, int)
{
    if (event == EVENT_CLOSE)
        SettingsCancelCB(panel, SETTINGS_CANCEL, EVENT_COMMIT, nullptr, 0, 0);
    return 0;
}
