#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The engine owns widgets; it must go while the process is still whole, not
// among the static destructors.
class ProgramEnvironment : public ::testing::Environment {
public:
    void TearDown() override { commstest::StopProgram(); }
};

}  // namespace

int main(int argc, char **argv)
{
    // The port map must be private before anything, a simulator included, runs.
    commstest::ConfigDir();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);
    return RUN_ALL_TESTS();
}
