/*
 * Puts a CEF-style browser interface over a WebKitGTK web view. All views share one web context,
 * made lazily on first use with the cache path set by then. CefBrowser forwards navigation,
 * editing, find, zoom and inspector calls to its view and evaluates scripts in a separate script
 * world, answering each through a PendingScript within a time limit. TChromium creates the view,
 * injects the focus script, connects engine signals to the static Signals handlers, which call the
 * On* callbacks when set, and turns JSON messages posted from the script world into status
 * messages and DOM events; its destructor disconnects all of these before the view goes.
 */
#include "browser/engine/Chromium.h"
#include "browser/engine/DownloadRouting.h"

#include "browser/engine/SchemeHandler.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <strings.h>

namespace cef {
namespace {

// Scripts run in this world share the page's DOM but not its script globals.
constexpr const char* kWorld = "velora";    // our own script world, apart from the page's scripts
constexpr const char* kChannel = "velora";  // messages from that world to the layer
// Milliseconds EvaluateString waits before answering "" itself.
constexpr guint kScriptWaitMs = 5000;  // an engine that has not answered by then answers ""
// Zoom factor per level: level 1 gives 1.2, level 2 gives 1.44, level -1 gives about 0.833, level
// 0 gives 1.0.
constexpr double kZoomStep = 1.2;

// Function-local statics, made on first use; the setting is read only when Context() runs for the
// first time.
std::string& CacheSetting() {
    static std::string path = "cache";
    return path;
}

// Empty until Context() has run, so CachePath() answers "" before that.
std::string& CacheAbsolute() {
    static std::string path;
    return path;
}

// Counts browsers in full screen across all views; raised on entering, lowered on leaving and when
// a full-screen browser is destroyed.
int& FullScreenCount() {
    static int count = 0;
    return count;
}

// The engine's one context, made on first use with the cache path in force then.
WebKitWebContext* Context() {
    // The lambda runs once; the context it makes is kept for the whole run and never released.
    static WebKitWebContext* context = [] {
        // "cache" is resolved against the current directory, not the program's folder.
        CacheAbsolute() = std::filesystem::absolute(CacheSetting()).lexically_normal().string();
        // Cache and website data both go under the same absolute folder.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-cache-directory", CacheAbsolute().c_str(), "base-data-directory", CacheAbsolute().c_str(), nullptr);
        WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(data);
        // The context holds its own reference to the data manager, so ours is dropped.
        g_object_unref(data);
        detail::RouteDownloads(made);
        return made;
    }();
    return context;
}

// Null becomes "", so engine getters that answer null never reach std::string with a null pointer.
std::string ToString(const char* text) { return text ? text : ""; }

WebKitWebView* AsView(void* view) { return WEBKIT_WEB_VIEW(view); }

}  // namespace

// A script evaluation under way for a browser. The completion and the time-out
// both end here; whichever comes first answers, and a browser that goes drops
// the answer (Orphan) without waiting for the engine.
struct CefBrowser::PendingScript {
    // Each PendingScript is freed only by the engine's completion callback in EvaluateString; the
    // time-out and Orphan never delete it.
    CefBrowser* owner = nullptr;  // none once the answer was given or the browser went
    GCancellable* cancellable = g_cancellable_new();
    std::function<void(const std::string&)> done;
    // 0 means no time-out is armed.
    guint timer = 0;

    ~PendingScript() {
        if (timer) g_source_remove(timer);
        g_object_unref(cancellable);
    }
    // Takes the answer away from the browser; the engine's completion still frees this.
    void Orphan() {
        owner = nullptr;
        done = nullptr;
        if (timer) g_source_remove(timer);
        timer = 0;
        g_cancellable_cancel(cancellable);
    }
    void Answer(const std::string& value) {
        // A second answer, from whichever of time-out and completion comes later, does nothing.
        if (!owner) return;
        owner->pending_.erase(this);
        // The callback is moved out before Orphan clears done, and the entry leaves pending_
        // first, so a callback that destroys the browser touches nothing of it afterwards.
        auto callback = std::move(done);
        Orphan();
        if (callback) callback(value);  // may free the browser
    }
};

namespace {

// Only a string result gives text; other result types, an error and a cancelled evaluation all
// give "".
std::string ScriptResultString(GObject* source, GAsyncResult* async) {
    std::string text;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
    if (value) {
        if (jsc_value_is_string(value)) {
            gchar* chars = jsc_value_to_string(value);
            text = ToString(chars);
            g_free(chars);
        }
        g_object_unref(value);
    }
    g_clear_error(&error);
    return text;
}

// Turns text into a quoted, escaped JavaScript string literal, e.g. a"b becomes "a\"b", so it can
// be pasted into script source.
std::string JsonString(const std::string& text) { return nlohmann::json(text).dump(); }

// Reports links that get the keyboard focus, which WebKit has no signal for.
const char* const kFocusScript = R"JS(
document.addEventListener('focusin', function (e) {
  var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
  window.webkit.messageHandlers.velora.postMessage(JSON.stringify({kind: 'focus', url: a ? a.href : ''}));
}, true);
)JS";

}  // namespace

// Takes effect only before the context is made by the first view or RegisterCustomScheme.
void SetCachePath(const std::string& path) { CacheSetting() = path; }

std::string CachePath() { return CacheAbsolute(); }

bool RegisterCustomScheme(const std::string& name, bool standard, bool local, bool displayIsolated) {
    // Only standard, non-local, non-isolated schemes are accepted; anything else registers nothing
    // and returns false.
    if (!standard || local || displayIsolated) return false;
    // Making the context here fixes the cache path in force now.
    WebKitWebContext* context = Context();
    // Until a handler factory is registered, the scheme answers "not found".
    webkit_web_context_register_uri_scheme(
        context, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer) { internal::AnswerSchemeRequest(request); }, nullptr, nullptr);
    return true;
}

std::string CefResponse::GetHeader(const std::string& name) const {
    // Names compare case-insensitively; the first match wins, and a missing header gives "".
    for (const auto& [key, value] : Headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

// ---- DOM ----------------------------------------------------------------

CefDomNode::CefDomNode(CefBrowser& browser, std::string selector) : browser_(browser), selector_(std::move(selector)) {}

void CefDomNode::AddEventListener(const std::string& type, bool useCapture,
                                  std::function<void(const CefDomEvent&)> listener) {
    // The listener is registered before the script runs and its id is the index in domListeners_;
    // when the selector matches nothing, the script answers 'none' and the listener stays
    // registered without ever firing.
    const int id = browser_.AddDomListener(std::move(listener));
    // Each event posts its type and the node names from the document root down to the target, e.g.
    // ["#document","HTML","BODY","A"], tagged with the listener id.
    const std::string script =
        "(function(){var n=document.querySelector(" + JsonString(selector_) +
        ");if(!n)return 'none';n.addEventListener(" + JsonString(type) +
        ",function(e){var p=[];for(var x=e.target;x;x=x.parentNode)p.unshift(x.nodeName);"
        "window.webkit.messageHandlers.velora.postMessage(JSON.stringify({kind:'dom',id:" +
        std::to_string(id) + ",type:e.type,path:p}));}," + (useCapture ? "true" : "false") + ");return 'ok';})()";
    // The answer is not needed; done is null, which Answer skips.
    browser_.EvaluateString(script, nullptr);
}

// ---- Frame --------------------------------------------------------------

bool CefFrame::IsFocused() const { return gtk_widget_has_focus(GTK_WIDGET(browser_.View())); }

// "" when the view has no address yet.
std::string CefFrame::GetUrl() const { return ToString(webkit_web_view_get_uri(AsView(browser_.View()))); }

void CefFrame::LoadUrl(const std::string& url) {
    // An empty address is ignored, leaving the current page as it is.
    if (url.empty()) return;
    webkit_web_view_load_uri(AsView(browser_.View()), url.c_str());
}

void CefFrame::LoadString(const std::string& text, const std::string& url) {
    // url serves both as the content's address and as the base for its relative links.
    webkit_web_view_load_alternate_html(AsView(browser_.View()), text.c_str(), url.c_str(), url.c_str());
}

void CefFrame::LoadErrorString(const std::string& text, const std::string& failedUrl) {
    // Content under the failed address, given while the failure is reported,
    // replaces the failed history item instead of adding one after it.
    webkit_web_view_load_alternate_html(AsView(browser_.View()), text.c_str(), failedUrl.c_str(), failedUrl.c_str());
}

// Runs in the page's own world, not in kWorld; the result is dropped and the last argument is
// ignored.
void CefFrame::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int) {
    webkit_web_view_evaluate_javascript(AsView(browser_.View()), code.c_str(), -1, nullptr,
                                        scriptUrl.empty() ? nullptr : scriptUrl.c_str(), nullptr, nullptr, nullptr);
}

void CefFrame::Print() {
    WebKitWebView* view = AsView(browser_.View());
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The dialog is parented to the top-level window when the view sits in one, otherwise it has
    // no parent.
    webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    g_object_unref(operation);
}

void CefFrame::GetSource(std::function<void(const std::string&)> done) {
    // Runs in kWorld, whose DOM is the page's; an unanswered engine gives "" after kScriptWaitMs.
    browser_.EvaluateString("document.documentElement ? document.documentElement.outerHTML : ''", std::move(done));
}

void CefFrame::GetText(std::function<void(const std::string&)> done) {
    browser_.EvaluateString("document.body ? document.body.innerText : ''", std::move(done));
}

// The document exists only during the visitor call; a visitor must not keep it.
void CefFrame::VisitDom(const std::function<void(CefDomDocument&)>& visitor) {
    CefDomDocument document(browser_);
    visitor(document);
}

// ---- Browser ------------------------------------------------------------

CefBrowser::CefBrowser(void* webView) : view_(g_object_ref(webView)), frame_(*this) {}

// Pending scripts are orphaned, not freed: the engine's completions still arrive and free them.
CefBrowser::~CefBrowser() {
    for (PendingScript* pending : pending_) pending->Orphan();
    // Balances the count raised by EnterFullScreen for this browser.
    if (fullScreen_) --FullScreenCount();
    g_object_unref(view_);
}

bool CefBrowser::CanGoBack() const { return webkit_web_view_can_go_back(AsView(view_)); }
void CefBrowser::GoBack() { webkit_web_view_go_back(AsView(view_)); }
bool CefBrowser::CanGoForward() const { return webkit_web_view_can_go_forward(AsView(view_)); }
void CefBrowser::GoForward() { webkit_web_view_go_forward(AsView(view_)); }
void CefBrowser::Reload() { webkit_web_view_reload(AsView(view_)); }
void CefBrowser::StopLoad() { webkit_web_view_stop_loading(AsView(view_)); }
void CefBrowser::ReloadIgnoreCache() { webkit_web_view_reload_bypass_cache(AsView(view_)); }

void CefBrowser::ExecuteEditCommand(CefEditCommand command) {
    // Copy is the fallback for a command value outside the listed cases.
    const char* name = WEBKIT_EDITING_COMMAND_COPY;
    switch (command) {
        case CefEditCommand::Cut: name = WEBKIT_EDITING_COMMAND_CUT; break;
        case CefEditCommand::Copy: name = WEBKIT_EDITING_COMMAND_COPY; break;
        case CefEditCommand::Paste: name = WEBKIT_EDITING_COMMAND_PASTE; break;
        case CefEditCommand::SelectAll: name = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    }
    webkit_web_view_execute_editing_command(AsView(view_), name);
}

// Focus is cleared only when the view has it, so another widget's focus is left alone.
void CefBrowser::SetFocus(bool enable) {
    GtkWidget* widget = GTK_WIDGET(view_);
    if (enable) {
        gtk_widget_grab_focus(widget);
        return;
    }
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (gtk_widget_has_focus(widget) && GTK_IS_WINDOW(top)) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
}

void CefBrowser::Find(int, const std::string& text, bool forward, bool matchCase, bool) {
    WebKitFindController* finder = webkit_web_view_get_find_controller(AsView(view_));
    // The controller is fetched first, but an empty text returns before any search starts.
    if (text.empty()) return;  // nothing to look for; the selection is left to StopFinding
    // The first and last arguments are ignored; searches always wrap and count up to G_MAXUINT
    // matches.
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    if (!matchCase) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    webkit_find_controller_search(finder, text.c_str(), options, G_MAXUINT);
}

void CefBrowser::StopFinding(bool) { webkit_find_controller_search_finish(webkit_web_view_get_find_controller(AsView(view_))); }

void CefBrowser::SetZoomLevel(double level) {
    // The level is stored as given, and the view gets kZoomStep raised to it.
    zoomLevel_ = level;
    webkit_web_view_set_zoom_level(AsView(view_), std::pow(kZoomStep, level));
}

void CefBrowser::ShowDevTools() {
    // Developer extras must be on before the inspector can show.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(AsView(view_)), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(AsView(view_)));
}

void CefBrowser::CloseDevTools() { webkit_web_inspector_close(webkit_web_view_get_inspector(AsView(view_))); }

// Registers the pending answer, arms the time-out, then starts the evaluation in kWorld with the
// cancellable; whichever of time-out and completion comes first answers, and done may be null.
void CefBrowser::EvaluateString(const std::string& script, std::function<void(const std::string&)> done) {
    auto* pending = new PendingScript;
    pending->owner = this;
    pending->done = std::move(done);
    pending_.insert(pending);
    pending->timer = g_timeout_add(
        kScriptWaitMs,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<PendingScript*>(data);
            // Cleared first, so Orphan inside Answer does not remove the source that is already
            // ending.
            self->timer = 0;
            self->Answer("");
            return G_SOURCE_REMOVE;
        },
        pending);
    webkit_web_view_evaluate_javascript(
        AsView(view_), script.c_str(), -1, kWorld, nullptr, pending->cancellable,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            // Owns the PendingScript from here, so it is freed on every path out of the
            // completion.
            std::unique_ptr<PendingScript> self(static_cast<PendingScript*>(data));
            const std::string value = ScriptResultString(source, async);
            self->Answer(value);
        },
        pending);
}

int CefBrowser::AddDomListener(std::function<void(const CefDomEvent&)> listener) {
    domListeners_.push_back(std::move(listener));
    // Ids are never reused; listeners stay registered for the browser's lifetime.
    return static_cast<int>(domListeners_.size()) - 1;
}

void CefBrowser::DispatchDomEvent(int id, const CefDomEvent& event) {
    // Ids come from page messages (missing ones arrive as -1), so out-of-range ids and empty
    // listeners are ignored.
    if (id >= 0 && id < static_cast<int>(domListeners_.size()) && domListeners_[id]) domListeners_[id](event);
}

// ---- TChromium and its signals ------------------------------------------

struct TChromium::Signals {
    static TChromium* Self(gpointer data) { return static_cast<TChromium*>(data); }

    static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        TChromium* self = Self(data);
        CefBrowser& browser = *self->browser_;
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                if (self->OnLoadStart) self->OnLoadStart(browser, &browser.GetMainFrame());
                break;
            case WEBKIT_LOAD_COMMITTED:
                if (self->OnAddressChange)
                    self->OnAddressChange(browser, browser.GetMainFrame(), ToString(webkit_web_view_get_uri(view)));
                break;
            case WEBKIT_LOAD_FINISHED: {
                // 0 when there is no main resource or no response, e.g. for alternate HTML.
                int status = 0;
                if (WebKitWebResource* main = webkit_web_view_get_main_resource(view))
                    if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
                        status = static_cast<int>(webkit_uri_response_get_status_code(response));
                if (self->OnLoadEnd) self->OnLoadEnd(browser, &browser.GetMainFrame(), status);
                break;
            }
            // Redirects are not reported; the committed address arrives with
            // WEBKIT_LOAD_COMMITTED.
            case WEBKIT_LOAD_REDIRECTED: break;
        }
    }

    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data) {
        TChromium* self = Self(data);
        // A load the user or a download ended is no failure to show a page for.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
            g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
            return FALSE;
        if (!self->OnLoadError) return FALSE;
        self->OnLoadError(*self->browser_, self->browser_->GetMainFrame(), error ? error->code : 0,
                          ToString(failingUri), error ? ToString(error->message) : std::string());
        // The error code is passed as is, whatever GError domain it comes from.
        return TRUE;  // the handler shows its own page; the engine shows none
    }

    static void TitleChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
        TChromium* self = Self(data);
        // A missing title reaches the callback as "".
        if (self->OnTitleChange) self->OnTitleChange(*self->browser_, ToString(webkit_web_view_get_title(view)));
    }

    static void MouseTargetChanged(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
        TChromium* self = Self(data);
        // Leaving a link gives "", which lets the status message clear.
        const std::string url =
            webkit_hit_test_result_context_is_link(hit) ? ToString(webkit_hit_test_result_get_link_uri(hit)) : "";
        if (self->OnStatusMessage) self->OnStatusMessage(*self->browser_, url, STATUSTYPE_MOUSEOVER_URL);
    }

    static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                                gpointer data) {
        TChromium* self = Self(data);
        if (!self->OnBeforeMenu) return FALSE;
        CefMenuInfo info;
        gdouble x = 0, y = 0;
        // Coordinates stay 0 when there is no event or it has none.
        if (event && gdk_event_get_coords(event, &x, &y)) {
            info.x = static_cast<int>(x);
            info.y = static_cast<int>(y);
        }
        // The raw event pointer is valid only during this call.
        info.trigger = event;
        if (hit) {
            info.editable = webkit_hit_test_result_context_is_editable(hit);
            info.selection = webkit_hit_test_result_context_is_selection(hit);
            if (webkit_hit_test_result_context_is_link(hit)) info.linkUrl = ToString(webkit_hit_test_result_get_link_uri(hit));
        }
        // The engine offers to copy whenever there is selected text to copy.
        for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
            if (webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)) ==
                WEBKIT_CONTEXT_MENU_ACTION_COPY)
                info.selection = true;
        // Returning TRUE suppresses the engine's own menu.
        return self->OnBeforeMenu(*self->browser_, info) ? TRUE : FALSE;
    }

    static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        TChromium* self = Self(data);
        const std::string url = ToString(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // No separate window is ever made: the handler opens the address where it likes.
        if (self->OnBeforePopup) self->OnBeforePopup(*self->browser_, url);
        // Returning null makes no new view, so the engine opens nothing itself.
        return nullptr;
    }

    static void ResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
        // Tied to the view: the connection ends when the view goes.
        g_signal_connect_object(resource, "notify::response", G_CALLBACK(ResponseArrived), view, G_CONNECT_DEFAULT);
    }

    static void ResponseArrived(WebKitWebResource* resource, GParamSpec*, gpointer viewData) {
        // Null once the TChromium destructor has run.
        auto* self = static_cast<TChromium*>(g_object_get_data(G_OBJECT(viewData), "velora-chromium"));
        WebKitURIResponse* response = webkit_web_resource_get_response(resource);
        if (!self || !response || !self->OnResourceResponse) return;
        CefResponse info;
        info.Status = static_cast<int>(webkit_uri_response_get_status_code(response));
        info.MimeType = ToString(webkit_uri_response_get_mime_type(response));
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value)) info.Headers.emplace_back(name, value);
        }
        self->OnResourceResponse(*self->browser_, ToString(webkit_web_resource_get_uri(resource)), info);
    }

    static void HistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
        TChromium* self = Self(data);
        if (self->OnNavigationStateChange) self->OnNavigationStateChange(*self->browser_);
    }

    static gboolean EnterFullScreen(WebKitWebView*, gpointer data) {
        TChromium* self = Self(data);
        // Counted only on the change into full screen, so a repeated enter does not count twice.
        if (!self->browser_->IsFullScreen()) ++FullScreenCount();
        self->browser_->SetFullScreen(true);
        // FALSE lets the engine carry out the change.
        return FALSE;
    }

    static gboolean LeaveFullScreen(WebKitWebView*, gpointer data) {
        TChromium* self = Self(data);
        if (self->browser_->IsFullScreen()) --FullScreenCount();
        self->browser_->SetFullScreen(false);
        return FALSE;
    }

    static gboolean Authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
        TChromium* self = Self(data);
        // Without a callback the engine's default handling applies.
        if (!self->OnAuthCredentials) return FALSE;
        return self->OnAuthCredentials(*self->browser_, webkit_authentication_request_is_for_proxy(request),
                                       ToString(webkit_authentication_request_get_host(request)),
                                       ToString(webkit_authentication_request_get_realm(request)))
                   ? TRUE
                   : FALSE;
    }

    static void ScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        TChromium* self = Self(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        // Parsed without exceptions: malformed text gives a discarded value, which is not an
        // object and is dropped.
        const auto message = nlohmann::json::parse(ToString(text), nullptr, false);
        g_free(text);
        if (!message.is_object()) return;
        // Messages of any other kind are ignored.
        const std::string kind = message.value("kind", "");
        if (kind == "focus" && self->OnStatusMessage) {
            self->OnStatusMessage(*self->browser_, message.value("url", ""), STATUSTYPE_KEYBOARD_FOCUS_URL);
        } else if (kind == "dom") {
            CefDomEvent event;
            event.Type = message.value("type", "");
            if (message.contains("path") && message["path"].is_array())
                for (const auto& name : message["path"])
                    if (name.is_string()) event.TargetPath.push_back(name.get<std::string>());
            self->browser_->DispatchDomEvent(message.value("id", -1), event);
        }
    }
};

TChromium::TChromium() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected into the top frame only, at document start, in kWorld, so it runs before the page's
    // own scripts and apart from them.
    WebKitUserScript* focus = webkit_user_script_new_for_world(kFocusScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(content, focus);
    webkit_user_script_unref(focus);
    // Registered in kWorld, so only scripts of that world can post to this channel.
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel, kWorld);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(), "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Every new-window request, also from script without a click (on load, a
    // timer, after a fetch), reaches OnBeforePopup: the page asked for it.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                  TRUE);
    // Takes ownership of the floating reference; it is released at the end of the destructor.
    g_object_ref_sink(view);
    // Read back by ResponseArrived, whose data is the view rather than this object.
    g_object_set_data(G_OBJECT(view), "velora-chromium", this);
    widget_ = Glib::wrap(view);
    // CefBrowser takes its own reference to the view as well.
    browser_ = std::make_unique<CefBrowser>(view);

    auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
        // Ids are kept so the destructor can disconnect each handler from the view.
        handlerIds_.push_back(g_signal_connect(instance, signal, callback, this));
    };
    connect(view, "load-changed", G_CALLBACK(Signals::LoadChanged));
    connect(view, "load-failed", G_CALLBACK(Signals::LoadFailed));
    connect(view, "notify::title", G_CALLBACK(Signals::TitleChanged));
    connect(view, "mouse-target-changed", G_CALLBACK(Signals::MouseTargetChanged));
    connect(view, "context-menu", G_CALLBACK(Signals::ContextMenu));
    connect(view, "create", G_CALLBACK(Signals::Create));
    connect(view, "resource-load-started", G_CALLBACK(Signals::ResourceLoadStarted));
    connect(view, "enter-fullscreen", G_CALLBACK(Signals::EnterFullScreen));
    connect(view, "leave-fullscreen", G_CALLBACK(Signals::LeaveFullScreen));
    connect(view, "authenticate", G_CALLBACK(Signals::Authenticate));
    internal::KeepSchemesOutOfFrames(view);
    detail::DownloadUnshowableResponses(view);
    detail::SetDownloadPage(view, [this](const std::string& mimeType, const std::string& fileName,
                                         std::int64_t contentLength, CefDownloadHandlerRef& handler) {
        // Declines the download when no callback is set or the browser is already gone.
        return OnGetDownloadHandler && browser_ &&
               OnGetDownloadHandler(*browser_, mimeType, fileName, contentLength, handler);
    });
    // The detail name after "::" selects messages of that one handler.
    scriptHandlerId_ = g_signal_connect(content, "script-message-received::velora",
                                        G_CALLBACK(Signals::ScriptMessage), this);
    historyHandlerId_ = g_signal_connect(webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(view)), "changed",
                                         G_CALLBACK(Signals::HistoryChanged), this);
}

TChromium::~TChromium() {
    GtkWidget* view = GTK_WIDGET(browser_->View());
    // No event reaches a handler of this component once it is gone.
    for (unsigned long id : handlerIds_) g_signal_handler_disconnect(view, id);
    g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), scriptHandlerId_);
    g_signal_handler_disconnect(webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(view)), historyHandlerId_);
    g_object_set_data(G_OBJECT(view), "velora-chromium", nullptr);
    // Cleared before loading stops, so nothing is routed to a page of this component any more.
    detail::SetDownloadPage(view, nullptr);
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view));
    gtk_widget_destroy(view);
    // Resetting the browser orphans its pending scripts and lowers the full-screen count; the view
    // still lives through the reference kept at construction.
    browser_.reset();
    // Drops the reference taken by g_object_ref_sink in the constructor.
    g_object_unref(view);
}

void TChromium::Load(const std::string& url) {
    // An empty address is ignored.
    if (!url.empty()) browser_->GetMainFrame().LoadUrl(url);
}

// True while any browser of the run is in full screen.
bool TChromium::AnyFullScreen() { return FullScreenCount() > 0; }

}  // namespace cef
