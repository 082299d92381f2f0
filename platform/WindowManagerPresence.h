#pragma once
// A top-level window that lives with or without a window manager, without
// asking the X server at every frame and every raise whether one runs.
//
// GDK asks whether the window manager offers a feature after every frame a
// window draws (frame synchronisation with a compositing manager) and at every
// focus request; with no window manager running it asks the X server anew each
// time, and each answer waits until the X server has done all the drawing sent
// before it. Here the question is asked once, and again only when something
// tells that a window manager came (it reparents the window or marks it
// managed) or went (GDK sees its check window go). With a window manager
// running, GDK works as before.
#include <gdk/gdk.h>

namespace platform {

// Starts following the window manager for `window` (realized) as long as it
// lives: frame synchronisation only while one runs. Does nothing off X11.
void FollowWindowManager(GdkWindow* window);

// Raises `window` (shown) and gives it the keyboard the way GDK does where no
// window manager runs, without asking for one. False, doing nothing, where a
// window manager runs, off X11, or before FollowWindowManager: present the
// window the usual way then.
bool PresentWithoutWindowManager(GdkWindow* window);

}  // namespace platform
