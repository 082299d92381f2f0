/*
 * Derives the captions and file names of downloads, and holds the handler that the engine reports
 * each download to. Names in captions are cut in ANSI code page bytes. A download is received
 * under PartialFileName and, when finished, is moved to its final name or deleted. The handler
 * looks up its list entry through a weak receiver and its index on every call, so calls made after
 * the receiver is gone do nothing. DownloadFailed only stores a reason, which FinishDownload acts
 * on later.
 */
#include "browser/downloads/UnitCefStreamDownload.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "browser/common/UnitFunction.h"
#include "platform/FileMove.h"

namespace {

// The finished caption appends nothing after the name and gives it 26 bytes; every other caption
// limits the name to 18.
constexpr int kReceivingBudget = 18;
constexpr int kFinishedBudget = 26;
// The engine may still be ending its write when a cancellation removes the file.
constexpr auto kSettleDelay = std::chrono::milliseconds(500);

}  // namespace

std::string NamePart(const std::string& path) {
    const int slash = LastPos(std::string_view("/"), path);
    return path.substr(static_cast<size_t>(slash));
}

std::string PartialFileName(const std::string& finalPath) {
    const std::string name = NamePart(finalPath);
    const std::string folder = finalPath.substr(0, finalPath.size() - name.size());
    const int dot = LastPos(std::string_view("."), name);
    // "/d/a.zip" gives "/d/a.download", and a name without a dot gets the suffix appended. Names
    // that differ only in extension share one partial file.
    const std::string base = dot > 0 ? name.substr(0, static_cast<size_t>(dot - 1)) : name;
    const std::string partial = folder + base + ".download";
    // A final name like "x.download" would be its own partial name, so it gets a second suffix.
    return partial == finalPath ? finalPath + ".download" : partial;
}

namespace {
// The longest extension kept whole when a name is cut.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

// The first `bytes` bytes of a UTF-8 text or fewer, never half a character.
std::string Utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}
}  // namespace

std::string FitDownloadFileName(const std::string& path) {
    const std::string name = NamePart(path);
    if (name.size() <= kMaxDownloadNameBytes) return path;
    const std::string folder = path.substr(0, path.size() - name.size());
    const int dot = LastPos(std::string_view("."), name);
    // dot > 1 keeps a hidden file's leading dot from counting as an extension. An extension over
    // 32 bytes is cut along with the base.
    std::string extension = dot > 1 ? name.substr(static_cast<size_t>(dot - 1)) : "";
    if (extension.size() > kMaxKeptExtensionBytes) extension.clear();
    const std::string base = name.substr(0, name.size() - extension.size());
    return folder + Utf8Prefix(base, kMaxDownloadNameBytes - extension.size()) + extension;
}

std::string NameCaption(const std::string& path, int budget) {
    return "  " + LimitDisplayText(NamePart(path), budget, true);
}

std::string FormatByteCount(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // 1536 gives "1.5 KB" and 1048576 gives "1.0 MB"; values of 1024 TB and more stay in TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

TCaptionParts SplitCaption(const std::string& caption, const std::string& path) {
    const std::string name = NameCaption(path, kReceivingBudget);
    // The caption is split only when it begins with the 18-byte name and goes on after it: a
    // progress caption gives the name and "   42%". A finished caption, whose name may be longer,
    // comes back whole with an empty state.
    if (caption.size() > name.size() && caption.compare(0, name.size(), name) == 0)
        return {name, caption.substr(name.size())};
    return {caption, ""};
}

std::string FailureReasonText(const cef::DownloadFailure& failure) {
    using Kind = cef::DownloadFailure::Kind;
    switch (failure.kind) {
        case Kind::Network: return "连接中断";
        case Kind::DiskFull: return "磁盘已满";
        case Kind::Disk: return "无法写入文件";
        case Kind::ServerStatus: return "服务器返回错误 " + std::to_string(failure.status);
        case Kind::Other: break;
    }
    return "下载出错";
}

std::string CreateFileErrorText(int error) {
    switch (error) {
        case ENAMETOOLONG: return "文件名太长";
        case ENOSPC: return "磁盘已满";
        case EACCES:
        case EPERM:
        case EROFS: return "没有写入权限";
        case ENOENT:
        case ENOTDIR: return "文件夹不存在";
        default: return "无法创建文件";
    }
}

std::string ProgressCaption(const std::string& limitFileName, std::int64_t received, std::int64_t total) {
    // A total of 0 or less is unknown, so the received bytes are shown and nothing is divided by
    // zero. Otherwise, 512 of 2048 bytes shows 25%.
    if (total <= 0) return limitFileName + "   " + FormatByteCount(received);
    // Whole percent, truncated; capped at 99 until the engine reports the end
    // (an encoded body can bring more bytes than the announced size).
    const std::int64_t percent = received >= total ? 99 : received * 100 / total;
    return limitFileName + "   " + std::to_string(percent) + "%";
}

std::string FinishedCaption(const std::string& path) { return NameCaption(path, kFinishedBudget); }
std::string CancelledCaption(const std::string& path) { return NameCaption(path, kReceivingBudget) + "  已取消"; }
std::string FailedCaption(const std::string& path) { return NameCaption(path, kReceivingBudget) + "  下载失败"; }
std::string KeptCaption(const std::string& path, const std::string& partialPath) {
    return NameCaption(path, kReceivingBudget) + "  已保留为" + LimitDisplayText(NamePart(partialPath), kReceivingBudget, true);
}

void DeleteDownloadFile(const std::string& partialPath) {
    // Blocks the calling thread for the settle delay; removal errors, including a file that is
    // already gone, are ignored.
    std::this_thread::sleep_for(kSettleDelay);
    std::error_code ignored;
    std::filesystem::remove(partialPath, ignored);
}

bool MoveDownloadFile(const std::string& partialPath, const std::string& finalPath) {
    std::string error;
    return platform::MoveFileNoReplace(partialPath, finalPath, error);
}

TCefStreamDownloadHandler::TCefStreamDownloadHandler(std::weak_ptr<TDownloadReceiver> receiver, std::string filePath,
                                                     std::string partialPath, std::int64_t fileSize, int downIndex)
    : FullFileName(std::move(filePath)),
      PartialFile(std::move(partialPath)),
      AllDateSize(fileSize),
      LimitFileName(NameCaption(FullFileName, kReceivingBudget)),
      index(downIndex),
      receiver_(std::move(receiver)) {}

// Only the byte count is used, not the data. It returns 0 once the receiver is gone, the entry is
// missing or the download was cancelled; otherwise it takes all dataSize bytes and refreshes the
// caption.
std::int64_t TCefStreamDownloadHandler::WriteReceivedData(const void*, std::int64_t dataSize) {
    auto receiver = receiver_.lock();
    TDownloadControlHelp* help = receiver ? receiver->Help(index) : nullptr;
    if (!help || help->FBreakDown) return 0;
    ReceivedDateSize += dataSize;
    receiver->SetCaption(index, ProgressCaption(LimitFileName, ReceivedDateSize, AllDateSize));
    return dataSize;
}

void TCefStreamDownloadHandler::DownloadFailed(const cef::DownloadFailure& failure) {
    FailureReason = FailureReasonText(failure);
}

void TCefStreamDownloadHandler::FinishDownload() {
    auto receiver = receiver_.lock();
    TDownloadControlHelp* help = receiver ? receiver->Help(index) : nullptr;
    if (!help) return;
    // A cancellation wins over a recorded failure, so a download broken off through BreakDownload
    // shows as cancelled even if the engine also reported an error.
    if (help->FBreakDown) {
        receiver->StartDeleteWorker(index);
        receiver->SetCaption(index, CancelledCaption(FullFileName));
    } else if (!FailureReason.empty()) {
        // What the engine got before the failure is no usable file.
        help->FFailed = true;
        receiver->SetFailureReason(index, FailureReason);
        receiver->StartDeleteWorker(index);
        receiver->SetCaption(index, FailedCaption(FullFileName));
    } else {
        receiver->StartMoveWorker(index);
        receiver->SetCaption(index, FinishedCaption(FullFileName));
    }
    // Set on every path before DownloadFinished runs, so code reached from DownloadFinished
    // already sees the flag.
    help->FDownLoaded = true;
    receiver->DownloadFinished(index);
}

void TCefStreamDownloadHandler::BreakDownload() {
    auto receiver = receiver_.lock();
    TDownloadControlHelp* help = receiver ? receiver->Help(index) : nullptr;
    if (!help) return;
    // Set first, so any later WriteReceivedData returns 0 and FinishDownload takes the cancelled
    // branch; CancelInEngine may be empty.
    help->FBreakDown = true;
    receiver->StartDeleteWorker(index);
    if (CancelInEngine) CancelInEngine();
}
