// The search for the unit on the selected port, the watchdog period, and the
// list of serial ports the settings panel offers.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "device/device.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "tq7xx.h"
#include "comms/comms.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "tq7xx_uir.h"

namespace {

constexpr double kSearchPause = 0.2;
constexpr int kQuietReadsAllowed = 5;
// A device other than a unit may keep the line busy with data that never
// holds "End". Five such reads end the search: a unit's record fits in one
// read, or two when it arrives split, and five reads of at most 1 s each keep
// a trickling device from holding the search longer than a silent line does
// (six quiet reads); one that floods at 9600 baud fills each 400-byte read in
// about 0.42 s and is given up after about 2 s.
constexpr int kChatterReadsAllowed = 5;
constexpr const char *kSerialMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

bool ContainsNoCase(const unsigned char *data, size_t size, const char *needle)
{
    size_t n = std::strlen(needle);
    if (n == 0 || size < n)
        return false;
    for (size_t i = 0; i + n <= size; ++i) {
        size_t k = 0;
        while (k < n && std::toupper(data[i + k]) == std::toupper(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

int SearchFailed(void)
{
    Delay(kSearchPause);
    SendMsg(CMD_STOP, 0);
    comMgr.unitLost = 1;
    EnableFind();
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_DIMMED, 0);
    SetCtrlAttribute(mainPanel, MAIN_LOCKABLE_3, ATTR_DIMMED, 0);
    SetCtrlAttribute(mainPanel, MAIN_LOCKABLE_2, ATTR_DIMMED, 0);
    SetCtrlAttribute(mainPanel, MAIN_LOCKABLE_1, ATTR_DIMMED, 0);
    CommLed(LED_RED);
    return 0;
}

}  // namespace

int FindUnit(void)
{
    if (comMgr.unitLost && OpenTheComport(comMgr.comPort, 9600) < 0)
        return SearchFailed();

    DisableFind();
    SendMsg(CMD_STOP, 0);
    Delay(kSearchPause);
    if (!SendMsg(CMD_START, 0))
        return SearchFailed();

    SetGetPortTime(1);
    int quietReads = 0;
    int chatterReads = 0;
    for (;;) {
        int r = GetPort();
        if (r < 0)
            return SearchFailed();
        if (r == 0) {
            if (++quietReads > kQuietReadsAllowed)
                return SearchFailed();
            continue;
        }
        if (ContainsNoCase(MsgRx, sizeof MsgRx, "End"))
            break;
        if (++chatterReads >= kChatterReadsAllowed)
            return SearchFailed();
    }

    int result = ProcessTQ750Data();
    CommLed(result);
    if (result == RECORD_BAD)
        return SearchFailed();

    Delay(kSearchPause);
    // A unit that vanished after its record leaves a dead port: only a stop
    // that reached it makes the search a success.
    if (!SendMsg(CMD_STOP, 0))
        return SearchFailed();
    DisplayTQ750Data();
    comMgr.monitorState = STATE_READY;
    comMgr.unitLost = 0;
    EnableUser();
    button_blinks &= static_cast<uint8_t>(~1u);
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, MakeColor(192, 192, 192));
    return 1;
}

int QueryUnit(void)
{
    return 1;
}

int GetOffline(void)
{
    if (comMgr.printInterval < 6)
        return 20;
    return comMgr.printInterval * 4;
}

int DetectSerialPorts(void)
{
    int subKeys = 0, values = 0, maxSubKeyLength = 0, maxNameLength = 0, maxDataLength = 0;
    int rc = RegQueryInfoOnKey(REGKEY_HKLM, kSerialMapKey, &subKeys, &values, &maxSubKeyLength,
                               &maxNameLength, &maxDataLength);
    if (rc < 0)
        return rc;

    ClearListCtrl(settingsPanel, SETTINGS_COMPORT);
    for (int i = 0; i < values; ++i) {
        char name[260] = {};
        int nameSize = sizeof name;
        unsigned char data[512] = {};
        unsigned int dataSize = sizeof data;
        int type = 0;
        rc = RegEnumerateValue(REGKEY_HKLM, kSerialMapKey, i, name, &nameSize, data, &dataSize,
                               &type);
        if (rc < 0)
            break;
        // The map's data is not trusted to be terminated.
        data[sizeof data - 1] = 0;
        if (type != _REG_SZ)
            continue;
        size_t length = std::strlen(reinterpret_cast<char *>(data));
        if (!ContainsNoCase(data, length < 50 ? length : 50, "COM"))
            continue;
        // The characters from the fourth on, at most ten of them.
        char number[11] = {};
        if (length > 3)
            std::memcpy(number, data + 3, std::min<size_t>(length - 3, 10));
        double value = std::strtod(number, nullptr);
        int port = value >= INT_MAX ? INT_MAX : value <= INT_MIN ? INT_MIN : static_cast<int>(value);
        InsertListItem(settingsPanel, SETTINGS_COMPORT, -1, reinterpret_cast<char *>(data), port);
    }
    return rc;
}
