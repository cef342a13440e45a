// What the engine's event loop offers the folders above it. Engine-internal.
#pragma once

class QWidget;

namespace engine::detail {

// Work for the engine's close (CloseCVIRTE), registered by the folder that
// owns what is to be closed, once per process, when it first has something
// open: hooks run in ascending `order` (equal orders in registration order)
// at every close, after the calls marshalled from other threads and before
// the application object goes. Registering the same hook again does nothing.
void addCloseHook(int order, void (*hook)());

// True on the GUI thread while RunUserInterface runs its loop.
bool userInterfaceRunning();

// The popup stack: while not empty, user input reaches only the top entry
// and its descendants.
void pushModal(QWidget *w);
void removeModal(QWidget *w);
QWidget *topModal();

}  // namespace engine::detail
