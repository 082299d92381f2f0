// The browser and its updater: while the updater beside the program runs, the
// window leaves the front to it, and the updater's notice that a new version
// is installed is shown until the pupil closes the browser, which then starts
// again. Only the real updater counts: a name on the bus or a call from any
// other program changes nothing, or the front-keeping would be a way out.
#include <gtkmm.h>

#include "browser/window/UnitMain.h"
#include "platform/BusPeer.h"
#include "platform/ProgramPath.h"
#include "platform/WindowStacking.h"

namespace {

constexpr const char* kUpdaterBusName = "org.velora.Ostrig";
constexpr const char* kNoticePath = "/org/velora/Kelvane/Update";
constexpr const char* kNoticeInterface = "org.velora.Kelvane.Update";
constexpr const char* kNoticeMethod = "Installed";

std::filesystem::path TrustedUpdater(const std::filesystem::path& configured) {
    return configured.empty() ? platform::ProgramFolder() / "Ostrig" : configured;
}

}  // namespace

void TMainForm::ConnectUpdater() {
    const std::filesystem::path updater = TrustedUpdater(options_.updaterProgramFile);
    updaterWatch_ = std::make_unique<platform::VerifiedNameWatch>(kUpdaterBusName, updater);
    updaterWatch_->OnChange = [this] {
        if (!closing_ && UpdaterInFront()) KeepUpdaterInFront();
    };
    updateNotice_ = std::make_unique<platform::VerifiedMethod>(kNoticePath, kNoticeInterface, kNoticeMethod,
                                                               updater);
    updateNotice_->KnownSender = [this] { return updaterWatch_->OwnerConnection(); };
    updateNotice_->OnCall = [this] {
        if (!closing_) UpdateInstalled();
    };
}

bool TMainForm::UpdaterInFront() const { return updaterWatch_ && updaterWatch_->OwnerProcess().has_value(); }

void TMainForm::KeepUpdaterInFront() {
    if (Glib::RefPtr<Gdk::Window> window = get_window())
        platform::RaiseProcessWindowsAbove(window->gobj(), *updaterWatch_->OwnerProcess());
}

void TMainForm::UpdateInstalled() {
    restartAfterClose_ = true;
    ShowHint(kUpdateInstalledHint);
}
