/*
 * Keeps one termination callback in a static and runs it from glib signal sources for SIGTERM and
 * SIGINT.
 */
#include "platform/ProcessSignals.h"

#include <glib-unix.h>

#include <csignal>

namespace platform {
namespace {
std::function<void()>& Handler() {
    static std::function<void()> handler;
    return handler;
}

gboolean OnSignal(gpointer) {
    if (Handler()) Handler()();
    // Continuing keeps the source installed, so repeated signals call the handler again.
    return G_SOURCE_CONTINUE;
}
}  // namespace

void OnTerminationRequest(std::function<void()> onTerminate) {
    Handler() = std::move(onTerminate);
    g_unix_signal_add(SIGTERM, OnSignal, nullptr);
    g_unix_signal_add(SIGINT, OnSignal, nullptr);
}

}  // namespace platform
