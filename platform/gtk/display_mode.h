// The display settings of the primary display through XRandR: its current
// size, and a non-persistent mode change of width and height alone (depth is
// untouched; the refresh rate is kept as close as the display's modes allow).
// On a display without XRandR (Wayland, or no such mode) nothing changes.
//
// Stateless; GUI thread only, after the application object exists.
#pragma once

namespace platform::gtk {

struct TScreenSize {
  int width = 0;
  int height = 0;
};

// The primary display's size in pixels.
TScreenSize PrimaryScreenSize();

// Switches the primary display to `width` x `height`; true when the display
// accepted the new mode (also when it already had that size), false otherwise.
bool ChangeDisplayMode(int width, int height);

}  // namespace platform::gtk
