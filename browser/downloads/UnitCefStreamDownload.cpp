#include "browser/downloads/UnitCefStreamDownload.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "browser/common/UnitFunction.h"
#include "platform/FileMove.h"

namespace {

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
    const std::string base = dot > 0 ? name.substr(0, static_cast<size_t>(dot - 1)) : name;
    return folder + base + ".download";
}

std::string NameCaption(const std::string& path, int budget) {
    return "  " + LimitDisplayText(NamePart(path), budget, true);
}

std::string FormatByteCount(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string ProgressCaption(const std::string& limitFileName, std::int64_t received, std::int64_t total) {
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

std::int64_t TCefStreamDownloadHandler::WriteReceivedData(const void*, std::int64_t dataSize) {
    auto receiver = receiver_.lock();
    TDownloadControlHelp* help = receiver ? receiver->Help(index) : nullptr;
    if (!help || help->FBreakDown) return 0;
    ReceivedDateSize += dataSize;
    receiver->SetCaption(index, ProgressCaption(LimitFileName, ReceivedDateSize, AllDateSize));
    return dataSize;
}

void TCefStreamDownloadHandler::DownloadFailed(const std::string& reason) { FailureReason = reason.empty() ? "failed" : reason; }

void TCefStreamDownloadHandler::FinishDownload() {
    auto receiver = receiver_.lock();
    TDownloadControlHelp* help = receiver ? receiver->Help(index) : nullptr;
    if (!help) return;
    if (help->FBreakDown) {
        receiver->StartDeleteWorker(index);
        receiver->SetCaption(index, CancelledCaption(FullFileName));
    } else if (!FailureReason.empty()) {
        // What the engine got before the failure is no usable file.
        help->FFailed = true;
        receiver->StartDeleteWorker(index);
        receiver->SetCaption(index, FailedCaption(FullFileName));
    } else {
        receiver->StartMoveWorker(index);
        receiver->SetCaption(index, FinishedCaption(FullFileName));
    }
    help->FDownLoaded = true;
    receiver->DownloadFinished(index);
}

void TCefStreamDownloadHandler::BreakDownload() {
    auto receiver = receiver_.lock();
    TDownloadControlHelp* help = receiver ? receiver->Help(index) : nullptr;
    if (!help) return;
    help->FBreakDown = true;
    receiver->StartDeleteWorker(index);
    if (CancelInEngine) CancelInEngine();
}
