// The engine's own ceiling for the download benchmark: one bare WebKitGTK
// context downloads URL to OUT, with no browser around it. Prints
//   seconds=<from the request to the engine's end of the download>
// Usage: bare-download URL OUT
#include <webkit2/webkit2.h>

#include <cstdio>

#include "bench/ProcessCpu.h"

namespace {

// Set by main before the request; Decide turns this path into the file URI the engine writes to.
const char* destination = nullptr;
gint64 started = 0;
double cpuStart = 0, netStart = 0;
bool ok = false;

// Returning TRUE tells the engine the destination is decided; overwrite is allowed so an OUT left
// from an earlier run does not fail the download.
gboolean Decide(WebKitDownload* download, gchar*, gpointer) {
    gchar* uri = g_filename_to_uri(destination, nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void Failed(WebKitDownload*, GError* error, gpointer) { std::fprintf(stderr, "bare-download: %s\n", error->message); }

void Finished(WebKitDownload* download, gpointer) {
    // A download that ends short of full progress leaves ok false, so the program exits with 1.
    ok = webkit_download_get_estimated_progress(download) >= 1.0;
    std::printf("seconds=%.3f ui_cpu_s=%.2f net_cpu_s=%.2f\n", static_cast<double>(g_get_monotonic_time() - started) / 1e6,
                bench::SelfCpuSeconds() - cpuStart, bench::HelperCpuSeconds("WebKitNetwork") - netStart);
    gtk_main_quit();
}

// Handlers are attached per download, as the context announces each one.
void Started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(Decide), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(Failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(Finished), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare-download URL OUT\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    destination = argv[2];
    WebKitWebContext* context = webkit_web_context_new();
    g_signal_connect(context, "download-started", G_CALLBACK(Started), nullptr);
    // The clock and processor baseline are taken just before the request, so seconds spans request
    // to the engine's end.
    started = g_get_monotonic_time();
    cpuStart = bench::SelfCpuSeconds();
    webkit_web_context_download_uri(context, argv[1]);
    // After 600 seconds the loop quits without Finished, so ok stays false and the exit code is 1.
    g_timeout_add_seconds(600, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    g_object_unref(context);
    return ok ? 0 : 1;
}
