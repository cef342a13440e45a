// The thirteen commands the unit understands, framed and written one byte at
// a time.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "unit/listener.h"
#include "engine/rs232.h"
#include "engine/utility.h"

namespace {

constexpr double kBytePause = 0.15;   // the unit's receiver needs it after every byte
const char *const kPrefix = "";

struct Command {
    const char *text;
    bool takesValue;
};

const Command kCommands[] = {
    {"T", false},  {"P", false},  {"IR", false}, {"D0", false}, {"De", false},
    {"S", false},  {"E", true},   {"A", true},   {"F0", false}, {"F1", false},
    {"L", true},   {"H", true},   {"t", true},
};

// Truncation toward zero as the unit expects; values beyond int are pinned
// rather than left to an undefined conversion.
int TruncateValue(float value)
{
    if (std::isnan(value))
        return 0;
    double t = std::trunc(static_cast<double>(value));
    if (t >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (t <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(t);
}

}  // namespace

void DoChecksum(const char * /*text*/, int /*length*/, char *checksum)
{
    checksum[0] = '\0';
}

int SendMsg(int command, float value)
{
    if (command < CMD_START || command > CMD_SET_INTERVAL)
        return 0;
    const Command &cmd = kCommands[command - 1];

    char text[32];
    if (cmd.takesValue)
        std::snprintf(text, sizeof text, "%s%d", cmd.text, TruncateValue(value));
    else
        std::snprintf(text, sizeof text, "%s", cmd.text);

    char checksum[8];
    DoChecksum(text, static_cast<int>(std::strlen(text)), checksum);

    char message[64];
    int length = std::snprintf(message, sizeof message, "%s%s%s\r", kPrefix, text, checksum);
    return SendMsgToPort(message, length) == length ? 1 : 0;
}

int SendMsgToPort(const char *data, int length)
{
    int port = comMgr.comPort;
    SetComTime(port, comMgr.sendTimeout);
    FlushInQ(port);
    FlushOutQ(port);
    unit::CurrentListener().serveEvents();

    int total = 0;
    int failure = RS232_NO_ERROR;
    for (int i = 0; i < length; ++i) {
        int n = ComWrt(port, data + i, 1);
        Delay(kBytePause);
        // Only bytes that went out count: a failed write's negative code is
        // no byte count.
        if (n > 0)
            total += n;
        else
            failure = n < 0 ? n : ReturnRS232Err();
    }

    if (total != length) {
        unit::CurrentListener().writeFailed();
        if (failure == RS232_NO_ERROR)
            failure = ReturnRS232Err();
        if (failure == RS232_NO_ERROR)
            failure = RS232_WRITE_FAILED;
        commMessageBox("Error", failure, 1);
    }
    return total;
}
