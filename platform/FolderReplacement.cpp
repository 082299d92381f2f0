#include "platform/FolderReplacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ErrnoText.h"
#include "platform/FileDescriptor.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + string at -O2.
std::string HiddenPrefix(const fs::path& target) {
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".copy-";
    return prefix;
}

bool SyncPath(const fs::path& path, std::string& error) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
        error = ErrnoText("cannot flush " + path.string());
        return false;
    }
    return true;
}

bool CopyBytes(int in, int out) {
    for (;;) {  // in the kernel where it can; plain reads and writes across file systems that refuse
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) return false;
            if (w > 0) done += w;
        }
    }
}

bool CopyRegularFile(const fs::path& from, const fs::path& to, std::string& error) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) {
        error = ErrnoText("cannot read " + from.string());
        return false;
    }
    // Set-id bits are not carried into a user's copy.
    const mode_t mode = st.st_mode & 0777;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.Get() < 0 || !CopyBytes(in.Get(), out.Get()) || ::fchmod(out.Get(), mode) != 0 ||
        ::fsync(out.Get()) != 0) {
        error = ErrnoText("cannot copy " + from.string() + " to " + to.string());
        return false;
    }
    return true;
}

bool CopyTree(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path source = it->path(), copy = to / source.filename();
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status)) {
            fs::create_symlink(fs::read_symlink(source, ec), copy, ec);
            if (ec) break;
        } else if (fs::is_directory(status)) {
            fs::create_directory(copy, source, ec);
            if (ec || !CopyTree(source, copy, error)) break;
        } else if (fs::is_regular_file(status)) {
            if (!CopyRegularFile(source, copy, error)) return false;
        }
    }
    if (ec) {
        error = "cannot copy " + from.string() + ": " + ec.message();
        return false;
    }
    return error.empty() && SyncPath(to, error);
}

// Puts `fresh` at `target`; afterwards `fresh` names the old folder, if there was one.
bool SwapIn(const fs::path& fresh, const fs::path& target, std::string& error) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == ENOENT) {  // no old folder: a plain rename that never replaces one made meanwhile
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        error = ErrnoText("cannot rename " + fresh.string() + " to " + target.string());
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = ErrnoText("cannot exchange " + fresh.string() + " and " + target.string());
        return false;
    }
    // The file system cannot exchange names: the old folder steps aside first.
    std::string aside = (target.parent_path() / (HiddenPrefix(target) + "old-XXXXXX")).string();
    if (!::mkdtemp(aside.data()) || ::rename(target.c_str(), aside.c_str()) != 0) {
        error = ErrnoText("cannot move " + target.string() + " aside");
        if (!aside.empty()) ::rmdir(aside.c_str());
        return false;
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        error = ErrnoText("cannot rename " + fresh.string() + " to " + target.string());
        ::rename(aside.c_str(), target.c_str());
        return false;
    }
    // The old folder takes the fresh one's name to be removed with it; should
    // that fail, it keeps its hidden name and goes with the next clean-up.
    ::rename(aside.c_str(), fresh.c_str());
    return true;
}

}  // namespace

bool ReplaceFolderWithCopy(const fs::path& source, const fs::path& target, std::string& error) {
    error.clear();
    const fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    struct stat sourceStat {};
    if (ec || ::stat(source.c_str(), &sourceStat) != 0 || !S_ISDIR(sourceStat.st_mode)) {
        error = "cannot copy " + source.string() + " to " + parent.string() + ": " +
                (ec ? ec.message() : std::string("not a readable folder"));
        return false;
    }
    std::string fresh = (parent / (HiddenPrefix(target) + "XXXXXX")).string();
    if (!::mkdtemp(fresh.data())) {
        error = ErrnoText("cannot create a folder in " + parent.string());
        return false;
    }
    bool done = CopyTree(source, fresh, error);
    if (done && ::chmod(fresh.c_str(), sourceStat.st_mode & 0777) != 0) {
        error = ErrnoText("cannot set the permissions of " + fresh);
        done = false;
    }
    done = done && SwapIn(fresh, target, error);
    std::string flushError;
    if (done) SyncPath(parent, flushError);  // the swap stands either way; the flush only hastens it to disk
    fs::remove_all(fresh, ec);  // the partial copy, or the old folder once swapped out
    return done;
}

void RemoveStaleFolderCopies(const fs::path& target) {
    const std::string prefix = HiddenPrefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace platform
