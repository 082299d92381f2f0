// lock-stall DEMO_SERVICE [ROUNDS]
// The longest stall of the main loop while a page of 100 images, each
// carrying the pupil's id in "Content-uV", loads against a school service that
// answers every teacher-lock query after 200 ms. Kelvane's own window (at most
// one query waiting, for the latest id, answered on the main loop) against the blocking
// design (one synchronous query on the main loop per response that carries
// the id), alternating in one run; Kelvane also loads the page with two ids
// carried in turn. Prints each round, the medians and the
// ratio. Needs a display (run under xvfb-run).
#include <execinfo.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/StallStacks.h"
#include "browser/locks/LockRules.h"
#include "browser/window/UnitMain.h"
#include "browser/engine/Chromium.h"
#include "platform/DeploySettings.h"
#include "tests/support/ClosedPort.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kImages = 100;
constexpr int kLockDelayMs = 200;
constexpr unsigned kTickMs = 2;

// Run time and run-queue wait (runnable, but another process had the
// processor) of a task, in ms, from its schedstat file; zeros where the kernel
// keeps none.
struct SchedStat {
    double runMs = 0;
    double queuedMs = 0;
    static SchedStat Read(const char* path) {
        SchedStat stat;
        if (FILE* in = std::fopen(path, "r")) {
            unsigned long long run = 0, queued = 0;
            if (std::fscanf(in, "%llu %llu", &run, &queued) == 2)
                stat = {static_cast<double>(run) / 1e6, static_cast<double>(queued) / 1e6};
            std::fclose(in);
        }
        return stat;
    }
};

// The X server this program draws on, found by its display name among the
// processes, for its schedstat path; empty where it cannot be told.
std::string XServerSchedStat() {
    const char* display = g_getenv("DISPLAY");
    if (!display || !*display) return {};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string program, argument;
        if (!std::getline(cmdline, program, '\0')) continue;
        const std::string name = fs::path(program).filename().string();
        if (name != "Xvfb" && name != "Xorg" && name != "Xwayland") continue;
        while (std::getline(cmdline, argument, '\0'))
            if (argument == display) return (entry.path() / "schedstat").string();
    }
    return {};
}

// What the main thread and the X server did over one gap between ticks. The
// main thread's wall time splits into running (cpu), waiting in the run queue
// for a processor (queued: a loaded machine) and the rest, blocked (a socket,
// the disk, a lock); the X server's running and queued time over the same gap
// tells whether a round trip waited on its work or on the machine.
struct ThreadUse {
    SchedStat main, xServer;
    static ThreadUse Now() {
        static const std::string xServerPath = XServerSchedStat();
        return {SchedStat::Read("/proc/thread-self/schedstat"),
                xServerPath.empty() ? SchedStat{} : SchedStat::Read(xServerPath.c_str())};
    }
    ThreadUse Since(const ThreadUse& before) const {
        return {{main.runMs - before.main.runMs, main.queuedMs - before.main.queuedMs},
                {xServer.runMs - before.xServer.runMs, xServer.queuedMs - before.xServer.queuedMs}};
    }
};

// The longest gap between two ticks of a high-priority timer, less the tick.
class StallMeter {
public:
    void Start() {
        longest_ = 0;
        longestUse_ = {};
        last_ = Clock::now();
        lastUse_ = ThreadUse::Now();
        source_ = g_timeout_add_full(G_PRIORITY_HIGH, kTickMs, Tick, this, nullptr);
    }
    double StopMs() {
        Tick(this);
        g_source_remove(source_);
        return longest_;
    }
    // The main thread's use of the processor over the longest gap.
    const ThreadUse& LongestUse() const { return longestUse_; }

private:
    static gboolean Tick(gpointer data) {
        auto* self = static_cast<StallMeter*>(data);
        const auto now = Clock::now();
        const ThreadUse use = ThreadUse::Now();
        const double gap = std::chrono::duration<double, std::milli>(now - self->last_).count() - kTickMs;
        if (gap > self->longest_) {
            self->longest_ = gap;
            self->longestUse_ = use.Since(self->lastUse_);
        }
        self->last_ = now;
        self->lastUse_ = use;
        StallStacks::Beat();
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    double longest_ = 0;
    Clock::time_point last_;
    ThreadUse lastUse_, longestUse_;
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(1)), true);
    }
    return true;
}

// Runs what the main loop has pending and waits until the X server has done
// every request sent so far, so that a window just shown has drawn before a
// measurement starts.
void Settle() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

int CountQueries(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.rfind("GET /i/slock.html", 0) == 0;
    return count;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Round {
    double stallMs;
    int queries;
    double seconds;
    ThreadUse stallUse;
};

// "120.0 ms (main: cpu 10.0, queued 5.0 | X: cpu 30.0, queued 70.0)": a
// stall the main thread spent running is its own work; one it spent queued,
// or blocked while the X server was itself queued, is a loaded machine.
std::string DescribeStall(const Round& r) {
    char text[160];
    std::snprintf(text, sizeof text, "%.1f ms (main: cpu %.1f, queued %.1f | X: cpu %.1f, queued %.1f)", r.stallMs,
                  r.stallUse.main.runMs, r.stallUse.main.queuedMs, r.stallUse.xServer.runMs,
                  r.stallUse.xServer.queuedMs);
    return text;
}

// The blocking design: a bare page whose every response carrying the id asks
// the service synchronously, on the main loop, before anything else runs.
class BlockingPage {
public:
    explicit BlockingPage(std::string mobileHost) : mobileHost_(std::move(mobileHost)) {
        session_ = soup_session_new();
        window_.set_default_size(1000, 700);
        window_.add(chromium_.Widget());
        chromium_.OnResourceResponse = [this](cef::CefBrowser&, const std::string&, const cef::CefResponse& response) {
            const std::string id = response.GetHeader("Content-uV");
            if (id.empty()) return;
            SoupMessage* message = soup_message_new("GET", TeacherLockUrl(mobileHost_, id).c_str());
            GBytes* body = soup_session_send_and_read(session_, message, nullptr, nullptr);
            if (body) g_bytes_unref(body);
            g_object_unref(message);
        };
        chromium_.OnLoadEnd = [this](cef::CefBrowser&, cef::CefFrame*, int) {
            loaded_ = true;
            return false;
        };
        window_.show_all();
    }
    ~BlockingPage() { g_object_unref(session_); }
    void Load(const std::string& url) {
        loaded_ = false;
        chromium_.Load(url);
    }
    bool Loaded() const { return loaded_; }

private:
    std::string mobileHost_;
    SoupSession* session_ = nullptr;
    Gtk::Window window_;
    cef::TChromium chromium_;
    bool loaded_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: lock-stall DEMO_SERVICE [ROUNDS]\n";
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Gtk::Main kit(argc, argv);
    StallStacks::Start("LOCK_STALL_STACKS");
    char folder[] = "/tmp/lock-stall-XXXXXX";
    const fs::path work = g_mkdtemp(folder);
    const fs::path portFile = work / "port", log = work / "requests.log";

    const std::string delay = std::to_string(kLockDelayMs);
    std::vector<std::string> args = {argv[1], "--port-file", portFile.string(), "--log", log.string(),
                                     "--pupil", "20240001", "--lock-delay", delay};
    std::vector<char*> childArgv;
    for (auto& arg : args) childArgv.push_back(arg.data());
    childArgv.push_back(nullptr);
    const pid_t service = fork();
    if (service == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execv(childArgv[0], childArgv.data());
        _exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream portIn(portFile);
    int port = 0;
    portIn >> port;
    if (port <= 0) {
        std::cerr << "demo-service did not start\n";
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);

    // The welcome page goes nowhere, so only the measured page asks the service.
    platform::DeploySettings settings = platform::DeploySettings::Current();
    settings.webHost = "127.0.0.1:" + std::to_string(test_support::ClosedPort());
    settings.mobileHost = host;
    settings.systemDir = work / "system";
    platform::DeploySettings::Install(settings);
    cef::SetCachePath((work / "cache").string());
    cef::RegisterCustomScheme("dcef", true, false, false);

    TMainForm::Options options;
    options.settings = settings;
    auto form = TMainForm::Create(std::move(options));
    form->show();
    WaitUntil([&] { return !form->ChromiumPageControl.items.empty() && !form->ChromiumPageControl.items[0]->Loading(); }, 30000);
    // The welcome page's error page may still be on its way; a blank page
    // loaded after it leaves the tab quiet, so that no late end of that load
    // ends the first round before its page has loaded.
    form->ChromiumPageControl.items[0]->GoToUrl("about:blank");
    WaitUntil([&] {
        const TChromiumPage& page = *form->ChromiumPageControl.items[0];
        return page.Url() == "about:blank" && !page.Loading();
    }, 30000);
    // The peer's window shows, starts its web process and draws its first
    // frame before the first round, so that none of it counts in a round.
    BlockingPage blocking(host);
    blocking.Load("about:blank");
    WaitUntil([&] { return blocking.Loaded(); }, 30000);
    Settle();

    std::vector<Round> ours, alternating, theirs;
    StallMeter meter;
    // Loads a page in Kelvane's window and waits until its queries are over.
    auto measureOurs = [&](const std::string& url, const char* name) {
        const int before = CountQueries(log);
        if (g_getenv("LOCK_STALL_STACKS")) std::fprintf(stderr, "==== %s: %s\n", name, url.c_str());
        const auto start = Clock::now();
        meter.Start();
        form->ChromiumPageControl.items[0]->GoToUrl(url);
        WaitUntil([&] { return form->ChromiumPageControl.items[0]->Loading(); }, 5000);
        // Done once this page has loaded: an earlier page's load (the welcome
        // page's error page) can still end after the new one was asked for.
        const bool done = WaitUntil(
            [&] {
                const TChromiumPage& page = *form->ChromiumPageControl.items[0];
                return page.Url() == url && !page.Loading() && form->TeacherLock().Idle();
            },
            60000);
        const double stall = meter.StopMs();
        if (!done) std::cerr << name << " did not finish\n";
        return Round{stall, CountQueries(log) - before, std::chrono::duration<double>(Clock::now() - start).count(),
                     meter.LongestUse()};
    };
    for (int round = 0; round < rounds; ++round) {
        const std::string page = "http://" + host + "/bench/images.html?n=" + std::to_string(kImages);
        ours.push_back(measureOurs(page + "&r=k" + std::to_string(round), "Kelvane"));
        alternating.push_back(measureOurs(page + "&alt=1&r=a" + std::to_string(round), "Kelvane two ids"));
        {
            const int before = CountQueries(log);
            if (g_getenv("LOCK_STALL_STACKS")) std::fprintf(stderr, "==== blocking round %d\n", round + 1);
            const auto start = Clock::now();
            meter.Start();
            blocking.Load(page + "&r=b" + std::to_string(round));
            const bool done = WaitUntil([&] { return blocking.Loaded(); }, 120000);
            const double stall = meter.StopMs();
            if (!done) std::cerr << "blocking round " << round << " did not finish\n";
            theirs.push_back({stall, CountQueries(log) - before,
                              std::chrono::duration<double>(Clock::now() - start).count(), meter.LongestUse()});
        }
        std::printf("round %d: Kelvane stall %s, %d queries, %.2f s | two ids stall %s, %d queries, %.2f s"
                    " | blocking stall %.1f ms, %d queries, %.2f s\n",
                    round + 1, DescribeStall(ours.back()).c_str(), ours.back().queries, ours.back().seconds,
                    DescribeStall(alternating.back()).c_str(), alternating.back().queries, alternating.back().seconds,
                    theirs.back().stallMs, theirs.back().queries, theirs.back().seconds);
        std::fflush(stdout);
    }

    auto medianOf = [](const std::vector<Round>& rs, auto field) {
        std::vector<double> values;
        for (const auto& r : rs) values.push_back(static_cast<double>(r.*field));
        return Median(values);
    };
    const double oursStall = medianOf(ours, &Round::stallMs), theirsStall = medianOf(theirs, &Round::stallMs);
    std::printf("median longest stall: Kelvane %.1f ms, blocking %.1f ms (blocking/Kelvane %.1fx)\n", oursStall,
                theirsStall, theirsStall / std::max(oursStall, 0.1));
    std::printf("median queries per load: Kelvane %.0f, Kelvane two ids %.0f, blocking %.0f\n",
                medianOf(ours, &Round::queries), medianOf(alternating, &Round::queries),
                medianOf(theirs, &Round::queries));
    double worst = 0;
    int mostQueries = 0;
    for (const auto* set : {&ours, &alternating})
        for (const Round& r : *set) worst = std::max(worst, r.stallMs), mostQueries = std::max(mostQueries, r.queries);
    std::printf("Kelvane's longest stall in any round: %.1f ms; most queries in one load: %d\n", worst, mostQueries);
    std::printf("median load time: Kelvane %.2f s, blocking %.2f s\n", medianOf(ours, &Round::seconds),
                medianOf(theirs, &Round::seconds));

    form.reset();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
