#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "unit/comms.h"
#include "engine/rs232.h"
#include "support/program.h"
#include "support/folders.h"
#include "unit/tq7xx.h"

namespace {

// Run as a child by the denied-access test, possibly as another user: opens
// the device given as COM9 and prints the popups, then the event-log lines,
// one per line, after a line "--".
int openProbe(const char *device)
{
    testsupport::startProgram();
    std::filesystem::remove(testsupport::portMapFolder() + "/com9");
    std::filesystem::create_symlink(device, testsupport::portMapFolder() + "/com9");
    comMgr.comPort = 9;
    const int rc = OpenTheComport(9, 9600);
    std::printf("%d\n", rc);
    for (const auto &popup : testsupport::popups()) {
        std::string text = popup.text;
        for (char &c : text)
            if (c == '\n')
                c = '|';
        std::printf("%s\n", text.c_str());
    }
    std::printf("--\n");
    for (const auto &line : testsupport::logLines())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    testsupport::stopProgram();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The port map must be private before anything, a simulator included, runs.
    testsupport::guardPortMap();
    if (const char *probe = std::getenv("TQ7XX_OPEN_PROBE"))
        return openProbe(probe);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::ProgramEnvironment);
    return RUN_ALL_TESTS();
}
