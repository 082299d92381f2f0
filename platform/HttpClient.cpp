#include "platform/HttpClient.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/HttpBody.h"

namespace platform {

struct HttpClient::Transfer {
    HttpClient* owner;
    GObjectPtr<GCancellable> cancellable;  // a reference of its own: the owner may be gone when a callback runs
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> stream;
    GObjectPtr<GInputStream> connection;      // read below libsoup for chunked bodies
    std::unique_ptr<ChunkedFraming> framing;  // and undone here
    std::vector<char> buffer = std::vector<char>(1 << 18);
    Sink sink;
    Progress progress;
    Finished finished;
    std::unique_ptr<HttpBody> body;  // checks and decodes the answer's body
    int redirects = 0;
    std::uint64_t total = 0;
    Pacing pacing;
    // While the sink is full: a watch that ends the transfer when it is
    // cancelled, and the token by which a late wake finds it gone.
    GSource* cancelWatch = nullptr;
    std::shared_ptr<char> alive = std::make_shared<char>();

    ~Transfer() { StopCancelWatch(); }
    void StopCancelWatch() {
        if (!cancelWatch) return;
        g_source_destroy(cancelWatch);
        g_source_unref(cancelWatch);
        cancelWatch = nullptr;
    }
};

namespace {

// libsoup undoes the chunked coding itself but takes a connection that closes
// right after a whole chunk for the end of the body, so a cut file would pass
// as whole. For chunked answers the client reads the connection's own stream,
// the one below libsoup's body stream, and checks the framing itself. When the
// streams are not what they are known to be, there is no such stream, and the
// answer fails rather than be trusted.
GInputStream* ConnectionStreamBelow(GInputStream* response) {
    if (!G_IS_FILTER_INPUT_STREAM(response)) return nullptr;
    GInputStream* body = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(response));
    if (!body || !G_IS_FILTER_INPUT_STREAM(body) || std::strcmp(G_OBJECT_TYPE_NAME(body), "SoupBodyInputStream") != 0)
        return nullptr;
    return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(body));
}

}  // namespace

GUri* RedirectTarget(GUri* base, const char* location) {
    if (!location) return nullptr;
    g_autoptr(GUri) next = base ? g_uri_parse_relative(base, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr)
                      : g_uri_parse(location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!next) return nullptr;
    // Only the web's own schemes, and only to a named host: a target without
    // one (data:, file:) or of another scheme (ftp:) is never asked for.
    const char* scheme = g_uri_get_scheme(next);
    const char* host = g_uri_get_host(next);
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    if (!web || !host || !*host) return nullptr;
    return static_cast<GUri*>(g_steal_pointer(&next));
}

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)) {
    session_.reset(soup_session_new_with_options("timeout", settings_.timeoutSeconds, nullptr));
    if (!settings_.userAgent.empty()) soup_session_set_user_agent(session_.get(), settings_.userAgent.c_str());
    // Content codings are undone by HttpBody, which also checks that the
    // compressed stream is whole and bounds what it unpacks to.
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
    if (settings_.cookies) soup_session_add_feature_by_type(session_.get(), SOUP_TYPE_COOKIE_JAR);
    cancellable_.reset(g_cancellable_new());
}

void HttpClient::CancelAll() {
    // Running transfers hold the old cancellable; new ones get a fresh one.
    g_cancellable_cancel(cancellable_.get());
    cancellable_.reset(g_cancellable_new());
}

HttpClient::~HttpClient() {
    g_cancellable_cancel(cancellable_.get());
    soup_session_abort(session_.get());
}

void HttpClient::Get(const std::string& url, Sink sink, Progress progress, Finished finished, Pacing pacing) {
    auto* transfer = new Transfer{this, RefObject(cancellable_.get())};
    transfer->pacing = std::move(pacing);
    transfer->sink = std::move(sink);
    transfer->progress = std::move(progress);
    transfer->finished = std::move(finished);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (!message) return Finish(transfer, Outcome::TransferFailed, "Invalid URL: " + url);
    Send(transfer, message);
}

void HttpClient::GetText(const std::string& url, TextFinished finished) {
    auto body = std::make_shared<std::string>();
    const std::uint64_t limit = settings_.maxTextSize;
    Get(
        url,
        [body, limit](const char* data, std::size_t size, std::string& error) {
            if (body->size() + size > limit) {
                error = "The answer is larger than " + std::to_string(limit) + " bytes";
                return false;
            }
            body->append(data, size);
            return true;
        },
        nullptr,
        [body, finished = std::move(finished)](Outcome outcome, const std::string& error) {
            finished(outcome == Outcome::Done, *body, error);
        });
}

void HttpClient::Send(Transfer* transfer, SoupMessage* message) {
    transfer->message.reset(message);
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message), "Accept-Encoding", "gzip, deflate");
    soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, transfer->cancellable.get(), OnSent, transfer);
}

void HttpClient::Finish(Transfer* transfer, Outcome outcome, const std::string& error) {
    if (!g_cancellable_is_cancelled(transfer->cancellable.get())) transfer->finished(outcome, error);
    delete transfer;
}

void HttpClient::OnSent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    g_autoptr(GError) error = nullptr;
    transfer->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    if (!transfer->stream) {
        const std::string text = error->message;
        return Finish(transfer, Outcome::TransferFailed, text);
    }
    HttpClient* self = transfer->owner;  // alive: the transfer was not cancelled
    SoupMessage* message = transfer->message.get();
    const unsigned status = soup_message_get_status(message);
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    const char* location = soup_message_headers_get_one(headers, "Location");
    const std::string statusLine = "HTTP/1.1 " + std::to_string(status) + " " +
                                   (soup_message_get_reason_phrase(message) ? soup_message_get_reason_phrase(message) : "");

    if (SOUP_STATUS_IS_REDIRECTION(status) && location && self->settings_.maxRedirects > 0) {
        if (++transfer->redirects > self->settings_.maxRedirects)
            return Finish(transfer, Outcome::TransferFailed, "Too many redirects (" + statusLine + ")");
        g_autoptr(GUri) next = RedirectTarget(soup_message_get_uri(message), location);
        if (!next) return Finish(transfer, Outcome::TransferFailed, "Bad redirect location: " + std::string(location));
        SoupMessage* follow = soup_message_new_from_uri("GET", next);
        if (!follow) return Finish(transfer, Outcome::TransferFailed, "Bad redirect location: " + std::string(location));
        g_input_stream_close(transfer->stream.get(), nullptr, nullptr);
        transfer->stream.reset();
        return self->Send(transfer, follow);
    }
    // Only a 2xx answer carries the body asked for (redirects not followed fail here too).
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return Finish(transfer, Outcome::TransferFailed, statusLine);

    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    std::optional<std::uint64_t> length;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    // The announced size counts the bytes on the wire; with a content coding it
    // does not measure the unpacked body, so the total stays unknown then.
    if (length && !coding) transfer->total = *length;
    transfer->body = std::make_unique<HttpBody>(coding ? coding : "", length, self->settings_.maxBodySize,
                                                [transfer](const char* bytes, std::size_t size, std::string& why) {
                                                    return transfer->sink(bytes, size, why);
                                                });
    std::string unusable;
    if (!transfer->body->Usable(unusable)) return Finish(transfer, Outcome::TransferFailed, unusable);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
        GInputStream* connection = ConnectionStreamBelow(transfer->stream.get());
        if (!connection)
            return Finish(transfer, Outcome::TransferFailed, "The chunked body cannot be checked (" + statusLine + ")");
        transfer->connection = RefObject(connection);
        transfer->framing = std::make_unique<ChunkedFraming>(
            [body = transfer->body.get()](const char* bytes, std::size_t size, std::string& why) {
                return body->Feed(bytes, size, why);
            });
    }
    self->ReadNext(transfer);
}

void HttpClient::ReadNext(Transfer* transfer) {
    g_input_stream_read_async(transfer->framing ? transfer->connection.get() : transfer->stream.get(), transfer->buffer.data(), transfer->buffer.size(), G_PRIORITY_DEFAULT,
                              transfer->cancellable.get(), OnRead, transfer);
}

void HttpClient::OnRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    g_autoptr(GError) error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        const std::string text = error->message;
        return Finish(transfer, Outcome::TransferFailed, text);
    }
    if (g_cancellable_is_cancelled(transfer->cancellable.get())) return Finish(transfer, Outcome::TransferFailed, "");
    std::string why;
    HttpBody::Result fed = HttpBody::Result::Ok;
    if (n > 0 && transfer->framing)
        fed = transfer->framing->Feed(transfer->buffer.data(), static_cast<std::size_t>(n), why);
    else if (n > 0)
        fed = transfer->body->Feed(transfer->buffer.data(), static_cast<std::size_t>(n), why);
    else if (transfer->framing && !transfer->framing->Complete()) {
        fed = HttpBody::Result::BadBody;
        why = "The connection closed before the end of the chunked body";
    }
    // A chunked body ends with its last chunk; the connection may stay open.
    const bool ended = n == 0 || (transfer->framing && transfer->framing->Complete());
    if (fed == HttpBody::Result::Ok && ended) fed = transfer->body->End(why);
    if (fed == HttpBody::Result::OutputRefused) return Finish(transfer, Outcome::WriteFailed, why);
    if (fed == HttpBody::Result::BadBody) return Finish(transfer, Outcome::TransferFailed, why);
    if (ended) {
        // A chunked body was read below libsoup: closing skips what libsoup
        // thinks is left and does not reuse the connection.
        g_input_stream_close(transfer->stream.get(), nullptr, nullptr);
        return Finish(transfer, Outcome::Done, "");
    }
    if (transfer->progress) transfer->progress(transfer->body->Decoded(), transfer->total);
    if (g_cancellable_is_cancelled(transfer->cancellable.get())) return Finish(transfer, Outcome::TransferFailed, "");
    if (transfer->pacing.full && transfer->pacing.full()) return Pause(transfer);
    transfer->owner->ReadNext(transfer);
}

namespace {

// A wake from the sink, carried to the main loop of the transfer.
struct PacingWake {
    std::weak_ptr<char> alive;
    std::function<void()> resume;  // runs only while `alive` holds
};

gboolean RunPacingWake(gpointer data) {
    auto* wake = static_cast<PacingWake*>(data);
    if (wake->alive.lock()) wake->resume();
    return G_SOURCE_REMOVE;
}

}  // namespace

void HttpClient::Pause(Transfer* transfer) {
    GMainContext* context = g_main_context_get_thread_default();
    transfer->cancelWatch = g_cancellable_source_new(transfer->cancellable.get());
    g_source_set_callback(
        transfer->cancelWatch,
        G_SOURCE_FUNC(+[](GCancellable*, gpointer data) -> gboolean {
            Finish(static_cast<Transfer*>(data), Outcome::TransferFailed, "");
            return G_SOURCE_REMOVE;
        }),
        transfer, nullptr);
    g_source_attach(transfer->cancelWatch, context);
    // The wake may come from another thread: it posts to this loop, where
    // the transfer is looked for through its token.
    std::shared_ptr<GMainContext> loop(g_main_context_ref(context ? context : g_main_context_default()),
                                       g_main_context_unref);
    std::weak_ptr<char> alive = transfer->alive;
    transfer->pacing.whenReady([loop, alive, transfer] {
        GSource* idle = g_idle_source_new();
        g_source_set_priority(idle, G_PRIORITY_DEFAULT);  // as the reads it stands for
        g_source_set_callback(idle, RunPacingWake, new PacingWake{alive, [transfer] { Resume(transfer); }},
                              [](gpointer data) { delete static_cast<PacingWake*>(data); });
        g_source_attach(idle, loop.get());
        g_source_unref(idle);
    });
}

void HttpClient::Resume(Transfer* transfer) {
    if (!transfer->cancelWatch) return;  // not waiting
    transfer->StopCancelWatch();
    if (g_cancellable_is_cancelled(transfer->cancellable.get())) return Finish(transfer, Outcome::TransferFailed, "");
    transfer->owner->ReadNext(transfer);
}

void WarmUpHttp() {
    static std::once_flag once;
    std::call_once(once, [] {
        GThread* thread = g_thread_new("http-warm-up", [](gpointer) -> gpointer {
            g_proxy_resolver_get_default();
            g_tls_backend_get_default();
            return nullptr;
        }, nullptr);
        g_thread_unref(thread);
    });
}

}  // namespace platform
