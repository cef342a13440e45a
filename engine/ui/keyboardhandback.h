// Without a window manager nobody gives the keyboard back when the program's
// active window goes away: X leaves the focus on the root window, and every
// shortcut and mnemonic of the program goes nowhere until the user clicks. A
// window of the program that hides while it holds the keyboard hands it to
// the program's window that held it before. With a window manager this is
// what it does anyway; a window that hides while the user is in another
// program takes nothing from that program.
#pragma once

class QWidget;

namespace engine::detail {

// Starts following which of the program's windows is active (once; GUI thread).
void followActiveWindows();
// Call once `closed` has hidden. `byUser`: a popup the user just answered,
// so the keyboard was in it even when Qt no longer says so (a dialog that
// never became Qt's focus window); otherwise only a window that held the
// keyboard hands it on.
void handBackKeyboard(QWidget *closed, bool byUser = false);

}  // namespace engine::detail
