// Shared by the engine's user-interface tests: the callbacks the test panel
// file names, what they saw, and a fixture that loads the test panel.
#pragma once

#include "testing/testing.h"
#include "engine/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Control numbers of engine_test.uir.
enum {
    A_INT = 2, A_FLOAT, A_DOUBLE, A_UCHAR, A_TIMEBASE, A_STRING, A_TEXT, A_CHECK, A_GO, A_LED,
    A_LIST, A_TIMER, A_CHART, A_UNITS, A_BOX
};
enum { CHILD_TEXT = 2, CHILD_OK = 3 };
enum { TESTBAR_FILE = 2, TESTBAR_FILE_HELLO = 3, TESTBAR_FILE_QUIT = 4 };

struct SeenEvent {
    int panel, control, event, data1, data2;
    std::thread::id thread;
};

// What the registered callbacks saw; reset by each fixture.
struct Seen {
    std::mutex lock;
    std::vector<SeenEvent> events;
    std::vector<SeenEvent> panelEvents;
    std::vector<SeenEvent> menuEvents;
    int keypressResult = 0;   // what TestCtrlCB returns for EVENT_KEYPRESS

    void clear()
    {
        std::lock_guard g(lock);
        events.clear();
        panelEvents.clear();
        menuEvents.clear();
        keypressResult = 0;
    }
    int count(int control, int event)
    {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto &e : events)
            n += e.control == control && e.event == event;
        return n;
    }
    std::vector<SeenEvent> of(int control)
    {
        std::lock_guard g(lock);
        std::vector<SeenEvent> out;
        for (const auto &e : events)
            if (e.control == control)
                out.push_back(e);
        return out;
    }
};

Seen &seen();
void registerTestCallbacks();

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen().clear();
        panel = LoadPanel(0, ENGINE_TEST_UIR, 1);
        ASSERT_GT(panel, 0) << GetUILErrorString(panel);
    }
    void TearDown() override
    {
        engine::testing::ClearPopupResponder();
        DiscardPanel(panel);
        engine::testing::RunEventLoopFor(0);
    }
    int panel = 0;
};
