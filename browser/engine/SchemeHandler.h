#pragma once
// Scheme handlers: the program answers requests of its own URL schemes. A
// factory registered for a scheme (and a host, or every host) makes one
// handler per request. The engine then calls the handler in order, always on
// the main loop: ProcessRequest, GetResponseHeaders once the handler said the
// headers are available, ReadResponse for each piece of the body, and Cancel
// when the page no longer wants the answer. The handler is destroyed when the
// request ends, whichever way it ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/engine/Response.h"

namespace cef {

struct CefRequest {
    std::string Url;
    std::string Method;
};

// Handed to ProcessRequest; valid until the request ends. Calling it after
// the request was cancelled does nothing.
class CefSchemeHandlerCallback {
public:
    virtual ~CefSchemeHandlerCallback() = default;
    // The status, type and length can be asked for now, then the body.
    virtual void HeadersAvailable() = 0;
    // Ends the request without an answer.
    virtual void Cancel() = 0;
};

class CefSchemeHandler {
public:
    virtual ~CefSchemeHandler() = default;
    // Takes the request (true) or refuses it (false: the page sees a failed
    // load). May answer at once or later through `callback`.
    virtual bool ProcessRequest(const CefRequest& request, const std::shared_ptr<CefSchemeHandlerCallback>& callback) = 0;
    // Status, status text and MIME type; `responseLength` the body's length in
    // bytes, or -1 when unknown. The body never runs past an announced length.
    virtual void GetResponseHeaders(CefResponse& response, std::int64_t& responseLength) = 0;
    // Copies up to `bytesToRead` bytes of the body into `dataOut`. False ends
    // the body with an error; zero bytes read ends it normally.
    virtual bool ReadResponse(void* dataOut, std::size_t bytesToRead, std::size_t& bytesRead) = 0;
    // A file whose bytes from its current position to its end are the whole
    // body, or -1 when the body comes from ReadResponse. Such a file is read
    // ahead of the engine on a worker thread, so that the main loop never
    // waits on the disk; the handler keeps the descriptor open until the
    // engine has let go of the body, and ReadResponse is never called. The
    // handler may then be destroyed on that worker thread.
    virtual int BodyFile() { return -1; }
    // The page went away or stopped the load; no further call follows.
    virtual void Cancel() {}
};

using CefSchemeHandlerFactory = std::function<std::unique_ptr<CefSchemeHandler>()>;

// Registers `factory` for addresses of `schemeName` on `hostName` (empty: every
// host). The scheme itself must be registered with RegisterCustomScheme.
bool RegisterSchemeHandlerFactory(const std::string& schemeName, const std::string& hostName,
                                  CefSchemeHandlerFactory factory);
// From now on, addresses of `schemeName` answer a page of another scheme only
// when it opens them in its tab (a link, a new window, a new location); as a
// part of such a page (script, image, style, frame, fetch) they fail the same
// way whether or not there is anything at the address. Pages of the scheme
// itself load them as parts, but no script may read one (a request that
// names an origin fails).
void AllowSchemeOnlyAsNavigation(const std::string& schemeName);
// Removes every factory of the scheme; its addresses answer "not found" again.
void ClearSchemeHandlerFactories(const std::string& schemeName);

namespace internal {
// Watches a view's responses so that a frame inside a page of another scheme
// never shows an answer of a navigation-only scheme; before other handlers
// of the view's policy decisions.
void KeepSchemesOutOfFrames(void* webView);
// Answers one engine request (a WebKitURISchemeRequest) through the factory
// that matches it, or with "not found" when none does.
void AnswerSchemeRequest(void* webkitRequest);
// A new handler for `uri` from the factory that matches it, or null.
std::unique_ptr<CefSchemeHandler> MakeSchemeHandler(const std::string& uri);
}  // namespace internal

}  // namespace cef
