#pragma once
// Stacking of top-level windows the window manager does not manage (popups
// such as shadows): one is put directly below the lowest of some others. On
// X11 the others are looked up through their window manager frames, since a
// managed window is no sibling of an unmanaged one.
#include <gdk/gdk.h>

#include <initializer_list>
#include <vector>

namespace platform {

void PlaceBelow(GdkWindow* window, std::initializer_list<GdkWindow*> others);

// The top-level windows of `window`'s screen from bottom to top, as X ids (frames
// of managed windows included); empty off X11. For tests of the stacking.
std::vector<unsigned long> ScreenStackingOrder(GdkWindow* window);
// Puts the windows of process `pid` (found by their _NET_WM_PID) above
// `window` when any of them is below it, keeping their own order. X11 only.
void RaiseProcessWindowsAbove(GdkWindow* window, long pid);

// The X id of the screen-level window that holds `window` (its frame when managed).
unsigned long ScreenLevelWindow(GdkWindow* window);

}  // namespace platform
