#pragma once
// The teacher-lock query, without blocking the window; each query ends within
// its time-out. Every completed query tells the host whether the pupil is
// teacher-locked; a failed one changes nothing.
//
// Headers arrive in bursts (one per resource of a page) and may carry
// different ids. At most one header query waits, for the latest id: a newer
// header replaces it, so the state ends where one query per header, asked in
// order, would leave it; a header with the id of the query under way needs no
// query of its own. A waiting header query starts once headers have been
// quiet for a moment (or have kept coming for a second). The close button's
// query (asked with an answer callback) goes first: it starts at once,
// cancelling a header query that is running, whose answer it supersedes, and
// taking the place of a waiting one for the same id. So the close button's
// decision never waits longer than one time-out.
#include <sigc++/sigc++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

    TTeacherLock(TTeacherLockHost& host, int timeoutMs);
    ~TTeacherLock();
    TTeacherLock(const TTeacherLock&) = delete;
    TTeacherLock& operator=(const TTeacherLock&) = delete;

    // A school response carried the id: ask about it once the burst is over.
    void HeaderSeen(const std::string& uid);
    // Asks afresh for `uid`, ahead of header queries, and calls `answer` when
    // this query has ended (from the main loop with empty text when `uid` is empty).
    void Ask(const std::string& uid, Answer answer);

    // Queries started so far.
    int QueriesSent() const { return sent_; }
    bool Idle() const { return !running_ && !waitingHeader_ && !waitingAsk_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Query {
        std::string uid;
        std::vector<Answer> answers;  // empty for a header query
    };
    void StartNext();
    void Start(Query query);
    void Finished(const std::optional<std::string>& body);

    TTeacherLockHost& host_;
    TLockHttp http_;
    std::optional<Query> running_;
    std::optional<Query> waitingAsk_;
    std::optional<std::string> waitingHeader_;
    Clock::time_point firstHeader_, lastHeader_;
    int sent_ = 0;
    sigc::connection quietTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
