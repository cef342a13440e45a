// SIGTERM, SIGHUP and SIGINT handed to the GUI thread, and a second signal
// that ends the process at once.
#include "engine_fixture.h"

#include "engine/utility.h"
#include "support/wait.h"

#include <csignal>
#include <cstdio>

namespace {

int g_delivered = 0;
void Record(int signalNumber)
{
    g_delivered = signalNumber;
}

// Run first (death tests are), in a child of their own.
TEST(TerminationSignalDeathTest, ASecondSignalEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            if (InstallTerminationCallback(Record) != 0)
                std::_Exit(3);
            std::raise(SIGTERM);
            // Not delivered yet: no event loop has run. The process lives.
            std::fprintf(stderr, "still running after the first\n");
            std::raise(SIGTERM);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "still running after the first");
}

TEST(TerminationSignal, IsDeliveredOnTheGuiThreadFromTheEventLoop)
{
    ASSERT_EQ(InstallTerminationCallback(Record), 0);
    std::raise(SIGHUP);
    EXPECT_EQ(g_delivered, 0) << "not inside the handler";
    EXPECT_TRUE(testsupport::pumpUntil([] { return g_delivered != 0; }, 5000));
    EXPECT_EQ(g_delivered, SIGHUP);
}

}  // namespace
