#pragma once
// Atomic replacement of a file: the new content is streamed into an unnamed
// file in the target's folder (a hidden temporary name where the file system
// cannot make unnamed files), flushed, then renamed over the target in one
// step. A failure or a kill at any moment leaves either the old file or the
// complete new one. The new file keeps the permissions of the file it
// replaces; a new executable image gets rwxr-xr-x, other new files rw-r--r--
// (both less the umask).
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform {

class FileReplacement {
public:
    // Starts the replacement of `target`, creating its missing parent folders.
    // Returns nothing and sets `error` when the file cannot be made.
    static std::unique_ptr<FileReplacement> Begin(const std::filesystem::path& target, std::string& error);
    // The same for `relative` inside `base`: its folders are opened (and made)
    // one by one without following a symbolic link, so nothing lands outside
    // `base`. The file itself may be a link: the link is replaced, not its target.
    static std::unique_ptr<FileReplacement> BeginBeneath(const std::filesystem::path& base,
                                                         const std::filesystem::path& relative, std::string& error);
    ~FileReplacement();  // abandons the content unless committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool Write(const void* data, std::size_t size, std::string& error);

    // Queued writing, for a caller that must not wait on the disk: the bytes
    // are copied into a queue and a thread of the replacement's own writes
    // them in order. Not to be mixed with Write on one replacement.
    // False, with the error, once a queued write has failed (nothing more is written).
    bool Queue(const char* data, std::size_t size, std::string& error);
    // True while the queue holds its high mark or more and no write has failed.
    bool QueueFull() const;
    // Calls `wake` once, when the queue has drained to its low mark or a write
    // failed: on the writer's thread, or here at once when that is so already.
    void WhenQueueDrained(std::function<void()> wake);
    // Waits until every queued byte is written; false with the error of the
    // first write that failed. Commit does this first.
    bool FinishQueue(std::string& error);
    std::uint64_t BytesWritten() const { return written_; }
    // A path that reads the content written so far (for checks before commit).
    std::filesystem::path ContentPath() const;
    // Puts the content in place of the target.
    bool Commit(bool executable, std::string& error);
    // The permission bits of the file to be replaced, or nothing when there is none.
    std::optional<unsigned> TargetMode() const;

private:
    FileReplacement(std::filesystem::path target, FileDescriptor dirFd, FileDescriptor fd, std::string tempName);
    static std::unique_ptr<FileReplacement> BeginIn(FileDescriptor dirFd, const std::filesystem::path& target,
                                                    std::string& error);
    void Discard();
    void WriterLoop();
    void StopWriter(bool abandon);
    void RequestWriteback();
    void StopWriteback();
    void WritebackLoop();

    std::filesystem::path target_;
    FileDescriptor dirFd_;
    FileDescriptor fd_;
    std::string tempName_;  // empty while the content has no name
    std::uint64_t written_ = 0;
    std::uint64_t writebackFrom_ = 0;  // the start of what no writeback has been asked for yet
    // Writeback requests can block while the disk is busy, so a thread of the
    // replacement's own makes them and the writer never waits for one. It is
    // started with the first request and joined before the descriptor closes.
    std::thread writeback_;
    std::mutex writebackMutex_;
    std::condition_variable writebackWake_;
    std::uint64_t writebackRequestedTo_ = 0;  // guarded: the end of what is to be written back
    std::uint64_t writebackDoneTo_ = 0;       // guarded: the end of what has been asked of the disk
    bool writebackStop_ = false;              // guarded
    // The queue of Queue, written by `writer_`, started with the first chunk.
    std::thread writer_;
    mutable std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::deque<std::vector<char>> queue_;     // guarded
    std::vector<std::vector<char>> spare_;    // guarded: written buffers, for reuse
    std::size_t queuedBytes_ = 0;             // guarded: queued or being written
    std::string queueError_;                  // guarded: the first failed write
    std::function<void()> drainedWake_;       // guarded
    bool queueStop_ = false;                  // guarded: write what is queued, then end
};

// Removes what a killed replacement of `target` may have left beside it.
void RemoveStaleReplacements(const std::filesystem::path& target);
// The same for `relative` inside `base`, reached without following folder links.
void RemoveStaleReplacementsBeneath(const std::filesystem::path& base, const std::filesystem::path& relative);
// Opens the folder `relative` inside `base` without following a symbolic link
// at any step (making missing folders when `create`); none with `error` set
// when it cannot.
FileDescriptor OpenFolderBeneath(const std::filesystem::path& base, const std::filesystem::path& relative, bool create,
                      std::string& error);

}  // namespace platform
