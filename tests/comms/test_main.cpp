#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tq7xx.h"
#include "comms/comms.h"
#include "engine/rs232.h"
#include "harness.h"

namespace {

// The engine owns widgets; it must go while the process is still whole, not
// among the static destructors.
class ProgramEnvironment : public ::testing::Environment {
public:
    void TearDown() override { commstest::StopProgram(); }
};

// Run as a child by the denied-access test, possibly as another user: opens
// the device given as COM9 and prints the popups, then the event-log lines,
// one per line, after a line "--".
int OpenProbe(const char *device)
{
    commstest::StartProgram();
    std::filesystem::remove(commstest::PortMapDir() + "/com9");
    std::filesystem::create_symlink(device, commstest::PortMapDir() + "/com9");
    comMgr.comPort = 9;
    const int rc = OpenTheComport(9, 9600);
    std::printf("%d\n", rc);
    for (const auto &popup : commstest::Popups()) {
        std::string text = popup.text;
        for (char &c : text)
            if (c == '\n')
                c = '|';
        std::printf("%s\n", text.c_str());
    }
    std::printf("--\n");
    for (const auto &line : commstest::LogLines())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    commstest::StopProgram();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The port map must be private before anything, a simulator included, runs.
    commstest::ConfigDir();
    if (const char *probe = std::getenv("TQ7XX_OPEN_PROBE"))
        return OpenProbe(probe);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);
    return RUN_ALL_TESTS();
}
