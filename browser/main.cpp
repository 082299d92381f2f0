// Kelvane, the lock-screen browser. Takes no command-line arguments.
#include <gtkmm.h>

#include "browser/window/UnitMain.h"
#include "browser/filescheme/ceffilescheme.h"
#include "browser/engine/Chromium.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"
#include "platform/ProcessSignals.h"

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Glib::set_application_name(kApplicationTitle);

    try {
        platform::DeploySettings::Install(platform::DeploySettings::Load());
    } catch (const platform::DeployError& error) {
        platform::ShowMessageBox(nullptr, {kApplicationTitle, error.what(), platform::BoxIcon::Error,
                                           platform::BoxButtons::Ok});
        return 1;
    }

    // The engine's cache folder resolves against the current directory; the
    // "dcef" scheme is registered before any page exists.
    cef::SetCachePath("cache");
    cef::RegisterCustomScheme("dcef", true, false, false);
    RegisterFileScheme();

    auto form = TMainForm::Create();
    form->OnTerminate = [] { Gtk::Main::quit(); };
    // The end of the session or a supervisor's request is never held up by
    // the locks, nor by a message box on the screen.
    platform::OnTerminationRequest([] {
        platform::CloseOpenDialogs();
        Gtk::Main::quit();
    });
    form->show();
    Gtk::Main::run();
    return 0;
}
