// Quitting when the event log cannot be saved: the user is told, and the
// program ends with a status that is not 0. A run of its own: the engine holds
// one application per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/shell.h"
#include "shell/startup_internal.h"
#include "unit/tq7xx.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "tq7xx_uir.h"
#include "support/folders.h"

namespace fs = std::filesystem;
using engine::testing::PopupAnswer;
using engine::testing::PopupKind;
using engine::testing::PopupRequest;

namespace {

TEST(QuitTest, ALogThatCannotBeSavedIsReportedAndFailsTheExitStatus)
{
    const fs::path dir = testsupport::newFolder("quit");
    fs::create_directories(dir / "config/tq7xx-access/dosdevices");
    fs::create_symlink("/nonexistent/tq7xx-test-port", dir / "config/tq7xx-access/dosdevices/com1");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fs::current_path(dir);
    // A folder by the log's name: nothing can save the log there, not even root.
    fs::create_directory(dir / "hist.dat");

    std::vector<PopupRequest> popups;
    engine::testing::SetPopupResponder([&](const PopupRequest &r) {
        popups.push_back(r);
        return PopupAnswer{};
    });
    static char arg0[] = "quit_test";
    static char *argv[] = {arg0, nullptr};
    ASSERT_EQ(StartUp(1, argv), 0);
    for (int i = 0; i < 20 && startup_testing::Intro(); ++i)
        engine::testing::FireCtrlCallback(mainPanel, MAIN_TIMER, EVENT_TIMER_TICK);
    ASSERT_EQ(startup_testing::Intro(), 0);
    popups.clear();

    QuitRoutine();
    const int status = RunUserInterface();
    TearDownProgram();
    engine::testing::ClearPopupResponder();
    fs::current_path(testsupport::scratchFolder());

    EXPECT_NE(status, 0);
    bool told = false;
    for (const PopupRequest &p : popups)
        told = told || (p.kind == PopupKind::Message && p.text.find("hist.dat") != std::string::npos);
    EXPECT_TRUE(told) << "a message names the event log file";
}

} // namespace
