#include "platform/WindowManagerPresence.h"

#include <cstring>

// Last: the X headers define names (None, Bool, Status) that clash with others.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace platform {
namespace {

// Set on a screen once followed: whether a window manager runs there.
constexpr const char* kRunsKey = "velora-window-manager-runs";
constexpr const char* kFollowedKey = "velora-window-manager-followed";

// Asks the X server (GDK keeps the answer while a window manager runs).
bool AskWhetherWindowManagerRuns(GdkScreen* screen) {
    return std::strcmp(gdk_x11_screen_get_window_manager_name(GDK_X11_SCREEN(screen)), "unknown") != 0;
}

bool Followed(GdkScreen* screen) { return g_object_get_data(G_OBJECT(screen), kFollowedKey) != nullptr; }
bool Runs(GdkScreen* screen) { return g_object_get_data(G_OBJECT(screen), kRunsKey) != nullptr; }

void Apply(GdkScreen* screen, gpointer window) {
    const bool runs = AskWhetherWindowManagerRuns(screen);
    g_object_set_data(G_OBJECT(screen), kRunsKey, GINT_TO_POINTER(runs));
    if (!gdk_window_is_destroyed(GDK_WINDOW(window)))
        gdk_x11_window_set_frame_sync_enabled(GDK_WINDOW(window), runs);
}

// A window manager that starts takes the window over: it reparents it into a
// frame or marks it managed (WM_STATE). Only then is the X server asked again.
GdkFilterReturn WatchForWindowManager(GdkXEvent* native, GdkEvent*, gpointer window) {
    const XEvent* event = static_cast<const XEvent*>(native);
    GdkScreen* screen = gdk_window_get_screen(GDK_WINDOW(window));
    if (Runs(screen)) return GDK_FILTER_CONTINUE;
    const bool takenOver =
        event->type == ReparentNotify ||
        (event->type == PropertyNotify &&
         event->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(gdk_screen_get_display(screen), "WM_STATE"));
    // GDK tells of a window manager it finds through "window-manager-changed".
    if (takenOver) AskWhetherWindowManagerRuns(screen);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void FollowWindowManager(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    GdkScreen* screen = gdk_window_get_screen(window);
    Apply(screen, window);
    g_object_set_data(G_OBJECT(screen), kFollowedKey, GINT_TO_POINTER(1));
    g_signal_connect_object(screen, "window-manager-changed", G_CALLBACK(Apply), window, GConnectFlags{});
    gdk_window_add_filter(window, WatchForWindowManager, window);
}

bool PresentWithoutWindowManager(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window) || gdk_window_is_destroyed(window)) return false;
    GdkScreen* screen = gdk_window_get_screen(window);
    if (!Followed(screen) || Runs(screen)) return false;
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_window_show(window);
    XRaiseWindow(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window));
    // The window may not be viewable yet: errors are trapped, not waited for.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), RevertToParent,
                   gdk_x11_display_get_user_time(display));
    gdk_x11_display_error_trap_pop_ignored(display);
    return true;
}

}  // namespace platform
