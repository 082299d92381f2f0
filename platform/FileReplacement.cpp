#include "platform/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/ErrnoText.h"

namespace platform {
namespace {

// Temporary files are hidden and named after their target: ".NAME.new-XXXXXX".
constexpr std::string_view kTempTag = ".new-";
// Writeback is asked for every this many bytes written.
constexpr std::uint64_t kWritebackStep = 8 << 20;
// The queue of queued writing holds up to about this much before the caller
// is asked to wait, and lets it go on once it is down to the low mark: the
// network is often faster than the disk, whose writer the kernel throttles.
constexpr std::size_t kQueueHighMark = 16 << 20;
constexpr std::size_t kQueueLowMark = 8 << 20;
// Written buffers kept for the next chunks.
constexpr std::size_t kSpareBuffers = 8;

std::string TempPrefix(const std::filesystem::path& target) {
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += kTempTag;
    return prefix;
}

std::string RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'x');
    for (char& c : suffix) c = kChars[generator() % (sizeof kChars - 1)];
    return suffix;
}

mode_t NewFileMode(int dirFd, const std::string& name, bool executable) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return (executable ? 0755 : 0644) & ~mask;
}

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path target, FileDescriptor dirFd, FileDescriptor fd,
                                 std::string tempName)
    : target_(std::move(target)), dirFd_(std::move(dirFd)), fd_(std::move(fd)), tempName_(std::move(tempName)) {}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
    StopWriter(true);
    StopWriteback();
    fd_.Reset();
    if (!tempName_.empty()) ::unlinkat(dirFd_.Get(), tempName_.c_str(), 0);
    dirFd_.Reset();
    tempName_.clear();
}

std::unique_ptr<FileReplacement> FileReplacement::Begin(const std::filesystem::path& target, std::string& error) {
    const auto folder = target.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create folder " + folder.string() + ": " + ec.message();
        return nullptr;
    }
    FileDescriptor dirFd(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (!dirFd.Valid()) {
        error = ErrnoText(("cannot open folder " + folder.string()).c_str());
        return nullptr;
    }
    return BeginIn(std::move(dirFd), target, error);
}

std::unique_ptr<FileReplacement> FileReplacement::BeginBeneath(const std::filesystem::path& base,
                                                               const std::filesystem::path& relative,
                                                               std::string& error) {
    FileDescriptor dirFd = OpenFolderBeneath(base, relative.parent_path(), true, error);
    if (!dirFd.Valid()) return nullptr;
    return BeginIn(std::move(dirFd), base / relative, error);
}

std::unique_ptr<FileReplacement> FileReplacement::BeginIn(FileDescriptor dirFd, const std::filesystem::path& target,
                                                          std::string& error) {
    const auto folder = target.parent_path();
    FileDescriptor fd(::openat(dirFd.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    std::string tempName;
    if (!fd.Valid()) {  // the file system makes no unnamed files: a hidden name, removed on the next run if killed
        for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
            tempName = TempPrefix(target) + RandomSuffix();
            fd.Reset(::openat(dirFd.Get(), tempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
            if (!fd.Valid() && errno != EEXIST) break;
        }
    }
    if (!fd.Valid()) {
        error = ErrnoText(("cannot create a file in " + folder.string()).c_str());
        return nullptr;
    }
    return std::unique_ptr<FileReplacement>(new FileReplacement(target, std::move(dirFd), std::move(fd), tempName));
}

FileDescriptor OpenFolderBeneath(const std::filesystem::path& base, const std::filesystem::path& relative, bool create,
                                 std::string& error) {
    FileDescriptor fd(::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = ErrnoText(("cannot open folder " + base.string()).c_str());
        return {};
    }
    std::filesystem::path walked = base;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        walked /= part;
        if (name == "..") {
            error = "cannot open folder " + walked.string() + ": it leads out of " + base.string();
            return {};
        }
        int next = ::openat(fd.Get(), name.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && ::mkdirat(fd.Get(), name.c_str(), 0777) == 0)
            next = ::openat(fd.Get(), name.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
        if (next < 0) {
            // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR with O_DIRECTORY.
            const bool link = errno == ELOOP || errno == ENOTDIR;
            error = link ? "cannot open folder " + walked.string() + ": it is a link or not a folder"
                         : ErrnoText(("cannot open folder " + walked.string()).c_str());
            return {};
        }
        fd.Reset(next);
    }
    return fd;
}

std::optional<unsigned> FileReplacement::TargetMode() const {
    struct stat st {};
    if (::fstatat(dirFd_.Get(), target_.filename().c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 07777;
}

bool FileReplacement::Queue(const char* data, std::size_t size, std::string& error) {
    std::unique_lock lock(queueMutex_);
    if (!queueError_.empty()) {
        error = queueError_;
        return false;
    }
    if (size == 0) return true;
    // The copy is made outside the lock, into a buffer the writer has done
    // with where there is one: its pages are already mapped.
    std::vector<char> chunk;
    if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    chunk.assign(data, data + size);
    lock.lock();
    if (!queueError_.empty()) {  // failed meanwhile
        error = queueError_;
        return false;
    }
    queue_.push_back(std::move(chunk));
    queuedBytes_ += size;
    if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
    else queueWake_.notify_one();
    return true;
}

bool FileReplacement::QueueFull() const {
    std::lock_guard lock(queueMutex_);
    return queuedBytes_ >= kQueueHighMark && queueError_.empty();
}

void FileReplacement::WhenQueueDrained(std::function<void()> wake) {
    {
        std::lock_guard lock(queueMutex_);
        if (queuedBytes_ > kQueueLowMark && queueError_.empty()) {
            drainedWake_ = std::move(wake);
            return;
        }
    }
    wake();
}

// Writes the queue's chunks in order; after a failure the rest is dropped and
// the error kept for the caller.
void FileReplacement::WriterLoop() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        queueWake_.wait(lock, [this] { return queueStop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::vector<char> chunk = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::string error;
        const bool written = Write(chunk.data(), chunk.size(), error);
        lock.lock();
        queuedBytes_ -= chunk.size();
        if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(chunk));
        if (!written) {
            queueError_ = error;
            queue_.clear();
            queuedBytes_ = 0;
        }
        if (drainedWake_ && (queuedBytes_ <= kQueueLowMark || !queueError_.empty())) {
            auto wake = std::move(drainedWake_);
            drainedWake_ = nullptr;
            lock.unlock();
            wake();
            lock.lock();
        }
    }
}

// Ends the writer: after what is queued, or at once dropping it (`abandon`;
// a write being made still ends first, as the descriptor stays open until then).
void FileReplacement::StopWriter(bool abandon) {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(queueMutex_);
        queueStop_ = true;
        drainedWake_ = nullptr;
        if (abandon) {
            for (const auto& chunk : queue_) queuedBytes_ -= chunk.size();
            queue_.clear();
        }
    }
    queueWake_.notify_one();
    writer_.join();
}

bool FileReplacement::FinishQueue(std::string& error) {
    StopWriter(false);
    std::lock_guard lock(queueMutex_);
    if (queueError_.empty()) return true;
    error = queueError_;
    return false;
}

bool FileReplacement::Write(const void* data, std::size_t size, std::string& error) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.Get(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = ErrnoText(("cannot write " + target_.string()).c_str());
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    // The disk starts on what has been written while the rest still arrives,
    // so the flush before the rename finds little left to do. Only a request:
    // a file system that cannot is flushed whole at the commit as before.
    if (written_ - writebackFrom_ >= kWritebackStep) {
        RequestWriteback();
        writebackFrom_ = written_;
    }
    return true;
}

void FileReplacement::RequestWriteback() {
    {
        std::lock_guard lock(writebackMutex_);
        writebackRequestedTo_ = written_;
    }
    if (!writeback_.joinable()) writeback_ = std::thread([this] { WritebackLoop(); });
    else writebackWake_.notify_one();
}

// Asks the disk for what was written since the last request, merging requests
// that came while the previous one was made.
void FileReplacement::WritebackLoop() {
    std::unique_lock lock(writebackMutex_);
    for (;;) {
        writebackWake_.wait(lock, [this] { return writebackStop_ || writebackRequestedTo_ > writebackDoneTo_; });
        if (writebackStop_) return;
        const std::uint64_t from = writebackDoneTo_, to = writebackRequestedTo_;
        writebackDoneTo_ = to;
        lock.unlock();
        ::sync_file_range(fd_.Get(), static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
        lock.lock();
    }
}

// Waits for a request being made to end (the descriptor stays open until
// then); requests not yet made are dropped: the commit flushes everything.
void FileReplacement::StopWriteback() {
    if (!writeback_.joinable()) return;
    {
        std::lock_guard lock(writebackMutex_);
        writebackStop_ = true;
    }
    writebackWake_.notify_one();
    writeback_.join();
}

std::filesystem::path FileReplacement::ContentPath() const { return "/proc/self/fd/" + std::to_string(fd_.Get()); }

bool FileReplacement::Commit(bool executable, std::string& error) {
    const std::string name = target_.filename().string();
    const std::string where = "cannot replace " + target_.string();
    if (!FinishQueue(error)) return false;
    StopWriteback();
    if (::fchmod(fd_.Get(), NewFileMode(dirFd_.Get(), name, executable)) != 0 || ::fdatasync(fd_.Get()) != 0) {
        error = ErrnoText(where.c_str());
        return false;
    }
    if (tempName_.empty()) {
        // Give the unnamed content a hidden name, then move it over the target.
        for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
            const std::string candidate = TempPrefix(target_) + RandomSuffix();
            if (::linkat(AT_FDCWD, ContentPath().c_str(), dirFd_.Get(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                tempName_ = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (tempName_.empty()) {
            error = ErrnoText(where.c_str());
            return false;
        }
    }
    if (::renameat(dirFd_.Get(), tempName_.c_str(), dirFd_.Get(), name.c_str()) != 0) {
        error = ErrnoText(where.c_str());
        return false;
    }
    tempName_.clear();
    ::fsync(dirFd_.Get());
    Discard();
    return true;
}

namespace {
void RemoveStaleIn(DIR* dir, const std::string& prefix) {
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}
}  // namespace

void RemoveStaleReplacements(const std::filesystem::path& target) {
    RemoveStaleIn(::opendir(target.parent_path().c_str()), TempPrefix(target));
}

void RemoveStaleReplacementsBeneath(const std::filesystem::path& base, const std::filesystem::path& relative) {
    std::string error;
    FileDescriptor fd = OpenFolderBeneath(base, relative.parent_path(), false, error);
    if (!fd.Valid()) return;
    DIR* dir = ::fdopendir(fd.Get());
    if (dir) fd.Release();  // the folder stream owns it now, closed with it
    RemoveStaleIn(dir, TempPrefix(relative));
}

}  // namespace platform
