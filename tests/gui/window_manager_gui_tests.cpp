// A window kept in front on an X server with no window manager, and one that
// starts and ends while the window is open.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>

#include "platform/WindowManagerPresence.h"
#include "platform/WindowStacking.h"
#include "tests/support/MainLoopWait.h"
#include "tests/support/WindowManagerProcess.h"

// Last: the X headers define names (None, Bool, Status) that clash with others.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace std::chrono_literals;
using test_support::WaitUntil;

namespace {

Display* XDisplayOf(Gtk::Window& window) { return GDK_WINDOW_XDISPLAY(window.get_window()->gobj()); }

// Where `window` stands on the screen, counted from the bottom.
long Place(Gtk::Window& window) {
    const auto order = platform::ScreenStackingOrder(window.get_window()->gobj());
    const auto id = platform::ScreenLevelWindow(window.get_window()->gobj());
    return std::find(order.begin(), order.end(), id) - order.begin();
}

// Whether drawing one frame of `window` waited for an answer of the X server:
// the last request it answered moved between the frame's start and its end.
bool FrameWaitsForTheServer(Gtk::Window& window) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    struct Frame {
        Display* display;
        unsigned long answeredAtStart = 0;
        bool waited = false, done = false;
    } frame{XDisplayOf(window)};
    const gulong start = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, Frame* f) {
        f->answeredAtStart = LastKnownRequestProcessed(f->display);
    }), &frame);
    const gulong end = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Frame* f) {
        f->waited = LastKnownRequestProcessed(f->display) != f->answeredAtStart;
        f->done = true;
    }), &frame);
    window.queue_draw();
    EXPECT_TRUE(WaitUntil([&] { return frame.done; }, 5s));
    g_signal_handler_disconnect(clock, start);
    g_signal_handler_disconnect(clock, end);
    return frame.waited;
}

Window XFocus(Gtk::Window& window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(XDisplayOf(window), &focus, &revert);
    return focus;
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (Gtk::Window* window : {&own_, &other_}) {
            window->set_default_size(300, 200);
            window->show();
        }
        ASSERT_TRUE(WaitUntil([&] { return own_.get_mapped() && other_.get_mapped(); }, 5s));
        platform::FollowWindowManager(own_.get_window()->gobj());
    }

    // Puts the other window over ours and gives it the keyboard.
    void Cover() {
        other_.get_window()->raise();
        XSetInputFocus(XDisplayOf(other_), GDK_WINDOW_XID(other_.get_window()->gobj()), RevertToParent, CurrentTime);
        XSync(XDisplayOf(other_), False);
        ASSERT_GT(Place(other_), Place(own_));
    }

    Gtk::Window own_, other_;
};

}  // namespace

TEST_F(WindowManagerTest, WithoutOneTheWindowComesToTheFrontAndTakesTheKeyboardWithoutWaitingForTheServer) {
    Cover();
    Display* display = XDisplayOf(own_);
    const unsigned long answeredBefore = LastKnownRequestProcessed(display);
    const unsigned long sentBefore = NextRequest(display);
    ASSERT_TRUE(platform::PresentWithoutWindowManager(own_.get_window()->gobj()));
    // Requests went out, and none of them was waited for.
    EXPECT_GT(NextRequest(display), sentBefore);
    EXPECT_EQ(LastKnownRequestProcessed(display), answeredBefore);
    XSync(display, False);
    EXPECT_GT(Place(own_), Place(other_));
    EXPECT_EQ(XFocus(own_), GDK_WINDOW_XID(own_.get_window()->gobj()));
}

TEST_F(WindowManagerTest, WithoutOneAFrameIsDrawnWithoutWaitingForTheServer) {
    // The first frames set up the drawing; the later ones are the steady state.
    for (Gtk::Window* window : {&own_, &other_})
        for (int i = 0; i < 2; ++i) FrameWaitsForTheServer(*window);
    // An event read during a frame also moves the count: of three frames, one
    // is enough to show that a frame itself waits for nothing.
    int waited = 0;
    for (int i = 0; i < 3; ++i) waited += FrameWaitsForTheServer(own_);
    EXPECT_LT(waited, 3);
    // A window not followed asks for a window manager after every frame.
    EXPECT_TRUE(FrameWaitsForTheServer(other_));
}

TEST_F(WindowManagerTest, AWindowManagerThatStartsLaterIsFollowedAndOneThatEndsIsLeft) {
    WindowManagerProcess windowManager;
    if (!windowManager.Installed()) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
    // Once the window manager has taken the window over, it presents the
    // window itself: the window is left to it.
    const bool followed =
        WaitUntil([&] { return !platform::PresentWithoutWindowManager(own_.get_window()->gobj()); }, 10s);
    windowManager.Stop();
    ASSERT_TRUE(followed);
    // Gone again: the window comes to the front on its own.
    ASSERT_TRUE(WaitUntil([&] { return platform::PresentWithoutWindowManager(own_.get_window()->gobj()); }, 10s));
    Cover();
    ASSERT_TRUE(platform::PresentWithoutWindowManager(own_.get_window()->gobj()));
    XSync(XDisplayOf(own_), False);
    EXPECT_GT(Place(own_), Place(other_));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
