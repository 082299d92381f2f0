#pragma once
// Waiting in tests that drive the main loop of their own process: the loop
// runs until the event the test waits for has happened, or a bound has passed.
#include <glib.h>

#include <chrono>
#include <functional>

namespace test_support {

// Runs the default main context until `done` holds or `timeout` has passed;
// true when `done` holds. A 10 ms tick wakes the loop when nothing else
// happens, so the bound is kept without spinning.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

// Runs the default main context for `span`: for work with no event of its own
// to wait for (a widget's drawing, a pointer the X server moved).
inline void RunMainLoopFor(std::chrono::milliseconds span) {
    WaitUntil([] { return false; }, span);
}

}  // namespace test_support
