// One update through Ostrig's real window and session, in this process, so
// that a 5 ms timer on the same main loop can measure how long the window goes
// without running its loop (stalls) while the files arrive, are checked and
// are flushed. Prints one line:
//   seconds=<whole update> max_stall_ms=<m> p99_stall_ms=<p> ticks=<n> worst_at_s=<when the longest came>
// Usage: update-stall FOLDER   (VELORA_DEPLOY names the deployment settings;
// FOLDER is the install folder that is updated)
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "StallStacks.h"
#include "platform/DeploySettings.h"
#include "platform/Dialogs.h"
#include "updater/mainFormUnit.h"

namespace {
using Clock = std::chrono::steady_clock;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: update-stall FOLDER\n");
        return 2;
    }
    Gtk::Main kit(argc, argv);
    StallStacks::Start("UPDATE_STALL_STACKS");
    platform::DeploySettings::Install(platform::DeploySettings::Load());
    const auto& settings = platform::DeploySettings::Current();
    bool failed = false;
    platform::SetMessageBoxScript([&failed](const platform::MessageBoxRequest& box) {
        std::fprintf(stderr, "update-stall: message box: %s\n", box.text.c_str());
        failed = true;
        return platform::BoxResult::Ok;
    });
    updater::TMainForm::Options options;
    options.updateFolder = argv[1];
    options.manifestUrl = "http://" + settings.updateHost + "/update/Kelvane/v.php";
    options.userAgent = settings.webHost;
    options.trust = {settings.trustCaFile, settings.trustSystemStore, settings.signerSubject, settings.signerKeySha256};
    options.acceptedSerialFile = settings.systemDir / "update-serial";
    bool ended = false;
    options.quit = [&ended] { ended = true; };

    const auto start = Clock::now();
    auto form = updater::TMainForm::Create(std::move(options));
    // Timed from the first frame of the window on: its start-up is not the update's.
    bool drawn = false;
    form->signal_draw().connect_notify([&drawn](const Cairo::RefPtr<Cairo::Context>&) { drawn = true; }, true);
    form->show();
    while (!drawn && Clock::now() < start + std::chrono::minutes(1)) g_main_context_iteration(nullptr, TRUE);

    std::vector<double> gaps;
    double worstAt = 0;
    auto last = Clock::now();
    auto tick = Glib::signal_timeout().connect(
        [&] {
            StallStacks::Beat();
            const auto now = Clock::now();
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count() - 5.0);
            if (gaps.back() >= *std::max_element(gaps.begin(), gaps.end()))
                worstAt = std::chrono::duration<double>(now - start).count();
            last = now;
            return true;
        },
        5);
    const auto deadline = start + std::chrono::minutes(10);
    while (!ended && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tick.disconnect();
    form.reset();
    std::sort(gaps.begin(), gaps.end());
    const double maxGap = gaps.empty() ? 0 : gaps.back();
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("seconds=%.3f max_stall_ms=%.1f p99_stall_ms=%.1f ticks=%zu worst_at_s=%.2f\n", seconds,
                std::max(0.0, maxGap), std::max(0.0, p99), gaps.size(), worstAt);
    return ended && !failed ? 0 : 1;
}
