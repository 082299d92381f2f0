#pragma once
// One run of the updater without its window: the check of the update manifest
// (and, with a trust anchor, of the release's signed index), the list of files
// to fetch, and the download loop that puts each one safely in place. What it
// has to show, and the start of the browser at the end, go to its host; it
// runs on the default main context and holds no widget.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/trackable.h>

#include "platform/CodeSignature.h"
#include "platform/HttpClient.h"
#include "updater/ReleaseIndex.h"

namespace platform {
class FileReplacement;
}

namespace updater {

inline constexpr const char* kCancellingText = "正在取消…";

// The progress bar's counting: parts complete capped at the total, a new
// total resets the parts complete, and nothing is shown while the total is 0.
class ProgressParts {
public:
    void SetTotal(std::uint32_t total);
    void SetComplete(std::uint32_t complete);
    std::uint32_t Total() const { return total_; }
    std::uint32_t Complete() const { return complete_; }
    int Percent() const;  // rounded to a whole number

private:
    std::uint32_t total_ = 0, complete_ = 0;
};

struct UpdateOptions {
    std::filesystem::path updateFolder;        // where the files are checked and replaced
    std::optional<std::string> programToStart;  // argument 1
    std::string manifestUrl;
    std::string userAgent;
    platform::TrustAnchors trust;                       // who may sign executables
    std::uint64_t maxFileBytes = 2048ull << 20;         // the largest file accepted (decoded)
    std::vector<std::filesystem::path> protectedFiles;  // never written, whatever the manifest lists
    unsigned closeGraceMs = 5000;                        // how long a close waits for the current file
    // Where the serial of the last release index accepted is kept (outside
    // the update folder, so no update can lower it); used with a trust anchor.
    std::filesystem::path acceptedSerialFile;
    std::function<std::int64_t()> now;  // seconds since 1970; empty: the system clock
};

// A file of the list, as shown: names and versions in UTF-8.
struct UpdateRow {
    std::string name, newVersion, currentVersion, url;
    std::filesystem::path path;      // the file in the update folder
    std::filesystem::path relative;  // the same, relative to the update folder
    std::string reason;              // why it failed or was skipped; empty when it did not
    std::optional<IndexEntry> expected;  // what the signed index lists for it
    bool listed = true;                  // false: not in the signed index, skipped
};

// What the session needs from its window.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    virtual void ShowRow(const UpdateRow& row) = 0;                    // appended to the list
    virtual void ShowRowReason(int row, const std::string& reason) = 0;
    virtual void ShowProgress(double fraction, const std::string& text) = 0;
    virtual void ShowProgressText(const std::string& text) = 0;
    virtual void ShowUpToDate() = 0;
    virtual void ShowError(const std::string& text) = 0;    // the check failed
    virtual void ShowWarning(const std::string& text) = 0;  // a file or the release index failed
    // The run is over and the browser in use is to run: the one place that
    // starts it. `updatesEnded` is true when the downloads ran to their end
    // (a browser already running is then told of the new version instead),
    // false when the release index stopped the update and nothing changed.
    virtual void StartBrowser(bool updatesEnded) = 0;
    virtual void Ended() = 0;  // the application may end
};

class UpdateSession : public sigc::trackable {
public:
    enum class State { Starting, Checking, CheckFailed, UpToDate, Downloading, Finished, Cancelled };

    // The verdict on a downloaded file before it is put in place.
    struct ContentVerdict {
        bool refused = false;
        std::string boxSuffix;  // appended to the failure text of the box
        std::string reason;     // for the row and the log
        bool verifiedImage = false;
    };
    struct PutInPlace {
        ContentVerdict verdict;
        bool committed = false;
        std::string writeError;  // a queued write of the content failed
    };

    UpdateSession(UpdateOptions options, UpdateHost& host);
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Posts the check to the main loop; the window is shown meanwhile.
    void Start();
    // The user closed the window (or the run is over): a download in progress
    // may still complete within the grace time; otherwise the host is told to end.
    void Cancel();

    State GetState() const { return state_; }
    bool IsCancelled() const { return cancelled_; }
    const ProgressParts& Progress() const { return progress_; }
    const std::vector<UpdateRow>& Rows() const { return rows_; }
    const UpdateOptions& Options() const { return options_; }

private:
    void WMCheckUpdate();
    void FetchManifest();
    void FetchIndex(std::string manifest);
    void CheckIndex(const std::string& manifest, const std::string& index, const std::string& signature);
    void IndexFailed(const std::string& reason);
    void CheckManifest(const std::string& body);
    void NoteRowProblem(int row, const std::string& reason);
    void CheckFailed(const std::string& errorText);
    void AddUpdateItem(const std::string& name, const std::string& newVersion, const std::string& currentVersion,
                       const std::string& url, std::optional<IndexEntry> expected, bool listed);
    bool IsProtected(const std::filesystem::path& fullPath) const;
    void PostDownloadUpdate();

    void WMDownloadUpdate();
    void DownloadRow();
    void RowDone(platform::HttpClient::Outcome outcome, const std::string& error);
    struct RowDownload;
    void CheckDownloaded(std::shared_ptr<RowDownload> done, int rowIndex);
    // Runs `next` once the file of the previous row is checked, flushed and
    // renamed (reporting that row's failure first); the main loop runs meanwhile.
    void AfterPendingCommit(std::function<void()> next);
    void CloseGraceEnded();
    void NextRow();
    void FinishDownloads();
    void EndDownloads();
    void ReceiveProgress(std::uint64_t bytesProceed, std::uint64_t totalBytes);
    void ShowProgress();

    UpdateOptions options_;
    UpdateHost& host_;
    State state_ = State::Starting;
    std::vector<UpdateRow> rows_;
    ProgressParts progress_;
    std::unique_ptr<platform::HttpClient> manifestHttp_;
    std::unique_ptr<platform::HttpClient> clHttpdl_;
    std::unique_ptr<RowDownload> row_;
    // The previous row's file is checked, flushed and renamed on a thread of its
    // own while the next one downloads; `result` is set once that has ended.
    struct PendingCommit {
        std::string name, path;  // as the failure boxes give them
        int row = 0;
        std::optional<PutInPlace> result;
        std::function<void()> waiting;  // runs once it has ended
    };
    void PutInPlaceEnded(PutInPlace result);
    std::optional<PendingCommit> pending_;
    int rowIndex_ = 0;
    bool finishing_ = false;
    bool cancelled_ = false;
    std::optional<ReleaseIndex> index_;
    // Work handed to other threads reports back only while this is held.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace updater
