#pragma once
// The engine component the browser is written against: TChromium with its
// events, and the browser, frame, response and DOM objects that the handlers
// receive. It is our own small layer over WebKitGTK: every event arrives on the
// main loop, and what WebKit does asynchronously (page source, text, DOM
// listeners) is absorbed here. Only this folder includes WebKit headers.
//
// What needs the web process answers later, on the main loop (CefFrame::GetSource,
// GetText): the call returns at once, and its callback runs once the engine has
// answered, or with "" after a few seconds without an answer. A browser that
// goes first drops the callbacks it still holds, so a callback never runs for
// a closed tab. Print runs its dialog modally.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/engine/Download.h"
#include "browser/engine/Response.h"

namespace cef {

enum TCefStatusType { STATUSTYPE_TEXT, STATUSTYPE_MOUSEOVER_URL, STATUSTYPE_KEYBOARD_FOCUS_URL };

// Start-up settings; set before the engine's first use.
void SetCachePath(const std::string& path);
// Registers a custom scheme with the engine (its first use, which initialises
// it). WebKit parses every "scheme://host/path" address like a web address, and
// a custom scheme is neither local nor display-isolated unless asked, so the
// flags are checked against that rather than passed on.
bool RegisterCustomScheme(const std::string& name, bool standard, bool local, bool displayIsolated);
// The absolute folder the engine keeps its cache in (empty before start-up).
std::string CachePath();

struct CefMenuInfo {
    int x = 0;                    // position in the browser view
    int y = 0;
    const GdkEvent* trigger = nullptr;  // the event that asked for the menu, for placing a popup
    // What lies under the pointer.
    bool editable = false;   // an editable field
    bool selection = false;  // selected text
    std::string linkUrl;     // a link's address, empty when no link
};

// The editing commands of the page menu.
enum class CefEditCommand { Cut, Copy, Paste, SelectAll };

// One node on the way from the document to an event's target.
struct CefDomEvent {
    std::string Type;
    std::vector<std::string> TargetPath;  // node names, document first, target last
};

class CefBrowser;

class CefDomNode {
public:
    CefDomNode(CefBrowser& browser, std::string selector);
    // Listens for `type` on this node (`useCapture`: capturing phase).
    void AddEventListener(const std::string& type, bool useCapture, std::function<void(const CefDomEvent&)> listener);

private:
    CefBrowser& browser_;
    std::string selector_;
};

class CefDomDocument {
public:
    explicit CefDomDocument(CefBrowser& browser) : browser_(browser) {}
    CefDomNode GetBody() { return CefDomNode(browser_, "body"); }

private:
    CefBrowser& browser_;
};

class CefFrame {
public:
    explicit CefFrame(CefBrowser& browser) : browser_(browser) {}
    bool IsMain() const { return true; }
    bool IsFocused() const;
    std::string GetUrl() const;
    void LoadUrl(const std::string& url);
    // Shows `text` as an HTML document whose address is `url`.
    void LoadString(const std::string& text, const std::string& url);
    // Shows `text` in place of the load of `failedUrl` that has just failed:
    // it takes that load's step in the history, so back and forward pass it
    // once and a reload asks for `failedUrl` again. Called from the load error.
    void LoadErrorString(const std::string& text, const std::string& failedUrl);
    void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine);
    void Print();
    // The document's markup and plain text, given to `done` on the main loop;
    // "" when the engine does not answer in time. `done` never runs once the
    // browser is gone.
    void GetSource(std::function<void(const std::string&)> done);
    void GetText(std::function<void(const std::string&)> done);
    void VisitDom(const std::function<void(CefDomDocument&)>& visitor);

private:
    CefBrowser& browser_;
};

class CefBrowser {
public:
    explicit CefBrowser(void* webView);
    ~CefBrowser();
    CefBrowser(const CefBrowser&) = delete;
    CefBrowser& operator=(const CefBrowser&) = delete;

    bool CanGoBack() const;
    void GoBack();

    bool CanGoForward() const;
    void GoForward();
    void Reload();
    // Reloads without the cache: every resource is fetched again.
    void ReloadIgnoreCache();
    void StopLoad();
    // Runs an editing command on the focused frame (the page's clipboard rules apply).
    void ExecuteEditCommand(CefEditCommand command);
    void SetFocus(bool enable);
    // Identifies the browser's view; equal handles mean the same browser.
    const void* GetWindowHandle() const { return view_; }
    CefFrame& GetMainFrame() { return frame_; }
    void Find(int identifier, const std::string& text, bool forward, bool matchCase, bool findNext);
    void StopFinding(bool clearSelection);
    // Zoom in the engine's units: 0.0 is 100 %, each step of 1.0 is a factor of 1.2.
    double GetZoomLevel() const { return zoomLevel_; }
    void SetZoomLevel(double level);
    void ShowDevTools();
    void CloseDevTools();
    bool IsFullScreen() const { return fullScreen_; }

    // Engine plumbing, used inside the layer only.
    void* View() const { return view_; }
    void SetFullScreen(bool on) { fullScreen_ = on; }
    int AddDomListener(std::function<void(const CefDomEvent&)> listener);
    void DispatchDomEvent(int id, const CefDomEvent& event);
    // Runs a script in the layer's own world; `done` (may be empty) gets its
    // string result as GetSource describes.
    void EvaluateString(const std::string& script, std::function<void(const std::string&)> done);

private:
    struct PendingScript;
    void* view_;
    CefFrame frame_;
    double zoomLevel_ = 0.0;
    bool fullScreen_ = false;
    std::vector<std::function<void(const CefDomEvent&)>> domListeners_;
    std::set<PendingScript*> pending_;  // answers still owed to this browser's callers
};

// The browser component of one tab: a WebKit view and its events.
class TChromium {
public:
    TChromium();
    ~TChromium();
    TChromium(const TChromium&) = delete;
    TChromium& operator=(const TChromium&) = delete;

    Gtk::Widget& Widget() { return *widget_; }
    CefBrowser* Browser() { return browser_.get(); }
    const void* BrowserHandle() const { return browser_ ? browser_->GetWindowHandle() : nullptr; }
    // Loads `url` in the main frame; an empty address leaves the page blank.
    void Load(const std::string& url);
    std::string DefaultUrl;

    // Events. A handler that answers true has handled the event.
    std::function<void(CefBrowser&, CefFrame*)> OnLoadStart;
    std::function<bool(CefBrowser&, CefFrame*, int httpStatusCode)> OnLoadEnd;
    std::function<bool(CefBrowser&, const std::string& title)> OnTitleChange;
    std::function<bool(CefBrowser&, const std::string& value, TCefStatusType type)> OnStatusMessage;
    std::function<bool(CefBrowser&, const CefMenuInfo& menuInfo)> OnBeforeMenu;
    std::function<bool(CefBrowser& parent, const std::string& url)> OnBeforePopup;
    std::function<void(CefBrowser&, CefFrame&, const std::string& url)> OnAddressChange;
    std::function<bool(CefBrowser&, CefFrame&, int errorCode, const std::string& failedUrl,
                       const std::string& errorText)>
        OnLoadError;
    std::function<void(CefBrowser&, const std::string& url, const CefResponse& response)> OnResourceResponse;
    std::function<bool(CefBrowser&, bool isProxy, const std::string& host, const std::string& realm)>
        OnAuthCredentials;
    // The back-forward list changed (also for navigations within the document:
    // anchors, history.pushState), so going back or forward may have changed.
    std::function<void(CefBrowser&)> OnNavigationStateChange;
    // A response of this page is a download. Answer true with a handler to
    // receive it; any other answer means the engine does not download.
    std::function<bool(CefBrowser&, const std::string& mimeType, const std::string& fileName,
                       std::int64_t contentLength, CefDownloadHandlerRef& handler)>
        OnGetDownloadHandler;

    // True while any browser shows full-screen content.
    static bool AnyFullScreen();

private:
    struct Signals;
    Gtk::Widget* widget_ = nullptr;
    std::unique_ptr<CefBrowser> browser_;
    std::vector<unsigned long> handlerIds_;
    unsigned long scriptHandlerId_ = 0;
    unsigned long historyHandlerId_ = 0;
};

}  // namespace cef
