// The engine's close runs the hooks the folders above it registered: in
// their order, each once per close, at every close of the process, and the
// panels (registered by the panel registry with their first panel) go with
// it. An executable of its own: it closes and restarts the engine.
#include "core/eventloop.h"
#include "engine/ui.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_calls;
void HookA() { g_calls += 'a'; }
void HookB() { g_calls += 'b'; }
void HookC() { g_calls += 'c'; }
void HookD() { g_calls += 'd'; }

char g_name[] = "closehooks_test";
char *g_argv[] = {g_name, nullptr};

}  // namespace

TEST(CloseHooks, RunInOrderOncePerCloseAtEveryClose)
{
    ASSERT_EQ(InitCVIRTE(nullptr, g_argv, nullptr), 1);
    const int panel = NewPanel(0, "p", 10, 10, 100, 100);
    ASSERT_GT(panel, 0);
    engine::detail::addCloseHook(30, HookC);
    engine::detail::addCloseHook(10, HookA);
    engine::detail::addCloseHook(30, HookD);   // same order: after C, registered first
    engine::detail::addCloseHook(20, HookB);
    engine::detail::addCloseHook(10, HookA);   // again: nothing
    CloseCVIRTE();
    EXPECT_EQ(g_calls, "abcd");

    // The panel went with the close: a new engine does not know its handle.
    ASSERT_EQ(InitCVIRTE(nullptr, g_argv, nullptr), 1);
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_TITLE, "q"), UIE_BAD_HANDLE);
    g_calls.clear();
    CloseCVIRTE();
    EXPECT_EQ(g_calls, "abcd") << "hooks stay registered for the next close";
}
