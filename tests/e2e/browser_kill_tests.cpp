// Kelvane's writes killed (SIGKILL) at random moments: the file written is
// whole afterwards, old or new, and whatever a kill left beside it is gone
// after the next write of the same file. A writer program runs the browser's
// own write routines in a loop, so that every kill lands in a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "KillWriterVersions.h"
#include "UpdaterTestSupport.h"
#include "platform/AnsiCodePage.h"
#include "platform/ProfileFile.h"

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

constexpr int kKills = 50;

std::vector<fs::path> Leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with('.')) found.push_back(entry.path());
    return found;
}

struct KillReport {
    int killed = 0, leftBehind = 0;
};

// Starts the writer `kKills` times, kills it after a random moment of up to
// `span`, and checks after each kill that `isWhole` holds for the file.
template <typename IsWhole>
KillReport KillLoop(const std::string& mode, const fs::path& file, std::chrono::milliseconds span, IsWhole isWhole) {
    KillReport report;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, span.count());
    for (int kill = 0; kill < kKills && !::testing::Test::HasFailure(); ++kill) {
        ChildProcess writer({KILL_WRITER_PROGRAM, mode, file.string()}, ForKilledRun());
        const long at = moment(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        EXPECT_FALSE(writer.Wait(0ms)) << "the writer ended by itself";
        writer.Kill();
        ++report.killed;
        const std::string when = "after a kill at " + std::to_string(at) + " ms";
        EXPECT_TRUE(isWhole(ReadFile(file))) << "torn " << when;
        if (!Leftovers(file.parent_path()).empty()) {
            ++report.leftBehind;
            ChildProcess next({KILL_WRITER_PROGRAM, mode, file.string(), "once"}, {});
            EXPECT_EQ(next.WaitOrDescribe(30s), 0);
            EXPECT_TRUE(Leftovers(file.parent_path()).empty()) << "still there after the next write, " << when;
        }
    }
    return report;
}

std::string SavedFile(int v) { return platform::AnsiCodePage::FromUtf8(kill_loop::PageSource(v)) + "\r\n"; }

}  // namespace

TEST(BrowserKillLoop, SaveAsKilledAtRandomMomentsLeavesTheOldOrTheNewPage) {
    platform::AnsiCodePage::Select("GBK");
    TempDir folder;
    const fs::path file = folder / "课程.htm";
    WriteFile(file, SavedFile(0));
    std::vector<std::string> versions;
    for (int v = 0; v < kill_loop::kVersions; ++v) versions.push_back(SavedFile(v));
    const auto report = KillLoop("save", file, 400ms, [&](const std::string& content) {
        return std::find(versions.begin(), versions.end(), content) != versions.end();
    });
    EXPECT_EQ(report.killed, kKills);
    std::cout << "kills: " << report.killed << "; left something beside the file: " << report.leftBehind << "\n";
}

TEST(BrowserKillLoop, SettingsWriteKilledAtRandomMomentsLeavesTheOldOrTheNewFile) {
    platform::AnsiCodePage::Select("GBK");
    TempDir folder;
    const fs::path file = folder / "zuzOvuzodaz.ini";
    // Other sections and keys around the one written, in the ANSI code page.
    const std::string before = "[other]\r\nname=" + platform::AnsiCodePage::FromUtf8("学生") +
                               "\r\n\r\n[browser_v1]\r\nFirst=1\r\nLockUser=";
    const std::string after = "\r\nLast=" + std::string(40000, 'z') + "\r\n";
    WriteFile(file, before + kill_loop::LockUser(0) + after);
    std::vector<std::string> versions;
    for (int v = 0; v < kill_loop::kVersions; ++v) versions.push_back(before + kill_loop::LockUser(v) + after);
    const auto report = KillLoop("settings", file, 150ms, [&](const std::string& content) {
        return std::find(versions.begin(), versions.end(), content) != versions.end();
    });
    EXPECT_EQ(report.killed, kKills);
    EXPECT_EQ(platform::ReadProfileString(file, "other", "name", ""), "学生");
    std::cout << "kills: " << report.killed << "; left something beside the file: " << report.leftBehind << "\n";
}

namespace {

constexpr std::size_t kDownloadSize = 4000000;  // as kill_download serves it

bool IsWholeDownload(const fs::path& file) {
    const std::string content = ReadFile(file);
    if (content.size() != kDownloadSize) return false;
    for (std::size_t i = 0; i < content.size(); ++i)
        if (content[i] != static_cast<char>('a' + i % 26)) return false;
    return true;
}

// A partial file's name: ".download" in place of the extension, and while the
// engine writes into it, the engine's own ".wkdownload" behind that.
bool IsPartialName(const std::string& name) {
    return name.ends_with(".download") || name.ends_with(".download.wkdownload");
}

// What a download leaves in its folder: files under their final name only
// when whole (these are checked, then removed for the next run), and partial
// files only under their ".download" name. Returns what broke the rule.
std::vector<std::string> CheckAndClearDownloads(const fs::path& folder) {
    std::vector<std::string> broken;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (IsPartialName(name)) continue;
        if (IsWholeDownload(entry.path())) fs::remove(entry.path());
        else broken.push_back(name + " (" + std::to_string(fs::file_size(entry.path(), ignored)) + " bytes)");
    }
    return broken;
}

// Polls until a partial file in `folder` was created or truncated at `since`
// or later: the download of a run started then has begun.
bool WaitForPartialFile(const fs::path& folder, fs::file_time_type since, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".download" && fs::last_write_time(entry.path(), ec) >= since) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
}

std::size_t WholeDownloads(const fs::path& folder) {
    std::size_t whole = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        whole += !IsPartialName(entry.path().filename().string()) && IsWholeDownload(entry.path());
    return whole;
}

}  // namespace

// Kelvane downloading through its window and the engine, killed at random
// moments between the start of the download (its partial file appears) and a
// little after its file is in place: no file ever stands under its final name
// unless whole, and the next run's download of the same name completes.
TEST(BrowserKillLoop, DownloadKilledAtRandomMomentsNeverLeavesAPartFileUnderItsName) {
    TempDir folder;
    // How long a download takes, from its partial file to its file in place.
    std::chrono::milliseconds span{};
    {
        ChildProcess run({KILL_DOWNLOAD_PROGRAM, folder.path().string()}, {});
        ASSERT_TRUE(WaitForPartialFile(folder.path(), fs::file_time_type::min(), 60s));
        const auto started = std::chrono::steady_clock::now();
        while (WholeDownloads(folder.path()) == 0 && std::chrono::steady_clock::now() - started < 60s)
            std::this_thread::sleep_for(2ms);
        span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started) + 100ms;
        ASSERT_EQ(run.WaitOrDescribe(60s), 0) << "an undisturbed download";
    }
    ASSERT_TRUE(CheckAndClearDownloads(folder.path()).empty());

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, span.count());
    int partialsLeft = 0;
    for (int kill = 0; kill < kKills && !::testing::Test::HasFailure(); ++kill) {
        const long at = moment(random);
        {
            const auto since = fs::file_time_type::clock::now() - 10ms;
            ChildProcess run({KILL_DOWNLOAD_PROGRAM, folder.path().string()}, ForKilledRun());
            ASSERT_TRUE(WaitForPartialFile(folder.path(), since, 60s));
            std::this_thread::sleep_for(std::chrono::milliseconds(at));
            run.Kill();
            // The engine's processes notice and end; what is on disk then counts.
            EXPECT_TRUE(run.WaitForGroupToEnd(30s)) << "the engine's processes outlived the browser";
        }
        const std::string when = "after a kill " + std::to_string(at) + " ms into a download of " +
                                 std::to_string(span.count()) + " ms";
        EXPECT_EQ(CheckAndClearDownloads(folder.path()), std::vector<std::string>{}) << when;
        if (!fs::is_empty(folder.path())) ++partialsLeft;
    }
    // The next run downloads whole beside what the kills left.
    ChildProcess next({KILL_DOWNLOAD_PROGRAM, folder.path().string()}, {});
    EXPECT_EQ(next.WaitOrDescribe(60s), 0);
    EXPECT_EQ(WholeDownloads(folder.path()), 1u);
    EXPECT_EQ(CheckAndClearDownloads(folder.path()), std::vector<std::string>{});
    int engineNamed = 0;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        engineNamed += entry.path().filename().string().ends_with(".wkdownload");
    std::cout << "partial files under the engine's name: " << engineNamed << "\n";
    std::cout << "kills: " << kKills << " within " << span.count()
              << " ms of a download's start; kills after which partial files stood in the folder: " << partialsLeft << "\n";
}
