#pragma once
// The updater window: the check of the update manifest, the list of files to
// fetch, and the download loop that puts each one safely in place and then
// starts the program named on the command line.
#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/ShadowFormUnit.h"
#include "platform/CodeSignature.h"
#include "platform/HttpClient.h"
#include "updater/ReleaseIndex.h"

namespace updater {

inline constexpr const char* kApplicationTitle = "Velora锁屏浏览器升级程序";
inline constexpr const char* kCancellingText = "正在取消…";

// Resizing borders of a borderless window: the area a point in client
// coordinates falls on (the Windows hit-test codes), or 0 for none.
enum HitArea : int {
    HTNOWHERE = 0,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
};
int BorderHitTest(int x, int y, int width, int height);

// Screen places of the two shadow strips of a window at left, top, width, height.
struct StripPlace {
    int x, y, width, height;
    bool operator==(const StripPlace&) const = default;
};
struct StripPlaces {
    StripPlace right, bottom;
};
StripPlaces ShadowStripPlaces(int left, int top, int width, int height, int shadowSize);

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

// An error text as the standard error box shows it: a full stop is appended
// when the last character's code is above that of the full stop.
std::string ErrorBoxText(std::string text);

class TMainForm : public Gtk::Window {
public:
    struct Options {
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
        std::function<void()> quit;  // asks the application to end
    };
    enum class State { Starting, Checking, CheckFailed, UpToDate, Downloading, Finished, Cancelled };

    static std::unique_ptr<TMainForm> Create(Options options);
    TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
    ~TMainForm() override;

    State GetState() const { return state_; }
    // The cancel mark: set once the user has closed the window. It is the
    // session's state; the window's title stays the application title.
    bool IsCancelled() const { return cancelled_; }
    // The text over the progress bar ("42%", or "正在取消…" once closing).
    std::string ProgressText() const { return progressText_->get_text(); }
    Glib::RefPtr<Gtk::ListStore> ListModel() const { return listModel_; }
    Gtk::Button& CloseButton() { return *buttonClose_; }
    Gtk::Button& InfoCloseButton() { return *speedButton1_; }
    bool InfoPanelShown() const;
    // Why the row failed or was skipped, empty when it did not.
    std::string RowReason(int row) const;
    const ProgressParts& Progress() const { return progress_; }
    TShadowForm* ShadowRight() { return shadowRight_.get(); }
    TShadowForm* ShadowBottom() { return shadowBottom_.get(); }

    void ButtonCloseClick();
    void SpeedButton1Click();

private:
    void FormCreate();
    void FormResize();
    bool OnConfigure(GdkEventConfigure* event);
    bool RzSeparator1MouseDown(GdkEventButton* event);
    bool RzSeparator1MouseMove(GdkEventMotion* event);
    bool RzSeparator1Draw(const Cairo::RefPtr<Cairo::Context>& cr);
    void PlaceCloseButton(Gtk::Allocation& allocation);

    void PostCheckUpdate();
    void WMCheckUpdate();
    void FetchManifest();
    void FetchIndex(std::string manifest);
    void CheckIndex(const std::string& manifest, const std::string& index, const std::string& signature);
    void IndexFailed(const std::string& reason);
    void CheckManifest(const std::string& body);
    void NoteRowProblem(int row, const std::string& reason);
    void CheckFailed(const std::string& errorText);
    void AddUpdateItem(const std::string& name, const std::string& newVersion, const std::string& currentVersion,
                       const std::string& url);
    void PostDownloadUpdate();

    void WMDownloadUpdate();
    void DownloadRow();
    void RowDone(platform::HttpClient::Outcome outcome, const std::string& error);
    // Why the downloaded content may not be put in place, or empty when it may.
    std::optional<std::string> RefusalOf(const std::filesystem::path& content, std::optional<unsigned> targetMode,
                                         bool& verifiedImage, std::string& reason);
    bool IsProtected(const std::filesystem::path& fullPath) const;
    // Runs `next` once the file put in place by the previous row is flushed and
    // renamed (reporting that row's failure first); the window stays live meanwhile.
    void AfterPendingCommit(std::function<void()> next);
    void CloseGraceEnded();
    void ShowCancelling();
    void ReportRowFailure(const std::string& text);
    void NextRow();
    void FinishDownloads();
    void EndDownloads();
    void clHttpdlReceiveProgress(std::uint64_t bytesProceed, std::uint64_t totalBytes);
    void StartProgram();
    void ShowProgress();

    Options options_;
    State state_ = State::Starting;
    Glib::RefPtr<Gtk::Builder> builder_;
    Glib::RefPtr<Gtk::ListStore> listModel_;
    Gtk::DrawingArea* rzSeparator1_ = nullptr;
    Gtk::Fixed* controls_ = nullptr;
    Gtk::Button* buttonClose_ = nullptr;
    Gtk::Button* speedButton1_ = nullptr;
    Gtk::Label* labelTitle_ = nullptr;
    Gtk::Widget* panelInfo_ = nullptr;
    Gtk::Widget* panelInfoRight_ = nullptr;
    Gtk::Widget* panelInfoBottom_ = nullptr;
    Gtk::ProgressBar* progressBar_ = nullptr;
    Gtk::Label* progressText_ = nullptr;  // the percentage, centred on the bar

    int fShadowSize_ = 5;
    std::unique_ptr<TShadowForm> shadowRight_, shadowBottom_;

    ProgressParts progress_;
    std::unique_ptr<platform::HttpClient> manifestHttp_;
    std::unique_ptr<platform::HttpClient> clHttpdl_;
    struct RowDownload;
    std::unique_ptr<RowDownload> row_;
    // The previous row's file is flushed and renamed on a thread of its own while
    // the next one downloads; its failure text when that fails.
    struct PendingCommit {
        std::string failureText;
        std::future<bool> committed;
    };
    std::optional<PendingCommit> pending_;
    int rowIndex_ = 0;
    bool finishing_ = false;
    bool cancelled_ = false;
    // With a trust anchor: the signed index of the release, and per row what
    // the index lists for it (nothing: the row is skipped).
    std::optional<ReleaseIndex> index_;
    std::vector<std::optional<IndexEntry>> rowExpected_;
};

}  // namespace updater
