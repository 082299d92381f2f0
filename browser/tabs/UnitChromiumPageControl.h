#pragma once
// One browser tab (TChromiumPage: a tab sheet holding an engine component)
// and the list of open pages (TChromiumPageControl). A page's tab is shown by
// whoever observes the list.
#include <gtkmm.h>

#include <memory>
#include <string>

#include "browser/common/ActionList.h"
#include "browser/tabs/PageList.h"
#include "browser/tabs/PageTools.h"
#include "browser/tabs/TabStrip.h"
#include "browser/engine/Chromium.h"

class TChromiumPage;

// What a page needs of the main window.
class TPageHost {
public:
    virtual ~TPageHost() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void ShowHint(const std::string& text) = 0;
    virtual void HideHint() = 0;
    virtual void PopupChromiumMenu(const cef::CefMenuInfo& menuInfo, bool viewSource) = 0;
    virtual void OpenPopup(const std::string& url) = 0;
    virtual void CloseButtonClicked(TChromiumPage& page) = 0;
    virtual void CloseChromiumPage(int index, bool setFocus) = 0;
    virtual void ChromiumResourceResponse(cef::CefBrowser& browser, const std::string& url,
                                          const cef::CefResponse& response) = 0;
    // The page's loading state or history changed: actions need an update.
    virtual void PageStateChanged() = 0;
    // A response of the page is a download; see TChromium::OnGetDownloadHandler.
    virtual bool ChromiumGetDownloadHandler(const std::string& mimeType, const std::string& fileName,
                                            std::int64_t contentLength, cef::CefDownloadHandlerRef& handler) = 0;
};

class TChromiumPage {
public:
    // `webHost` names the address a page's plain text is shown under.
    TChromiumPage(TPageHost& host, const std::string& url, int index, std::string webHost);
    ~TChromiumPage();
    TChromiumPage(const TChromiumPage&) = delete;
    TChromiumPage& operator=(const TChromiumPage&) = delete;

    // Operations the window's commands call.
    void GoToUrl(const std::string& url);
    void GoHome();
    void GoHomeUpdate(TAction& action);
    void GoBack();
    void GoForward();
    void GoBackUpdate(TAction& action);
    void GoForwardUpdate(TAction& action);
    void Print();
    void Reload();
    void ReloadUpdate(TAction& action);
    void ShowDevTools();
    void CloseDevTools();
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    void VisitDomProc(const std::function<void(cef::CefDomDocument&)>& proc);
    void JavaScript();
    void FileScheme();
    // The page's markup as a document that shows it as text, given to `done`
    // once the engine answers; never runs once the page is gone.
    void GetSource(std::function<void(const std::string&)> done);
    // Replaces the page with its plain text once the engine answers.
    void GetText();
    // Writes the page's source to `filepath` once the engine answers; a file
    // that cannot be written is kept as it was and `failed` gets the reason.
    // Nothing is written once the page is gone.
    void SaveHtmlFile(const std::string& filepath, std::function<void(const std::string&)> failed);
    void SetPageFocus();
    void SetPageNotFocus();
    void ClosePage();
    void CopyChromiumPage(TChromiumPage& source);
    void ModifyPageIndex(int index) { PageIndex = index; }
    void FrameLoadString(const std::string& str, const std::string& url);

    std::string Title() const;
    void SetTitle(const std::string& value);
    std::string Url() const;
    // True when the page's engine browser exists (despite the name: true means it is there).
    bool FBrowserNil() const;
    bool FFocused() const;
    bool Loading() const { return FLoading; }
    double ZoomLevel() const;

    Gtk::Widget& TabSheet() { return *TirnTabsheet; }
    Gtk::Widget& TabLabel() { return tabLabel_; }
    Gtk::Button& TabCloseButton() { return closeButton_; }
    std::string TabCaption() const { return caption_.get_text(); }
    Gtk::Label& TabCaptionLabel() { return caption_; }
    bool TabSpinning() const { return spinner_.get_visible(); }
    // Expires when the page goes: a caller that runs a modal dialog checks it
    // before touching the page again.
    std::weak_ptr<bool> Lifetime() const { return alive_; }
    cef::TChromium& Chromium() { return *TirnChromium; }
    // The find bar, the zoom badge and the pointer's page commands.
    TPageTools& Tools() { return *tools_; }
    // Reloads past the cache (an error tab asks for its failed address again).
    void ReloadPastCache();

    int PageIndex;

private:
    bool IsOwnBrowser(cef::CefBrowser& browser) const;
    void ShowCaption(const std::string& text);
    void ShowLoading(bool loading);
    void SetZoom(double level);
    void WireEvents();
    void ChromiumLoadStart(cef::CefBrowser& browser, cef::CefFrame* frame);
    bool ChromiumLoadEnd(cef::CefBrowser& browser, cef::CefFrame* frame, int httpStatusCode);
    bool ChromiumStatusMessage(cef::CefBrowser& browser, const std::string& value, cef::TCefStatusType type);
    bool ChromiumTitleChange(cef::CefBrowser& browser, const std::string& title);
    bool ChromiumBeforeMenu(cef::CefBrowser& browser, const cef::CefMenuInfo& menuInfo);
    bool ChromiumBeforePopup(cef::CefBrowser& parent, const std::string& url);
    bool ChromiumLoadError(cef::CefBrowser& browser, cef::CefFrame& frame, int errorCode,
                           const std::string& failedUrl, const std::string& errorText);

    TPageHost& host_;
    const std::string webHost_;
    std::unique_ptr<Gtk::Box> TirnTabsheet;
    Gtk::Box tabLabel_;
    Gtk::Spinner spinner_;
    Gtk::Label caption_;
    Gtk::Button closeButton_;
    std::unique_ptr<cef::TChromium> TirnChromium;
    std::unique_ptr<TPageTools> tools_;
    bool FLoading = false;
    std::string BrowserTitle;
    // The address whose error page is on its way; a failure of that page shows nothing more.
    std::string errorPageUrl_;
    bool errorPageLoading_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with the page
};

using TChromiumPageControl = TPageListOf<TChromiumPage>;

// The error page's text for a failed address; the address is HTML-escaped.
std::string LoadErrorPage(const std::string& failedUrl);
// The address an error tab stands for ("error:" + address shows the failure);
// any other address unchanged.
std::string AddressBehindErrorPage(const std::string& url);

// Writes a page's HTML source as "另存为" saves it: in the ANSI code page,
// followed by CR LF, replacing the file whole or not at all. Throws with the
// text the user sees when the file cannot be written.
void WriteHtmlSource(const std::string& filepath, const std::string& utf8Source);
