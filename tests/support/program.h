// The program on the engine, for tests that drive the program's panels and
// its port: popups and event-log lines recorded, and a valid record.
#pragma once

#include <gtest/gtest.h>

#include "testing/testing.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Starts the program once per process, with the port map guarded: PNL_MAIN,
// PNL_SETTINGS, the busy panel and the event log panel loaded, the working
// folder (where "hist.dat" lives) in the scratch folder, and every popup
// answered through the recorder below.
void startProgram();
void stopProgram();

// Stops the program after the last test, for test runs whose tests start it
// when they need it.
class ProgramEnvironment : public ::testing::Environment {
public:
    void TearDown() override { stopProgram(); }
};

struct Popup {
    std::string title;
    std::string text;
    int logLinesWhenShown;   // the entry must exist while the popup is open
};
// How the recorder answers popups from now on (OK, Yes, a cancelled file
// dialog when unset); an empty function restores that.
void setPopupAnswerer(
    std::function<engine::testing::PopupAnswer(const engine::testing::PopupRequest &)> answerer);

// Popups shown since the last clearPopups().
const std::vector<Popup> &popups();
void clearPopups();

// Event-log lines written since the last clearLog(), without time stamp and
// colour code, so a line reads "ERR : text".
std::vector<std::string> logLines();
void clearLog();
int countLog(const std::string &prefix);

// A complete, valid Device record ending in "End", and the same padded to a
// length with filler the parser skips.
std::string goodRecord();
std::string recordPaddedTo(std::size_t length);

}  // namespace testsupport
