// The updater's notice to the running browser, against a browser stand-in on
// a private session bus: the answer comes through the main loop (the loop runs
// while the browser takes its time), no answer starts the browser, and a
// notice dropped before its answer calls nothing.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "MainLoopWait.h"
#include "updater/BrowserNotice.h"

using namespace std::chrono_literals;
using test_support::WaitUntil;

namespace {

// Owns the browser's name and object; holds each call until Answer().
class BrowserStandIn {
public:
    explicit BrowserStandIn(GDBusConnection* connection) : connection_(connection) {
        node_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.velora.Kelvane.Update'><method name='Installed'/></interface></node>", nullptr);
        static const GDBusInterfaceVTable vtable = {&Called, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/velora/Kelvane/Update",
                                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(connection_, "org.velora.Kelvane", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &Acquired, nullptr, this, nullptr);
    }
    ~BrowserStandIn() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(node_);
    }
    void Answer(bool allowed) {
        GDBusMethodInvocation* call = held;
        held = nullptr;
        if (allowed) g_dbus_method_invocation_return_value(call, nullptr);
        else g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied", "not ours");
    }
    bool named = false;
    int calls = 0;
    GDBusMethodInvocation* held = nullptr;

private:
    static void Acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<BrowserStandIn*>(self)->named = true; }
    static void Called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<BrowserStandIn*>(data);
        ++self->calls;
        self->held = invocation;
    }
    GDBusConnection* connection_;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0, owner_ = 0;
};

class BrowserNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override {
        notice_.reset();
        if (connection_) g_object_unref(connection_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    void Notify() {
        notice_ = std::make_unique<updater::BrowserNotice>([this] { ++started_; }, [this] { ++settled_; });
    }

    GTestDBus* bus_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::unique_ptr<updater::BrowserNotice> notice_;
    int started_ = 0, settled_ = 0;
};

TEST_F(BrowserNoticeTest, TheBrowsersAnswerComesThroughTheMainLoop) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "answered" : "refused");
        BrowserStandIn browser(connection_);
        ASSERT_TRUE(WaitUntil([&] { return browser.named; }, 10s));
        started_ = settled_ = 0;
        Notify();
        // The browser stand-in runs on this very loop: it sees the call only
        // while the notice leaves the loop running.
        ASSERT_TRUE(WaitUntil([&] { return browser.held != nullptr; }, 10s));
        EXPECT_TRUE(notice_->Pending());
        EXPECT_EQ(settled_, 0);
        browser.Answer(allowed);
        ASSERT_TRUE(WaitUntil([&] { return settled_ == 1; }, 10s));
        EXPECT_FALSE(notice_->Pending());
        EXPECT_EQ(started_, 0) << "a running browser is never started a second time";
    }
}

TEST_F(BrowserNoticeTest, WithNoBrowserOneIsStarted) {
    Notify();
    ASSERT_TRUE(WaitUntil([&] { return settled_ == 1; }, 10s));
    EXPECT_EQ(started_, 1);
}

TEST_F(BrowserNoticeTest, ADroppedNoticeCallsNothingWhenItsAnswerComes) {
    BrowserStandIn browser(connection_);
    ASSERT_TRUE(WaitUntil([&] { return browser.named; }, 10s));
    Notify();
    ASSERT_TRUE(WaitUntil([&] { return browser.held != nullptr; }, 10s));
    notice_.reset();
    browser.Answer(true);
    // A second notice's answer comes after the first one's on the same connection.
    Notify();
    ASSERT_TRUE(WaitUntil([&] { return browser.held != nullptr; }, 10s));
    browser.Answer(true);
    ASSERT_TRUE(WaitUntil([&] { return settled_ >= 1; }, 10s));
    EXPECT_EQ(settled_, 1);
    EXPECT_EQ(started_, 0);
}

}  // namespace
