/*
 * Registers the panel callbacks of the two UIR headers inside the engine test environment, then
 * runs every histbuf test.
 */
#include "history_uir.h"
#include "support/engine.h"
#include "tq7xx_uir.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::EngineEnvironment("histbuf_test", [] {
        RegisterTq7xxUirCallbacks();
        RegisterHistoryUirCallbacks();
    }));
    return RUN_ALL_TESTS();
}
