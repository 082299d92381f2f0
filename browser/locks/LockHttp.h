#pragma once
// The requests of the two locks: one text GET at a time through the shared
// HTTP client, following no redirect, taking only a 2xx answer, and ending
// within a total time-out even when the server trickles its answer. The answer
// arrives on the main loop; destroying the object cancels what is outstanding
// and its callback never runs. Addresses and errors are never logged or shown:
// the parent check carries the password in its address.
#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class HttpClient;
}

class TLockHttp {
public:
    // The body of a 2xx answer, or nothing when the request failed or timed out.
    using Done = std::function<void(std::optional<std::string> body)>;

    // Every request ends within `timeoutMs`, answered or not.
    explicit TLockHttp(int timeoutMs);
    ~TLockHttp();
    TLockHttp(const TLockHttp&) = delete;
    TLockHttp& operator=(const TLockHttp&) = delete;

    // Starts a request; one still outstanding is cancelled without its callback.
    void Get(const std::string& url, Done done);
    void Cancel();
    bool Busy() const { return busy_; }

private:
    std::unique_ptr<platform::HttpClient> client_;
    const int timeoutMs_;
    sigc::connection deadline_;
    bool busy_ = false;
};
