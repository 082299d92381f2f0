#pragma once
// The one HTTP client of both programs, on the GLib main loop (libsoup 3).
// Every request has an I/O time-out and belongs to a client: destroying the
// client (or CancelAll) cancels what is running, and no callback of a
// cancelled request runs. Only 2xx answers count as success; redirects are
// followed up to a limit, or not at all (a redirect answer then fails).
// Bodies are handed on piece by piece, never held whole, and are bounded.
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/GObjectPtr.h"

namespace platform {

// The address a redirect's Location leads to, resolved against `base` (may be
// null), or null when it is not an http or https address with a host. The
// caller owns the result.
GUri* RedirectTarget(GUri* base, const char* location);

// Loads the network modules a first request needs (the proxy resolver and
// the TLS backend, each a module read from disk) on a thread of its own, so
// that the first request does not pause the main loop for them.
void WarmUpHttp();

class HttpClient {
public:
    struct Settings {
        std::string userAgent;               // empty: libsoup's own
        unsigned timeoutSeconds = 15;        // no byte for this long fails the request
        int maxRedirects = 15;               // 0: a redirect answer is a failure
        std::uint64_t maxTextSize = 16u << 20;  // the largest body GetText accepts
        std::uint64_t maxBodySize = 0;       // the largest body Get accepts (decoded); 0: no bound
        bool cookies = false;                // keep cookies between the client's requests
    };

    // Receives the body. Returning false stops the transfer as a write failure.
    using Sink = std::function<bool(const char* data, std::size_t size, std::string& error)>;
    // Bytes received so far and the announced total (0 when unknown).
    using Progress = std::function<void(std::uint64_t proceed, std::uint64_t total)>;
    enum class Outcome { Done, TransferFailed, WriteFailed };
    using Finished = std::function<void(Outcome outcome, const std::string& error)>;
    using TextFinished = std::function<void(bool ok, const std::string& body, const std::string& error)>;
    // For a sink that hands the body on to slower work (a disk): after each
    // piece `full` is asked; while it holds, no further read is made (so the
    // no-byte time-out, which is about the network, does not run either)
    // until the sink calls the function given to `whenReady`. That function
    // may be called from any thread, once; it does nothing once the transfer
    // is over. Cancelling still ends a waiting transfer at once.
    struct Pacing {
        std::function<bool()> full;
        std::function<void(std::function<void()> resume)> whenReady;
    };

    explicit HttpClient(Settings settings);
    ~HttpClient();  // cancels what is running; its callbacks are not called
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Streams the body of `url` into `sink`; `progress` may be empty.
    void Get(const std::string& url, Sink sink, Progress progress, Finished finished, Pacing pacing = {});
    // The whole body of `url` as text (at most Settings::maxTextSize bytes).
    void GetText(const std::string& url, TextFinished finished);
    // Cancels every running request of this client; none of their callbacks runs.
    void CancelAll();
    const Settings& GetSettings() const { return settings_; }

private:
    struct Transfer;
    static void OnSent(GObject* source, GAsyncResult* result, gpointer data);
    static void OnRead(GObject* source, GAsyncResult* result, gpointer data);
    void Send(Transfer* transfer, SoupMessage* message);
    void ReadNext(Transfer* transfer);
    static void Pause(Transfer* transfer);
    static void Resume(Transfer* transfer);
    static void Finish(Transfer* transfer, Outcome outcome, const std::string& error);

    Settings settings_;
    GObjectPtr<SoupSession> session_;
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace platform
