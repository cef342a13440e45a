/*
 * Guards the port map before any test runs, and registers an environment that stops the program
 * after the last test.
 */
#include <gtest/gtest.h>

#include "support/folders.h"
#include "support/program.h"

int main(int argc, char **argv)
{
    testsupport::guardPortMap();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::ProgramEnvironment);
    return RUN_ALL_TESTS();
}
