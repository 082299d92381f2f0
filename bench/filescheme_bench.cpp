// filescheme-bench [--rounds N] [--entries N] [--mib N]
// The "dcef" scheme against the engine's own file:// loading, alternating in
// one run, in one window with the real engine:
//  - a listing of a folder of N entries: the handler building the page, and
//    the page loaded through dcef against the same bytes loaded from a file;
//  - a file of M MiB read by a page with fetch() through dcef against the
//    same file through file://.
// Prints medians and ratios. Everything it writes lives in one temporary
// folder that is removed at the end.
#include <glib.h>
#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "browser/ceffilescheme.h"
#include "browser/engine/Chromium.h"
#include "platform/DeploySettings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kReaderPage = R"(<!DOCTYPE html><html><head><title>reader</title></head><body><script>
const src = new URLSearchParams(location.search).get('src');
const t0 = performance.now();
fetch(src, {cache: 'no-store'}).then(r => r.arrayBuffer()).then(b => {
  document.title = 'done:' + b.byteLength + ':' + (performance.now() - t0);
}).catch(e => document.title = 'error:' + e);
</script></body></html>)";

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Bench {
    cef::TChromium chromium;
    bool loaded = false;
    std::string title;

    Bench() {
        chromium.OnLoadEnd = [this](cef::CefBrowser&, cef::CefFrame*, int) { return loaded = true, false; };
        chromium.OnTitleChange = [this](cef::CefBrowser&, const std::string& t) { return title = t, false; };
        // The file:// peer page must be allowed to fetch its neighbour file.
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(chromium.Widget().gobj()));
        webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    }

    // Milliseconds from the load request until the page has loaded.
    double Load(const std::string& url) {
        loaded = false;
        title.clear();
        const auto start = Clock::now();
        chromium.Load(url);
        if (!RunUntil([&] { return loaded; }, 120000)) return -1;
        return Ms(Clock::now() - start);
    }

    std::string Evaluate(const std::string& expression) {
        title.clear();
        chromium.Browser()->GetMainFrame().ExecuteJavaScript("document.title = '=' + (" + expression + ")", "", 0);
        RunUntil([&] { return title.rfind("=", 0) == 0; }, 30000);
        return title.empty() ? "" : title.substr(1);
    }

    // Milliseconds the reader page took to read `src` whole; -1 on failure.
    double Read(const std::string& page, long long expectBytes) {
        Load(page);
        RunUntil([&] { return title.rfind("done:", 0) == 0 || title.rfind("error:", 0) == 0; }, 600000);
        long long bytes = 0;
        double ms = -1;
        if (std::sscanf(title.c_str(), "done:%lld:%lf", &bytes, &ms) != 2 || bytes != expectBytes) {
            std::fprintf(stderr, "read of %s failed: %s\n", page.c_str(), title.c_str());
            return -1;
        }
        return ms;
    }
};

std::string ListingBytes(const std::string& url) {
    TFileScheme handler;
    struct Ignore : cef::CefSchemeHandlerCallback {
        void HeadersAvailable() override {}
        void Cancel() override {}
    };
    handler.ProcessRequest({url, "GET"}, std::make_shared<Ignore>());
    std::string body;
    char buffer[65536];
    std::size_t read = 0;
    while (handler.ReadResponse(buffer, sizeof buffer, read) && read > 0) body.append(buffer, read);
    return body;
}

void Prepare(const fs::path& root, int entries, long long mib) {
    fs::create_directories(root / "many");
    for (int i = 0; i < entries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, i % 10 == 0 ? "Folder-%06d" : "entry-%06d.txt", i);
        if (i % 10 == 0) fs::create_directory(root / "many" / name);
        else std::ofstream(root / "many" / name) << i;
    }
    std::ofstream(root / "reader.html") << kReaderPage;
    std::ofstream big(root / "big.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (long long i = 0; i < mib; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, entries = 100000;
    long long mib = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--entries")) entries = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--mib")) mib = std::atoll(argv[i + 1]);
    }
    Gtk::Main kit(argc, argv);
    char pattern[] = "/tmp/velora-dcef-bench-XXXXXX";
    const fs::path root = g_mkdtemp(pattern);
    std::printf("preparing %d entries and a %lld MiB file in %s\n", entries, mib, root.c_str());
    Prepare(root, entries, mib);

    platform::DeploySettings settings = platform::DeploySettings::Current();
    settings.drives['b'] = root;
    platform::DeploySettings::Install(settings);
    cef::SetCachePath((root / "cache").string());
    cef::RegisterCustomScheme("dcef", true, false, false);
    RegisterFileScheme();

    const std::string listingUrl = "dcef://b/many/";
    std::ofstream(root / "listing.html", std::ios::binary) << ListingBytes(listingUrl);
    const std::string listingFile = "file://" + (root / "listing.html").string();

    Gtk::Window window;
    window.set_default_size(1200, 800);
    Bench bench;
    window.add(bench.chromium.Widget());
    window.show_all();

    std::vector<double> build, dcefList, fileList, dcefRead, fileRead;
    const long long bytes = mib << 20;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const size_t size = ListingBytes(listingUrl).size();
        build.push_back(Ms(Clock::now() - start));

        dcefList.push_back(bench.Load(listingUrl));
        const std::string rows = bench.Evaluate("document.querySelectorAll('tbody tr').length");
        if (rows != std::to_string(entries + 1)) std::fprintf(stderr, "listing shows %s rows\n", rows.c_str());
        fileList.push_back(bench.Load(listingFile));

        dcefRead.push_back(bench.Read("dcef://b/reader.html?src=big.bin", bytes));
        fileRead.push_back(bench.Read("file://" + (root / "reader.html").string() + "?src=big.bin", bytes));
        std::printf("round %d: build %.0f ms (%zu bytes), listing dcef %.0f ms / file %.0f ms, read dcef %.0f ms / file "
                    "%.0f ms\n",
                    round + 1, build.back(), size, dcefList.back(), fileList.back(), dcefRead.back(), fileRead.back());
        std::fflush(stdout);
    }

    const double mibs = static_cast<double>(mib);
    std::printf("\nmedians over %d rounds (%d entries, %lld MiB):\n", rounds, entries, mib);
    std::printf("  listing built by the handler:    %8.0f ms\n", Median(build));
    std::printf("  listing shown, dcef:             %8.0f ms\n", Median(dcefList));
    std::printf("  same page shown, file://:        %8.0f ms   ratio dcef/file %.2f\n", Median(fileList),
                Median(dcefList) / Median(fileList));
    std::printf("  file read, dcef:                 %8.0f ms   %.0f MiB/s\n", Median(dcefRead),
                mibs / Median(dcefRead) * 1000);
    std::printf("  file read, file://:              %8.0f ms   %.0f MiB/s\n", Median(fileRead),
                mibs / Median(fileRead) * 1000);
    std::printf("  throughput dcef / file://:       %8.2f\n", Median(fileRead) / Median(dcefRead));

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
