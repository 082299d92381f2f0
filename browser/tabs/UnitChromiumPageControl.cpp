/*
 * Each TChromiumPage owns a tab sheet, a tab label made of a spinner, a caption and a close
 * button, an engine component and the page tools built on both. The constructor builds the label,
 * then the engine and tools, wires the engine's events and only then loads the first address. Most
 * operations first check FBrowserNil(), which is true once the engine's browser exists, and do
 * nothing before that. Engine events keep FLoading, the caption and the hint current and report to
 * the host through TPageHost. A failed load shows an error page whose title starts with "error:",
 * and Url() gives back the failed address, so reload and copy ask for it again.
 */
#include "browser/tabs/UnitChromiumPageControl.h"

#include <stdexcept>

#include "browser/common/HtmlEscape.h"
#include "browser/common/KeyTable.h"
#include "browser/common/UnitFunction.h"
#include "platform/AnsiCodePage.h"
#include "platform/FileReplacement.h"

namespace {

constexpr const char* kNewTabCaption = "新标签页           ";  // four characters and eleven blanks
// Byte budget handed to LimitDisplayText when GoToUrl shows a typed address as the caption before
// the page's title arrives.
constexpr int kTabCaptionBytes = 22;
// Byte budget handed to LimitDisplayText for the status hint, which counts the leading blank
// ChromiumStatusMessage adds.
constexpr int kHintBytes = 85;
constexpr int kTabCaptionMaxChars = 20;  // longer captions end in "…"
constexpr const char* kErrorPrefix = "error:";
// Added or subtracted on each zoom step: from level 0.0, ZoomIn asks for 0.5 and ZoomOut for -0.5,
// both passed through BoundZoomLevel.
constexpr double kZoomStep = 0.5;

// "<" and ">" as character references: enough to show markup as text.
std::string EscapeAngles(const std::string& text) {
    // Reserved at the input's size, though each escape grows the text: "<b>" becomes "&lt;b&gt;",
    // nine characters.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

// Only the address is escaped; the two fixed sentences are joined by a lone carriage return.
std::string LoadErrorPage(const std::string& failedUrl) {
    return "由于 " + EscapeHtml(failedUrl) + " 的响应时间过长，导致无法加载网页" + "\r" +
           "该网址可能已崩溃，或者您的互联网连接出现了问题.";
}

std::string AddressBehindErrorPage(const std::string& url) {
    return url.rfind(kErrorPrefix, 0) == 0 ? url.substr(std::string(kErrorPrefix).size()) : url;
}

TChromiumPage::TChromiumPage(TPageHost& host, const std::string& url, int index, std::string webHost)
    : PageIndex(index), host_(host), webHost_(std::move(webHost)), tabLabel_(Gtk::ORIENTATION_HORIZONTAL, 4) {
    TirnTabsheet = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    tabLabel_.get_accessible()->set_role(Atk::ROLE_PAGE_TAB);
    caption_.set_ellipsize(Pango::ELLIPSIZE_END);
    caption_.set_max_width_chars(kTabCaptionMaxChars);
    caption_.set_xalign(0);
    // The placeholder caption stays until SetTitle or GoToUrl replaces it.
    ShowCaption(kNewTabCaption);
    // The tab's button is for the pointer: Tab goes from the toolbar straight into the page.
    closeButton_.set_relief(Gtk::RELIEF_NONE);
    closeButton_.set_focus_on_click(false);
    closeButton_.set_can_focus(false);
    closeButton_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
    closeButton_.set_tooltip_text("关闭标签页");
    closeButton_.get_accessible()->set_name("关闭标签页");
    // The host decides what a click on the close button does; the page only passes itself.
    closeButton_.signal_clicked().connect([this] { host_.CloseButtonClicked(*this); });
    tabLabel_.pack_start(spinner_, Gtk::PACK_SHRINK);
    tabLabel_.pack_start(caption_, Gtk::PACK_EXPAND_WIDGET);
    tabLabel_.pack_start(closeButton_, Gtk::PACK_SHRINK);
    tabLabel_.show_all();
    // show_all made the spinner visible too; it is hidden again so that it appears only while
    // ShowLoading(true) holds.
    spinner_.hide();

    // The engine has to exist before tools_, which is built from references to both the sheet and
    // the engine, and whose commands call back into this page.
    TirnChromium = std::make_unique<cef::TChromium>();
    tools_ = std::make_unique<TPageTools>(
        *TirnTabsheet, *TirnChromium,
        TPageTools::Commands{[this] { ZoomIn(); }, [this] { ZoomOut(); }, [this] { GoBack(); },
                             [this] { GoForward(); }, [this] { SetPageFocus(); }});
    TirnTabsheet->show();
    // Events are wired before Load so the first load's start, title and error events reach this
    // page.
    WireEvents();

    TirnChromium->Load(url);
}

TChromiumPage::~TChromiumPage() {
    // tools_ was handed the engine at construction, so it goes before the engine does.
    tools_.reset();
    TirnChromium.reset();  // disconnects the engine's events before the page's state goes
}

void TChromiumPage::WireEvents() {
    using namespace std::placeholders;
    cef::TChromium& c = *TirnChromium;
    // Every credentials request gets false from this page.
    c.OnAuthCredentials = [](cef::CefBrowser&, bool, const std::string&, const std::string&) { return false; };
    // The placeholders pass the engine's arguments in order to the page's handlers, all bound to
    // this page.
    c.OnBeforePopup = std::bind(&TChromiumPage::ChromiumBeforePopup, this, _1, _2);
    c.OnLoadEnd = std::bind(&TChromiumPage::ChromiumLoadEnd, this, _1, _2, _3);
    c.OnLoadStart = std::bind(&TChromiumPage::ChromiumLoadStart, this, _1, _2);
    c.OnStatusMessage = std::bind(&TChromiumPage::ChromiumStatusMessage, this, _1, _2, _3);
    c.OnTitleChange = std::bind(&TChromiumPage::ChromiumTitleChange, this, _1, _2);
    c.OnBeforeMenu = std::bind(&TChromiumPage::ChromiumBeforeMenu, this, _1, _2);
    c.OnAddressChange = [](cef::CefBrowser&, cef::CefFrame&, const std::string&) {};  // no address field
    c.OnLoadError = std::bind(&TChromiumPage::ChromiumLoadError, this, _1, _2, _3, _4, _5);
    c.OnResourceResponse = [this](cef::CefBrowser& browser, const std::string& url, const cef::CefResponse& r) {
        host_.ChromiumResourceResponse(browser, url, r);
    };
    c.OnNavigationStateChange = [this](cef::CefBrowser&) { host_.PageStateChanged(); };
    c.OnGetDownloadHandler = [this](cef::CefBrowser&, const std::string& mimeType, const std::string& fileName,
                                    std::int64_t contentLength, cef::CefDownloadHandlerRef& handler) {
        return host_.ChromiumGetDownloadHandler(mimeType, fileName, contentLength, handler);
    };
}

bool TChromiumPage::IsOwnBrowser(cef::CefBrowser& browser) const {
    // Two browsers are the same when their window handles match; load and title events from any
    // other browser are ignored or only partly applied.
    return browser.GetWindowHandle() == TirnChromium->BrowserHandle();
}

// ---- operations -----------------------------------------------------------

void TChromiumPage::GoToUrl(const std::string& url) {
    // Before the browser exists the address is dropped; otherwise the caption shows the address at
    // once, cut to kTabCaptionBytes.
    if (!FBrowserNil()) return;
    ShowCaption(LimitDisplayText(url, kTabCaptionBytes, false));
    TirnChromium->Browser()->GetMainFrame().LoadUrl(url);
}

void TChromiumPage::GoHome() {
    if (FBrowserNil()) TirnChromium->Browser()->GetMainFrame().LoadUrl(TirnChromium->DefaultUrl);
}

void TChromiumPage::GoHomeUpdate(TAction& action) { action.SetEnabled(FBrowserNil()); }

void TChromiumPage::GoBack() {
    if (FBrowserNil()) TirnChromium->Browser()->GoBack();
}

void TChromiumPage::GoForward() {
    if (FBrowserNil()) TirnChromium->Browser()->GoForward();
}

void TChromiumPage::GoBackUpdate(TAction& action) {
    // Enabled only when the browser exists and its history has an entry behind it.
    action.SetEnabled(FBrowserNil() && TirnChromium->Browser()->CanGoBack());
}

void TChromiumPage::GoForwardUpdate(TAction& action) {
    action.SetEnabled(FBrowserNil() && TirnChromium->Browser()->CanGoForward());
}

void TChromiumPage::Print() {
    if (FBrowserNil()) TirnChromium->Browser()->GetMainFrame().Print();
}

void TChromiumPage::Reload() {
    if (!FBrowserNil()) return;
    cef::CefBrowser& browser = *TirnChromium->Browser();
    const std::string shown = browser.GetMainFrame().GetUrl();
    // While loading, the same command stops the load, matching the caption ReloadUpdate sets.
    if (FLoading) browser.StopLoad();
    // An error tab shows a stand-in page: reloading asks for the failed address again.
    else if (shown != Url()) browser.GetMainFrame().LoadUrl(Url());
    else browser.Reload();
}

void TChromiumPage::ReloadUpdate(TAction& action) {
    action.SetCaption(FLoading ? "停止加载" : "重新加载");
    action.SetEnabled(FBrowserNil());
}

void TChromiumPage::ShowDevTools() {
    if (FBrowserNil()) TirnChromium->Browser()->ShowDevTools();
}

void TChromiumPage::CloseDevTools() {
    if (FBrowserNil()) TirnChromium->Browser()->CloseDevTools();
}

// Zoom stays between 30 % and 300 % and is shown briefly over the page.
void TChromiumPage::ZoomIn() { SetZoom(ZoomLevel() + kZoomStep); }
void TChromiumPage::ZoomOut() { SetZoom(ZoomLevel() - kZoomStep); }
void TChromiumPage::ZoomReset() { SetZoom(0.0); }

void TChromiumPage::SetZoom(double level) {
    if (!FBrowserNil()) return;
    // The badge shows the level read back from the engine, so it shows the bounded value rather
    // than the one asked for.
    TirnChromium->Browser()->SetZoomLevel(BoundZoomLevel(level));
    tools_->ShowZoom(ZoomLevel());
}

void TChromiumPage::ReloadPastCache() {
    if (!FBrowserNil()) return;
    cef::CefBrowser& browser = *TirnChromium->Browser();
    // As in Reload, an error tab asks for its failed address again; any other page reloads past
    // the cache.
    if (browser.GetMainFrame().GetUrl() != Url()) browser.GetMainFrame().LoadUrl(Url());
    else browser.ReloadIgnoreCache();
}

// Reads 0.0 while the browser does not exist.
double TChromiumPage::ZoomLevel() const { return FBrowserNil() ? TirnChromium->Browser()->GetZoomLevel() : 0.0; }

void TChromiumPage::VisitDomProc(const std::function<void(cef::CefDomDocument&)>& proc) {
    if (FBrowserNil()) TirnChromium->Browser()->GetMainFrame().VisitDom(proc);
}

void TChromiumPage::JavaScript() {
    if (FBrowserNil())
        TirnChromium->Browser()->GetMainFrame().ExecuteJavaScript("alert('JavaScript execute works!');",
                                                                  "about:blank", 0);
}

void TChromiumPage::FileScheme() {
    if (FBrowserNil()) TirnChromium->Browser()->GetMainFrame().LoadUrl("dcef://c/");
}

void TChromiumPage::GetSource(std::function<void(const std::string&)> done) {
    if (!FBrowserNil()) return;
    TirnChromium->Browser()->GetMainFrame().GetSource([done = std::move(done)](const std::string& source) {
        // Angles are escaped and the text is wrapped in pre, so the markup shows as text and keeps
        // its line breaks.
        done("<html><body><pre>" + EscapeAngles(source) + "</pre></body></html>");
    });
}

void TChromiumPage::GetText() {
    if (!FBrowserNil()) return;
    // The answer is dropped with the page's browser, so `this` is alive when it runs.
    TirnChromium->Browser()->GetMainFrame().GetText([this](const std::string& text) {
        TirnChromium->Browser()->GetMainFrame().LoadString(
            "<html><body>Text:<pre>" + EscapeAngles(text) + "</pre></body></html>",
            "http://" + webHost_ + "/gettext");
    });
}

void TChromiumPage::SaveHtmlFile(const std::string& filepath, std::function<void(const std::string&)> failed) {
    if (!FBrowserNil()) return;
    TirnChromium->Browser()->GetMainFrame().GetSource(
        [filepath, failed = std::move(failed)](const std::string& source) {
            try {
                WriteHtmlSource(filepath, source);
            } catch (const std::exception& error) {
                if (failed) failed(error.what());
            }
        });
}

void WriteHtmlSource(const std::string& filepath, const std::string& utf8Source) {
    // The source is converted to the ANSI code page and ends in CR LF.
    const std::string content = platform::AnsiCodePage::FromUtf8(utf8Source) + "\r\n";
    // Replaced whole or not at all, so a failed write keeps the old file.
    std::string error;
    auto replacement = platform::FileReplacement::Begin(filepath, error);
    // Each step fills `error` on failure; evaluation stops at the first step that fails, and that
    // step's reason goes into the exception.
    if (!replacement || !replacement->Write(content.data(), content.size(), error) ||
        !replacement->Commit(false, error))
        throw std::runtime_error("Cannot write " + filepath + " (" + error + "); the file was left as it was");
}

void TChromiumPage::SetPageFocus() {
    if (!FBrowserNil()) return;
    cef::CefBrowser& browser = *TirnChromium->Browser();
    // An empty search followed by StopFinding(true) ends any find in progress before the browser
    // takes focus.
    browser.Find(0, "", false, false, false);
    browser.StopFinding(true);
    browser.SetFocus(true);
}

void TChromiumPage::SetPageNotFocus() {
    if (FBrowserNil()) TirnChromium->Browser()->SetFocus(false);
}

// The host gets PageIndex, so ModifyPageIndex must keep it equal to the page's place in the list.
void TChromiumPage::ClosePage() { host_.CloseChromiumPage(PageIndex, true); }

void TChromiumPage::CopyChromiumPage(TChromiumPage& source) {
    if (!FBrowserNil()) return;
    SetTitle(source.Title());
    // Loads the source's Url(), so copying an error tab asks for its failed address.
    TirnChromium->Load(source.Url());
}

void TChromiumPage::FrameLoadString(const std::string& str, const std::string& url) {
    // Unlike the other operations it has no FBrowserNil() check: the caller must make sure the
    // browser exists.
    TirnChromium->Browser()->GetMainFrame().LoadString(str, url);
}

// Empty while the browser does not exist, even if BrowserTitle holds text.
std::string TChromiumPage::Title() const { return FBrowserNil() ? BrowserTitle : std::string(); }

void TChromiumPage::SetTitle(const std::string& value) {
    BrowserTitle = value;
    ShowCaption(TrimText(value));
}

void TChromiumPage::ShowCaption(const std::string& text) {
    // The caption is shown untrimmed, while the accessible name and tooltip use the trimmed text.
    caption_.set_text(text);
    tabLabel_.get_accessible()->set_name(TrimText(text));
    // The caption may be cut short: the tooltip shows it whole. Set only when
    // it changes: each setting makes the toolkit ask the X server for the pointer.
    const std::string tooltip = TrimText(text);
    if (tabLabel_.get_tooltip_text() != tooltip) tabLabel_.set_tooltip_text(tooltip);
}

void TChromiumPage::ShowLoading(bool loading) {
    spinner_.set_visible(loading);
    if (loading) spinner_.start();
    else spinner_.stop();
}

// On an error tab, the address that failed: reopening, copying or reloading
// the tab asks for it again.
std::string TChromiumPage::Url() const {
    return FBrowserNil() ? AddressBehindErrorPage(TirnChromium->Browser()->GetMainFrame().GetUrl()) : std::string();
}

// True only when the engine component exists and its browser handle is set.
bool TChromiumPage::FBrowserNil() const { return TirnChromium && TirnChromium->BrowserHandle() != nullptr; }

// No check here either: it needs the browser to exist.
bool TChromiumPage::FFocused() const { return TirnChromium->Browser()->GetMainFrame().IsFocused(); }

// ---- engine events --------------------------------------------------------

void TChromiumPage::ChromiumLoadStart(cef::CefBrowser& browser, cef::CefFrame* frame) {
    // A null frame counts as the main frame; loads in subframes leave the spinner and state alone.
    if (!IsOwnBrowser(browser) || (frame && !frame->IsMain())) return;
    FLoading = true;
    ShowLoading(true);
    // The address under the mouse belonged to the page that is going.
    host_.HideHint();
    host_.PageStateChanged();
}

bool TChromiumPage::ChromiumLoadEnd(cef::CefBrowser& browser, cef::CefFrame* frame, int) {
    if (!IsOwnBrowser(browser) || (frame && !frame->IsMain())) return false;
    FLoading = false;
    // Clearing the flag ends the error page's guard, so a later failure of the same address shows
    // a new error page.
    errorPageLoading_ = false;
    ShowLoading(false);
    host_.PageStateChanged();
    return false;
}

bool TChromiumPage::ChromiumStatusMessage(cef::CefBrowser&, const std::string& value, cef::TCefStatusType type) {
    // A blank message hides the hint whatever its type; only mouse-over and keyboard-focus
    // addresses are shown, with a leading blank.
    if (TrimText(value).empty()) {
        host_.HideHint();
        return false;
    }
    if (type != cef::STATUSTYPE_MOUSEOVER_URL && type != cef::STATUSTYPE_KEYBOARD_FOCUS_URL) return false;
    host_.ShowHint(LimitDisplayText(" " + value, kHintBytes, true));
    return false;
}

bool TChromiumPage::ChromiumTitleChange(cef::CefBrowser& browser, const std::string& title) {
    // Empty titles are ignored, so the caption keeps the last title it had.
    if (title.empty()) return false;
    SetTitle(title);
    if (IsOwnBrowser(browser)) host_.SetCaption(title);
    return false;
}

bool TChromiumPage::ChromiumBeforeMenu(cef::CefBrowser&, const cef::CefMenuInfo& menuInfo) {
    // A title containing "view-source:" marks a source view for the menu; returning true tells the
    // engine the page has handled the menu.
    host_.PopupChromiumMenu(menuInfo, Title().find("view-source:") != std::string::npos);
    return true;
}

bool TChromiumPage::ChromiumBeforePopup(cef::CefBrowser&, const std::string& url) {
    // Every popup address goes to the host, and true tells the engine the page has handled it.
    host_.OpenPopup(url);
    return true;
}

bool TChromiumPage::ChromiumLoadError(cef::CefBrowser&, cef::CefFrame& frame, int, const std::string& failedUrl,
                                      const std::string&) {
    // The error page itself failing must not start another error page.
    if (failedUrl.rfind(kErrorPrefix, 0) == 0 || (errorPageLoading_ && failedUrl == errorPageUrl_)) return false;
    SetTitle(kErrorPrefix + failedUrl);
    // The failed address and the flag stay set until ChromiumLoadEnd, so a failure of the error
    // page for that same address is ignored.
    errorPageUrl_ = failedUrl;
    errorPageLoading_ = true;
    frame.LoadErrorString(LoadErrorPage(failedUrl), failedUrl);
    return false;
}
