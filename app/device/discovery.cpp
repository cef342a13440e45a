// What the unit search shows on the main panel, and the list of serial ports
// the settings panel offers.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/device.h"
#include "histbuf/histbuf.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "engine/toolbox.h"
#include "engine/rs232.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "tq7xx_uir.h"

namespace {

constexpr const char *kSerialMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

int SearchFailed(void)
{
    // A line that stays silent says so by FIND alone; data that never made a
    // record is worth an entry, or the user sees a unit talking and no run.
    if (SearchHeardOnlyNoise()) {
        char text[160];
        std::snprintf(text, sizeof text, "No unit found on COM%d: %s.", comMgr.comPort, SearchFailure());
        SendStat(LOG_WARN, text, 0, 0);
    }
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
    SearchSteps steps;
    steps.searching = [] { DisableFind(); };
    steps.parsed = CommLed;
    if (!SearchUnit(steps))
        return SearchFailed();
    DisplayTQ750Data();
    comMgr.monitorState = STATE_READY;
    comMgr.unitLost = 0;
    EnableUser();
    button_blinks &= static_cast<uint8_t>(~kGoBlink);
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_CMD_BUTTON_COLOR, MakeColor(192, 192, 192));
    return 1;
}

int QueryUnit(void)
{
    return 1;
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
        // After "COMn" what the system knows of the device (the map's value
        // name is its path), so that three adapters can be told apart.
        std::string label = reinterpret_cast<char *>(data);
        char facts[200] = "";
        if (DescribeSerialDevice(name, facts, sizeof facts) > 0)
            label += std::string(" ") + facts;
        InsertListItem(settingsPanel, SETTINGS_COMPORT, -1, label.c_str(), port);
    }
    return rc;
}
