// The memory download's conversation with the unit: the dump command, then
// blocks read until the line falls quiet. Where the blocks go is the
// caller's.
#include "unit/comms.h"
#include "unit/listener.h"
#include "unit/unit.h"
#include "unit/tq7xx.h"
#include "engine/utility.h"

namespace {

constexpr double kDumpPause = 1.0;
constexpr int kReadTimeout = 1;

// Lines of the memory text: every line end, and a last piece without one.
// Zero bytes are characters like any other.
struct LineCounter {
    long long lines = 0;
    bool pieceOpen = false;
    void Add(const unsigned char *bytes, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (bytes[i] == '\n') {
                ++lines;
                pieceOpen = false;
            } else {
                pieceOpen = true;
            }
        }
    }
    long long Total() const { return lines + (pieceOpen ? 1 : 0); }
};

}  // namespace

long long DownloadMemory(const DownloadSteps &steps)
{
    Delay(kDumpPause);
    if (!SendMsg(CMD_DUMP, 0.0f))
        return -1;
    if (steps.sent)
        steps.sent(steps.context);
    SetGetPortTime(kReadTimeout);

    LineCounter counter;
    long long received = 0;
    for (;;) {
        unit::CurrentListener().serveEvents();
        const int r = GetPort();
        if (r == 0)
            break;
        if (r < 0)
            return -1;
        // Every read makes one whole block: what arrived, then zero bytes.
        const int n = MSG_RX_SIZE;
        counter.Add(MsgRx, n);
        received += n;
        // A block that cannot be written is data lost: not a complete download.
        if (!steps.write(MsgRx, n, steps.context) || received > steps.limit)
            return -1;
    }
    // Nothing received has no records, not minus one.
    return counter.Total() > 0 ? counter.Total() - 1 : 0;
}
