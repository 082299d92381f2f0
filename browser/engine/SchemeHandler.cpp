#include "browser/engine/SchemeHandler.h"

#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

#include "browser/engine/PacedBody.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace cef {
namespace {

struct Registration {
    std::string host;  // empty: every host
    CefSchemeHandlerFactory factory;
};

std::map<std::string, std::vector<Registration>>& Registry() {
    static std::map<std::string, std::vector<Registration>> registry;
    return registry;
}

std::string ToString(const char* text) { return text ? text : ""; }

// How much of a body is read from a handler at once (and held per request).
constexpr gsize kReadAheadBytes = 1 << 20;

std::set<std::string>& NavigationOnlySchemes() {
    static std::set<std::string> schemes;
    return schemes;
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return text;
}

// A request of a navigation-only scheme is answered when the tab shows, or is
// on its way to, an address of that scheme: the tab's own navigation, or a
// part of a page of the scheme. A part of any other page is refused, and so
// is a request that names the origin of a page that wants to read the answer
// (fetch, XMLHttpRequest): each page of the scheme is an origin of its own.
bool ShowsScheme(WebKitWebView* view, const std::string& scheme) {
    const char* shown = webkit_web_view_get_uri(view);
    return shown && LowerCase(ToString(g_uri_peek_scheme(shown))) == scheme;
}

bool MayAnswer(WebKitURISchemeRequest* request, const std::string& scheme) {
    if (!NavigationOnlySchemes().count(scheme)) return true;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers && soup_message_headers_get_one(headers, "Origin")) return false;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view || ShowsScheme(view, scheme)) return true;
    // A page's navigation, which no script can fake (a script's request that
    // could carry this header names its origin). A navigation of a frame in
    // the page is stopped when its answer arrives (KeepOutOfFrames).
    return headers && soup_message_headers_get_one(headers, "Upgrade-Insecure-Requests");
}

// An answer of a navigation-only scheme for a frame inside a page of another
// scheme is not shown: the frame stays as it was, whatever the answer was.
gboolean KeepOutOfFrames(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string scheme = LowerCase(ToString(uri ? g_uri_peek_scheme(uri) : nullptr));
    if (!NavigationOnlySchemes().count(scheme) || ShowsScheme(view, scheme)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void FinishWithError(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// One request: the engine's request, the handler made for it and the
// cancellable that ends it. Shared by the callback and the body stream; the
// handler goes with the last of them.
class RequestState : public std::enable_shared_from_this<RequestState> {
public:
    RequestState(WebKitURISchemeRequest* request, std::unique_ptr<CefSchemeHandler> handler)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          handler_(std::move(handler)),
          cancellable_(g_cancellable_new()) {}
    ~RequestState() {
        // A handler that took the request and never answered still ends it.
        if (!answered_) FinishWithError(request_, G_IO_ERROR_FAILED, "The request was not answered");
        g_object_unref(cancellable_);
        g_object_unref(request_);
    }

    CefSchemeHandler& Handler() { return *handler_; }
    GCancellable* Cancellable() const { return cancellable_; }

    void HeadersAvailable();
    void Cancel() {
        if (answered_ || g_cancellable_is_cancelled(cancellable_)) return;
        answered_ = true;
        g_cancellable_cancel(cancellable_);
        FinishWithError(request_, G_IO_ERROR_CANCELLED, "The request was cancelled");
    }

    // Reads the next piece of the body; -1 with `error` set on failure.
    gssize Read(void* buffer, gsize count, GCancellable* engineCancellable, GError** error) {
        if (g_cancellable_is_cancelled(cancellable_) ||
            (engineCancellable && g_cancellable_is_cancelled(engineCancellable))) {
            Abandon();
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "The request was cancelled");
            return -1;
        }
        if (remaining_ >= 0) count = static_cast<gsize>(std::min<gint64>(remaining_, static_cast<gint64>(count)));
        if (count == 0) {
            finished_ = true;
            return 0;
        }
        // The engine asks for small pieces; the handler is asked for large
        // ones, which the engine's reads then take from memory.
        if (ahead_.position == ahead_.bytes.size()) {
            const gsize want = remaining_ >= 0 ? static_cast<gsize>(std::min<gint64>(remaining_, kReadAheadBytes))
                                               : kReadAheadBytes;
            ahead_.bytes.resize(std::max(want, count));
            std::size_t read = 0;
            if (!handler_->ReadResponse(ahead_.bytes.data(), ahead_.bytes.size(), read) || read > ahead_.bytes.size()) {
                finished_ = true;
                ahead_ = {};
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The body could not be read");
                return -1;
            }
            ahead_.bytes.resize(read);
            ahead_.position = 0;
            if (read == 0) {
                finished_ = true;
                return 0;
            }
        }
        const gsize read = std::min(count, ahead_.bytes.size() - ahead_.position);
        std::memcpy(buffer, ahead_.bytes.data() + ahead_.position, read);
        ahead_.position += read;
        if (remaining_ >= 0) remaining_ -= static_cast<gint64>(read);
        return static_cast<gssize>(read);
    }

    // The body as a stream that reads the handler's file ahead of the
    // engine's small reads, on a worker thread, or null when the body is not
    // a file. The stream keeps the handler, and so its file, until it goes;
    // it holds no part of the engine's request, as the last reference to it
    // may be let go on a worker thread.
    GInputStream* FileBody() {
        const int fd = handler_->BodyFile();
        if (fd < 0) return nullptr;
        finished_ = true;  // nothing more to read through the handler
        GInputStream* file = g_unix_input_stream_new(fd, FALSE);
        auto* keep = new std::shared_ptr<CefSchemeHandler>(handler_);
        g_object_set_data_full(G_OBJECT(file), "velora-scheme-handler", keep,
                               [](gpointer held) { delete static_cast<std::shared_ptr<CefSchemeHandler>*>(held); });
        GInputStream* body = g_buffered_input_stream_new_sized(file, kReadAheadBytes);
        g_object_unref(file);
        return body;
    }

    // The engine dropped the body before its end: tell the handler once.
    void Abandon() {
        if (finished_) return;
        finished_ = true;
        g_cancellable_cancel(cancellable_);
        handler_->Cancel();
    }

private:
    WebKitURISchemeRequest* request_;
    std::shared_ptr<CefSchemeHandler> handler_;  // also held by a file body's stream
    GCancellable* cancellable_;
    gint64 remaining_ = -1;  // body bytes the engine has still to take
    struct ReadAhead {
        std::vector<char> bytes;
        std::size_t position = 0;
    } ahead_;
    bool answered_ = false;
    bool finished_ = false;
};

// What the handler holds to answer: it keeps the request alive until the
// handler has answered, then lets go, so handler and request hold no cycle.
class SchemeCallback : public CefSchemeHandlerCallback {
public:
    explicit SchemeCallback(std::shared_ptr<RequestState> state) : state_(std::move(state)) {}
    void HeadersAvailable() override {
        if (auto state = std::move(state_)) state->HeadersAvailable();
    }
    void Cancel() override {
        if (auto state = std::move(state_)) state->Cancel();
    }

private:
    std::shared_ptr<RequestState> state_;
};

}  // namespace
}  // namespace cef

// ---- The body stream: a GInputStream whose reads go to the handler ---------

struct VeloraSchemeStream {
    GInputStream parent;
    std::shared_ptr<cef::RequestState>* state;
};
struct VeloraSchemeStreamClass {
    GInputStreamClass parent;
};

G_DEFINE_TYPE(VeloraSchemeStream, velora_scheme_stream, G_TYPE_INPUT_STREAM)

namespace {

VeloraSchemeStream* AsStream(gpointer object) { return reinterpret_cast<VeloraSchemeStream*>(object); }

gssize StreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    return (*AsStream(stream)->state)->Read(buffer, count, cancellable, error);
}

// Reads are answered on the main loop, never on a worker thread: the handler
// works with the program's data and needs no locks.
void StreamReadAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    GError* error = nullptr;
    const gssize read = StreamRead(stream, buffer, count, cancellable, &error);
    if (read < 0) g_task_return_error(task, error);
    else g_task_return_int(task, read);
    g_object_unref(task);
}

gssize StreamReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean StreamClose(GInputStream*, GCancellable*, GError**) { return TRUE; }

void StreamDispose(GObject* object) {
    VeloraSchemeStream* self = AsStream(object);
    if (self->state) {
        (*self->state)->Abandon();
        delete self->state;
        self->state = nullptr;
    }
    G_OBJECT_CLASS(velora_scheme_stream_parent_class)->dispose(object);
}

}  // namespace

static void velora_scheme_stream_class_init(VeloraSchemeStreamClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = StreamDispose;
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = StreamRead;
    input->read_async = StreamReadAsync;
    input->read_finish = StreamReadFinish;
    input->close_fn = StreamClose;
}

static void velora_scheme_stream_init(VeloraSchemeStream* self) { self->state = nullptr; }

namespace cef {
namespace {

void RequestState::HeadersAvailable() {
    if (answered_ || g_cancellable_is_cancelled(cancellable_)) return;
    answered_ = true;
    CefResponse response;
    std::int64_t length = -1;
    handler_->GetResponseHeaders(response, length);
    remaining_ = length >= 0 ? length : -1;

    GInputStream* body = FileBody();
    if (!body) {
        auto* stream = AsStream(g_object_new(velora_scheme_stream_get_type(), nullptr));
        stream->state = new std::shared_ptr<RequestState>(shared_from_this());
        body = G_INPUT_STREAM(stream);
    }
    GInputStream* paced = internal::PaceBody(body, webkit_uri_scheme_request_get_web_view(request_));
    g_object_unref(body);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(paced, remaining_);
    g_object_unref(paced);
    if (response.Status != 0)
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.Status),
                                              response.StatusText.empty() ? nullptr : response.StatusText.c_str());
    // The type also goes out as a header, so that scripts reading the response see it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.Headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!response.MimeType.empty()) {
        webkit_uri_scheme_response_set_content_type(answer, response.MimeType.c_str());
        soup_message_headers_replace(headers, "Content-Type", response.MimeType.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request_, answer);
    g_object_unref(answer);
}

const CefSchemeHandlerFactory* FactoryFor(const std::string& scheme, const std::string& uri) {
    auto found = Registry().find(scheme);
    if (found == Registry().end()) return nullptr;
    std::string host;
    if (GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        host = ToString(g_uri_get_host(parsed));
        g_uri_unref(parsed);
    }
    for (const Registration& entry : found->second)
        if (entry.host.empty() || g_ascii_strcasecmp(entry.host.c_str(), host.c_str()) == 0) return &entry.factory;
    return nullptr;
}

}  // namespace

bool RegisterSchemeHandlerFactory(const std::string& schemeName, const std::string& hostName,
                                  CefSchemeHandlerFactory factory) {
    if (schemeName.empty() || !factory) return false;
    std::string scheme = schemeName;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    Registry()[scheme].push_back({hostName, std::move(factory)});
    return true;
}

void ClearSchemeHandlerFactories(const std::string& schemeName) { Registry().erase(schemeName); }

void AllowSchemeOnlyAsNavigation(const std::string& schemeName) { NavigationOnlySchemes().insert(LowerCase(schemeName)); }

namespace internal {

std::unique_ptr<CefSchemeHandler> MakeSchemeHandler(const std::string& uri) {
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    const CefSchemeHandlerFactory* factory = scheme ? FactoryFor(scheme, uri) : nullptr;
    g_free(scheme);
    return factory ? (*factory)() : nullptr;
}

void KeepSchemesOutOfFrames(void* webView) {
    g_signal_connect(WEBKIT_WEB_VIEW(webView), "decide-policy", G_CALLBACK(KeepOutOfFrames), nullptr);
}

void AnswerSchemeRequest(void* webkitRequest) {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(webkitRequest);
    const std::string uri = ToString(webkit_uri_scheme_request_get_uri(request));
    const std::string scheme = LowerCase(ToString(webkit_uri_scheme_request_get_scheme(request)));
    if (!MayAnswer(request, scheme)) {
        FinishWithError(request, G_IO_ERROR_PERMISSION_DENIED, "Not allowed to load this address from this page");
        return;
    }
    const CefSchemeHandlerFactory* factory = FactoryFor(scheme, uri);
    std::unique_ptr<CefSchemeHandler> handler = factory ? (*factory)() : nullptr;
    if (!handler) {
        FinishWithError(request, G_IO_ERROR_NOT_FOUND, "No handler for this address");
        return;
    }
    auto state = std::make_shared<RequestState>(request, std::move(handler));
    const CefRequest info{uri, ToString(webkit_uri_scheme_request_get_http_method(request))};
    auto callback = std::make_shared<SchemeCallback>(state);
    if (!state->Handler().ProcessRequest(info, callback)) callback->Cancel();
}

}  // namespace internal
}  // namespace cef
