/*
 * Works on the X window tree under the screen's root. XQueryTree lists the root's children bottom
 * to top, and that list is the stacking order. A window's screen-level window is its ancestor
 * directly below the root, which is its frame when it is managed. PlaceBelow restacks one
 * screen-level window directly under the lowest of several others. RaiseProcessWindowsAbove raises
 * the screen-level windows that hold a process's windows. X calls run inside GDK error traps whose
 * errors are ignored. Off X11 the functions return empty results, except PlaceBelow, which falls
 * back to GDK restacking.
 */
#include "platform/WindowStacking.h"

#include <algorithm>

// Last: the X headers define names (None, Bool, Status) that clash with others.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace platform {
namespace {

bool OnX11(GdkWindow* window) { return window && GDK_IS_X11_DISPLAY(gdk_window_get_display(window)); }

// The ancestor of `xid` that is a child of the root window.
Window RootChildOf(Display* display, Window xid) {
    Window current = xid;
    // At most 16 steps up; on a failed query or at the cap, the last window reached is returned.
    // Example: client, then frame, then root returns the frame after two queries.
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return current;
        if (children) XFree(children);
        // parent 0 covers the root itself, which has no parent.
        if (parent == root || parent == 0) return current;
        current = parent;
    }
    return current;
}

// True when `xid` or a window below it (a managed window inside its frame)
// belongs to process `pid`.
bool HoldsProcessWindow(Display* display, Window xid, long pid, int depth = 0) {
    // With only_if_exists True, no atom exists when no client ever set _NET_WM_PID, so no window
    // can match.
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xid, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        // Xlib returns format-32 data as an array of long, so the single item is read as unsigned
        // long.
        const bool match = format == 32 && items == 1 && static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
        if (match) return true;
    }
    // The search stops two levels below the window the caller passed.
    if (depth >= 2) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display, xid, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count && !found; ++i) found = HoldsProcessWindow(display, children[i], pid, depth + 1);
    if (children) XFree(children);
    return found;
}

}  // namespace

void RaiseProcessWindowsAbove(GdkWindow* window, long pid) {
    if (!OnX11(window) || pid <= 0) return;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    // ownAt is end() when the window's screen-level window is not a root child; then every match
    // counts as below.
    const std::vector<unsigned long> order = ScreenStackingOrder(window);
    const Window own = ScreenLevelWindow(window);
    const auto ownAt = std::find(order.begin(), order.end(), own);
    std::vector<Window> theirs;
    bool anyBelow = false;
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    for (auto it = order.begin(); it != order.end(); ++it) {
        XWindowAttributes attributes{};
        // Own window, unmapped windows and windows that fail the attribute query are skipped.
        if (*it == own || !XGetWindowAttributes(display, *it, &attributes) || attributes.map_state != IsViewable)
            continue;
        if (!HoldsProcessWindow(display, *it, pid)) continue;
        theirs.push_back(*it);
        // One match below own triggers raising, but then all matches are raised, those already
        // above too, so their mutual order is kept.
        anyBelow = anyBelow || it < ownAt;
    }
    // Bottom first: each one raised goes on top, so their order stays.
    if (anyBelow)
        for (Window xid : theirs) XRaiseWindow(display, xid);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

unsigned long ScreenLevelWindow(GdkWindow* window) {
    // 0 off X11; PlaceBelow treats 0 as no window.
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
    // gdk_window_restack below each other in turn leaves the window below the last non-null one
    // given.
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
        // order.size() when the window is not a root child, and such a window never becomes the
        // lowest.
        const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), level) - order.begin());
        // Lowest means earliest in the bottom-to-top order. Example: order [a, f1, b, f2] with
        // others at f2 and f1 picks f1 at index 1.
        if (at < lowestAt) lowestAt = at, lowest = level;
    }
    const Window own = ScreenLevelWindow(window);
    // Nothing is restacked when no other was found, or when the lowest shares the window's own
    // screen-level window.
    if (!lowest || lowest == own) return;
    XWindowChanges changes{};
    changes.sibling = lowest;
    changes.stack_mode = Below;
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    // CWSibling with Below puts own directly beneath lowest; X needs both to be siblings, which
    // root children are.
    XConfigureWindow(GDK_WINDOW_XDISPLAY(window), own, CWSibling | CWStackMode, &changes);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

}  // namespace platform
