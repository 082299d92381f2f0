#pragma once
#include <functional>

namespace platform {

// Calls `onTerminate` on the main loop when the process receives SIGTERM or
// SIGINT, so a session's end or a supervisor stops the program cleanly.
void OnTerminationRequest(std::function<void()> onTerminate);

}  // namespace platform
