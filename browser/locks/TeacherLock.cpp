#include "browser/locks/TeacherLock.h"

#include "browser/locks/LockRules.h"

#include <glibmm/main.h>

TTeacherLock::TTeacherLock(TTeacherLockHost& host) : host_(host) {}

namespace {
// Headers closer together than this belong to one burst.
constexpr auto kBurstQuiet = std::chrono::milliseconds(150);
// A query asked by headers waits for a quiet moment at most this long.
constexpr auto kBurstLongest = std::chrono::milliseconds(1000);
}  // namespace

TTeacherLock::~TTeacherLock() {
    *alive_ = false;
    quietTimer_.disconnect();
}

void TTeacherLock::HeaderSeen(const std::string& uid) {
    if (uid.empty()) return;
    // A query for this id that has not started yet will already start after this header.
    const auto now = Clock::now();
    if (!waiting_.empty() && waiting_.back().uid == uid) {
        waiting_.back().lastHeader = now;
        return;
    }
    waiting_.push_back({uid, {}, now, now});
    if (!running_) StartNext();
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
    waiting_.push_back({uid, {std::move(answer)}, {}, {}});
    if (!running_) StartNext();
}

void TTeacherLock::StartNext() {
    if (running_ || waiting_.empty() || quietTimer_.connected()) return;
    const Query& next = waiting_.front();
    if (next.answers.empty()) {
        // Asked by headers only: wait until the burst is over.
        const auto now = Clock::now();
        const auto start = std::min(next.lastHeader + kBurstQuiet, next.firstHeader + kBurstLongest);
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
    }
    running_ = std::make_unique<Query>(std::move(waiting_.front()));
    waiting_.pop_front();
    ++sent_;
    http_.Get(TeacherLockUrl(host_.MobileHost(), running_->uid),
              [this](std::optional<std::string> body) { Finished(body); });
}

void TTeacherLock::Finished(const std::optional<std::string>& body) {
    const std::unique_ptr<Query> done = std::move(running_);
    std::string answer;
    if (body) {
        answer = ReadTeacherLockAnswer(*body);
        host_.ApplyTeacherLock(IsTeacherLocked(answer));
    }
    // The next query runs while the answers are handled: a close refusal
    // shows a message box, and the queue must not wait for it.
    StartNext();
    const std::weak_ptr<bool> alive = alive_;
    for (const Answer& callback : done->answers) {
        if (alive.expired()) return;
        callback(answer);
    }
}
