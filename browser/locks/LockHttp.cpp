#include "browser/locks/LockHttp.h"

#include <glibmm/main.h>

#include "platform/HttpClient.h"

namespace {
// Lock answers are a few bytes; anything larger is not an answer.
constexpr std::uint64_t kMaxAnswerBytes = 64 * 1024;
constexpr unsigned kBackstopSeconds = 60;
}  // namespace

TLockHttp::TLockHttp(int timeoutMs) : timeoutMs_(timeoutMs) {
    platform::HttpClient::Settings settings;
    // The total time-out below ends every request first; this only backs it up.
    settings.timeoutSeconds = kBackstopSeconds;
    settings.maxRedirects = 0;
    settings.maxTextSize = kMaxAnswerBytes;
    client_ = std::make_unique<platform::HttpClient>(settings);
}

TLockHttp::~TLockHttp() { deadline_.disconnect(); }

void TLockHttp::Cancel() {
    deadline_.disconnect();
    client_->CancelAll();
    busy_ = false;
}

void TLockHttp::Get(const std::string& url, Done done) {
    Cancel();
    busy_ = true;
    auto shared = std::make_shared<Done>(std::move(done));
    deadline_ = Glib::signal_timeout().connect(
        [this, shared] {
            client_->CancelAll();
            busy_ = false;
            const Done finish = std::move(*shared);
            finish(std::nullopt);  // may destroy this object
            return false;
        },
        static_cast<unsigned>(timeoutMs_));
    client_->GetText(url, [this, shared](bool ok, const std::string& body, const std::string&) {
        deadline_.disconnect();
        busy_ = false;
        const Done finish = std::move(*shared);
        finish(ok ? std::optional<std::string>(body) : std::nullopt);  // may destroy this object
    });
}
