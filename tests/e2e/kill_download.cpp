// Downloads one file through Kelvane's own window, the save dialog answered
// with a folder, so that a test can kill it (SIGKILL) at random moments of the
// download:
//   kill_download FOLDER
// A local server sends half of "lesson.bin" at once and the rest 300 ms
// later. Ends with 0 once the file is under its final name in FOLDER (a
// name with a counter when an earlier run left its partial file).
#include <gtkmm.h>

#include <cstdio>
#include <filesystem>

#include "browser/downloads/UnitDownloadControl.h"
#include "browser/window/UnitMain.h"
#include "browser/filescheme/ceffilescheme.h"
#include "browser/engine/Chromium.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"
#include "tests/support/DownloadServer.h"
#include "tests/support/TemporaryFolder.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kill_download FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    int one = 1;
    Gtk::Main kit(one, argv);
    testing_support::DownloadServer server;
    const std::string host = server.Url("/").substr(7, server.Url("/").size() - 8);
    TMainForm::Options options;
    options.settings =
        platform::DeploySettings::Parse("[service]\nweb_host = " + host + "\nmobile_host = " + host + "\n", "kill_download");
    platform::DeploySettings::Install(options.settings);
    const testing_support::TempDir work("kill-download");
    cef::SetCachePath((work / "cache").string());
    cef::RegisterCustomScheme("dcef", true, false, false);
    RegisterFileScheme(options.settings.drives);
    // A message box would wait for a person. The one expected here asks
    // whether to download again when an earlier run left its partial file;
    // the answer is Yes, as a pupil's would be.
    platform::SetMessageBoxScript([](const platform::MessageBoxRequest& request) {
        std::fprintf(stderr, "message box: %s\n", request.text.c_str());
        return platform::BoxResult::Yes;
    });
    platform::SetSaveDialogScript([&folder](const platform::SaveDialogRequest& request) -> std::optional<fs::path> {
        return folder / request.proposedName.filename();
    });

    int status = 3;  // time-out
    auto form = TMainForm::Create(options);
    form->show();
    // Once the start page has loaded, the download; the rest of its body 300 ms later.
    bool startPageLoading = false;
    Glib::signal_timeout().connect([&server, &startPageLoading, &form] {
        TChromiumPage& page = *form->ChromiumPageControl.items.at(0);
        startPageLoading = startPageLoading || page.Loading();
        if (!startPageLoading || page.Loading()) return true;
        page.Chromium().Browser()->GetMainFrame().LoadUrl(server.Url("/dl/lesson.bin?size=4000000&hold=1"));
        Glib::signal_timeout().connect_once([&server] { server.Release(); }, 300);
        return false;
    }, 20);
    Glib::signal_timeout().connect([&] {
        auto& list = *form->DownloadControlList;
        if (list.Items.empty() || !list.IsDownloaded(0) || list.Items[0].PendingWorkers > 0) return true;
        status = list.CanOpen(0) && fs::exists(list.Items[0].DownLoadFileName) ? 0 : 1;
        Gtk::Main::quit();
        return false;
    }, 20);
    Glib::signal_timeout().connect_once([] { Gtk::Main::quit(); }, 30000);
    Gtk::Main::run();
    form.reset();
    return status;
}
