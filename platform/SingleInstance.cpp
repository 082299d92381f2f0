#include "platform/SingleInstance.h"

#include <cstdio>

namespace platform {

SingleInstance::SingleInstance(const std::string& applicationId)
    : application_(Gio::Application::create(applicationId, Gio::APPLICATION_HANDLES_COMMAND_LINE)) {
    application_->signal_command_line().connect(
        [this](const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) {
            int argc = 0;
            char** argv = commandLine->get_arguments(argc);
            std::vector<std::string> arguments;
            for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
            g_strfreev(argv);
            if (OnCommandLine) OnCommandLine(arguments);
            return 0;
        },
        false);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Claim(int argc, char** argv) {
    try {
        application_->register_application();
    } catch (const Glib::Error& error) {
        // No session bus (a bare console, a broken session): run alone.
        std::fprintf(stderr, "Kelvane: %s; running without the one-browser check\n", error.what().c_str());
        return true;
    }
    if (!application_->is_remote()) return true;
    // The running program gets the arguments; its answer is this start's end.
    application_->run(argc, argv);
    return false;
}

}  // namespace platform
