#include "platform/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

std::uint32_t AttributesOf(const std::string& name, const struct stat& info) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(info.st_mode)) attributes |= kAttrFolder;
    else if (!S_ISREG(info.st_mode)) attributes |= kAttrSystem;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kAttrHidden;
    return attributes;
}

}  // namespace

std::optional<std::uint32_t> FileAttributes(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return AttributesOf(path.filename().string(), info);
}

std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder) {
    std::vector<FolderEntry> entries;
    FileDescriptor owned(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

bool ReadOnlyFile::Open(const std::filesystem::path& path) {
    fd_.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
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
