/*
 * Keeps the download list's entries and flags, creates each download's partial file, and runs the
 * workers that move or remove partial files. AddDownloadControlItems picks a partial name that no
 * live entry holds, creates the file, and gives the engine a handler that reports back through the
 * TDownloadReceiver methods, which update captions and flags and notify observers. Each move or
 * removal runs on its own thread through StartWorker; its follow-up is queued to the GLib main
 * loop and changes the list only there, while PendingWorkers keeps the partial name held until
 * then. The destructor and BreakDownloadAll join the worker threads.
 */
#include "browser/downloads/UnitDownloadControl.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "browser/common/UnitFunction.h"

namespace {

// Milliseconds BreakDownloadAll keeps the main loop running before it joins the workers.
constexpr int kBreakAllWaitMs = 2000;

// symlink_status, not status, so a dangling link at the path still counts as taken; an error gives
// a status that exists() reads as absent.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Creates the file anew, or empties a leftover; the engine then writes over it.
bool CreatePartialFile(const std::string& path, std::string& error) {
    // "w" truncates a leftover to zero bytes; "e" is the glibc flag for close-on-exec, so started
    // child processes do not inherit the descriptor.
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) {
        // errno is read straight after the failed fopen, before any other call can change it.
        error = "无法开始下载：不能创建文件 " + path + "（" + CreateFileErrorText(errno) + "）。没有保存任何内容。";
        return false;
    }
    std::fclose(file);
    return true;
}

}  // namespace

TDownloadControlList::~TDownloadControlList() {
    // No one is left to move or remove what a running download writes: the
    // engine stops now, and its partial file stays as it is.
    for (const auto& entry : Items) {
        // lock() gives null once the engine has released the handler; such an entry has nothing
        // left to stop.
        auto handler = entry.DownloadHandler.lock();
        // A copy: the engine may report the end, which clears the handler's own, while it runs.
        if (const auto cancel = handler ? handler->CancelInEngine : nullptr) cancel();
    }
    // Joined after the cancels; a follow-up queued by a worker finds the list gone and does
    // nothing.
    for (auto& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
}

// Example: for "/d/report.pdf" the first choice is "/d/report.download", taken even when a
// leftover exists on disk. If an entry holds it, the GetUniqueFileName result is tried, then
// "/d/report(2).download", "/d/report(3).download", until one is neither held nor on disk.
std::string TDownloadControlList::FreePartialFileName(const std::string& finalPath) const {
    const std::string partial = PartialFileName(finalPath);
    if (!PartialFileHeld(partial)) return partial;
    // "report(1).download", "report(2).download", ...: free on disk and in this run.
    std::string candidate = GetUniqueFileName(partial, false);
    for (int i = 2; PartialFileHeld(candidate) || Exists(candidate); ++i) {
        const std::string name = NamePart(partial);
        const std::string folder = partial.substr(0, partial.size() - name.size());
        // Dropping size() - 9 bytes removes the ".download" that each PartialFileName result ends
        // with.
        candidate = folder + name.substr(0, name.size() - 9) + "(" + std::to_string(i) + ").download";
    }
    return candidate;
}

int TDownloadControlList::AddDownloadControlItems(cef::CefDownloadHandlerRef& handler, const std::string& filePath,
                                                  std::int64_t fileSize, std::string& error) {
    const std::string partial = FreePartialFileName(filePath);
    // The file is created before anything is added, so a failure leaves Items, the flags and the
    // observers untouched.
    if (!CreatePartialFile(partial, error)) return -1;

    // The index is the entry's position; appending to both Items and DownloadControlHelps keeps
    // element i of each for download i.
    const int i = static_cast<int>(Items.size());
    TDownloadControl entry;
    entry.index = i;
    entry.DownLoadFileName = filePath;
    entry.PartialFileName = partial;
    // 18 is the caption byte budget of a running download.
    entry.Caption = NameCaption(filePath, 18);
    entry.Hint = filePath;
    // The list keeps only a weak reference; the strong one goes out through `handler` to the
    // engine.
    auto made = std::make_shared<TCefStreamDownloadHandler>(weak_from_this(), filePath, partial, fileSize, i);
    entry.DownloadHandler = made;
    Items.push_back(std::move(entry));
    DownloadControlHelps.emplace_back();
    handler = made;
    // Sent after both vectors have grown, so observers can read the new entry and its flags.
    Notify(&TDownloadObserver::DownloadAdded, i);
    return i;
}

void TDownloadControlList::BreakDownload(int index) {
    if (!Valid(index)) return;
    // A live handler cancels itself (flag, removal worker, engine stop); once the engine has
    // released it, the list sets the flag and removes the partial file on its own.
    if (auto handler = Items[static_cast<size_t>(index)].DownloadHandler.lock()) return handler->BreakDownload();
    DownloadControlHelps[static_cast<size_t>(index)].FBreakDown = true;
    StartDeleteWorker(index);
}

void TDownloadControlList::BreakDownloadAll() {
    for (int i = 0; i < static_cast<int>(Items.size()); ++i)
        if (!DownloadControlHelps[static_cast<size_t>(i)].FDownLoaded) BreakDownload(i);
    DelayWithMessages(kBreakAllWaitMs);
    // Every worker is short (a settling delay and one file operation): wait
    // for all of them, however many, the removals started above among them.
    for (auto& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
    // Emptied only after every thread has been joined.
    workers_.clear();
}

// True for an empty list.
bool TDownloadControlList::AllDownloaded() const {
    for (const auto& help : DownloadControlHelps)
        if (!help.FDownLoaded) return false;
    return true;
}

bool TDownloadControlList::IsDownloaded(int index) const {
    return Valid(index) && DownloadControlHelps[static_cast<size_t>(index)].FDownLoaded;
}

bool TDownloadControlList::CanOpen(int index) const {
    if (!Valid(index)) return false;
    const auto& help = DownloadControlHelps[static_cast<size_t>(index)];
    // Example: a completed download whose move failed has FDownLoaded and FFailed set, so it
    // cannot be opened.
    return help.FDownLoaded && !help.FBreakDown && !help.FFailed;
}

bool TDownloadControlList::PartialFileHeld(const std::string& partialPath) const {
    for (const auto& entry : Items) {
        const bool ended = DownloadControlHelps[static_cast<size_t>(entry.index)].FDownLoaded;
        // An ended download still holds its name while a move or removal of its file is pending;
        // the flags are looked up by entry.index, which equals the entry's position.
        if ((!ended || entry.PendingWorkers > 0) && entry.PartialFileName == partialPath) return true;
    }
    return false;
}

void TDownloadControlList::AddObserver(TDownloadObserver* observer) { observers_.push_back(observer); }

void TDownloadControlList::RemoveObserver(TDownloadObserver* observer) { std::erase(observers_, observer); }

template <class Event>
void TDownloadControlList::Notify(Event event, int index) {
    // Iterates a copy, so an observer may add or remove observers during the call.
    for (TDownloadObserver* observer : std::vector<TDownloadObserver*>(observers_)) (observer->*event)(index);
}

TDownloadControlHelp* TDownloadControlList::Help(int index) {
    return Valid(index) ? &DownloadControlHelps[static_cast<size_t>(index)] : nullptr;
}

void TDownloadControlList::SetCaption(int index, const std::string& caption) {
    if (!Valid(index)) return;
    auto& entry = Items[static_cast<size_t>(index)];
    // An unchanged caption notifies nothing; after the end no DownloadProgress is sent for caption
    // changes.
    if (entry.Caption == caption) return;
    entry.Caption = caption;
    if (!DownloadControlHelps[static_cast<size_t>(index)].FDownLoaded) Notify(&TDownloadObserver::DownloadProgress, index);
}

void TDownloadControlList::SetFailureReason(int index, const std::string& reason) {
    if (Valid(index)) Items[static_cast<size_t>(index)].FailureReason = reason;
}

void TDownloadControlList::DownloadFinished(int index) { Notify(&TDownloadObserver::DownloadFinished, index); }

void TDownloadControlList::StartDeleteWorker(int index) {
    if (!Valid(index)) return;
    // The path is copied for the thread: Items may reallocate and move the entry while the worker
    // runs.
    const std::string partial = Items[static_cast<size_t>(index)].PartialFileName;
    StartWorker(
        index,
        [partial] {
            DeleteDownloadFile(partial);
            // The removal reports no result; its follow-up does nothing beyond the PendingWorkers
            // decrement in StartWorker.
            return true;
        },
        [](TDownloadControlList&, bool) {});
}

void TDownloadControlList::StartMoveWorker(int index) {
    if (!Valid(index)) return;
    const std::string partial = Items[static_cast<size_t>(index)].PartialFileName;
    const std::string target = Items[static_cast<size_t>(index)].DownLoadFileName;
    StartWorker(index, [partial, target] { return MoveDownloadFile(partial, target); },
                [index](TDownloadControlList& list, bool moved) {
                    if (moved) return;
                    // Never over a file that took the name meanwhile: the bytes stay in the partial file.
                    auto& entry = list.Items[static_cast<size_t>(index)];
                    // A failed move marks the download failed, so CanOpen turns false, and the
                    // views hear DownloadFinished again with the kept caption and hint.
                    list.DownloadControlHelps[static_cast<size_t>(index)].FFailed = true;
                    entry.Caption = KeptCaption(entry.DownLoadFileName, entry.PartialFileName);
                    entry.Hint = entry.DownLoadFileName + "\n下载结束时该名称已被占用，文件保留为 " + entry.PartialFileName;
                    list.Notify(&TDownloadObserver::DownloadFinished, index);
                });
}

void TDownloadControlList::StartWorker(int index, std::function<bool()> work,
                                       std::function<void(TDownloadControlList&, bool)> then) {
    // Reaps threads that have already ended, so workers_ does not grow with every move or removal.
    JoinFinishedWorkers();
    struct Result {
        std::weak_ptr<TDownloadControlList> list;
        int index;
        std::function<void(TDownloadControlList&, bool)> then;
        bool value = false;
    };
    // Raised here and lowered in the main-loop follow-up, which keeps the partial name held until
    // then.
    ++Items[static_cast<size_t>(index)].PendingWorkers;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Owned by raw pointer until the idle source's destroy function deletes it, whether or not the
    // list still exists.
    auto* result = new Result{weak_from_this(), index, std::move(then)};
    std::thread thread([work = std::move(work), result, done] {
        // value is written on the worker thread before g_idle_add_full queues the source; the main
        // loop reads it only when the source is dispatched.
        result->value = work();
        // Queued for the main loop (never run here); the list may be gone by then.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Result*>(data);
                if (auto list = r->list.lock()) {
                    --list->Items[static_cast<size_t>(r->index)].PendingWorkers;
                    r->then(*list, r->value);
                }
                return G_SOURCE_REMOVE;
            },
            result, [](gpointer data) { delete static_cast<Result*>(data); });
        *done = true;
    });
    workers_.push_back({std::move(thread), done});
}

void TDownloadControlList::JoinFinishedWorkers() {
    // done is the thread's last step, so join waits at most for the thread to return.
    std::erase_if(workers_, [](Worker& worker) {
        if (!*worker.done) return false;
        worker.thread.join();
        return true;
    });
}
