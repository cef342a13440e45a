/*
 * Starts the engine test program. The three test callbacks append each event, with the id of the
 * calling thread, to one shared Seen record under its lock. They are registered by name so that
 * panel files can name them. main points Qt at the offscreen platform when none is set, then
 * installs the engine environment with that registration before running the tests.
 */
#include "engine_fixture.h"

#include "support/engine.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

int TestCtrlCB(int panel, int control, int event, void *, int d1, int d2)
{
    Seen &s = seen();
    std::lock_guard g(s.lock);
    s.events.push_back({panel, control, event, d1, d2, std::this_thread::get_id()});
    // A keypress returns whatever keypressResult holds, so a test can choose the callback's answer
    // to a key; every other event returns 0.
    return event == EVENT_KEYPRESS ? s.keypressResult : 0;
}

int TestPanelCB(int panel, int event, void *, int d1, int d2)
{
    Seen &s = seen();
    std::lock_guard g(s.lock);
    s.panelEvents.push_back({panel, 0, event, d1, d2, std::this_thread::get_id()});
    return 0;
}

void TestMenuCB(int menuBar, int item, void *, int panel)
{
    Seen &s = seen();
    std::lock_guard g(s.lock);
    s.menuEvents.push_back({panel, item, 0, menuBar, 0, std::this_thread::get_id()});
}

}  // namespace

Seen &seen()
{
    // A function-local static, so every callback and test shares one record, built on first use.
    static Seen s;
    return s;
}

void registerTestCallbacks()
{
    RegisterCtrlCallback("TestCtrlCB", TestCtrlCB);
    RegisterPanelCallback("TestPanelCB", TestPanelCB);
    RegisterMenuCallback("TestMenuCB", TestMenuCB);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the executable without the test's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::AddGlobalTestEnvironment(new testsupport::EngineEnvironment("engine_ui_test", registerTestCallbacks));
    return RUN_ALL_TESTS();
}
