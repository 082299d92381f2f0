// Ostrig [program]: checks the files of its own folder against the update
// manifest, replaces those that are out of date, then starts `program`.
#include <gtkmm.h>

#include "platform/BusPeer.h"
#include "platform/CodeSignature.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"
#include "platform/ProcessSignals.h"
#include "platform/ProgramPath.h"
#include "updater/BrowserNotice.h"
#include "updater/mainFormUnit.h"

int main(int argc, char** argv) {
    std::optional<std::string> programToStart;
    if (argc > 1) programToStart = argv[1];

    // The window is drawn with cairo alone; probing OpenGL would load the GL
    // driver (tens of MiB with a software renderer) for nothing.
    const bool ownGlSetting = !g_getenv("GDK_GL");
    g_setenv("GDK_GL", "disable", FALSE);
    // While it is held, the browser beside this program leaves the front to our window.
    const platform::OwnedBusName busName(updater::kUpdaterBusName);
    auto app = Gtk::Application::create("cn.kelvane.Ostrig", Gio::APPLICATION_NON_UNIQUE);
    std::unique_ptr<updater::TMainForm> form;
    int exitCode = 0;
    app->signal_activate().connect([&] {
        // The toolkit has read it by now; the browser started at the end must not inherit it.
        if (ownGlSetting) g_unsetenv("GDK_GL");
        try {
            platform::DeploySettings::Install(platform::DeploySettings::Load());
            // A trust file that names no usable CA would silently trust nothing (or,
            // worse, only the system store): the program stops instead.
            const auto& loaded = platform::DeploySettings::Current();
            std::string why;
            if (!loaded.trustCaFile.empty() && !platform::ReadableTrustFile(loaded.trustCaFile, why))
                throw platform::DeployError(loaded.sourceFile, "[system] trust_ca_file",
                                            loaded.trustCaFile.string() + ": " + why);
        } catch (const platform::DeployError& e) {
            platform::ShowMessageBox(nullptr, {updater::kApplicationTitle, updater::ErrorBoxText(e.what()),
                                               platform::BoxIcon::Error, platform::BoxButtons::Ok});
            exitCode = 1;
            return;
        }
        const auto& settings = platform::DeploySettings::Current();
        updater::TMainForm::Options options;
        options.updateFolder = platform::ProgramFolder();
        options.programToStart = programToStart;
        options.manifestUrl = "http://" + settings.updateHost + "/update/Kelvane/v.php";
        options.userAgent = settings.webHost;
        options.trust = {settings.trustCaFile, settings.trustSystemStore, settings.signerSubject, settings.signerKeySha256};
        options.maxFileBytes = settings.maxFileMib << 20;
        // The settings that govern the update and the CAs it trusts are never its to change.
        options.acceptedSerialFile = settings.systemDir / "update-serial";
        options.protectedFiles = {settings.sourceFile, platform::ProgramFolder() / "deploy.ini", settings.trustCaFile,
                                  options.acceptedSerialFile};
        options.quit = [&app] { app->quit(); };
        form = updater::TMainForm::Create(std::move(options));
        app->add_window(*form);
        // Above the browser, which keeps itself above everything else.
        form->set_keep_above(true);
        form->show();
    });
    platform::OnTerminationRequest([&app] { app->quit(); });
    const int status = app->run();
    if (form) app->remove_window(*form);
    form.reset();
    return exitCode ? exitCode : status;
}
