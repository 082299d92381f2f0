#pragma once
// The contents the kill-loop writer saves in turn, known to both the writer
// and the test that kills it: of different sizes, so that a torn file shows.
#include <string>

namespace kill_loop {

inline constexpr int kVersions = 4;

// The page source (UTF-8) of "另存为" version `v`.
inline std::string PageSource(int v) {
    static const std::size_t sizes[kVersions] = {3u << 20, 200u << 10, 1u << 20, 2u << 20};
    return "<html><!-- 版本 " + std::to_string(v) + " -->" + std::string(sizes[v % kVersions], static_cast<char>('a' + v)) +
           "</html>";
}

// The LockUser value of settings version `v`.
inline std::string LockUser(int v) { return "pupil-" + std::to_string(v) + std::string(static_cast<std::size_t>(v) * 37, 'x'); }

}  // namespace kill_loop
