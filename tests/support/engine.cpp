/*
 * Starts the engine at most once until it is stopped, and wraps start and stop in a gtest
 * environment that runs an optional callback right after the start.
 */
#include "engine.h"

#include "folders.h"

#include "engine/ui.h"

#include <string>

namespace testsupport {

namespace {

bool g_started = false;

}  // namespace

bool startEngine(const char *programName)
{
    if (g_started)
        return true;
    // Called first so that XDG_CONFIG_HOME points into the scratch folder before the engine starts
    // and reads it.
    configFolder();
    static std::string name;
    name = programName;
    static char *argv[] = {name.data(), nullptr};
    g_started = InitCVIRTE(nullptr, argv, nullptr) != 0;
    return g_started;
}

void stopEngine()
{
    if (!g_started)
        return;
    CloseCVIRTE();
    g_started = false;
}

EngineEnvironment::EngineEnvironment(const char *programName, std::function<void()> started)
    : m_programName(programName), m_started(std::move(started))
{
}

void EngineEnvironment::SetUp()
{
    ASSERT_TRUE(startEngine(m_programName));
    if (m_started)
        m_started();
}

void EngineEnvironment::TearDown()
{
    stopEngine();
}

}  // namespace testsupport
