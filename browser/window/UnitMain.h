#pragma once
// The browser's main window: toolbar, tabs, hint line, download bar, the
// actions and menus that work on the active page, and the tab strip commands.
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/common/ActionList.h"
#include "browser/common/ApplicationTitle.h"
#include "browser/common/KeyTable.h"
#include "browser/downloads/DownloadBar.h"
#include "browser/locks/LockState.h"
#include "browser/locks/TeacherLock.h"
#include "browser/tabs/PageMenuItems.h"
#include "browser/tabs/UnitChromiumPageControl.h"
#include "browser/downloads/UnitDownloadControl.h"
#include "browser/locks/UnitLock.h"
#include "platform/DeploySettings.h"

namespace platform {
class VerifiedNameWatch;
class VerifiedMethod;
}  // namespace platform

struct TPoint {
    int X = 0;
    int Y = 0;
};

// Shown in the hint line once an update has been installed.
inline constexpr const char* kUpdateInstalledHint = "新版本已安装，重新启动浏览器后生效";

class TMainForm;
// A start's command line: the window comes to the front, and its address, if
// any, opens in a new tab.
void OpenFromCommandLine(TMainForm& form, const std::vector<std::string>& arguments);

class TMainForm : public Gtk::Window, public TPageHost, public TLockFormHost, public TTeacherLockHost {
public:
    // What the window is built with.
    struct Options {
        // Hosts, the settings file's folder and the rest of the deployment.
        platform::DeploySettings settings;
        // Every lock request ends within this time.
        int lockTimeoutMs = 10000;
        // Where the optional style file "TirnStyle.vsf" is looked for; the
        // program's folder when empty.
        std::filesystem::path styleFileFolder;
        // The updater the browser makes way for and takes notices from:
        // "Ostrig" beside the browser's program file when empty.
        std::filesystem::path updaterProgramFile;
        // A line on standard error after each round of the timer that keeps
        // the window in front, for a watcher that must see rounds go by.
        bool logFrontRounds = false;
    };

private:
    // First, so that the members below may use it while they are built.
    Options options_;

public:
    TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, Options options);
    ~TMainForm() override;

    // Builds the window from its description; FormCreate has run when it returns.
    static std::unique_ptr<TMainForm> Create(Options options);

    // The settings the window was built with. What is read from them from now
    // on (the settings file's folder, the school's hosts, the search hosts)
    // follows a change.
    platform::DeploySettings& Settings() { return options_.settings; }

    // The open pages in tab order, and the active one; items[i] is the page
    // of tab i. The tab strip shows what it holds.
    TChromiumPageControl ChromiumPageControl;
    // The last mouse-down on the tab strip, in the tab strip's coordinates.
    TPoint TabClickPoint;
    // Where the style file was looked for.
    const std::filesystem::path StyleFileFolder;
    // Every download of the run, for as long as the main window exists.
    std::shared_ptr<TDownloadControlList> DownloadControlList;

    // Parent lock, teacher lock, CloseDownFlag and VESKUID; the window shows what it holds.
    TLockModel& Locks() { return locks_; }
    // Settings file.
    std::string GetConfigFile();
    std::string GetConfig(const std::string& cName, const std::string& cDef) override;
    void SetConfig(const std::string& cName, const std::string& cValue) override;

    // Parent lock, teacher lock and the close button's rules.
    void setButtonLockUnlock(Gtk::Button& Button, const std::string& Status) override;
    void ButtonLockClick();
    void QueryTeacherLock(TTeacherLock::Answer answer);
    // The open lock dialog, or none.
    TLockForm* LockForm() { return LockForm_.get(); }
    TTeacherLock& TeacherLock() { return *TeacherLock_; }
    // True while the close button waits for its teacher-lock answer.
    bool CloseQueryPending() const { return closeQueryPending_; }

    // Actions.
    TAction actPrev{"actPrev", "后退", "", false};
    TAction actNext{"actNext", "前进", "", false};
    TAction actHome{"actHome", "actHome", "", true};
    TAction actReload{"actReload", "刷新", "刷新", false};
    TAction actGoTo{"actGoTo", ">", "", true};
    TAction actGetSource{"actGetSource", "查看源代码", "", true};
    TAction actGetText{"actGetText", "Get text", "", true};
    TAction actShowDevTools{"actShowDevTools", "Show developper tools", "", true};
    TAction actCloseDevTools{"actCloseDevTools", "Close developper tools", "", true};
    TAction actZoomIn{"actZoomIn", "Zoom in", "", true};
    TAction actZoomOut{"actZoomOut", "Zoom out", "", true};
    TAction actZoomReset{"actZoomReset", "Zoom reset", "", true};
    TAction actExecuteJS{"actExecuteJS", "Execute JavaScript", "", true};
    TAction actPrint{"actPrint", "打印", "", true};
    TAction actFileScheme{"actFileScheme", "File scheme", "", true};
    TAction actDom{"actDom", "Hook DOM", "", true};

    // Runs every action's update handler, as the window does when idle.
    void UpdateActions();

    // The page of the active tab, or none while no tab is active.
    TChromiumPage* ActivePage() const;
    int ActivePageIndex() const;
    int PageCount() const { return static_cast<int>(ChromiumPageControl.items.size()); }
    // Makes a tab active as a click on it does.
    void SelectTab(int index);

    // Tab strip.
    int GetClickIndex() const;
    Gdk::Rectangle TabRect(int index) const;
    void CloseChromiumPage(int index, bool setFocus) override;
    void MainPageCloseBtnClick(int tabIndex);
    void MainPageChange();
    bool MainPageMouseDown(GdkEventButton* event);
    void OpenNewPageClick();
    void ReloadClick();
    void CopyClick();
    void ClosePageClick();
    void CloseOtherPageClick();
    void ReopenClosedPageClick();

    // Window commands.
    void SaveAsClick();
    void ManageDownloadClick();
    void ExitApplicationClick();
    void ButtonCloseClick();
    void TimerThreadTimer();
    void KeepInFront(Gtk::Window& window);

    // Controls the tests and the commands reach.
    TPageControl& MainPage() { return *MainPage_; }
    Gtk::Label& HintLable() { return *HintLable_; }
    Gtk::Box& DownloadPanel() { return *DownloadPanel_; }
    Gtk::Button& ButtonLock() { return *ButtonLock_; }
    Gtk::Button& ButtonClose() { return *ButtonClose_; }
    Gtk::Button& ReloadButton() { return *SpeedButton5_; }
    Gtk::Button& MoreButton() { return *SpeedButton3_; }
    Gtk::Box& TopPanel() { return *TopPanel_; }
    Gtk::MenuItem& SaveAs() { return *SaveAs_; }
    Gtk::MenuItem& GetSource() { return *GetSource_; }
    Gtk::Menu& ChromiumPopup() { return *ChromiumPopup_; }
    Gtk::Menu& PagePopup() { return *PagePopup_; }
    Gtk::Menu& DropPopup() { return *DropPopup_; }
    TDownloadBar& DownloadBar() { return *downloadBar_; }

    // Called when the application ends the program.
    std::function<void()> OnTerminate;

    // Updater (MainUpdater.cpp). True while the updater runs and the window
    // leaves the front to it.
    bool UpdaterInFront() const;
    // True once the updater has said that it installed a new version: the
    // program starts again after the pupil has closed it.
    bool RestartAfterClose() const { return restartAfterClose_; }

    // Shortcut keys (MainKeys.cpp). Runs a key's command on the active page;
    // false when it does nothing there (Esc while no page loads).
    bool RunKeyCommand(const KeyBinding& binding);
    TPageMenuItems& PageMenuItems() { return *pageMenuItems_; }

private:
    // TPageHost
    void SetCaption(const std::string& caption) override;
    void ShowHint(const std::string& text) override;
    void HideHint() override;
    void PopupChromiumMenu(const cef::CefMenuInfo& menuInfo, bool viewSource) override;
    void OpenPopup(const std::string& url) override;
    void CloseButtonClicked(TChromiumPage& page) override;
    void ChromiumResourceResponse(cef::CefBrowser& browser, const std::string& url,
                                  const cef::CefResponse& response) override;
    void PageStateChanged() override;
    bool ChromiumGetDownloadHandler(const std::string& mimeType, const std::string& fileName,
                                    std::int64_t contentLength, cef::CefDownloadHandlerRef& handler) override;
    // TLockFormHost, TTeacherLockHost
    void ParentLockAccepted(const std::string& caption) override;
    std::string MobileHost() const override;
    void ApplyTeacherLock(bool locked) override;
    void CloseDecided(const std::string& teacherAnswer);
    void ShowLockState();
    void ShowCloseWaiting(bool waiting);

    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    bool FormClose();
    void ApplyStyleFile();
    void BindActions();
    void ConnectMenus();
    void ScheduleActionUpdate();
    void ShowReloadGlyph();
    void PageListChanged(const TPageListChange& change);
    void WarmLoadingGlyphs();
    void SourceView(TChromiumPage& page);
    void ShowSourceView(const std::string& title, const std::string& source);
    void HookDom(TChromiumPage& page);
    void Terminate();
    void ConnectKeys();
    void ConnectUpdater();
    void UpdateInstalled();
    void KeepUpdaterInFront();
    bool KeyPress(GdkEventKey* event);
    bool MouseButtonPress(GdkEventButton* event);
    void SelectTabByKey(int index);

    Glib::RefPtr<Gtk::Builder> builder_;
    TPageControl* MainPage_ = nullptr;
    Gtk::Label* HintLable_ = nullptr;
    Gtk::Box* TopPanel_ = nullptr;
    Gtk::Box* DownloadPanel_ = nullptr;
    Gtk::Button* SpeedButton1_ = nullptr;
    Gtk::Button* SpeedButton2_ = nullptr;
    Gtk::Button* SpeedButton3_ = nullptr;
    Gtk::Button* SpeedButton5_ = nullptr;
    Gtk::Button* ButtonLock_ = nullptr;
    Gtk::Button* ButtonClose_ = nullptr;
    Gtk::Image* Imagelock_ = nullptr;
    Gtk::Image* ImageUnLock_ = nullptr;
    std::unique_ptr<TLockForm> LockForm_;
    sigc::connection lockFormRelease_;
    TLockModel locks_;
    std::unique_ptr<TTeacherLock> TeacherLock_;
    bool closeQueryPending_ = false;
    std::string hintBeforeCloseQuery_;
    bool hintShownBeforeCloseQuery_ = false;
    Gtk::Menu* PagePopup_ = nullptr;
    Gtk::Menu* ChromiumPopup_ = nullptr;
    Gtk::Menu* DropPopup_ = nullptr;
    Gtk::MenuItem* SaveAs_ = nullptr;
    Gtk::MenuItem* GetSource_ = nullptr;
    bool shown_ = false;
    bool stopGlyphShown_ = false;  // the reload button shows the stop glyph
    bool closing_ = false;
    sigc::connection timerThread_;
    sigc::connection actionUpdateIdle_;
    Glib::RefPtr<Gtk::CssProvider> styleFile_;
    std::unique_ptr<TDownloadBar> downloadBar_;
    std::unique_ptr<TPageMenuItems> pageMenuItems_;
    std::unique_ptr<platform::VerifiedNameWatch> updaterWatch_;
    std::unique_ptr<platform::VerifiedMethod> updateNotice_;
    bool restartAfterClose_ = false;
    // A key the page was given first; when it comes back unhandled it is ours.
    guint32 keyTimeSentToPage_ = 0;
    guint keySentToPage_ = 0;
};
