#pragma once
// The text of a failed system call for an error message: "WHAT: <errno's text>".
#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

inline std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace platform
