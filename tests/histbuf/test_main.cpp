/*
 * Runs the histbuf tests under gtest with a global environment whose SetUp initialises the runtime
 * from a static argv, then registers the Tq7xx and History UIR callbacks.
 */
#include "histbuf_fixture.h"

#include "history_uir.h"
#include "tq7xx_uir.h"

namespace histtest {

void EngineEnvironment::SetUp()
{
    static char name[] = "histbuf_test";
    static char *argv[] = {name, nullptr};
    ASSERT_EQ(InitCVIRTE(nullptr, argv, nullptr), 1);
    RegisterTq7xxUirCallbacks();
    RegisterHistoryUirCallbacks();
}

}  // namespace histtest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new histtest::EngineEnvironment);
    return RUN_ALL_TESTS();
}
