#pragma once
// The end of an update and the browser: a running browser is told that the
// new version is installed (it shows so and starts again once closed); only
// with no browser running is one started.
#include <functional>

namespace updater {

// The name the updater holds on the session bus while it runs; the browser
// makes way for its owner once it has checked that it is this program.
inline constexpr const char* kUpdaterBusName = "org.velora.Ostrig";

// Tells the running browser, or calls `startBrowser` when none runs. Waits a
// moment for the browser's answer: it is only called as the updater ends.
void TellRunningBrowserOrStart(const std::function<void()>& startBrowser);

}  // namespace updater
