#pragma once
// The receiver of one download (TCefStreamDownloadHandler), the per-download
// flags (TDownloadControlHelp), the partial-file rule, the button captions and
// the workers that move or remove a partial file.
//
// The engine writes a download's bytes itself, into the partial file that the
// handler names (DestinationFile); the handler counts the blocks, keeps the
// caption and, at the end, has the partial file moved to its final name or
// removed. It reports to the download list through TDownloadReceiver and
// holds it weakly: a handler the engine still holds after the list is gone
// refuses further blocks and touches nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "browser/engine/Download.h"

struct TDownloadControlHelp {
    bool FDownLoaded = false;  // the engine has reported the end (completed or cancelled)
    bool FBreakDown = false;   // cancelled from the bar or when the window closed
    bool FFailed = false;      // ended without the file at its final name (engine error, or the name was taken)
};

// The partial file of a download whose final path is `finalPath`: the
// extension (from the last "." of the name part on) replaced by ".download",
// or ".download" appended to a name part without ".". A final name that itself
// ends in ".download" gets ".download" appended, so that the finished file is
// never taken for its own partial file.
std::string PartialFileName(const std::string& finalPath);
// The longest name part a download may have: the file system's limit of 255
// bytes must hold the partial name, the engine's names beside it and a counter.
constexpr std::size_t kMaxDownloadNameBytes = 255 - 4 - 9 - 18;
// `path` with a name part that the file system takes, partial name and
// counter included: a longer name is cut at a character boundary, keeping its
// extension (when that is short enough to be one).
std::string FitDownloadFileName(const std::string& path);
// The name part of a path (after its last "/").
std::string NamePart(const std::string& path);

// Captions of a download's button. Names are cut to a byte budget in the ANSI
// code page (18 bytes while downloading, 26 when finished) with ".." marks.
std::string NameCaption(const std::string& path, int budget);
// While receiving: the name caption, three spaces and the percentage,
// truncated and never 100 before the end ("  report.pdf   42%"); with no
// known size, the bytes received so far ("  report.pdf   1.5 MB").
std::string ProgressCaption(const std::string& limitFileName, std::int64_t received, std::int64_t total);
std::string FinishedCaption(const std::string& path);
std::string CancelledCaption(const std::string& path);
std::string FailedCaption(const std::string& path);
// The final name was taken when the download ended: the bytes stay in the partial file.
std::string KeptCaption(const std::string& path, const std::string& partialPath);
// A count of bytes for people: "512 B", "1.5 KB", "12.0 MB", "2.0 GB".
std::string FormatByteCount(std::int64_t bytes);
// A caption as the bar shows it: the name part, which may be cut on screen,
// and what follows it (the percentage or the state), which must stay visible.
struct TCaptionParts {
    std::string name, state;
};
TCaptionParts SplitCaption(const std::string& caption, const std::string& path);
// Why a download failed, for people: "连接中断", "磁盘已满", the server's status, ...
std::string FailureReasonText(const cef::DownloadFailure& failure);
// Why a file could not be created (from errno), for people.
std::string CreateFileErrorText(int error);

// Workers, run on their own threads; they touch only the file system.
// Removes the partial file after a short settling delay; a failure is ignored.
void DeleteDownloadFile(const std::string& partialPath);
// Moves the partial file to the final name, never replacing a file there.
bool MoveDownloadFile(const std::string& partialPath, const std::string& finalPath);

// What a handler reports to the list that holds its flags and its button.
class TDownloadReceiver {
public:
    virtual ~TDownloadReceiver() = default;
    // The flags of download `index`, or null when there is no such download.
    virtual TDownloadControlHelp* Help(int index) = 0;
    virtual void SetCaption(int index, const std::string& caption) = 0;
    // Starts a worker that removes the partial file of download `index`.
    virtual void StartDeleteWorker(int index) = 0;
    // Starts a worker that moves it to its final name.
    virtual void StartMoveWorker(int index) = 0;
    // The engine has reported the end of download `index`.
    virtual void DownloadFinished(int index) = 0;
    // Download `index` failed for `reason` (a text for people).
    virtual void SetFailureReason(int index, const std::string& reason) = 0;
};

class TCefStreamDownloadHandler : public cef::ICefDownloadHandler {
public:
    TCefStreamDownloadHandler(std::weak_ptr<TDownloadReceiver> receiver, std::string filePath,
                              std::string partialPath, std::int64_t fileSize, int downIndex);

    std::string DestinationFile() const override { return PartialFile; }
    std::int64_t WriteReceivedData(const void* data, std::int64_t dataSize) override;
    void DownloadFailed(const cef::DownloadFailure& failure) override;
    void FinishDownload() override;
    // Cancels: sets the flag, starts a removal worker and stops the engine.
    void BreakDownload();

    const std::string FullFileName;
    const std::string PartialFile;
    const std::int64_t AllDateSize;  // 0 or less: the engine gave no size
    std::int64_t ReceivedDateSize = 0;
    const std::string LimitFileName;
    const int index;
    std::string FailureReason;

private:
    std::weak_ptr<TDownloadReceiver> receiver_;
};
