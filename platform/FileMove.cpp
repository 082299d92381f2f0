/*
 * Moves files without overwriting, and opens files or folders through the desktop unless a test
 * script is set, in which case the script takes its place. MoveFileNoReplace tries a no-replace
 * rename first. It falls back to a hard link plus unlink only when the kernel or file system lacks
 * that rename.
 */
#include "platform/FileMove.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrnoText.h"

namespace platform {
namespace {

ShellScript& Script() {
    static ShellScript script;
    return script;
}

void LaunchDefault(const std::filesystem::path& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree gchar* uri = g_file_get_uri(file);
    // The launch is asynchronous with no callback, so failures go unseen.
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean the flag is unsupported; any other failure, such as EEXIST for a
    // taken name, is reported as it is.
    if (errno != EINVAL && errno != ENOSYS) {
        error = ErrnoText("cannot move " + from.string() + " to " + to.string());
        return false;
    }
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) {
        error = ErrnoText("cannot link " + from.string() + " to " + to.string());
        return false;
    }
    unlink(from.c_str());
    return true;
}

void ShellOpenFile(const std::filesystem::path& file) {
    if (Script()) return Script()("file", file);
    LaunchDefault(file);
}

void ShellOpenFolder(const std::filesystem::path& folder) {
    if (Script()) return Script()("folder", folder);
    LaunchDefault(folder);
}

void SetShellScript(ShellScript script) { Script() = std::move(script); }

}  // namespace platform
