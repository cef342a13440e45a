// Asynchronous timers discarded from inside their own callbacks. Also built on
// its own under AddressSanitizer, which sees any touch of a freed timer.
#include "engine_fixture.h"

#include "engine/toolbox.h"

#include <atomic>
#include <memory>
#include <vector>

using namespace engine::testing;

namespace {

struct SelfDiscard {
    std::atomic<int> id{0};
    std::atomic<int> discardResult{1};
    std::atomic<bool> done{false};
};

int DiscardSelfCB(int, int, int event, void *data, int, int)
{
    auto *s = static_cast<SelfDiscard *>(data);
    if (event != EVENT_TIMER_TICK || s->done)
        return 0;
    // The id is stored after NewAsyncTimer returns; the first tick may come sooner.
    const int id = s->id;
    if (id == 0)
        return 0;
    s->discardResult = DiscardAsyncTimer(id);
    s->done = true;
    return 0;
}

}  // namespace

TEST(AsyncTimer, DiscardingItselfFromItsCallbackIsSafe)
{
    // The records outlive every timer thread: the test checks the timer's own
    // memory, not the callback data's.
    static std::vector<std::unique_ptr<SelfDiscard>> runs;
    for (int i = 0; i < 300; ++i) {
        auto &s = runs.emplace_back(std::make_unique<SelfDiscard>());
        const int id = NewAsyncTimer(0.001, -1, 1, DiscardSelfCB, s.get());
        ASSERT_GT(id, 0);
        s->id = id;
        ASSERT_TRUE(RunEventLoopUntil([&] { return s->done.load(); }, 5000)) << "run " << i;
        EXPECT_EQ(s->discardResult, 0);
        EXPECT_EQ(DiscardAsyncTimer(id), UIE_BAD_TIMER);
    }
}
