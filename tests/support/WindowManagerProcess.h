#pragma once
// A window manager (openbox) that a test starts on its display and that ends
// with the owner: terminated and reaped, even when the test fails midway.
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

class WindowManagerProcess {
public:
    // Starts openbox; Installed() is false when it is not on the PATH, and
    // Error() says why it did not start otherwise.
    WindowManagerProcess() {
        gchar* openbox = g_find_program_in_path("openbox");
        if (!openbox) return;
        installed_ = true;
        char* argv[] = {openbox, const_cast<char*>("--sm-disable"), nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error)) {
            error_ = error ? error->message : "openbox did not start";
            g_clear_error(&error);
            pid_ = 0;
        }
        g_free(openbox);
    }
    ~WindowManagerProcess() { Stop(); }
    WindowManagerProcess(const WindowManagerProcess&) = delete;
    WindowManagerProcess& operator=(const WindowManagerProcess&) = delete;

    bool Installed() const { return installed_; }
    bool Running() const { return pid_ != 0; }
    const std::string& Error() const { return error_; }

    // Ends the window manager and waits for it.
    void Stop() {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }

private:
    bool installed_ = false;
    GPid pid_ = 0;
    std::string error_;
};
