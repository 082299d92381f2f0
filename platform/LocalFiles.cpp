#include "platform/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {
namespace {

std::uint32_t AttributesOf(const std::string& name, const struct stat& info) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(info.st_mode)) attributes |= kAttrFolder;
    else if (!S_ISREG(info.st_mode)) attributes |= kAttrSystem;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kAttrHidden;
    return attributes;
}

std::string RealPath(const std::filesystem::path& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Where an open descriptor really lies, as the kernel names it.
std::string PathOfDescriptor(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    return length > 0 && static_cast<std::size_t>(length) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(length))
                                                                           : std::string();
}

// True when `path` is `root` or lies below it with no name starting with ".".
bool VisibleBeneath(const std::string& path, const std::string& root) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    std::size_t position = root.size();
    if (position == path.size()) return true;
    if (root.back() != '/') {
        if (path[position] != '/') return false;  // "/srv/c" is not above "/srv/cd"
        ++position;
    }
    for (std::size_t start = position; start < path.size();) {
        if (path[start] == '.') return false;
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Opens `relative` below `root` with `flags` without leaving `root`; none when
// the path leads outside it, into a hidden folder, or nowhere.
FileDescriptor OpenBeneath(const std::filesystem::path& root, const std::filesystem::path& relative, int flags) {
    const std::string realRoot = RealPath(root);
    if (realRoot.empty()) return FileDescriptor();
    const FileDescriptor rootFd(::open(realRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.Valid()) return FileDescriptor();
    open_how how{};
    // openat2 refuses any flag that means nothing with O_PATH.
    how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    // Beneath "/" every link stays inside: an absolute one means what it says
    // there. Elsewhere an absolute link names a place outside the drive.
    how.resolve = RESOLVE_NO_MAGICLINKS | (realRoot == "/" ? RESOLVE_IN_ROOT : RESOLVE_BENEATH);
    const std::string name = relative.empty() ? "." : relative.string();
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, rootFd.Get(), name.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    FileDescriptor opened(fd);
    // Checked on what was opened, whatever way the kernel took to it: a link
    // inside the drive may still lead into a hidden folder.
    if (opened.Valid() && !VisibleBeneath(PathOfDescriptor(opened.Get()), realRoot)) opened.Reset();
    return opened;
}

}  // namespace

std::optional<std::uint32_t> FileAttributes(const std::filesystem::path& root, const std::filesystem::path& relative) {
    const FileDescriptor fd = OpenBeneath(root, relative, O_PATH);
    if (!fd.Valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return std::nullopt;
    return AttributesOf(relative.filename().string(), info);
}

std::vector<FolderEntry> ListFolder(const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::vector<FolderEntry> entries;
    FileDescriptor owned = OpenBeneath(root, relative, O_RDONLY | O_DIRECTORY);
    if (!owned.Valid()) return entries;
    DIR* dir = ::fdopendir(owned.Get());
    if (!dir) return entries;
    const int fd = owned.Release();  // the folder stream owns it now, closed with it
    while (const dirent* item = ::readdir(dir)) {
        FolderEntry entry;
        entry.name = item->d_name;
        struct stat info {};
        // A link counts as what it points to; a dangling one as itself.
        if (::fstatat(fd, item->d_name, &info, 0) != 0 && ::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.attributes = AttributesOf(entry.name, info);
        entry.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
        entry.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool ReadOnlyFile::Open(const std::filesystem::path& root, const std::filesystem::path& relative) {
    fd_ = OpenBeneath(root, relative, O_RDONLY | O_NONBLOCK);
    if (!fd_.Valid()) return false;
    struct stat info {};
    if (::fstat(fd_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fd_.Reset();
        return false;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

long long ReadOnlyFile::Read(void* buffer, std::size_t count) {
    if (!fd_.Valid()) return -1;
    for (;;) {
        const ssize_t read = ::read(fd_.Get(), buffer, count);
        if (read >= 0 || errno != EINTR) return read;
    }
}

}  // namespace platform
