// One download through Kelvane's real window and engine: opens the welcome
// page of BENCH web host, then the URL given, saves it (the save dialog
// answered with OUT) and waits until the file is in place under its final
// name. Meanwhile a 5 ms timer on the main loop measures how long the window
// goes without running its loop (stalls), and when the longest one happens.
// Prints one line:
//   seconds=<transfer> bytes=<size> max_stall_ms=<m> max_stall_at_ms=<t>
//   max_stall_busy_ms=<b> max_stall_waiting_ms=<q> max_busy_ms=<w> max_busy_at_ms=<u> p99_stall_ms=<p> ticks=<n> entry_ms=<e> engine_end_ms=<f> ui_cpu_s=<c>
//   net_cpu_s=<n> web_cpu_s=<w> ui_peak_mib=<r> net_peak_mib=<q>
// Times are counted from the request: entry_ms when the download's entry is
// added (the save dialog answered), engine_end_ms when the engine reported
// the end; the rest of `seconds` is moving the partial file to its name.
// max_stall_busy_ms is the main thread's own processor time within the
// longest stall and max_stall_waiting_ms the time it was ready to run but
// waited for a processor (the rest it was blocked, on a lock, the disk or
// another process);
// max_busy_ms is the most processor time the main thread spent between two
// ticks, the longest piece of work on the main loop, and max_busy_at_ms when.
// ui_cpu_s is the processor time of Kelvane's own (user-interface) process
// during the transfer, net_cpu_s and web_cpu_s that of the engine's network
// and web processes; the peaks are resident memory over the whole run.
// Usage: download-bench URL OUT   (VELORA_DEPLOY names the deployment settings;
// DOWNLOAD_STALL_STACKS=1 prints the main thread's stack during each stall)
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/ProcessCpu.h"
#include "bench/StallStacks.h"
#include "browser/window/UnitMain.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's time so far, in milliseconds: on a processor, and
// ready to run but waiting for one (the machine's load).
struct ThreadTimes {
    double running = 0, waiting = 0;
};
ThreadTimes ThreadTimesMs() {
    ThreadTimes times;
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "re")) {
        unsigned long long running = 0, waiting = 0;
        if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2)
            times = {static_cast<double>(running) / 1e6, static_cast<double>(waiting) / 1e6};
        std::fclose(file);
    }
    return times;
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

    TMainForm::Options options;
    options.settings = platform::DeploySettings::Current();
    auto form = TMainForm::Create(std::move(options));
    form->show();
    if (!PumpUntil([&] { return !form->ChromiumPageControl.items.empty() && !form->ChromiumPageControl.items[0]->Loading() &&
                                !form->ChromiumPageControl.items[0]->Title().empty(); },
                   60)) {
        std::fprintf(stderr, "download-bench: the welcome page did not load\n");
        return 1;
    }

    // The helpers' processor time is read before the clock and the ticks
    // start: a scan of /proc is long enough to show as a stall of its own.
    const double cpuStart = bench::SelfCpuSeconds();
    const double netStart = bench::HelperCpuSeconds("WebKitNetwork");
    const double webStart = bench::HelperCpuSeconds("WebKitWebProc");
    StallStacks::Start("DOWNLOAD_STALL_STACKS");
    const auto start = Clock::now();
    auto sinceStart = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - start).count(); };
    // A stall is either work on the main loop or the main thread waiting for
    // a processor (a loaded machine): the thread's own processor time within
    // the longest gap tells them apart, and the gap with the most of it is
    // the longest piece of work on the main loop.
    std::vector<double> gaps;
    double maxGap = 0, maxGapAt = 0, maxGapBusy = 0, maxGapWaiting = 0, maxBusy = 0, maxBusyAt = 0;
    double entryAt = -1, engineEndAt = -1;
    auto last = start;
    ThreadTimes lastTimes = ThreadTimesMs();
    auto tick = Glib::signal_timeout().connect(
        [&] {
            const auto now = Clock::now();
            StallStacks::Beat();
            const ThreadTimes times = ThreadTimesMs();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count() - 5.0;
            const double busy = times.running - lastTimes.running;
            gaps.push_back(gap);
            if (gap > maxGap)
                maxGap = gap, maxGapAt = sinceStart(last), maxGapBusy = busy,
                maxGapWaiting = times.waiting - lastTimes.waiting;
            if (busy > maxBusy) maxBusy = busy, maxBusyAt = sinceStart(last);
            last = now;
            lastTimes = times;
            return true;
        },
        5);
    form->ChromiumPageControl.items[0]->Chromium().Browser()->GetMainFrame().LoadUrl(url);
    const bool done = PumpUntil(
        [&] {
            std::error_code ec;
            const bool added = form->DownloadControlList && !form->DownloadControlList->Items.empty();
            if (added && entryAt < 0) entryAt = sinceStart(Clock::now());
            if (added && engineEndAt < 0 && form->DownloadControlList->AllDownloaded()) engineEndAt = sinceStart(Clock::now());
            return added && form->DownloadControlList->AllDownloaded() && form->DownloadControlList->Items[0].PendingWorkers == 0 &&
                   std::filesystem::exists(out, ec);
        },
        600);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::SelfCpuSeconds() - cpuStart;
    const double net = bench::HelperCpuSeconds("WebKitNetwork") - netStart;
    const double web = bench::HelperCpuSeconds("WebKitWebProc") - webStart;
    tick.disconnect();
    std::error_code ec;
    const auto bytes = done ? std::filesystem::file_size(out, ec) : 0;
    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf(
        "seconds=%.3f bytes=%llu max_stall_ms=%.1f max_stall_at_ms=%.0f max_stall_busy_ms=%.1f max_stall_waiting_ms=%.1f max_busy_ms=%.1f "
        "max_busy_at_ms=%.0f p99_stall_ms=%.1f ticks=%zu entry_ms=%.0f "
        "engine_end_ms=%.0f ui_cpu_s=%.2f net_cpu_s=%.2f web_cpu_s=%.2f ui_peak_mib=%.0f net_peak_mib=%.0f\n",
        seconds, static_cast<unsigned long long>(bytes), std::max(0.0, maxGap), maxGapAt, maxGapBusy, maxGapWaiting, maxBusy,
        maxBusyAt, std::max(0.0, p99),
        gaps.size(), entryAt, engineEndAt, cpu, net, web, bench::PeakRssMiB("self"),
        bench::HelperPeakRssMiB("WebKitNetwork"));
    form.reset();
    std::filesystem::remove_all(work, ec);
    return done ? 0 : 1;
}
