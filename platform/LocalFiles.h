#pragma once
// Files and folders of the local disks as the file scheme sees them: the
// attribute bits of Windows (folder, hidden, system) read from stat, a folder's
// entries with size and time of last write, and a file opened for reading in
// pieces. A hidden entry is one whose name starts with "."; a system entry is
// anything that is neither a regular file nor a folder (devices, sockets,
// pipes, dangling links).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform {

inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrVolume = 0x08;
inline constexpr std::uint32_t kAttrFolder = 0x10;

// Paths are given as a folder `root` and the names `relative` below it, and are
// resolved without leaving `root`: ".." never climbs above it, and a symbolic
// link is followed only while it stays inside it. What a link leads to must
// not lie in a hidden folder either. A path that breaks either rule is treated
// as one where nothing is.

// The attributes of what the path names (links followed); none when nothing is there.
std::optional<std::uint32_t> FileAttributes(const std::filesystem::path& root, const std::filesystem::path& relative);

struct FolderEntry {
    std::string name;  // the name's bytes as the disk holds them
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // time of last write, seconds since 1970 UTC
};

// Every entry of a folder, "." and ".." included, in the order the disk gives
// them; empty when the folder cannot be read.
std::vector<FolderEntry> ListFolder(const std::filesystem::path& root, const std::filesystem::path& relative);

// A regular file opened for reading; others may read and write it meanwhile.
class ReadOnlyFile {
public:
    // False when the path cannot be opened or is not a regular file once open
    // (it never waits on a pipe or device put there meanwhile).
    bool Open(const std::filesystem::path& root, const std::filesystem::path& relative);
    std::uint64_t Size() const { return size_; }
    // Up to `count` bytes from the current position; 0 at the end, -1 on an error.
    long long Read(void* buffer, std::size_t count);
    // The open file, for a reader that reads it itself; it stays this object's.
    int Descriptor() const { return fd_.Get(); }

private:
    FileDescriptor fd_;
    std::uint64_t size_ = 0;
};

}  // namespace platform
