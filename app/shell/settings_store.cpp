// The settings store: nine values under the program's registry key, read once
// at start-up and written back at quit. Everything else the program keeps
// between runs lives elsewhere, so the key always holds exactly these nine.
#include "shell/shell.h"

#include <cstring>
#include <string>

#include "monitor/monitor.h"
#include "monitor/publishing.h"
#include "shell/messages.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "tq7xx_uir.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Korvu\\TQ7xx Access";
constexpr int kValueCount = 9;

// Whether the start-up found a file that is no registry file at all: the quit
// must then not lose it (it is kept beside the new one). A file with a value
// typed wrongly is read all the same, that value keeping its default.
bool unreadableFileSeen = false;

// The port the panel file gives: what the quit writes back in place of a
// stored number that names no port (it would fail at every start again).
int defaultComPort = 1;

// A DWORD value into an int field; a missing value or one of another type
// leaves the field as it was.
void ReadInt(const char *name, int &field)
{
    unsigned int value = 0;
    if (RegReadULong(REGKEY_HKLM, kKey, name, &value, 0) == 0)
        field = static_cast<int>(value);
}

// The run files' settings: a key of their own beside the nine values, so
// that neither the nine nor their warning change.
constexpr char kRunsKey[] = "SOFTWARE\\Korvu\\TQ7xx Access\\Runs";

// The panel file's defaults, then what was stored; a missing or mistyped
// value keeps its default, silently.
void ReadRunFileSettings()
{
    if (settingsPanel > 0) {
        GetCtrlVal(settingsPanel, SETTINGS_KEEP_CSV, &runFileSettings.keepCsv);
        GetCtrlVal(settingsPanel, SETTINGS_RUNS_FOLDER, runFileSettings.folder);
        GetCtrlVal(settingsPanel, SETTINGS_RESUME, &runFileSettings.resume);
    }
    unsigned int value = 0;
    if (RegReadULong(REGKEY_HKLM, kRunsKey, "KeepCsv", &value, 0) == 0)
        runFileSettings.keepCsv = value != 0;
    if (RegReadULong(REGKEY_HKLM, kRunsKey, "Resume", &value, 0) == 0)
        runFileSettings.resume = value != 0;
    unsigned char folder[sizeof runFileSettings.folder];
    unsigned int size = 0;
    if (RegReadString(REGKEY_HKLM, kRunsKey, "Folder", folder, sizeof folder, &size) == 0
        && folder[0] != '\0') {
        folder[sizeof folder - 1] = '\0';
        std::memcpy(runFileSettings.folder, folder, sizeof folder);
    }
}

// True when every value was written.
bool SaveRunFileSettings()
{
    bool ok = RegWriteULong(REGKEY_HKLM, kRunsKey, "KeepCsv", runFileSettings.keepCsv ? 1 : 0, 0) == 0;
    ok &= RegWriteString(REGKEY_HKLM, kRunsKey, "Folder", runFileSettings.folder) == 0;
    ok &= RegWriteULong(REGKEY_HKLM, kRunsKey, "Resume", runFileSettings.resume ? 1 : 0, 0) == 0;
    return ok;
}

// Publishing's settings: a key of their own too. The password is kept here
// and nowhere else, which is why the file is made the user's alone first.
constexpr char kMqttKey[] = "SOFTWARE\\Korvu\\TQ7xx Access\\MQTT";

void ReadMqttText(const char *name, std::string &field)
{
    unsigned char text[1024];
    unsigned int size = 0;
    if (RegReadString(REGKEY_HKLM, kMqttKey, name, text, sizeof text, &size) == 0) {
        text[sizeof text - 1] = '\0';
        field = reinterpret_cast<const char *>(text);
    }
}

void ReadMqttFlag(const char *name, bool &field)
{
    unsigned int value = 0;
    if (RegReadULong(REGKEY_HKLM, kMqttKey, name, &value, 0) == 0)
        field = value != 0;
}

void ReadMqttSettings()
{
    publish::Settings &m = publishSettings;
    ReadMqttFlag("Enabled", m.enabled);
    ReadMqttText("Host", m.host);
    unsigned int port = 0;
    if (RegReadULong(REGKEY_HKLM, kMqttKey, "Port", &port, 0) == 0 && port >= 1 && port <= 65535)
        m.port = static_cast<int>(port);
    ReadMqttFlag("Tls", m.tls);
    ReadMqttText("CaFile", m.caFile);
    ReadMqttText("User", m.user);
    ReadMqttText("Password", m.password);
    ReadMqttText("TopicPrefix", m.topicPrefix);
    ReadMqttText("ClientId", m.clientId);
    ReadMqttFlag("HomeAssistant", m.homeAssistant);
}

} // namespace

bool SaveMqttSettings(void)
{
    const publish::Settings &m = publishSettings;
    // Also with an empty password: an earlier one may still be in the file.
    const bool isPrivate = RegMakePrivate() == 0;
    bool ok = isPrivate;
    ok &= RegWriteULong(REGKEY_HKLM, kMqttKey, "Enabled", m.enabled ? 1 : 0, 0) == 0;
    ok &= RegWriteString(REGKEY_HKLM, kMqttKey, "Host", m.host.c_str()) == 0;
    ok &= RegWriteULong(REGKEY_HKLM, kMqttKey, "Port", static_cast<unsigned int>(m.port), 0) == 0;
    ok &= RegWriteULong(REGKEY_HKLM, kMqttKey, "Tls", m.tls ? 1 : 0, 0) == 0;
    ok &= RegWriteString(REGKEY_HKLM, kMqttKey, "CaFile", m.caFile.c_str()) == 0;
    ok &= RegWriteString(REGKEY_HKLM, kMqttKey, "User", m.user.c_str()) == 0;
    // Never written to a file anyone else may read.
    if (isPrivate)
        ok &= RegWriteString(REGKEY_HKLM, kMqttKey, "Password", m.password.c_str()) == 0;
    ok &= RegWriteString(REGKEY_HKLM, kMqttKey, "TopicPrefix", m.topicPrefix.c_str()) == 0;
    ok &= RegWriteString(REGKEY_HKLM, kMqttKey, "ClientId", m.clientId.c_str()) == 0;
    ok &= RegWriteULong(REGKEY_HKLM, kMqttKey, "HomeAssistant", m.homeAssistant ? 1 : 0, 0) == 0;
    return ok;
}

bool StartUpParmsComplete(void)
{
    int values = 0;
    return RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr) == 0
           && values == kValueCount;
}

void GetStartUpParms(void)
{
    ReadRunFileSettings();
    ReadMqttSettings();
    int values = 0;
    const int rc = RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr);
    unreadableFileSeen = rc == REG_ERR_BAD_FILE;
    if (rc != 0 || values != kValueCount) {
        MyMessageBox("Warning", "Some program information could not be retrieved. Defaults will be used.",
                     1, LOG_WARN);
        return;
    }
    if (comMgr.comPort >= 1 && comMgr.comPort <= RS232_MAX_PORT)
        defaultComPort = comMgr.comPort;
    ReadInt("COM", comMgr.comPort);
    ReadInt("LOGTF", comMgr.logEnabled);
    unsigned int timeBase = 0;
    if (RegReadULong(REGKEY_HKLM, kKey, "CHRTT", &timeBase, 0) == 0)
        comMgr.timeBase = static_cast<uint16_t>(timeBase & 0xFFFF);
    ReadInt("HIST", comMgr.showHistory);
    ReadInt("SOUND", comMgr.soundEnabled);
    ReadInt("MAXIMIZE", comMgr.maximize);
    // A path longer than the field is not read at all rather than cut.
    unsigned char path[sizeof comMgr.memFile];
    unsigned int size = 0;
    if (RegReadString(REGKEY_HKLM, kKey, "MEMFILE", path, sizeof path, &size) == 0) {
        path[sizeof path - 1] = '\0';
        std::memcpy(comMgr.memFile, path, sizeof path);
    }
    ReadInt("LALEN", comMgr.loAlarmEnabled);
    ReadInt("HALEN", comMgr.hiAlarmEnabled);
}

void SaveStartUpParms(void)
{
    // A file in another format would refuse every write; it is set aside
    // whole, so what the user had is still there to look at.
    if (unreadableFileSeen
        && RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, nullptr, nullptr, nullptr, nullptr)
               == REG_ERR_BAD_FILE) {
        RegKeepUnreadableFile();
    }
    const struct {
        const char *name;
        unsigned int value;
    } dwords[] = {
        {"COM", static_cast<unsigned int>(comMgr.comPort >= 1 && comMgr.comPort <= RS232_MAX_PORT
                                               ? comMgr.comPort : defaultComPort)},
        {"LOGTF", static_cast<unsigned int>(comMgr.logEnabled)},
        {"CHRTT", static_cast<unsigned int>(comMgr.timeBase)},
        {"HIST", static_cast<unsigned int>(comMgr.showHistory)},
        {"SOUND", static_cast<unsigned int>(comMgr.soundEnabled)},
        {"MAXIMIZE", static_cast<unsigned int>(comMgr.maximize)},
    };
    bool failed = false;
    // Every write is attempted whatever the earlier ones did: the values that
    // can be saved are.
    for (const auto &d : dwords)
        failed |= RegWriteULong(REGKEY_HKLM, kKey, d.name, d.value, 0) != 0;
    char path[sizeof comMgr.memFile];
    std::memcpy(path, comMgr.memFile, sizeof path);
    path[sizeof path - 1] = '\0';
    failed |= RegWriteString(REGKEY_HKLM, kKey, "MEMFILE", path) != 0;
    failed |= RegWriteULong(REGKEY_HKLM, kKey, "LALEN", static_cast<unsigned int>(comMgr.loAlarmEnabled), 0) != 0;
    failed |= RegWriteULong(REGKEY_HKLM, kKey, "HALEN", static_cast<unsigned int>(comMgr.hiAlarmEnabled), 0) != 0;
    // One report for all the program's settings.
    failed |= !SaveRunFileSettings();
    failed |= !SaveMqttSettings();
    if (failed)
        MyMessageBox("Error", "Some program information could not be saved.", 1, LOG_ERR);
}
