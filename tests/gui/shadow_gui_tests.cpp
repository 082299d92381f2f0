// The shadow strips on a real X server (Xvfb, no window manager: positions
// given with move() are honoured as they are).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WindowStacking.h"
#include "tests/support/MainLoopWait.h"
#include "updater/ShadowFormUnit.h"

// Last: the X headers define names (None, Bool, Status) that clash with others.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds or `limit` has passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    return test_support::WaitUntil(done, limit);
}

void PumpFor(std::chrono::milliseconds span) { test_support::RunMainLoopFor(span); }

struct Rect {
    int x, y, width, height;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// Where the window is on the screen, as the X server has it.
Rect OnScreen(Gtk::Window& window) {
    const auto gdk = window.get_window();
    if (!gdk) return {};
    Rect r{};
    gdk->get_origin(r.x, r.y);
    r.width = gdk->get_width();
    r.height = gdk->get_height();
    return r;
}

constexpr int kStrip = 5;

// Stands for the updater window: a right and a bottom strip placed along its
// edges and shown on every configure of its own.
struct OwnerWithStrips {
    Gtk::Window owner;
    TShadowForm right{owner};
    TShadowForm bottom{owner};

    // `composited`: whether the screen is taken to blend per-pixel alpha (Xvfb has no compositing manager).
    explicit OwnerWithStrips(Rect place, bool composited = true) {
        TFormShadow::OverrideCompositing(composited);
        owner.set_decorated(false);
        owner.signal_configure_event().connect(
            [this](GdkEventConfigure* e) {
                PlaceStrips(e->x, e->y, e->width, e->height);
                return false;
            },
            false);
        owner.move(place.x, place.y);
        owner.resize(place.width, place.height);
        owner.show();
    }

    void PlaceStrips(int left, int top, int width, int height) {
        right.set_size_request(kStrip, height);
        right.resize(kStrip, height);
        right.move(left + width, top + kStrip);
        right.show();
        bottom.set_size_request(width - kStrip, kStrip);
        bottom.resize(width - kStrip, kStrip);
        bottom.move(left + kStrip, top + height);
        bottom.show();
    }

    // The shadow window of `strip` where it belongs: the strip's size plus 16
    // on every side, 3 pixels right and down.
    static Rect ShadowOf(const Rect& strip) {
        return {strip.x + 3 - 16, strip.y + 3 - 16, strip.width + 32, strip.height + 32};
    }

    bool Settled(Rect place) {
        const Rect strip{place.x + place.width, place.y + kStrip, kStrip, place.height};
        return OnScreen(owner) == place && OnScreen(right) == strip &&
               right.Shadow().get_visible() && OnScreen(right.Shadow()) == ShadowOf(strip);
    }
};

GdkEventMotion Motion(double x, double y, guint state) {
    GdkEventMotion event{};
    event.type = GDK_MOTION_NOTIFY;
    event.x = x;
    event.y = y;
    event.state = state;
    return event;
}

GdkEventButton Press(double x, double y) {
    GdkEventButton event{};
    event.type = GDK_BUTTON_PRESS;
    event.x = x;
    event.y = y;
    event.button = 1;
    return event;
}

// Delivers a window-state change of `flag` to `window` as the window system
// would: the window's other state bits stay as they are.
void SendWindowState(Gtk::Window& window, GdkWindowState flag, bool on) {
    const auto gdk = window.get_window();
    const int state = static_cast<int>(gdk->get_state());
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(gdk->gobj()));
    event->window_state.changed_mask = flag;
    event->window_state.new_window_state = GdkWindowState(on ? state | flag : state & ~flag);
    window.event(event);
    gdk_event_free(event);
}

// What a window manager does to minimise a window under X: unmap it behind
// the toolkit's back (GDK then reports it iconified); mapping it restores it.
void IconifyLikeAWindowManager(Gtk::Window& window, bool iconify) {
    GdkWindow* gdk = window.get_window()->gobj();
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    if (iconify)
        XUnmapWindow(display, GDK_WINDOW_XID(gdk));
    else
        XMapWindow(display, GDK_WINDOW_XID(gdk));
    XFlush(display);
}

}  // namespace

TEST(ShadowStrip, ShadowFollowsMovesAndRebuildsOnlyOnResize) {
    OwnerWithStrips w({100, 100, 300, 200});
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({100, 100, 300, 200}); })) << OnScreen(w.right.Shadow());
    EXPECT_NEAR(w.right.get_opacity(), 100.0 / 255.0, 1e-3);
    TFormShadow& shadow = w.right.Shadow();
    EXPECT_EQ(shadow.Bitmap().width, kStrip + 32);
    EXPECT_EQ(shadow.Bitmap().height, 200 + 32);
    const int rebuilds = shadow.RebuildCount();

    // On screen as in the image: black, dark inside the silhouette, clear in
    // the corner.
    const auto alphaAt = [&](int x, int y) {
        const auto shot = Gdk::Pixbuf::create(shadow.get_window(), x, y, 1, 1);
        const guint8* p = shot->get_pixels();
        return shot->get_has_alpha() && p[0] == 0 && p[1] == 0 && p[2] == 0 ? p[3] : -1;
    };
    const int inside = shadow.Bitmap().Pixel(18, 120)[3];
    EXPECT_GT(inside, 50);
    EXPECT_TRUE(PumpUntil([&] { return alphaAt(18, 120) == inside && alphaAt(0, 0) == 0; }))
        << alphaAt(18, 120) << " " << alphaAt(0, 0);

    w.owner.move(160, 120);
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({160, 120, 300, 200}); })) << OnScreen(shadow);
    EXPECT_EQ(shadow.RebuildCount(), rebuilds) << "a plain move only repositions the shadow";

    w.owner.resize(300, 260);
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({160, 120, 300, 260}); })) << OnScreen(shadow);
    EXPECT_EQ(shadow.RebuildCount(), rebuilds + 1);
    EXPECT_EQ(shadow.Bitmap().height, 260 + 32);

    // The bottom strip's shadow too.
    const Rect bottom{160 + kStrip, 120 + 260, 300 - kStrip, kStrip};
    ASSERT_TRUE(PumpUntil([&] {
        return OnScreen(w.bottom) == bottom && OnScreen(w.bottom.Shadow()) == OwnerWithStrips::ShadowOf(bottom);
    }));
}

// The right strip's shadow reaches over the owner's right edge; a click there
// lands on the owner, not on the shadow.
TEST(ShadowStrip, ClicksPassThroughTheShadow) {
    OwnerWithStrips w({100, 100, 300, 200});
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({100, 100, 300, 200}); }));
    int presses = 0;
    w.owner.add_events(Gdk::BUTTON_PRESS_MASK);
    w.owner.signal_button_press_event().connect([&](GdkEventButton*) {
        ++presses;
        return true;
    });
    const Rect shadow = OnScreen(w.right.Shadow());
    const int x = 100 + 300 - 5;
    const int y = 200;
    ASSERT_TRUE(x >= shadow.x && y >= shadow.y && y < shadow.y + shadow.height);
    int status = -1;
    const std::vector<std::string> click{"timeout", "10", "xdotool", "mousemove", "--sync", std::to_string(x),
                                         std::to_string(y), "click", "1"};
    Glib::spawn_sync("", click, Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(PumpUntil([&] { return presses == 1; }));
}

TEST(ShadowStrip, ShadowHiddenWhileTargetHiddenMinimisedOrMaximised) {
    OwnerWithStrips w({50, 60, 200, 150});
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({50, 60, 200, 150}); }));
    TFormShadow& shadow = w.right.Shadow();

    w.right.hide();
    EXPECT_FALSE(shadow.get_visible());
    w.right.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({50, 60, 200, 150}); }));

    // Minimised, the owner moves on: the shadow stays hidden, and comes back at
    // the new place once the strip is restored.
    IconifyLikeAWindowManager(w.right, true);
    ASSERT_TRUE(PumpUntil([&] { return !shadow.get_visible(); }));
    w.owner.move(70, 60);
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(w.right).x == 70 + 200; }));
    EXPECT_FALSE(shadow.get_visible());
    IconifyLikeAWindowManager(w.right, false);
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({70, 60, 200, 150}); })) << OnScreen(shadow);

    // Maximised (there is no window manager here to do it, so only its report).
    SendWindowState(w.right, GDK_WINDOW_STATE_MAXIMIZED, true);
    EXPECT_FALSE(shadow.get_visible());
    SendWindowState(w.right, GDK_WINDOW_STATE_MAXIMIZED, false);
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({70, 60, 200, 150}); }));
}

TEST(ShadowStrip, DraggingWithOnlyTheLeftButtonResizesTheOwner) {
    OwnerWithStrips w({100, 100, 300, 200});
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({100, 100, 300, 200}); }));
    ASSERT_EQ(w.right.ResizeMode(), TShadowForm::kResizeWidth);
    ASSERT_EQ(w.bottom.ResizeMode(), TShadowForm::kResizeHeight);

    // Any other button or a modifier along with the left button: nothing.
    w.right.FormMouseDown(Press(2, 50));
    for (guint state : {guint(GDK_BUTTON1_MASK | GDK_SHIFT_MASK), guint(GDK_BUTTON1_MASK | GDK_CONTROL_MASK),
                        guint(GDK_BUTTON1_MASK | GDK_MOD1_MASK), guint(GDK_BUTTON1_MASK | GDK_BUTTON3_MASK),
                        guint(GDK_BUTTON3_MASK), guint(0)})
        w.right.FormMouseMove(Motion(40, 50, state));
    PumpFor(300ms);
    EXPECT_EQ(OnScreen(w.owner), (Rect{100, 100, 300, 200}));

    // The left button alone: the owner widens by the pointer's travel, and the
    // strip moves along with the new edge. Caps Lock does not count.
    w.right.FormMouseMove(Motion(12, 50, GDK_BUTTON1_MASK | GDK_LOCK_MASK));
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({100, 100, 310, 200}); })) << OnScreen(w.owner);

    // The bottom strip heightens (and here shrinks) it.
    w.bottom.FormMouseDown(Press(100, 3));
    w.bottom.FormMouseMove(Motion(130, -17, GDK_BUTTON1_MASK));
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({100, 100, 310, 180}); })) << OnScreen(w.owner);
}

TEST(ShadowStrip, OnlyATallerThanWideStripResizesTheWidth) {
    Gtk::Window owner;
    struct Case { int width, height, mode; };
    for (const Case& c : {Case{5, 6, TShadowForm::kResizeWidth}, Case{5, 5, TShadowForm::kResizeHeight},
                          Case{6, 5, TShadowForm::kResizeHeight}}) {
        TShadowForm strip(owner);
        strip.set_size_request(c.width, c.height);
        strip.move(10, 10);
        strip.show();
        EXPECT_EQ(OnScreen(strip), (Rect{10, 10, c.width, c.height}));
        EXPECT_EQ(strip.ResizeMode(), c.mode) << c.width << "x" << c.height;
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "shadow_gui_tests: no X display to open (run under Xvfb)\n");
            return 1;
        }
        Gtk::Main::init_gtkmm_internals();
    }
    return RUN_ALL_TESTS();
}

namespace {
// Where `window` stands among the screen's top-level windows, counted from the bottom.
std::size_t StackPlace(Gtk::Window& window) {
    const auto order = platform::ScreenStackingOrder(window.get_window()->gobj());
    const unsigned long level = platform::ScreenLevelWindow(window.get_window()->gobj());
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), level) - order.begin());
}
}  // namespace

TEST(ShadowStrip, SoftShadowOnlyWithCompositingAndAlwaysBelowItsWindows) {
    {
        OwnerWithStrips w({120, 120, 300, 200}, false);
        ASSERT_TRUE(PumpUntil([&] { return w.right.get_visible() && w.right.Shadow().Active(); }));
        PumpFor(200ms);
        EXPECT_FALSE(w.right.Shadow().get_visible());  // no black slabs where alpha is not blended
        EXPECT_FALSE(w.bottom.Shadow().get_visible());
    }
    OwnerWithStrips w({140, 140, 300, 200}, true);
    ASSERT_TRUE(PumpUntil([&] { return w.Settled({140, 140, 300, 200}); }));
    for (int round = 0; round < 2; ++round) {
        TFormShadow& shadow = w.right.Shadow();
        EXPECT_LT(StackPlace(shadow), StackPlace(w.right)) << round;
        EXPECT_LT(StackPlace(shadow), StackPlace(w.owner)) << round;
        EXPECT_LT(StackPlace(w.bottom.Shadow()), StackPlace(w.owner)) << round;
        // Raised windows and a move: the shadow follows and stays below.
        w.owner.get_window()->raise();
        w.right.get_window()->raise();
        w.owner.move(160, 150);
        ASSERT_TRUE(PumpUntil([&] { return w.Settled({160, 150, 300, 200}); }));
        PumpFor(100ms);
    }
    TFormShadow::OverrideCompositing(std::nullopt);
}
