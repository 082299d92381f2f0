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

}  // namespace

// ---- settings file ------------------------------------------------------------

std::string TMainForm::GetConfigFile() {
    return (platform::DeploySettings::Current().systemDir / kConfigFileName).string();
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
    LockForm_ = TLockForm::Create(*this, *this);
    setButtonLockUnlock(LockForm_->ButtonLock(), ButtonLock_->get_label());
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

void TMainForm::ParentLockAccepted(const std::string& caption) {
    setButtonLockUnlock(*ButtonLock_, caption == kCaptionUnlocked ? kCaptionLocked : kCaptionUnlocked);
}

std::string TMainForm::MobileHost() const { return platform::DeploySettings::Current().mobileHost; }

// ---- teacher lock -------------------------------------------------------------

void TMainForm::ChromiumResourceResponse(cef::CefBrowser&, const std::string&, const cef::CefResponse& response) {
    const std::string header = response.GetHeader(kTeacherLockHeader);
    if (header.empty()) return;
    VESKUID = TrimText(header);
    TeacherLock_->HeaderSeen(VESKUID);
}

void TMainForm::QueryTeacherLock(TTeacherLock::Answer answer) { TeacherLock_->Ask(VESKUID, std::move(answer)); }

void TMainForm::ApplyTeacherLock(bool locked) {
    CloseDownFlag = !locked;
    ButtonLock_->set_visible(!locked);
}

// ---- the close button -----------------------------------------------------------

void TMainForm::ButtonCloseClick() {
    // The window stays responsive while the answer is on its way; presses in
    // the meantime wait for the same answer.
    if (closeQueryPending_) return;
    closeQueryPending_ = true;
    QueryTeacherLock([this](const std::string& answer) {
        closeQueryPending_ = false;
        CloseDecided(answer);
    });
}

void TMainForm::CloseDecided(const std::string& teacherAnswer) {
    auto refuse = [this](const char* text) {
        platform::ShowMessageBox(this, {kApplicationTitle, text, platform::BoxIcon::Warning, platform::BoxButtons::Ok});
    };
    if (IsTeacherLocked(teacherAnswer)) return refuse(kTeacherLockedMessage);
    if (ButtonLock_->get_label() != kCaptionUnlocked) return refuse(kParentLockedMessage);
    CloseDownFlag = true;
    Terminate();
}
