#pragma once
// The state of the two locks as one small model the main window observes, and
// the one rule that decides every close of the browser from that state.
#include <functional>
#include <string>
#include <vector>

struct TLockState {
    bool parentLocked = false;   // the lock button's caption reads "解锁"
    bool teacherLocked = false;  // the last completed teacher-lock query answered "1"; the lock button is hidden
    bool CloseDownFlag = false;  // a close request from the system may close the window
    std::string VESKUID;         // the pupil id of the last school response that carried one
};

enum class TCloseRoute {
    CloseButton,  // the toolbar's close button and the menu item "退出"
    SystemClose,  // Alt+F4, the taskbar, another program's close request
    SessionEnd,   // the desktop session logs off or shuts down
};

enum class TCloseDecision {
    EndProgram,           // the close button: CloseDownFlag goes true and the program ends at once
    RefuseTeacherLocked,  // "对不起，老师已经锁屏无法关闭。"
    RefuseParentLocked,   // "对不起，处于锁屏状态无法关闭。"
    RefuseSilently,       // the system's request is refused without a word
    CloseWindow,          // the closed-page list goes, the window closes, the program ends
    LocksPlayNoPart,      // only the downloads question is asked
};

// `closeAnswer` is the trimmed answer of the close button's own teacher-lock
// query: empty when no query was made or it failed, which counts as not
// teacher-locked. The other routes read only the state.
TCloseDecision DecideClose(const TLockState& state, TCloseRoute route, const std::string& closeAnswer);

// The message a refusal shows, or nullptr when it shows none.
const char* CloseRefusalMessage(TCloseDecision decision);

// Holds the lock state and tells its observers after every change.
class TLockModel {
public:
    const TLockState& State() const { return state_; }

    void SetParentLocked(bool locked);
    // A completed teacher-lock query's verdict.
    void ApplyTeacherLock(bool locked);
    void SetCloseDownFlag(bool flag);
    // A response from `responseUrl` carried the header value `header`. Only
    // the school's hosts count: then the id is set (trimmed; blanks empty it)
    // and true comes back. Any other host changes nothing.
    bool HeaderSeen(const std::string& responseUrl, const std::string& header,
                    const std::vector<std::string>& schoolHosts);

    void Observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    void Changed();

    TLockState state_;
    std::vector<std::function<void()>> observers_;
};
