#include "platform/WindowStacking.h"

#include <algorithm>

// Last: the X headers define names (None, Bool, Status) that clash with others.
#include <gdk/gdkx.h>

namespace platform {
namespace {

bool OnX11(GdkWindow* window) { return window && GDK_IS_X11_DISPLAY(gdk_window_get_display(window)); }

// The ancestor of `xid` that is a child of the root window.
Window RootChildOf(Display* display, Window xid) {
    Window current = xid;
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return current;
        if (children) XFree(children);
        if (parent == root || parent == 0) return current;
        current = parent;
    }
    return current;
}

}  // namespace

unsigned long ScreenLevelWindow(GdkWindow* window) {
    if (!OnX11(window)) return 0;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    const Window found = RootChildOf(display, GDK_WINDOW_XID(window));
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
    return found;
}

std::vector<unsigned long> ScreenStackingOrder(GdkWindow* window) {
    std::vector<unsigned long> order;
    if (!OnX11(window)) return order;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    if (XQueryTree(display, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))), &root, &parent,
                   &children, &count))
        order.assign(children, children + count);
    if (children) XFree(children);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
    return order;
}

void PlaceBelow(GdkWindow* window, std::initializer_list<GdkWindow*> others) {
    if (!window) return;
    if (!OnX11(window)) {
        for (GdkWindow* other : others)
            if (other) gdk_window_restack(window, other, FALSE);
        return;
    }
    const std::vector<unsigned long> order = ScreenStackingOrder(window);
    Window lowest = 0;
    std::size_t lowestAt = order.size();
    for (GdkWindow* other : others) {
        if (!other) continue;
        const Window level = ScreenLevelWindow(other);
        const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), level) - order.begin());
        if (at < lowestAt) lowestAt = at, lowest = level;
    }
    const Window own = ScreenLevelWindow(window);
    if (!lowest || lowest == own) return;
    XWindowChanges changes{};
    changes.sibling = lowest;
    changes.stack_mode = Below;
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    XConfigureWindow(GDK_WINDOW_XDISPLAY(window), own, CWSibling | CWStackMode, &changes);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

}  // namespace platform
