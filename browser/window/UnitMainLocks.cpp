// The main window's part in the locks: the settings file, the parent lock
// button and dialog, the teacher-lock query fed by every resource response,
// and the close button's rules. The system's close route is FormClose.
#include "browser/locks/LockRules.h"
#include "browser/common/UnitFunction.h"
#include "browser/window/UnitMain.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"
#include "platform/ProfileFile.h"

namespace {

constexpr const char* kConfigFileName = "zuzOvuzodaz.ini";
constexpr const char* kConfigSection = "browser_v1";
constexpr const char* kTeacherLockHeader = "Content-uV";
constexpr const char* kCloseQueryHint = "正在检查锁屏状态…";

}  // namespace

// ---- settings file ------------------------------------------------------------

std::string TMainForm::GetConfigFile() {
    return (options_.settings.systemDir / kConfigFileName).string();
}

std::string TMainForm::GetConfig(const std::string& cName, const std::string& cDef) {
    return platform::ReadProfileString(GetConfigFile(), kConfigSection, cName, cDef);
}

void TMainForm::SetConfig(const std::string& cName, const std::string& cValue) {
    platform::WriteProfileString(GetConfigFile(), kConfigSection, cName, cValue);
}

// ---- parent lock --------------------------------------------------------------

void TMainForm::setButtonLockUnlock(Gtk::Button& Button, const std::string& Status) {
    const bool unlocked = Status == kCaptionUnlocked;
    Button.set_label(unlocked ? kCaptionUnlocked : kCaptionLocked);
    Gtk::Image* glyph = unlocked ? Imagelock_ : ImageUnLock_;
    Button.set_image_from_icon_name(glyph->property_icon_name().get_value(), Gtk::ICON_SIZE_BUTTON);
    Button.set_always_show_image(true);
}

void TMainForm::ButtonLockClick() {
    if (LockForm_) {
        LockForm_->present();
        return;
    }
    LockForm_ = TLockForm::Create(*this, *this, options_.lockTimeoutMs);
    setButtonLockUnlock(LockForm_->ButtonLock(), locks_.State().parentLocked ? kCaptionLocked : kCaptionUnlocked);
    // Released once it has closed, outside its own handlers.
    LockForm_->OnClose = [this] {
        lockFormRelease_.disconnect();
        lockFormRelease_ = Glib::signal_idle().connect([this] {
            LockForm_.reset();
            return false;
        });
    };
    LockForm_->show();
}

void TMainForm::ParentLockAccepted(const std::string& caption) { locks_.SetParentLocked(caption == kCaptionUnlocked); }

std::string TMainForm::MobileHost() const { return options_.settings.mobileHost; }

// ---- lock state -------------------------------------------------------------

// The lock button's caption tells the parent lock; it is hidden while the
// pupil is teacher-locked.
void TMainForm::ShowLockState() {
    const TLockState& state = locks_.State();
    const char* caption = state.parentLocked ? kCaptionLocked : kCaptionUnlocked;
    if (ButtonLock_->get_label() != caption) setButtonLockUnlock(*ButtonLock_, caption);
    ButtonLock_->set_visible(!state.teacherLocked);
}

// ---- teacher lock -------------------------------------------------------------

namespace {
std::vector<std::string> SchoolHosts(const platform::DeploySettings& settings) {
    std::vector<std::string> hosts{settings.webHost, settings.mobileHost};
    hosts.insert(hosts.end(), settings.lockHeaderHosts.begin(), settings.lockHeaderHosts.end());
    return hosts;
}
}  // namespace

void TMainForm::ChromiumResourceResponse(cef::CefBrowser&, const std::string& url, const cef::CefResponse& response) {
    // Any page may send the header; only the school service's own answers count.
    if (locks_.HeaderSeen(url, response.GetHeader(kTeacherLockHeader), SchoolHosts(options_.settings)))
        TeacherLock_->HeaderSeen(locks_.State().VESKUID);
}

void TMainForm::QueryTeacherLock(TTeacherLock::Answer answer) {
    TeacherLock_->Ask(locks_.State().VESKUID, std::move(answer));
}

void TMainForm::ApplyTeacherLock(bool locked) { locks_.ApplyTeacherLock(locked); }

// ---- the close button -----------------------------------------------------------

void TMainForm::ButtonCloseClick() {
    // The window stays responsive while the answer is on its way; presses in
    // the meantime are ignored.
    if (closeQueryPending_) return;
    closeQueryPending_ = true;
    ShowCloseWaiting(true);
    QueryTeacherLock([this](const std::string& answer) {
        closeQueryPending_ = false;
        ShowCloseWaiting(false);
        CloseDecided(answer);
    });
}

// While the close button's query runs, the button is insensitive, the pointer
// is busy over the window and the hint line says why; the hint line returns
// to what it showed before.
void TMainForm::ShowCloseWaiting(bool waiting) {
    ButtonClose_->set_sensitive(!waiting);
    if (auto window = get_window())
        waiting ? window->set_cursor(Gdk::Cursor::create(get_display(), "wait")) : window->set_cursor();
    if (waiting) {
        hintBeforeCloseQuery_ = HintLable_->get_text();
        hintShownBeforeCloseQuery_ = HintLable_->get_visible();
        ShowHint(kCloseQueryHint);
    } else if (HintLable_->get_text() == kCloseQueryHint) {
        HintLable_->set_text(hintBeforeCloseQuery_);
        HintLable_->set_visible(hintShownBeforeCloseQuery_);
    }
}

void TMainForm::CloseDecided(const std::string& teacherAnswer) {
    const TCloseDecision decision = DecideClose(locks_.State(), TCloseRoute::CloseButton, teacherAnswer);
    if (const char* refusal = CloseRefusalMessage(decision)) {
        platform::ShowMessageBox(this, {kApplicationTitle, refusal, platform::BoxIcon::Warning, platform::BoxButtons::Ok});
        return;
    }
    locks_.SetCloseDownFlag(true);
    Terminate();
}
