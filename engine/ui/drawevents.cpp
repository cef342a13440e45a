// Drawing what is pending now, rather than when the event loop next runs:
// a program that shows a window and then has slow work to do first shows it.

#include "core/blockingwait.h"
#include "core/identity.h"
#include "core/marshal.h"
#include "ui/panel_internal.h"
#include "ui/panelwidget.h"
#include "engine/ui.h"

#include <QWindow>

#include <chrono>
#include <thread>

using namespace engine::detail;

namespace {

// Whether every shown top-level panel has been exposed by the window system
// (and so drawn: Qt paints a widget window when it is first exposed).
bool allShownExposed()
{
    for (const auto &[handle, p] : allPanels()) {
        if (p->parent || !p->window || !p->window->isVisible())
            continue;
        const QWindow *w = p->window->windowHandle();
        if (!w || !w->isExposed())
            return false;
    }
    return true;
}

}  // namespace

int ProcessDrawEvents(void)
{
    if (!hasApplication())
        return UIE_NOT_INITIALIZED;
    if (!onGuiThread())
        return 0;
    // A window system that never exposes a window (one minimised, or none
    // to see it) does not hold the caller for longer than this.
    constexpr auto kBound = std::chrono::milliseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    BlockingWait wait;
    wait.serve();
    while (!allShownExposed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wait.serve();
    }
    applyWindowIcon();
    return 0;
}
