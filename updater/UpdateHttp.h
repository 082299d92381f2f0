#pragma once
// The updater's HTTP client on the GLib main loop (libsoup 3): GET requests
// with an I/O time-out, only 2xx answers taken as success, gzip and deflate, cookies, and redirects followed up
// to a limit (or not at all). Bodies are handed on piece by piece, never held
// whole. Callbacks run on the main loop; none runs after the client is gone.
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace updater {

class UpdateHttp {
public:
    struct Settings {
        std::string userAgent;      // empty: libsoup's own
        unsigned timeoutSeconds = 15;
        int maxRedirects = 15;      // 0: a redirect answer is a failure
        std::uint64_t maxTextSize = 16u << 20;
    };

    // Receives the body. Returning false stops the transfer as a write failure.
    using Sink = std::function<bool(const char* data, std::size_t size, std::string& error)>;
    // Bytes received so far and the announced total (0 when unknown).
    using Progress = std::function<void(std::uint64_t proceed, std::uint64_t total)>;
    enum class Outcome { Done, TransferFailed, WriteFailed };
    using Finished = std::function<void(Outcome outcome, const std::string& error)>;
    using TextFinished = std::function<void(bool ok, const std::string& body, const std::string& error)>;

    explicit UpdateHttp(Settings settings);
    ~UpdateHttp();  // cancels what is running; its callbacks are not called
    UpdateHttp(const UpdateHttp&) = delete;
    UpdateHttp& operator=(const UpdateHttp&) = delete;

    void Get(const std::string& url, Sink sink, Progress progress, Finished finished);
    void GetText(const std::string& url, TextFinished finished);

private:
    struct Transfer;
    static void OnSent(GObject* source, GAsyncResult* result, gpointer data);
    static void OnRead(GObject* source, GAsyncResult* result, gpointer data);
    void Send(Transfer* transfer, SoupMessage* message);
    void ReadNext(Transfer* transfer);
    static void Finish(Transfer* transfer, Outcome outcome, const std::string& error);

    Settings settings_;
    SoupSession* session_ = nullptr;
    GCancellable* cancellable_ = nullptr;
};

}  // namespace updater
