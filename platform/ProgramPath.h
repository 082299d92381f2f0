#pragma once
#include <filesystem>

namespace platform {

// Full path of the running program file.
std::filesystem::path ProgramFile();
// Folder of the running program file.
std::filesystem::path ProgramFolder();

}  // namespace platform
