// velora [--update]: starts the browser, or with --update the updater on the
// browser, from the user's own copy of the packaged programs (see
// UserInstallation.h). The launcher replaces itself with the program it
// starts, so it costs no process and no time once the copy is in place.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "launcher/UserInstallation.h"
#include "platform/ErrnoText.h"
#include "platform/ProgramPath.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: velora [--update]\n"
    "Starts the Velora lock-screen browser from your own copy in $XDG_DATA_HOME/velora\n"
    "(made and refreshed from the package); --update starts its updater instead.\n";

int Fail(const std::string& text) {
    std::cerr << "velora: " << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool update = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--update") {
            update = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "velora: unknown argument " << arg << "\n" << kUsage;
            return 2;
        }
    }

    const launcher::Environment environment = [](const char* name) { return std::getenv(name); };
    const auto layout = launcher::LayoutFor(platform::ProgramFile(), environment);
    if (!layout) return Fail("cannot find your home folder: HOME is not set to an absolute path");
    std::error_code ec;
    if (!fs::is_regular_file(layout->packageFolder / "Kelvane", ec))
        return Fail("the package's programs are missing from " + layout->packageFolder.string());

    const auto prepared = launcher::PrepareUserCopy(*layout);
    if (!prepared.message.empty()) std::cerr << "velora: " << prepared.message << "\n";
    fs::path folder = prepared.folder;
    if (folder.empty()) {
        // The updater changes its own folder, which must never be the package's.
        if (update) return Fail("the updater needs your own copy in " + layout->userFolder.string() + "; nothing was started");
        folder = layout->packageFolder;  // the browser changes nothing in its folder
        std::cerr << "velora: starting the browser from " << folder.string() << "\n";
    }
    if (const auto settings = launcher::PackageSettingsToName(environment, folder, layout->packageDeploy))
        ::setenv("VELORA_DEPLOY", settings->c_str(), 1);

    // The engine keeps its cache under the current folder: a folder of the
    // user's cache rather than wherever the desktop started us.
    std::string error;
    if (!launcher::CreatePrivateFolders(layout->workFolder, error) || ::chdir(layout->workFolder.c_str()) != 0)
        std::cerr << "velora: cannot use " << layout->workFolder.string() << "; the cache stays in the current folder\n";

    const std::string kelvane = (folder / "Kelvane").string(), ostrig = (folder / "Ostrig").string();
    if (update) {
        const char* args[] = {ostrig.c_str(), kelvane.c_str(), nullptr};
        ::execv(args[0], const_cast<char* const*>(args));
    } else {
        const char* args[] = {kelvane.c_str(), nullptr};
        ::execv(args[0], const_cast<char* const*>(args));
    }
    return Fail(platform::ErrnoText("cannot start " + (update ? ostrig : kelvane)));
}
