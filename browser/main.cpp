// Kelvane, the lock-screen browser. An address on the command line opens in a
// new tab; a second start hands it to the running browser and ends.
#include <gtkmm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "browser/window/UnitMain.h"
#include "browser/filescheme/ceffilescheme.h"
#include "browser/engine/Chromium.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"
#include "platform/ProcessSignals.h"
#include "platform/ProgramPath.h"
#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
    // Taken now: once an update has replaced the file, the link names it deleted.
    const std::string programFile = platform::ProgramFile().string();
    Gtk::Main kit(argc, argv);
    Glib::set_application_name(kApplicationTitle);
    // One browser per user: a second start raises this one.
    TMainForm* running = nullptr;
    platform::SingleInstance instance("org.velora.Kelvane");
    instance.OnCommandLine = [&running](const std::vector<std::string>& arguments) {
        if (running) OpenFromCommandLine(*running, arguments);
    };
    if (!instance.Claim(argc, argv)) return 0;

    TMainForm::Options options;
    options.logFrontRounds = g_getenv("VELORA_LOG_FRONT_ROUNDS") != nullptr;
    try {
        platform::DeploySettings::Install(platform::DeploySettings::Load());
        options.settings = platform::DeploySettings::Current();
    } catch (const platform::DeployError& error) {
        platform::ShowMessageBox(nullptr, {kApplicationTitle, error.what(), platform::BoxIcon::Error,
                                           platform::BoxButtons::Ok});
        return 1;
    }

    // The engine's cache folder resolves against the current directory; the
    // "dcef" scheme is registered before any page exists.
    cef::SetCachePath("cache");
    cef::RegisterCustomScheme("dcef", true, false, false);
    RegisterFileScheme(options.settings.drives);

    auto form = TMainForm::Create(std::move(options));
    bool closedByPupil = false;
    form->OnTerminate = [&closedByPupil] {
        closedByPupil = true;
        Gtk::Main::quit();
    };
    // The end of the session or a supervisor's request is never held up by
    // the locks, nor by a message box on the screen.
    platform::OnTerminationRequest([] {
        platform::CloseOpenDialogs();
        Gtk::Main::quit();
    });
    form->show();
    running = form.get();
    OpenFromCommandLine(*form, std::vector<std::string>(argv + 1, argv + argc));
    Gtk::Main::run();
    running = nullptr;
    // After an update, a close by the pupil starts the new program file; the
    // end of the session does not.
    const bool restart = closedByPupil && form->RestartAfterClose();
    form.reset();
    if (!restart) return 0;
    instance.Release();
    char* const restartArgs[] = {const_cast<char*>(programFile.c_str()), nullptr};
    ::execv(restartArgs[0], restartArgs);
    std::fprintf(stderr, "Kelvane: cannot start %s again: %s\n", programFile.c_str(), std::strerror(errno));
    return 1;
}
