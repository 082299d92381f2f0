#include "browser/locks/TeacherLock.h"

#include <glibmm/main.h>

#include "browser/locks/LockRules.h"

namespace {
// Headers closer together than this belong to one burst.
constexpr auto kBurstQuiet = std::chrono::milliseconds(150);
// A query asked by headers waits for a quiet moment at most this long.
constexpr auto kBurstLongest = std::chrono::milliseconds(1000);
}  // namespace

TTeacherLock::TTeacherLock(TTeacherLockHost& host, int timeoutMs) : host_(host), http_(timeoutMs) {}

TTeacherLock::~TTeacherLock() {
    *alive_ = false;
    quietTimer_.disconnect();
}

void TTeacherLock::HeaderSeen(const std::string& uid) {
    if (uid.empty()) return;
    if (running_ && running_->uid == uid) {
        // The query under way already asks about the latest id.
        waitingHeader_.reset();
        quietTimer_.disconnect();
        return;
    }
    const auto now = Clock::now();
    if (!waitingHeader_) firstHeader_ = now;
    lastHeader_ = now;
    waitingHeader_ = uid;  // a newer header replaces the waiting one
    StartNext();
}

void TTeacherLock::Ask(const std::string& uid, Answer answer) {
    if (uid.empty()) {
        // Nothing to ask; the answer still comes from the main loop, like every
        // other, so a caller never shows a dialog inside its own click.
        Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), answer = std::move(answer)] {
            if (!alive.expired()) answer("");
        });
        return;
    }
    if (running_ && running_->answers.empty()) {
        // A header query's answer would be superseded by this one.
        http_.Cancel();
        running_.reset();
    }
    if (waitingHeader_ == uid) waitingHeader_.reset();
    if (!waitingAsk_) waitingAsk_ = Query{uid, {}};
    waitingAsk_->uid = uid;
    waitingAsk_->answers.push_back(std::move(answer));
    StartNext();
}

void TTeacherLock::StartNext() {
    if (running_) return;
    if (waitingAsk_) {
        quietTimer_.disconnect();
        Query next = std::move(*waitingAsk_);
        waitingAsk_.reset();
        return Start(std::move(next));
    }
    if (!waitingHeader_ || quietTimer_.connected()) return;
    // Asked by headers only: wait until the burst is over.
    const auto now = Clock::now();
    const auto start = std::min(lastHeader_ + kBurstQuiet, firstHeader_ + kBurstLongest);
    if (start > now) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(start - now).count() + 1;
        quietTimer_ = Glib::signal_timeout().connect(
            [this] {
                quietTimer_.disconnect();
                StartNext();
                return false;
            },
            static_cast<unsigned>(wait));
        return;
    }
    Query next{*waitingHeader_, {}};
    waitingHeader_.reset();
    Start(std::move(next));
}

void TTeacherLock::Start(Query query) {
    running_ = std::move(query);
    ++sent_;
    http_.Get(TeacherLockUrl(host_.MobileHost(), running_->uid),
              [this](std::optional<std::string> body) { Finished(body); });
}

void TTeacherLock::Finished(const std::optional<std::string>& body) {
    const Query done = std::move(*running_);
    running_.reset();
    std::string answer;
    if (body) {
        answer = ReadTeacherLockAnswer(*body);
        host_.ApplyTeacherLock(IsTeacherLocked(answer));
    }
    // The next query runs while the answers are handled: a close refusal
    // shows a message box, and the queries must not wait for it.
    StartNext();
    const std::weak_ptr<bool> alive = alive_;
    for (const Answer& callback : done.answers) {
        if (alive.expired()) return;
        callback(answer);
    }
}
