// filescheme-bench [--rounds N] [--entries N] [--mib N]
// The "dcef" scheme against the engine's own file:// loading, alternating in
// one run, in one window with the real engine:
//  - a listing of a folder of N entries: the handler building the page, and
//    the page loaded through dcef against the same bytes loaded from a file;
//  - a file of M MiB read whole by the engine for a page of its own scheme,
//    through dcef against file://. No script may read a local file, so the
//    page loads it as an image: a valid 1x1 picture followed by M MiB, whose
//    "load" fires once the last byte has arrived.
// Prints medians, ratios, and for each read the processor time and the
// largest resident memory of each process (this one, where the engine asks
// the handler for the body; the page's web process; the network process),
// sampled while the read runs. A fourth read hands the engine the file as a
// plain GIO file stream through a scheme of the bench's own: the engine's
// ceiling for any scheme body, without the program's layer.
#include <glib.h>
#include <sys/resource.h>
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

#include "bench/ProcessCpu.h"
#include "browser/filescheme/ceffilescheme.h"
#include "browser/engine/Chromium.h"
#include "platform/DeploySettings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kReaderPage = R"(<!DOCTYPE html><html><head><title>reader</title></head><body><script>
const src = new URLSearchParams(location.search).get('src');
const image = new Image();
const t0 = performance.now();
image.onload = () => { document.title = 'done:' + image.naturalWidth + ':' + (performance.now() - t0); };
image.onerror = () => { document.title = 'error:' + src; };
image.src = src;
</script></body></html>)";

// A 1x1 grey PNG: the picture the big file starts with.
const unsigned char kPicture[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
    0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
    0x48, 0xaf, 0xa4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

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

// The resident memory in MiB of process `pid` ("self" or a number) now.
double RssMiB(const std::string& pid) { return bench::StatusMiB(pid, "VmRSS:"); }

// The three processes a read runs in: this one (where the engine takes a
// scheme's body), the page's and the network process.
const char* const kProcessNames[] = {"ui", "web", "network"};
const char* const kHelperPrefixes[] = {"", "WebKitWebProces", "WebKitNetworkP"};

struct ProcessUse {
    double cpuSeconds[3] = {};
    double peakRssMiB[3] = {};
};

// The helper processes by kind, looked up again now and then: a scan of
// /proc costs too much to run at every sample, in the process being measured.
std::vector<long> helperPids[3];
int samplesSinceScan = 0;

void Sample(double cpu[3], double rss[3]) {
    if (samplesSinceScan++ % 10 == 0)
        for (int i = 1; i < 3; ++i) {
            helperPids[i].clear();
            bench::ForEachHelper(kHelperPrefixes[i], [&](long pid, const bench::ProcStat&) { helperPids[i].push_back(pid); });
        }
    cpu[0] = bench::SelfCpuSeconds();
    rss[0] = RssMiB("self");
    for (int i = 1; i < 3; ++i) {
        cpu[i] = 0;
        rss[i] = 0;
        for (long pid : helperPids[i]) {
            bench::ProcStat stat;
            if (bench::ReadStat(pid, stat)) cpu[i] += stat.cpuSeconds;
            rss[i] = std::max(rss[i], RssMiB(std::to_string(pid)));
        }
    }
}

struct Bench {
    cef::TChromium chromium;
    bool loaded = false;
    std::string title;

    Bench() {
        chromium.OnLoadEnd = [this](cef::CefBrowser&, cef::CefFrame*, int) { return loaded = true, false; };
        chromium.OnTitleChange = [this](cef::CefBrowser&, const std::string& t) { return title = t, false; };
        // No memory cache, so that each read goes through the loader whole and
        // no read of 1 GiB stays in memory after its round.
        webkit_web_context_set_cache_model(webkit_web_view_get_context(WEBKIT_WEB_VIEW(chromium.Widget().gobj())),
                                           WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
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

    // Milliseconds the reader page took to load `src` whole; -1 on failure.
    // `use` gets each process's processor time and largest memory meanwhile.
    double Read(const std::string& page, ProcessUse& use) {
        double before[3], rss[3];
        samplesSinceScan = 0;
        Sample(before, use.peakRssMiB);
        const guint sampler = g_timeout_add(100, [](gpointer data) -> gboolean {
            auto* peak = static_cast<ProcessUse*>(data);
            double cpu[3], now[3];
            Sample(cpu, now);
            for (int i = 0; i < 3; ++i) peak->peakRssMiB[i] = std::max(peak->peakRssMiB[i], now[i]);
            return G_SOURCE_CONTINUE;
        }, &use);
        Load(page);
        RunUntil([&] { return title.rfind("done:", 0) == 0 || title.rfind("error:", 0) == 0; }, 600000);
        g_source_remove(sampler);
        double after[3];
        Sample(after, rss);
        for (int i = 0; i < 3; ++i) use.cpuSeconds[i] = after[i] - before[i];
        int width = 0;
        double ms = -1;
        if (std::sscanf(title.c_str(), "done:%d:%lf", &width, &ms) != 2 || width != 1) {
            std::fprintf(stderr, "read of %s failed: %s\n", page.c_str(), title.c_str());
            return -1;
        }
        return ms;
    }
};

// The big file's bytes from memory, through the same scheme layer as dcef:
// what the layer and the engine cost without the disk.
class MemoryBody : public cef::CefSchemeHandler {
public:
    explicit MemoryBody(long long mib) : left_(static_cast<long long>(sizeof kPicture) + (mib << 20)) {}
    bool ProcessRequest(const cef::CefRequest&, const std::shared_ptr<cef::CefSchemeHandlerCallback>& callback) override {
        callback->HeadersAvailable();
        return true;
    }
    void GetResponseHeaders(cef::CefResponse& response, std::int64_t& responseLength) override {
        response.Status = 200;
        response.MimeType = "image/png";
        responseLength = left_;
    }
    bool ReadResponse(void* dataOut, std::size_t bytesToRead, std::size_t& bytesRead) override {
        static const std::vector<char> block(1 << 20, 'x');
        auto* out = static_cast<char*>(dataOut);
        bytesRead = 0;
        while (bytesRead < bytesToRead && left_ > 0) {
            const long long offset = sent_ < static_cast<long long>(sizeof kPicture) ? sent_ : 0;
            const char* from = sent_ < static_cast<long long>(sizeof kPicture)
                                   ? reinterpret_cast<const char*>(kPicture) + offset
                                   : block.data();
            const long long available = sent_ < static_cast<long long>(sizeof kPicture)
                                            ? static_cast<long long>(sizeof kPicture) - sent_
                                            : static_cast<long long>(block.size());
            const auto n = static_cast<std::size_t>(
                std::min({available, left_, static_cast<long long>(bytesToRead - bytesRead)}));
            std::memcpy(out + bytesRead, from, n);
            bytesRead += n;
            sent_ += static_cast<long long>(n);
            left_ -= static_cast<long long>(n);
        }
        return true;
    }

private:
    long long left_;
    long long sent_ = 0;
};

std::string ListingBytes(const std::string& url, const std::map<char, fs::path>& drives) {
    TFileScheme handler(drives);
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
    std::ofstream big(root / "big.png", std::ios::binary);
    big.write(reinterpret_cast<const char*>(kPicture), sizeof kPicture);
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
    RegisterFileScheme(settings.drives);
    cef::RegisterCustomScheme("membody", true, false, false);
    cef::RegisterSchemeHandlerFactory("membody", "", [mib] { return std::make_unique<MemoryBody>(mib); });
    static fs::path bigFile;
    bigFile = root / "big.png";

    const std::string listingUrl = "dcef://b/many/";
    std::ofstream(root / "listing.html", std::ios::binary) << ListingBytes(listingUrl, settings.drives);
    const std::string listingFile = "file://" + (root / "listing.html").string();

    Gtk::Window window;
    window.set_default_size(1200, 800);
    Bench bench;
    window.add(bench.chromium.Widget());
    window.show_all();
    webkit_web_context_register_uri_scheme(
        webkit_web_view_get_context(WEBKIT_WEB_VIEW(bench.chromium.Widget().gobj())), "enginefile",
        [](WebKitURISchemeRequest* request, gpointer) {
            GFile* file = g_file_new_for_path(bigFile.c_str());
            GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
            webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(fs::file_size(bigFile)),
                                             "image/png");
            g_object_unref(stream);
            g_object_unref(file);
        },
        nullptr, nullptr);

    std::vector<double> build, dcefList, fileList, dcefRead, fileRead, memoryRead, engineRead;
    const char* const readNames[] = {"dcef", "file://", "from memory", "engine's own file stream"};
    std::vector<ProcessUse> uses[4];
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const size_t size = ListingBytes(listingUrl, settings.drives).size();
        build.push_back(Ms(Clock::now() - start));

        dcefList.push_back(bench.Load(listingUrl));
        const std::string rows = bench.Evaluate("document.querySelectorAll('tbody tr').length");
        if (rows != std::to_string(entries + 1)) std::fprintf(stderr, "listing shows %s rows\n", rows.c_str());
        fileList.push_back(bench.Load(listingFile));

        // A new address each round, so that the engine's memory cache never answers.
        const std::string src = "big.png%3Fround%3D" + std::to_string(round);
        ProcessUse use[4];
        dcefRead.push_back(bench.Read("dcef://b/reader.html?src=" + src, use[0]));
        fileRead.push_back(bench.Read("file://" + (root / "reader.html").string() + "?src=" + src, use[1]));
        memoryRead.push_back(bench.Read("dcef://b/reader.html?src=membody://m/" + src, use[2]));
        engineRead.push_back(bench.Read("dcef://b/reader.html?src=enginefile://e/" + src, use[3]));
        for (int i = 0; i < 4; ++i) uses[i].push_back(use[i]);
        std::printf("round %d: build %.0f ms (%zu bytes), listing dcef %.0f ms / file %.0f ms, read dcef %.0f ms / file "
                    "%.0f ms / from memory %.0f ms / engine's file stream %.0f ms\n",
                    round + 1, build.back(), size, dcefList.back(), fileList.back(), dcefRead.back(), fileRead.back(),
                    memoryRead.back(), engineRead.back());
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
    std::printf("  same bytes from memory, no disk: %8.0f ms   %.0f MiB/s (the scheme layer and engine alone)\n",
                Median(memoryRead), mibs / Median(memoryRead) * 1000);
    std::printf("  engine's own file stream:        %8.0f ms   %.0f MiB/s (the ceiling of any scheme body)\n",
                Median(engineRead), mibs / Median(engineRead) * 1000);
    std::printf("  throughput dcef / file://:       %8.2f\n", Median(fileRead) / Median(dcefRead));
    std::printf("  throughput dcef / engine's own:  %8.2f\n", Median(engineRead) / Median(dcefRead));
    std::printf("\nper read, medians: processor seconds and largest resident MiB of each process\n");
    for (int r = 0; r < 4; ++r) {
        std::printf("  %-26s", readNames[r]);
        for (int i = 0; i < 3; ++i) {
            std::vector<double> cpu, rss;
            for (const ProcessUse& use : uses[r]) cpu.push_back(use.cpuSeconds[i]), rss.push_back(use.peakRssMiB[i]);
            std::printf("  %s %5.2f s %5.0f MiB", kProcessNames[i], Median(cpu), Median(rss));
        }
        std::printf("\n");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak memory of this process:     %8ld MB\n", usage.ru_maxrss / 1024);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
