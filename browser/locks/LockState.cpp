/*
 * Decides each close of the browser from the lock state and the route it came by. TLockModel keeps
 * that state; each of its setters writes the state and then calls every observer in the order they
 * were added.
 */
#include "browser/locks/LockState.h"

#include "browser/locks/LockRules.h"
#include "browser/common/UnitFunction.h"

TCloseDecision DecideClose(const TLockState& state, TCloseRoute route, const std::string& closeAnswer) {
    switch (route) {
        case TCloseRoute::CloseButton:
            // The fresh answer of the close query is checked instead of state.teacherLocked, and
            // it goes first, so the teacher's message wins when both locks hold.
            if (IsTeacherLocked(closeAnswer)) return TCloseDecision::RefuseTeacherLocked;
            if (state.parentLocked) return TCloseDecision::RefuseParentLocked;
            return TCloseDecision::EndProgram;
        case TCloseRoute::SystemClose:
            // A system close reads only CloseDownFlag.
            return state.CloseDownFlag ? TCloseDecision::CloseWindow : TCloseDecision::RefuseSilently;
        case TCloseRoute::SessionEnd:
            break;
    }
    // The session end, and any value outside the enum, lands here.
    return TCloseDecision::LocksPlayNoPart;
}

const char* CloseRefusalMessage(TCloseDecision decision) {
    switch (decision) {
        case TCloseDecision::RefuseTeacherLocked: return kTeacherLockedMessage;
        case TCloseDecision::RefuseParentLocked: return kParentLockedMessage;
        default: return nullptr;
    }
}

void TLockModel::SetParentLocked(bool locked) {
    state_.parentLocked = locked;
    Changed();
}

void TLockModel::ApplyTeacherLock(bool locked) {
    state_.teacherLocked = locked;
    // A teacher lock forbids system closes and an unlock allows them, overriding any earlier
    // SetCloseDownFlag.
    state_.CloseDownFlag = !locked;
    Changed();
}

void TLockModel::SetCloseDownFlag(bool flag) {
    state_.CloseDownFlag = flag;
    Changed();
}

bool TLockModel::HeaderSeen(const std::string& responseUrl, const std::string& header,
                            const std::vector<std::string>& schoolHosts) {
    // An empty header changes nothing, but one of only blanks empties the id.
    if (header.empty() || !IsSchoolHost(responseUrl, schoolHosts)) return false;
    state_.VESKUID = TrimText(header);
    Changed();
    return true;
}

void TLockModel::Changed() {
    for (const auto& observer : observers_) observer();
}
