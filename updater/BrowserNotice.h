#pragma once
// The end of an update and the browser: a running browser is told that the
// new version is installed (it shows so and starts again once closed); only
// with no browser running is one started.
#include <gio/gio.h>

#include <functional>

namespace updater {

// The name the updater holds on the session bus while it runs; the browser
// makes way for its owner once it has checked that it is this program.
inline constexpr const char* kUpdaterBusName = "org.velora.Ostrig";

// Tells the running browser, or calls `startBrowser` when none runs or it
// cannot answer within a few seconds. The answer comes through the main loop,
// so the window keeps painting meanwhile; `settled` follows once it is
// handled. Destroying the notice drops an answer still to come: neither
// function is called after that.
class BrowserNotice {
public:
    BrowserNotice(std::function<void()> startBrowser, std::function<void()> settled);
    ~BrowserNotice();
    BrowserNotice(const BrowserNotice&) = delete;
    BrowserNotice& operator=(const BrowserNotice&) = delete;

    // True until the browser's answer (or its absence) has been handled.
    bool Pending() const { return pending_; }

private:
    std::function<void()> startBrowser_, settled_;
    GCancellable* cancellable_ = nullptr;
    bool pending_ = true;
};

}  // namespace updater
