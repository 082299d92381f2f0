/*
 * Resolves /proc/self/exe to the program's path; an unreadable link gives an empty path and
 * folder.
 */
#include "platform/ProgramPath.h"

namespace platform {

std::filesystem::path ProgramFile() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path ProgramFolder() { return ProgramFile().parent_path(); }

}  // namespace platform
