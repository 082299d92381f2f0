/*
 * Wraps a Gio application that handles command lines, so the session bus decides which process
 * runs. Claim registers the application id. The owner of the id runs. A later start forwards its
 * arguments through run() and ends. A failed registration means running alone. In the owner, the
 * command-line handler passes a later start's arguments, without the program name, to
 * OnCommandLine. Release asks the bus daemon directly to drop the name.
 */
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
            // Index 0 is the program name and is skipped; argv is freed once its strings are
            // copied.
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
    // is_remote is true when another process already owns the name on the bus.
    if (!application_->is_remote()) return true;
    // The running program gets the arguments; its answer is this start's end.
    application_->run(argc, argv);
    return false;
}

void SingleInstance::Release() {
    GDBusConnection* connection = g_application_get_dbus_connection(application_->gobj());
    if (!connection) return;
    GError* error = nullptr;
    // A 2000 ms timeout keeps a stalled bus from blocking shutdown for long; a failure is only
    // printed.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", application_->get_id().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
        std::fprintf(stderr, "Kelvane: %s\n", error->message);
        g_error_free(error);
    }
}

}  // namespace platform
