// The engine for a test process: the application object, the engine's start
// and stop, and the private configuration folder it reads.
#pragma once

#include <gtest/gtest.h>

#include <functional>

namespace testsupport {

// Starts the engine (the application object with it) once per process, with
// XDG_CONFIG_HOME in the scratch folder; true when it runs.
bool startEngine(const char *programName);
// Closes the engine, and with it every panel. Widgets must go while the
// process is still whole, not among the static destructors.
void stopEngine();

// The engine for the whole test run: started before the first test (so that
// listing the tests needs no display), `started` run after it, closed after
// the last test.
class EngineEnvironment : public ::testing::Environment {
public:
    explicit EngineEnvironment(const char *programName, std::function<void()> started = {});
    void SetUp() override;
    void TearDown() override;

private:
    const char *m_programName;
    std::function<void()> m_started;
};

}  // namespace testsupport
