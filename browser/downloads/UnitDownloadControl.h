#pragma once
// The download list: one entry per download of the run, in the order they
// were added, with the flags of each (DownloadControlHelps, element i for
// entry i). It is a plain model: views (the download bar) observe it, and
// tests drive it without a display. Entries are only appended, never removed.
//
// Each download holds its partial file from the moment it is added until the
// partial file has been moved or removed: no second download is given a
// partial file that another one holds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/downloads/UnitCefStreamDownload.h"

struct TDownloadControl {
    int index = 0;
    std::string DownLoadFileName;  // the final full path
    std::string PartialFileName;   // where the bytes are until the end
    std::string Caption;           // the button's caption
    std::string Hint;              // the button's hint text
    std::string FailureReason;     // why it failed, for people; empty unless it failed
    // Does not keep the handler alive; the engine holds it while the download runs.
    std::weak_ptr<TCefStreamDownloadHandler> DownloadHandler;
    int PendingWorkers = 0;  // moves and removals of its partial file under way
};

class TDownloadObserver {
public:
    virtual ~TDownloadObserver() = default;
    virtual void DownloadAdded(int index) = 0;
    virtual void DownloadProgress(int index) = 0;  // the caption changed while receiving
    virtual void DownloadFinished(int index) = 0;  // the end was reported, or its file moved or kept
};

class TDownloadControlList : public TDownloadReceiver, public std::enable_shared_from_this<TDownloadControlList> {
public:
    TDownloadControlList() = default;
    ~TDownloadControlList() override;  // stops the downloads still running, waits for its workers
    TDownloadControlList(const TDownloadControlList&) = delete;
    TDownloadControlList& operator=(const TDownloadControlList&) = delete;

    std::vector<TDownloadControl> Items;
    std::vector<TDownloadControlHelp> DownloadControlHelps;

    // Adds a download to `filePath` of `fileSize` bytes (0 or less: unknown)
    // and fills in the engine's handler. Its partial file is created now (or
    // truncated when a leftover of an earlier run is there); when another
    // download of this run holds that partial file, a free variant of it is
    // taken. Returns the new index, or -1 with `error` set and nothing added
    // when the partial file cannot be created.
    int AddDownloadControlItems(cef::CefDownloadHandlerRef& handler, const std::string& filePath,
                                std::int64_t fileSize, std::string& error);
    // Cancels entry `index`: sets its flag, removes its partial file and stops
    // the engine. Sound also when the engine has released the handler.
    void BreakDownload(int index);
    // Cancels every unfinished download, waits 2 s with the main loop running,
    // then until every removal worker started here has ended.
    void BreakDownloadAll();
    bool AllDownloaded() const;
    bool IsDownloaded(int index) const;
    // Finished, not cancelled, and its file in place under the final name.
    bool CanOpen(int index) const;
    // True while a download of this run holds `partialPath`.
    bool PartialFileHeld(const std::string& partialPath) const;

    void AddObserver(TDownloadObserver* observer);
    void RemoveObserver(TDownloadObserver* observer);

    // TDownloadReceiver
    TDownloadControlHelp* Help(int index) override;
    void SetCaption(int index, const std::string& caption) override;
    void StartDeleteWorker(int index) override;
    void StartMoveWorker(int index) override;
    void DownloadFinished(int index) override;
    void SetFailureReason(int index, const std::string& reason) override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(Items.size()); }
    std::string FreePartialFileName(const std::string& finalPath) const;
    // Runs `work` for entry `index` on a thread of its own; `then` runs
    // afterwards on the main loop, only while this list exists.
    void StartWorker(int index, std::function<bool()> work, std::function<void(TDownloadControlList&, bool)> then);
    void JoinFinishedWorkers();
    template <class Event>
    void Notify(Event event, int index);

    std::vector<Worker> workers_;
    std::vector<TDownloadObserver*> observers_;
};
