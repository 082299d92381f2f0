#include "browser/window/UnitMain.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "browser/common/UnitFunction.h"
#include "platform/BuilderWidget.h"
#include "platform/BusPeer.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/ProgramPath.h"
#include "platform/WindowManagerPresence.h"

namespace {

constexpr const char* kResourcePath = "/org/velora/kelvane/";
constexpr unsigned kTimerInterval = 500;

// Speed buttons show a hand while the pointer is over them.
void UseHandCursor(Gtk::Button& button) {
    button.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    button.signal_enter_notify_event().connect([&button](GdkEventCrossing*) {
        if (auto window = button.get_window())
            window->set_cursor(Gdk::Cursor::create(button.get_display(), "pointer"));
        return false;
    });
    button.signal_leave_notify_event().connect([&button](GdkEventCrossing*) {
        if (auto window = button.get_window()) window->set_cursor();
        return false;
    });
}

void ShowErrorBox(Gtk::Window* parent, const std::string& text) {
    platform::ShowMessageBox(parent, {kApplicationTitle, text, platform::BoxIcon::Error, platform::BoxButtons::Ok});
}

std::string DomPath(const std::vector<std::string>& names) {
    std::string path;
    for (const auto& name : names) path += "<" + name + ">";
    return path;
}

}  // namespace

std::unique_ptr<TMainForm> TMainForm::Create(Options options) {
    auto builder = Gtk::Builder::create_from_resource(std::string(kResourcePath) + "UnitMain.ui");
    TMainForm* form = nullptr;
    builder->get_widget_derived("MainForm", form, std::move(options));
    return std::unique_ptr<TMainForm>(form);
}

TMainForm::TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, Options options)
    : Gtk::Window(object),
      options_(std::move(options)),
      ChromiumPageControl(options_.settings),
      StyleFileFolder(options_.styleFileFolder),
      builder_(builder) {
    MainPage_ = Gtk::manage(new TPageControl());
    platform::BuilderWidget<Gtk::Box>(builder, "MainPageArea")->pack_start(*MainPage_, Gtk::PACK_EXPAND_WIDGET);
    MainPage_->show();
    HintLable_ = platform::BuilderWidget<Gtk::Label>(builder, "HintLable");
    TopPanel_ = platform::BuilderWidget<Gtk::Box>(builder, "TopPanel");
    DownloadPanel_ = platform::BuilderWidget<Gtk::Box>(builder, "DownloadPanel");
    SpeedButton1_ = platform::BuilderWidget<Gtk::Button>(builder, "SpeedButton1");
    SpeedButton2_ = platform::BuilderWidget<Gtk::Button>(builder, "SpeedButton2");
    SpeedButton3_ = platform::BuilderWidget<Gtk::Button>(builder, "SpeedButton3");
    SpeedButton5_ = platform::BuilderWidget<Gtk::Button>(builder, "SpeedButton5");
    ButtonLock_ = platform::BuilderWidget<Gtk::Button>(builder, "ButtonLock");
    ButtonClose_ = platform::BuilderWidget<Gtk::Button>(builder, "ButtonClose");
    Imagelock_ = platform::BuilderWidget<Gtk::Image>(builder, "Imagelock");
    ImageUnLock_ = platform::BuilderWidget<Gtk::Image>(builder, "ImageUnLock");
    PagePopup_ = platform::BuilderWidget<Gtk::Menu>(builder, "PagePopup");
    ChromiumPopup_ = platform::BuilderWidget<Gtk::Menu>(builder, "ChromiumPopup");
    DropPopup_ = platform::BuilderWidget<Gtk::Menu>(builder, "DropPopup");
    SaveAs_ = platform::BuilderWidget<Gtk::MenuItem>(builder, "SaveAs");
    GetSource_ = platform::BuilderWidget<Gtk::MenuItem>(builder, "GetSource");

    get_style_context()->add_class("MainForm");
    for (Gtk::Button* button : {SpeedButton1_, SpeedButton2_, SpeedButton3_, SpeedButton5_, ButtonLock_, ButtonClose_})
        UseHandCursor(*button);
    ChromiumPageControl.CreatePage = [this](const std::string& address, int index) {
        return std::make_unique<TChromiumPage>(*this, address, index, options_.settings.webHost);
    };
    ChromiumPageControl.Observe([this](const TPageListChange& change) { PageListChanged(change); });
    DownloadControlList = std::make_shared<TDownloadControlList>();
    downloadBar_ = std::make_unique<TDownloadBar>(
        TDownloadBar::Controls{*this, *DownloadPanel_, *platform::BuilderWidget<Gtk::EventBox>(builder, "ClosePanelImage"),
                               *platform::BuilderWidget<Gtk::Menu>(builder, "DownLoadPopup"), *platform::BuilderWidget<Gtk::MenuItem>(builder, "OpenFile"),
                               *platform::BuilderWidget<Gtk::MenuItem>(builder, "OpenFilePath"), *platform::BuilderWidget<Gtk::MenuItem>(builder, "N12"),
                               *platform::BuilderWidget<Gtk::CheckMenuItem>(builder, "ManageDownload")},
        DownloadControlList);
    TeacherLock_ = std::make_unique<TTeacherLock>(*this, options_.lockTimeoutMs);
    locks_.Observe([this] { ShowLockState(); });
    BindActions();
    ConnectMenus();
    ConnectKeys();
    ConnectUpdater();
    FormCreate();
}

TMainForm::~TMainForm() {
    closing_ = true;  // the pages going below schedule no more work on this window
    lockFormRelease_.disconnect();
    LockForm_.reset();
    ChromiumPageControl.Clear();
    ChromiumPageControl.UrlClose.reset();
    ChromiumPageControl.CreatePage = nullptr;
    timerThread_.disconnect();
    actionUpdateIdle_.disconnect();
    updaterWatch_.reset();
    updateNotice_.reset();
    downloadBar_.reset();
    DownloadControlList.reset();
}

// ---- creation and first show ----------------------------------------------

void TMainForm::FormCreate() {
    locks_.SetCloseDownFlag(false);
    locks_.SetParentLocked(false);  // the lock button reads "锁屏"
    set_title(kApplicationTitle);

    auto builtIn = Gtk::CssProvider::create();
    builtIn->load_from_resource(std::string(kResourcePath) + "UnitMain.css");
    Gtk::StyleContext::add_provider_for_screen(get_screen(), builtIn, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    ApplyStyleFile();

    // Maximised; where no window manager maximises (a bare X server), the
    // window still covers the monitor's work area.
    Gdk::Rectangle area;
    get_screen()->get_display()->get_primary_monitor()
        ? get_screen()->get_display()->get_primary_monitor()->get_workarea(area)
        : get_screen()->get_display()->get_monitor(0)->get_workarea(area);
    set_default_size(area.get_width(), area.get_height());
    maximize();
    WarmLoadingGlyphs();
    platform::WarmUpHttp();
    timerThread_ = Glib::signal_timeout().connect(
        [this] {
            TimerThreadTimer();
            if (options_.logFrontRounds) std::fputs("Kelvane: front-keeping round\n", stderr);
            return true;
        },
        kTimerInterval);
    signal_show().connect([this] { FormShow(); });
    signal_realize().connect([this] { platform::FollowWindowManager(get_window()->gobj()); });
    signal_delete_event().connect([this](GdkEventAny*) {
        // The window itself always stays: an allowed close ends the program
        // through Terminate, which destroys the window in its own time.
        if (FormCloseQuery()) FormClose();
        return true;
    });
}

void TMainForm::ApplyStyleFile() {
    const std::filesystem::path path =
        (StyleFileFolder.empty() ? platform::ProgramFolder() : StyleFileFolder) / "TirnStyle.vsf";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    try {
        styleFile_ = Gtk::CssProvider::create();
        styleFile_->load_from_path(path.string());
        Gtk::StyleContext::add_provider_for_screen(get_screen(), styleFile_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    } catch (const Glib::Error& error) {
        styleFile_.reset();
        ShowErrorBox(nullptr, "The style file " + path.string() + " cannot be applied: " + error.what() +
                                  ". The window keeps its built-in look.");
    }
}

void TMainForm::FormShow() {
    if (shown_) return;
    shown_ = true;
    set_title("");
    ChromiumPageControl.CreateWelcomePage();
    // The keyboard belongs to the page, not to the first toolbar button.
    if (TChromiumPage* page = ActivePage()) page->SetPageFocus();
}

// ---- closing ----------------------------------------------------------------

// Unfinished downloads: on Yes they are cancelled and their partial files
// removed before the close goes on; any other answer lets it go on as it is.
bool TMainForm::FormCloseQuery() {
    if (DownloadControlList->AllDownloaded()) return true;
    const auto answer = platform::ShowMessageBox(this, {kApplicationTitle, "有文件未下载完成 是否现在关闭游览器",
                                                        platform::BoxIcon::Information, platform::BoxButtons::YesOk});
    if (answer != platform::BoxResult::Yes) return true;
    hide();
    DownloadControlList->BreakDownloadAll();
    return true;
}

bool TMainForm::FormClose() {
    if (DecideClose(locks_.State(), TCloseRoute::SystemClose, "") != TCloseDecision::CloseWindow) return false;
    ChromiumPageControl.UrlClose.reset();
    Terminate();
    return true;
}

void TMainForm::ExitApplicationClick() { ButtonClose_->clicked(); }

void TMainForm::Terminate() {
    if (OnTerminate) OnTerminate();
}

// ---- actions ----------------------------------------------------------------

void TMainForm::BindActions() {
    auto onPage = [this](void (TChromiumPage::*operation)()) {
        return [this, operation] {
            if (TChromiumPage* page = ActivePage()) (page->*operation)();
            ScheduleActionUpdate();
        };
    };
    auto updateOnPage = [this](void (TChromiumPage::*update)(TAction&)) {
        return [this, update](TAction& action) {
            if (ChromiumPageControl.items.empty()) return;
            if (TChromiumPage* page = ActivePage()) (page->*update)(action);
        };
    };
    actPrev.OnExecute = onPage(&TChromiumPage::GoBack);
    actPrev.OnUpdate = updateOnPage(&TChromiumPage::GoBackUpdate);
    actNext.OnExecute = onPage(&TChromiumPage::GoForward);
    actNext.OnUpdate = updateOnPage(&TChromiumPage::GoForwardUpdate);
    actHome.OnExecute = onPage(&TChromiumPage::GoHome);
    actHome.OnUpdate = updateOnPage(&TChromiumPage::GoHomeUpdate);
    actReload.OnExecute = onPage(&TChromiumPage::Reload);
    actReload.OnUpdate = updateOnPage(&TChromiumPage::ReloadUpdate);
    actGoTo.OnExecute = [this] {
        if (TChromiumPage* page = ActivePage()) page->GoToUrl("");
        else ChromiumPageControl.AddPage("");
    };
    actGetSource.OnExecute = [this] {
        if (TChromiumPage* page = ActivePage()) SourceView(*page);
    };
    actGetText.OnExecute = onPage(&TChromiumPage::GetText);
    actShowDevTools.OnExecute = onPage(&TChromiumPage::ShowDevTools);
    actCloseDevTools.OnExecute = onPage(&TChromiumPage::CloseDevTools);
    actZoomIn.OnExecute = onPage(&TChromiumPage::ZoomIn);
    actZoomOut.OnExecute = onPage(&TChromiumPage::ZoomOut);
    actZoomReset.OnExecute = onPage(&TChromiumPage::ZoomReset);
    actExecuteJS.OnExecute = onPage(&TChromiumPage::JavaScript);
    actPrint.OnExecute = onPage(&TChromiumPage::Print);
    actFileScheme.OnExecute = onPage(&TChromiumPage::FileScheme);
    actDom.OnExecute = [this] {
        if (TChromiumPage* page = ActivePage()) HookDom(*page);
    };

    actPrev.BindButton(*SpeedButton1_, true);
    actNext.BindButton(*SpeedButton2_, true);
    actPrev.BindMenuItem(*platform::BuilderWidget<Gtk::MenuItem>(builder_, "ChromiumPopup1"), true);
    actNext.BindMenuItem(*platform::BuilderWidget<Gtk::MenuItem>(builder_, "N2"), true);
    actPrint.BindMenuItem(*platform::BuilderWidget<Gtk::MenuItem>(builder_, "N8"), true);
    actGetSource.BindMenuItem(*GetSource_, true);
    // The reload button shows only its glyph; the menu item shows the action's caption.
    actReload.BindButton(*SpeedButton5_, false);
    actReload.BindMenuItem(*platform::BuilderWidget<Gtk::MenuItem>(builder_, "N3"), true);
}

void TMainForm::UpdateActions() {
    actionUpdateIdle_.disconnect();
    for (TAction* action : {&actPrev, &actNext, &actHome, &actReload}) action->Update();
    ShowReloadGlyph();
}

void TMainForm::ShowReloadGlyph() {
    const TChromiumPage* page = ActivePage();
    const bool loading = page && page->Loading();
    // Only on a change: a new image re-lays out the window, and the engine
    // holds back a page change until a layout settles.
    if (loading == stopGlyphShown_) return;
    stopGlyphShown_ = loading;
    SpeedButton5_->set_image_from_icon_name(loading ? "process-stop-symbolic" : "view-refresh-symbolic",
                                            Gtk::ICON_SIZE_BUTTON);
}

// The first load shows the stop glyph and the tab's spinner. Decoding the
// first SVG icon loads the image loader and its library, a pause of tens of
// milliseconds on the main loop: it is taken here, before the window shows.
void TMainForm::WarmLoadingGlyphs() {
    const auto theme = Gtk::IconTheme::get_for_screen(get_screen());
    for (const char* name : {"process-stop-symbolic", "process-working-symbolic", "view-refresh-symbolic"}) {
        Gtk::IconInfo info = theme->lookup_icon(name, 16, Gtk::ICON_LOOKUP_USE_BUILTIN);
        if (!info) continue;  // a theme without it: the toolkit shows what it finds then
        GError* error = nullptr;
        GdkPixbuf* glyph = gtk_icon_info_load_symbolic_for_context(
            info.gobj(), SpeedButton5_->get_style_context()->gobj(), nullptr, &error);
        if (glyph) g_object_unref(glyph);
        if (error) g_error_free(error);
    }
    // The tab captions measure their width in characters: the first font
    // metrics start the font library's set-up, also a pause worth taking now.
    // (The C call: the C++ one keeps a copy of the metrics it never frees.)
    const Glib::RefPtr<Pango::Context> text = get_pango_context();
    pango_font_metrics_unref(pango_context_get_metrics(text->gobj(), nullptr, nullptr));
}

void TMainForm::ScheduleActionUpdate() {
    if (actionUpdateIdle_.connected() || closing_) return;
    actionUpdateIdle_ = Glib::signal_idle().connect([this] {
        UpdateActions();
        return false;
    });
}

void TMainForm::PageStateChanged() { ScheduleActionUpdate(); }

// ---- menus ------------------------------------------------------------------

void TMainForm::ConnectMenus() {
    auto onActivate = [this](const char* item, void (TMainForm::*handler)()) {
        platform::BuilderWidget<Gtk::MenuItem>(builder_, item)->signal_activate().connect([this, handler] { (this->*handler)(); });
    };
    onActivate("OpenNewPage", &TMainForm::OpenNewPageClick);
    onActivate("Reload", &TMainForm::ReloadClick);
    onActivate("Copy", &TMainForm::CopyClick);
    onActivate("ClosePage", &TMainForm::ClosePageClick);
    onActivate("CloseOtherPage", &TMainForm::CloseOtherPageClick);
    onActivate("ReopenClosedPage", &TMainForm::ReopenClosedPageClick);
    onActivate("SaveAs", &TMainForm::SaveAsClick);
    onActivate("ManageDownload", &TMainForm::ManageDownloadClick);
    onActivate("ExitApplication", &TMainForm::ExitApplicationClick);

    ButtonClose_->signal_clicked().connect([this] { ButtonCloseClick(); });
    ButtonLock_->signal_clicked().connect([this] { ButtonLockClick(); });
    SpeedButton3_->signal_button_press_event().connect(
        [this](GdkEventButton* event) {
            DropPopup_->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
            return true;
        },
        false);
    // Pressed without a pointer (keyboard, accessibility): the menu opens below the button.
    SpeedButton3_->signal_clicked().connect([this] {
        DropPopup_->popup_at_widget(SpeedButton3_, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST, nullptr);
    });

    MainPage_->signal_mouse_down().connect([this](GdkEventButton* event) { return MainPageMouseDown(event); });
    MainPage_->signal_select().connect([this](int index) { SelectTab(index); });
    // A menu holds the pointer while it is open, so the strip misses where the
    // pointer went: the highlight is taken from the pointer once it closes.
    for (Gtk::Menu* menu : {PagePopup_, ChromiumPopup_, DropPopup_})
        menu->signal_hide().connect([this] {
            if (!closing_) MainPage_->RefreshHotTab();
        });
}

void TMainForm::PopupChromiumMenu(const cef::CefMenuInfo& menuInfo, bool viewSource) {
    SaveAs_->set_sensitive(!viewSource);
    GetSource_->set_sensitive(!viewSource);
    pageMenuItems_->ShowFor(menuInfo);
    UpdateActions();
    ChromiumPopup_->popup_at_pointer(menuInfo.trigger ? const_cast<GdkEvent*>(menuInfo.trigger) : nullptr);
}

void TMainForm::ManageDownloadClick() { downloadBar_->ManageDownloadClick(); }

bool TMainForm::ChromiumGetDownloadHandler(const std::string& mimeType, const std::string& fileName,
                                           std::int64_t contentLength, cef::CefDownloadHandlerRef& handler) {
    return downloadBar_->ChromiumGetDownloadHandler(mimeType, fileName, contentLength, handler);
}

void TMainForm::SaveAsClick() {
    TChromiumPage* page = ActivePage();
    if (!page) return;
    // The dialogs are modal and run the main loop: the tab may close while they are open.
    const std::weak_ptr<bool> alive = page->Lifetime();
    const auto chosen = platform::RunSaveDialog(this, {"另存为", SaveAsFileName(page->Title())});
    if (!chosen || alive.expired()) return;
    std::error_code ec;
    if (std::filesystem::exists(*chosen, ec)) {
        const std::string question = chosen->filename().string() + "文件已存在!" + "\r" + "要替换它么";
        const auto answer = platform::ShowMessageBox(
            this, {kApplicationTitle, question, platform::BoxIcon::Question, platform::BoxButtons::YesNo});
        if (answer != platform::BoxResult::Yes || alive.expired()) return;
    }
    page->SaveHtmlFile(chosen->string(), [this](const std::string& error) { ShowErrorBox(this, error); });
}

void TMainForm::SourceView(TChromiumPage& page) {
    // The page's callbacks go with the page, and the pages go before the window.
    page.GetSource([this, title = "view-source:" + page.Url()](const std::string& source) {
        ShowSourceView(title, source);
    });
}

void TMainForm::ShowSourceView(const std::string& title, const std::string& source) {
    const int index = ChromiumPageControl.AddPage("");
    TChromiumPage* view = ChromiumPageControl.At(index);
    view->SetTitle(title);
    SetCaption(title);
    view->FrameLoadString(source, title);
    view->SetPageFocus();
}

void TMainForm::HookDom(TChromiumPage& page) {
    page.VisitDomProc([this](cef::CefDomDocument& document) {
        document.GetBody().AddEventListener("mouseover", true, [this](const cef::CefDomEvent& event) {
            SetCaption(DomPath(event.TargetPath));
        });
    });
}

// ---- the timer that keeps the window in front --------------------------------

void TMainForm::TimerThreadTimer() {
    // An open menu of ours stays where it is; a modal dialog of ours comes to
    // the front (the innermost one: a message box over its dialog); otherwise
    // the window comes back to the front.
    const std::vector<Gtk::Window*> windows = Gtk::Window::list_toplevels();
    for (Gtk::Window* window : windows) {
        if (window == this || !window->get_visible()) continue;
        if (window->get_type_hint() == Gdk::WINDOW_TYPE_HINT_POPUP_MENU ||
            window->get_type_hint() == Gdk::WINDOW_TYPE_HINT_DROPDOWN_MENU ||
            window->get_window_type() == Gtk::WINDOW_POPUP)
            return;
    }
    if (Gtk::Window* dialog = platform::FrontModalWindow(windows); dialog && dialog != this) {
        KeepInFront(*dialog);
        return;
    }
    // Our own updater is the one window the browser does not cover.
    if (UpdaterInFront()) return KeepUpdaterInFront();
    KeepInFront(*this);
    // Full-screen page content stays above other windows.
    set_keep_above(cef::TChromium::AnyFullScreen());
}

// Presents `window` each round; where no window manager runs, without asking
// the X server for one every time (the answer would wait for all drawing sent
// before it).
void TMainForm::KeepInFront(Gtk::Window& window) {
    const Glib::RefPtr<Gdk::Window> native = window.get_window();
    if (!window.get_visible() || !native || !platform::PresentWithoutWindowManager(native->gobj())) window.present();
}

// ---- tab strip ------------------------------------------------------------------

TChromiumPage* TMainForm::ActivePage() const { return ChromiumPageControl.Active(); }
int TMainForm::ActivePageIndex() const { return ChromiumPageControl.ActiveIndex(); }

// The tab strip follows the page list: it shows the pages' tabs in the list's
// order and marks the active one.
void TMainForm::PageListChanged(const TPageListChange& change) {
    switch (change.kind) {
        case TPageListChange::Added: {
            TChromiumPage& page = *ChromiumPageControl.At(change.index);
            MainPage_->AppendPage(page.TabSheet(), page.TabLabel());
            break;
        }
        case TPageListChange::Opened:
            // A new tab is where the pupil works next: its page takes the keyboard.
            ChromiumPageControl.At(change.index)->SetPageFocus();
            break;
        case TPageListChange::Removed: MainPage_->RemovePage(change.index); break;
        case TPageListChange::Moved: MainPage_->MovePage(change.from, change.index); break;
        case TPageListChange::ActiveChanged: MainPage_->SetActivePageIndex(change.index); break;
    }
    ScheduleActionUpdate();
}

void TMainForm::SelectTab(int index) {
    if (closing_ || !ChromiumPageControl.At(index) || index == ActivePageIndex()) return;
    ChromiumPageControl.Activate(index);
    MainPageChange();
}

void TMainForm::SetCaption(const std::string& caption) { set_title(caption); }

void TMainForm::ShowHint(const std::string& text) {
    HintLable_->set_text(text);
    HintLable_->show();
}

void TMainForm::HideHint() {
    // Once an update is installed the hint line keeps saying so.
    if (restartAfterClose_) return ShowHint(kUpdateInstalledHint);
    HintLable_->hide();
}

void TMainForm::OpenPopup(const std::string& url) { ChromiumPageControl.AddPage(url); }

void TMainForm::CloseButtonClicked(TChromiumPage& page) { MainPageCloseBtnClick(ChromiumPageControl.IndexOf(&page)); }

Gdk::Rectangle TMainForm::TabRect(int index) const { return MainPage_->TabRect(index); }

// The tab under the last mouse-down on the strip, -1 for none.
int TMainForm::GetClickIndex() const { return MainPage_->TabAt(TabClickPoint.X, TabClickPoint.Y); }

bool TMainForm::MainPageMouseDown(GdkEventButton* event) {
    // The point in the tab strip's own coordinates, whichever window reported it.
    int originX = 0, originY = 0;
    MainPage_->get_window()->get_origin(originX, originY);
    const auto allocation = MainPage_->get_allocation();
    TabClickPoint = {static_cast<int>(event->x_root) - originX - allocation.get_x(),
                     static_cast<int>(event->y_root) - originY - allocation.get_y()};
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return false;
    PagePopup_->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
    return true;
}

void TMainForm::MainPageChange() {
    TChromiumPage* page = ActivePage();
    if (!page) return;
    SetCaption(page->Title());
    if (page->FBrowserNil()) page->SetPageFocus();
}

void TMainForm::MainPageCloseBtnClick(int tabIndex) { CloseChromiumPage(tabIndex, true); }

void TMainForm::CloseChromiumPage(int index, bool setFocus) {
    if (index < 0) return;
    ChromiumPageControl.DestroyPage(index);
    if (!setFocus) return;
    const int next = NextActiveIndex(index, PageCount());
    if (next < 0) {
        SetCaption("");
    } else {
        ChromiumPageControl.Activate(next);
        TChromiumPage* page = ChromiumPageControl.At(next);
        SetCaption(page->Title());
        if (page->FBrowserNil()) page->SetPageFocus();
    }
    MainPage_->queue_draw();
    if (PageCount() == 0) ChromiumPageControl.CreateWelcomePage();
    ScheduleActionUpdate();
}

void TMainForm::OpenNewPageClick() {
    SetCaption("");
    ChromiumPageControl.AddPage("");
}

void TMainForm::ReloadClick() {
    if (TChromiumPage* page = ActivePage()) page->Reload();
}

void TMainForm::CopyClick() {
    TChromiumPage* source = ActivePage();
    if (!source) return;
    const int index = ChromiumPageControl.AddPage("");
    ChromiumPageControl.At(index)->CopyChromiumPage(*source);
}

void TMainForm::ClosePageClick() { CloseChromiumPage(GetClickIndex(), true); }

void TMainForm::CloseOtherPageClick() {
    if (PageCount() == 0 || ActivePageIndex() < 0) return;
    const int kept = GetClickIndex();
    // A click beside every tab names no tab to keep: closing them all would
    // leave the window without a page, so nothing is closed.
    if (kept < 0) return;
    for (int i = PageCount() - 1; i >= 0; --i)
        if (i != kept) CloseChromiumPage(i, false);
    if (TChromiumPage* page = ChromiumPageControl.At(0)) page->SetPageFocus();
    ScheduleActionUpdate();
}

void TMainForm::ReopenClosedPageClick() {
    auto& history = ChromiumPageControl.UrlClose;
    if (!history || history->empty()) return;
    const std::string address = history->back();
    ChromiumPageControl.AddPage(address);
    history->pop_back();
}
