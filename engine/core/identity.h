// The program's name on the desktop: its desktop file name and window icon.
#pragma once

namespace engine::detail {

// Gives the application the desktop file name the program set; the window
// icon waits for applyWindowIcon. With the application object made.
void applyDesktopIdentity();

// Sets the window icon once, the first time it is called after
// applyDesktopIdentity. Looking it up in the icon theme reads the theme's
// folders (15 to 30 ms here), so it is called once the first window is on
// screen; windows already shown take the icon when it is set.
void applyWindowIcon();

}  // namespace engine::detail
