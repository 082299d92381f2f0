#pragma once
// Moving and opening files the way the desktop does.
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

// Moves `from` to `to` in one step, never replacing a file that is already at
// `to`. False, with `error` set, when the move did not happen.
bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Opens a file with the desktop's default application for its type, or a
// folder in the desktop's file manager. Failures are not reported.
void ShellOpenFile(const std::filesystem::path& file);
void ShellOpenFolder(const std::filesystem::path& folder);

// Test seam: while set, it receives ("file" or "folder", path) instead.
using ShellScript = std::function<void(const std::string& kind, const std::filesystem::path& path)>;
void SetShellScript(ShellScript script);

}  // namespace platform
