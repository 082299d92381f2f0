#pragma once
// The teacher-lock query. Queries run one at a time, in the order they were
// asked, without blocking the window; each has a time-out. Every completed
// query tells the host whether the pupil is teacher-locked, so the state
// always reflects the most recently asked query that completed; a failed one
// changes nothing. Headers arrive in bursts (one per resource of a page):
// while a query for an id waits to start, further headers with that id ask
// nothing more, and a query asked by headers starts only once they have been
// quiet for a moment (or have kept coming for a second), so a burst costs one
// or two queries and the last one still starts after the last header arrived.
// A query asked with an answer callback (the close button's) is always a fresh
// one and starts as soon as the queries before it have ended.
#include <sigc++/sigc++.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/locks/LockHttp.h"

class TTeacherLockHost {
public:
    // A completed query's verdict.
    virtual void ApplyTeacherLock(bool locked) = 0;
    // The school service's mobile host.
    virtual std::string MobileHost() const = 0;

protected:
    ~TTeacherLockHost() = default;
};

class TTeacherLock {
public:
    // The trimmed answer; empty when no request was made or it failed.
    using Answer = std::function<void(const std::string& answer)>;

    explicit TTeacherLock(TTeacherLockHost& host);
    ~TTeacherLock();
    TTeacherLock(const TTeacherLock&) = delete;
    TTeacherLock& operator=(const TTeacherLock&) = delete;

    // A response carried the id: ask, or note that one more query is due.
    void HeaderSeen(const std::string& uid);
    // Asks afresh for `uid` and calls `answer` when this query has ended
    // (from the main loop with empty text when `uid` is empty).
    void Ask(const std::string& uid, Answer answer);

    // Queries started so far.
    int QueriesSent() const { return sent_; }
    bool Idle() const { return !running_ && waiting_.empty(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Query {
        std::string uid;
        std::vector<Answer> answers;
        Clock::time_point firstHeader, lastHeader;
    };
    void StartNext();
    void Finished(const std::optional<std::string>& body);

    TTeacherLockHost& host_;
    TLockHttp http_;
    std::unique_ptr<Query> running_;
    std::deque<Query> waiting_;
    int sent_ = 0;
    sigc::connection quietTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
