/*
 * Drives the web view's find controller for one browser. The constructor takes its own reference
 * to the controller and routes its count and failure signals to OnCount. Search starts a
 * wrap-around search and a separate match count with the same options. Next, Previous and Finish
 * then step through or end that search, and a failed find reports 0.
 */
#include "browser/engine/ChromiumFind.h"

#include <webkit2/webkit2.h>

namespace cef {
namespace {

constexpr guint kMaxMatches = 1000;  // beyond this the count reads as 1000

WebKitFindController* Controller(void* controller) { return WEBKIT_FIND_CONTROLLER(controller); }

void Counted(WebKitFindController*, guint count, gpointer data) {
    auto* self = static_cast<CefFinder*>(data);
    if (self->OnCount) self->OnCount(count);
}

void Failed(WebKitFindController*, gpointer data) {
    auto* self = static_cast<CefFinder*>(data);
    if (self->OnCount) self->OnCount(0);
}

}  // namespace

CefFinder::CefFinder(CefBrowser& browser)
    : controller_(g_object_ref(webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(browser.View())))) {
    countedId_ = g_signal_connect(controller_, "counted-matches", G_CALLBACK(Counted), this);
    failedId_ = g_signal_connect(controller_, "failed-to-find-text", G_CALLBACK(Failed), this);
}

// Disconnecting before the unref keeps signals from reaching a destroyed finder.
CefFinder::~CefFinder() {
    g_signal_handler_disconnect(controller_, countedId_);
    g_signal_handler_disconnect(controller_, failedId_);
    g_object_unref(controller_);
}

void CefFinder::Search(const std::string& text, bool matchCase) {
    // An empty text ends the current search instead of starting one, and reports zero matches.
    if (text.empty()) {
        Finish();
        if (OnCount) OnCount(0);
        return;
    }
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!matchCase) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    webkit_find_controller_search(Controller(controller_), text.c_str(), options, kMaxMatches);
    // The count is its own request; its result arrives later through Counted.
    webkit_find_controller_count_matches(Controller(controller_), text.c_str(), options, kMaxMatches);
}

void CefFinder::Next() { webkit_find_controller_search_next(Controller(controller_)); }
void CefFinder::Previous() { webkit_find_controller_search_previous(Controller(controller_)); }
void CefFinder::Finish() { webkit_find_controller_search_finish(Controller(controller_)); }

}  // namespace cef
