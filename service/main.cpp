// demo-service [--port N] [--port-file F] [--log F] [--update-dir D]
//              [--gzip] [--redirects N] [--fail NAME]... [--throttle KIB] [--hold F]
//              [--account USER:PASSWORD]... [--pupil ID] [--lock-delay MS]
// Serves the school service's pages and the update server on 127.0.0.1 until
// it receives SIGTERM or SIGINT.
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "service/Routes.h"

namespace {

// Status 0 comes only from --help and goes to stdout. Every other caller (unknown flag, missing
// value, malformed account) exits with 2 via stderr. It never returns.
[[noreturn]] void Usage(int status = 2) {
    (status == 0 ? std::cout : std::cerr) << "usage: demo-service [--port N] [--port-file F] [--log F] [--update-dir D]\n"
                 "                    [--gzip] [--redirects N] [--fail NAME]... [--throttle KIB] [--hold F]\n"
                 "                    [--account USER:PASSWORD]... [--pupil ID] [--lock-delay MS]\n"
                 "  --update-dir D  manifest D/v.php (\"{base}\" becomes this server's address) at\n"
                 "                  /update/Kelvane/v.php, files D/files/NAME at /update/files/NAME\n"
                 "  --gzip          send update files gzip-encoded\n"
                 "  --redirects N   redirect each update file request N times first\n"
                 "  --fail NAME     answer update file NAME with 500\n"
                 "  --throttle KIB  send update files at KIB KiB per second\n"
                 "  --hold F        while file F does not exist, hold each update file's last\n"
                 "                  piece back, sending a byte of it every 250 ms\n"
                 "  --account U:P   a pupil account U whose parent's password is P (parent check)\n"
                 "  --pupil ID      the school's pages carry ID in their \"Content-uV\" header\n"
                 "  --lock-delay MS answer each teacher-lock query after MS milliseconds\n"
                 "  The teacher's page /teacher.html locks and unlocks pupil ids.\n";
    std::exit(status);
}

demo::Options ParseOptions(int argc, char** argv) {
    demo::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument by advancing i, so that the outer loop skips it. A flag
        // given last with no value ends in Usage.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (arg == "--help") Usage(0);
        else if (arg == "--port") options.port = std::atoi(next().c_str());
        else if (arg == "--port-file") options.portFile = next();
        else if (arg == "--log") options.logFile = next();
        else if (arg == "--update-dir") options.updateDir = next();
        else if (arg == "--gzip") options.gzip = true;
        else if (arg == "--redirects") options.redirects = std::atoi(next().c_str());
        else if (arg == "--fail") options.failingFiles.insert(next());
        else if (arg == "--throttle") options.throttleKiB = std::atoi(next().c_str());
        else if (arg == "--hold") options.holdFile = next();
        else if (arg == "--account") {
            const std::string account = next();
            const auto colon = account.find(':');
            // The split is at the first colon, so "ann:a:b" gives user "ann" with password "a:b".
            // An empty user is rejected, but "ann:" gives an empty password. A repeated user
            // replaces the earlier password.
            if (colon == std::string::npos || colon == 0) Usage();
            options.accounts[account.substr(0, colon)] = account.substr(colon + 1);
        } else if (arg == "--pupil") options.pupil = next();
        else if (arg == "--lock-delay") options.lockDelayMs = std::atoi(next().c_str());
        else Usage();
    }
    return options;
}

// Returning G_SOURCE_REMOVE drops the signal source after its first signal, so a second SIGTERM or
// SIGINT is not handled by this callback.
gboolean Quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // The handlers keep a pointer to this local, so it must outlive the server. It does, because
    // it lives until main returns, after the server is released.
    const demo::Options options = ParseOptions(argc, argv);
    SoupServer* server = soup_server_new("server-header", "demo-service", nullptr);
    demo::RegisterUpdateRoutes(server, options);
    demo::RegisterLockRoutes(server, options);
    demo::RegisterWelcomeRoutes(server, options);

    GError* error = nullptr;
    // Binding to the IPv4 loopback means only clients on this machine can connect.
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(options.port));
    g_object_unref(loopback);
    const gboolean listening = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    if (!listening) {
        std::cerr << "demo-service: cannot listen on 127.0.0.1:" << options.port << ": " << error->message << "\n";
        return 1;
    }

    // The port is read back from the server rather than from options, because a requested port of
    // 0 is replaced by the one the system picked.
    GSList* uris = soup_server_get_uris(server);
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (!options.portFile.empty()) {
        // Writing to a ".tmp" file and then renaming it means that anyone polling the port file
        // sees either no file or the whole number, never a half-written one.
        const auto temporary = options.portFile.string() + ".tmp";
        std::ofstream(temporary) << port << '\n';
        std::rename(temporary.c_str(), options.portFile.c_str());
    }
    std::cout << "demo-service listening on 127.0.0.1:" << port << std::endl;

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // g_unix_signal_add runs Quit from the main loop rather than inside a signal handler, so
    // quitting the loop there is allowed.
    g_unix_signal_add(SIGTERM, Quit, loop);
    g_unix_signal_add(SIGINT, Quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(server);
    return 0;
}
