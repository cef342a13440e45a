// The unit search's conversation with the port and the watchdog period,
// shared by the desktop program and the headless logger. What the search
// shows is the caller's (FindUnit).
#include <cctype>
#include <cstring>

#include "unit/comms.h"
#include "unit/unit.h"
#include "unit/tq7xx.h"
#include "engine/utility.h"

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

const char *failure = "";
bool heardNoise = false;

int SearchFailed(const char *why, bool noise = false)
{
    failure = why;
    heardNoise = noise;
    Delay(kSearchPause);
    SendMsg(CMD_STOP, 0);
    comMgr.unitLost = 1;
    return 0;
}

}  // namespace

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

int SearchUnit(const SearchSteps &steps)
{
    failure = "";
    heardNoise = false;
    if (comMgr.unitLost && OpenTheComport(comMgr.comPort, 9600) < 0)
        return SearchFailed("the port could not be opened");

    if (steps.searching)
        steps.searching();
    SendMsg(CMD_STOP, 0);
    Delay(kSearchPause);
    if (!SendMsg(CMD_START, 0))
        return SearchFailed("the start command could not be sent");

    SetGetPortTime(1);
    int quietReads = 0;
    int chatterReads = 0;
    for (;;) {
        int r = GetPort();
        if (r < 0)
            return SearchFailed("the port could not be read");
        if (r == 0) {
            if (++quietReads > kQuietReadsAllowed)
                return chatterReads > 0 ? SearchFailed("its data never ended a record", true)
                                        : SearchFailed("nothing answered");
            continue;
        }
        if (ContainsNoCase(MsgRx, sizeof MsgRx, "End"))
            break;
        if (++chatterReads >= kChatterReadsAllowed)
            return SearchFailed("its data never ended a record", true);
    }

    int result = ProcessTQ750Data();
    if (steps.parsed)
        steps.parsed(result);
    if (result == RECORD_BAD)
        return SearchFailed("its record held no temperature", true);

    Delay(kSearchPause);
    // A unit that vanished after its record leaves a dead port: only a stop
    // that reached it makes the search a success.
    if (!SendMsg(CMD_STOP, 0))
        return SearchFailed("the stop command could not be sent");
    return 1;
}

const char *SearchFailure(void)
{
    return failure;
}

bool SearchHeardOnlyNoise(void)
{
    return heardNoise;
}

int GetOffline(void)
{
    if (comMgr.printInterval < 6)
        return 20;
    return comMgr.printInterval * 4;
}
