// One download through Kelvane's real window and engine: opens the welcome
// page of BENCH web host, then the URL given, saves it (the save dialog
// answered with OUT) and waits until the file is in place under its final
// name. Meanwhile a 5 ms timer on the main loop measures how long the window
// goes without running its loop (stalls). Prints one line:
//   seconds=<transfer> bytes=<size> max_stall_ms=<m> p99_stall_ms=<p> ticks=<n> ui_cpu_s=<c>
// where ui_cpu_s is the processor time of Kelvane's own (user-interface)
// process during the transfer; the engine's network process is not in it.
// Usage: download-bench URL OUT   (VELORA_DEPLOY names the deployment settings)
#include <gtkmm.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "browser/window/UnitMain.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool PumpUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: download-bench URL OUT\n");
        return 2;
    }
    const std::string url = argv[1];
    const std::filesystem::path out = argv[2];
    Gtk::Main kit(argc, argv);
    platform::DeploySettings::Install(platform::DeploySettings::Load());
    platform::SetSaveDialogScript([&](const platform::SaveDialogRequest&) { return std::optional(out); });
    platform::SetMessageBoxScript([](const platform::MessageBoxRequest& box) {
        std::fprintf(stderr, "download-bench: message box: %s\n", box.text.c_str());
        return platform::BoxResult::Ok;
    });
    char folder[] = "/tmp/kelvane-bench-XXXXXX";
    const std::filesystem::path work = g_mkdtemp(folder);
    cef::SetCachePath((work / "cache").string());

    auto form = TMainForm::Create();
    form->show();
    if (!PumpUntil([&] { return !form->ChromiumPageControl.items.empty() && !form->ChromiumPageControl.items[0]->Loading() &&
                                !form->ChromiumPageControl.items[0]->Title().empty(); },
                   60)) {
        std::fprintf(stderr, "download-bench: the welcome page did not load\n");
        return 1;
    }

    std::vector<double> gaps;
    auto last = Clock::now();
    auto tick = Glib::signal_timeout().connect(
        [&] {
            const auto now = Clock::now();
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count() - 5.0);
            last = now;
            return true;
        },
        5);
    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    form->ChromiumPageControl.items[0]->Chromium().Browser()->GetMainFrame().LoadUrl(url);
    const bool done = PumpUntil(
        [&] {
            std::error_code ec;
            return form->DownloadControlList && !form->DownloadControlList->Items.empty() && form->DownloadControlList->AllDownloaded() &&
                   form->DownloadControlList->Items[0].PendingWorkers == 0 && std::filesystem::exists(out, ec);
        },
        600);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    tick.disconnect();
    std::error_code ec;
    const auto bytes = done ? std::filesystem::file_size(out, ec) : 0;
    std::sort(gaps.begin(), gaps.end());
    const double maxGap = gaps.empty() ? 0 : gaps.back();
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("seconds=%.3f bytes=%llu max_stall_ms=%.1f p99_stall_ms=%.1f ticks=%zu ui_cpu_s=%.2f\n", seconds,
                static_cast<unsigned long long>(bytes), std::max(0.0, maxGap), std::max(0.0, p99), gaps.size(), cpu);
    form.reset();
    std::filesystem::remove_all(work, ec);
    return done ? 0 : 1;
}
