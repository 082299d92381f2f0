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
        ChildProcess writer({KILL_WRITER_PROGRAM, mode, file.string()}, {});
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
            EXPECT_EQ(next.Wait(30s), 0);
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
