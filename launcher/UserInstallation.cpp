/*
 * Works out where the launcher's files live and keeps a per-user copy of the packaged programs up
 * to date. LayoutFor takes the package folders from the launcher's own path and the user folders
 * from the XDG variables or HOME. PrepareUserCopy creates the parent of the user's copy privately,
 * takes an exclusive flock on a file there, calls RemoveStaleFolderCopies, and then uses
 * CopyNeeded to compare the user's Kelvane version with the packaged one. A copy counts only when
 * Kelvane and Ostrig are both regular files and Kelvane's version can be read. The lock is held
 * through the whole check and replace, so a second launcher waits until the first has finished.
 */
#include "launcher/UserInstallation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ErrnoText.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderReplacement.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

// A version half equal to this value marks a version that could not be read, and Readable rejects
// it in either half.
constexpr std::uint32_t kUnread = 0xFFFFFFFFu;

bool Readable(const platform::FixedFileVersion& v) {
    return v.fileVersionMS != kUnread && v.fileVersionLS != kUnread;
}

// Packs both halves into one number so that versions compare by the high half first; for example,
// MS 0x00010002 with LS 0x00030004 gives 0x0001000200030004.
std::uint64_t Ordinal(const platform::FixedFileVersion& v) {
    return (std::uint64_t{v.fileVersionMS} << 32) | v.fileVersionLS;
}

// The version of the copy's browser, or nothing when the copy cannot run.
std::optional<platform::FixedFileVersion> UsableCopyVersion(const fs::path& folder) {
    std::error_code ec;
    // A missing Ostrig makes the copy unusable even when Kelvane reads, and PrepareUserCopy then
    // refreshes the copy from the package.
    if (!fs::is_regular_file(folder / "Kelvane", ec) || !fs::is_regular_file(folder / "Ostrig", ec)) return {};
    const auto version = platform::ReadFixedFileVersion(folder / "Kelvane");
    if (!Readable(version)) return {};
    return version;
}

// An exclusive lock on a file beside the user's copy, released with the object.
class CopyLock {
public:
    // O_CLOEXEC keeps the programs started later through execv from inheriting the descriptor.
    explicit CopyLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_.Valid()) {
            // flock waits for any other launcher's lock to be released, and the wait is retried
            // only when a signal interrupts it.
            while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool Held() const { return fd_.Valid(); }

private:
    platform::FileDescriptor fd_;
};

}  // namespace

// Tries every prefix of path in turn, from the root down. A component that already exists (EEXIST)
// is accepted with its mode unchanged, and only folders made here get 0700, less any umask bits.
bool CreatePrivateFolders(const fs::path& path, std::string& error) {
    fs::path built;
    for (const auto& part : path) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            error = platform::ErrnoText("cannot create " + built.string());
            return false;
        }
    }
    return true;
}

std::optional<fs::path> XdgFolder(const Environment& env, const char* variable, const char* fallback) {
    // A relative value is ignored, as the freedesktop base-directory rules say.
    if (const char* value = env(variable); value && value[0] == '/') return fs::path(value);
    // HOME must be absolute as well; otherwise nothing is returned and LayoutFor gives up.
    if (const char* home = env("HOME"); home && home[0] == '/') return fs::path(home) / fallback;
    return {};
}

std::optional<Layout> LayoutFor(const fs::path& launcherFile, const Environment& env) {
    const auto data = XdgFolder(env, "XDG_DATA_HOME", ".local/share");
    const auto cache = XdgFolder(env, "XDG_CACHE_HOME", ".cache");
    if (!data || !cache) return {};
    // Two levels up from <root>/usr/bin/velora is <root>/usr, and the parent of that is <root>,
    // where etc/velora/deploy.ini is found.
    const fs::path usr = launcherFile.parent_path().parent_path();
    return Layout{(usr / "lib" / "velora").lexically_normal(),
                  (usr.parent_path() / "etc" / "velora" / "deploy.ini").lexically_normal(),
                  (*data / "velora").lexically_normal(), (*cache / "velora").lexically_normal()};
}

std::optional<fs::path> PackageSettingsToName(const Environment& env, const fs::path& programFolder,
                                              const fs::path& packageDeploy) {
    const char* named = env("VELORA_DEPLOY");
    std::error_code ec;
    // Nothing is named when VELORA_DEPLOY is set and non-empty, when deploy.ini lies beside the
    // programs, or when the package's file is missing or not a regular file.
    if ((named && *named) || fs::exists(programFolder / "deploy.ini", ec) || !fs::is_regular_file(packageDeploy, ec))
        return {};
    return packageDeploy;
}

bool CopyNeeded(const platform::FixedFileVersion& packaged, const std::optional<platform::FixedFileVersion>& user) {
    // With no usable copy, a copy is always made. Otherwise only a strictly greater packaged
    // version refreshes it, so an equal version or a newer copy left by the updater stays.
    if (!user) return true;
    return Readable(packaged) && Ordinal(packaged) > Ordinal(*user);
}

Preparation PrepareUserCopy(const Layout& layout) {
    Preparation result;
    const fs::path parent = layout.userFolder.parent_path();
    // The parent must exist before the lock file can be created in it.
    if (!CreatePrivateFolders(parent, result.message)) return result;
    CopyLock lock(parent / ".velora.lock");
    if (!lock.Held()) {
        result.message = platform::ErrnoText("cannot lock " + (parent / ".velora.lock").string());
        return result;
    }
    // Runs under the lock, so no other launcher is copying into the same parent at the time.
    platform::RemoveStaleFolderCopies(layout.userFolder);

    const auto user = UsableCopyVersion(layout.userFolder);
    const auto packaged = platform::ReadFixedFileVersion(layout.packageFolder / "Kelvane");
    if (CopyNeeded(packaged, user) &&
        !platform::ReplaceFolderWithCopy(layout.packageFolder, layout.userFolder, result.message)) {
        // When a usable copy exists, a failed refresh only adds a note to the message and folder
        // is still set; otherwise folder stays empty.
        if (!user) return result;  // no copy to fall back on
        result.message += "; the copy in " + layout.userFolder.string() + " is kept";
    }
    result.folder = layout.userFolder;
    return result;
}

}  // namespace launcher
