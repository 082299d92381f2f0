// Ostrig killed (SIGKILL) at random moments of a multi-file update: every file
// is whole afterwards, old or new, a file new to the folder is either absent
// or whole, and whatever a kill left beside the files is gone after the next
// run. The moments are drawn from the time an undisturbed run takes from its
// manifest request to its end, so they fall in the check, the transfers and
// the replacements alike.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "UpdaterTestSupport.h"

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

constexpr int kKills = 50;

class UpdaterKillLoop : public ::testing::Test {
protected:
    void SetUp() override {
        authority_ = std::make_unique<SigningAuthority>(work_ / "keys", "velora-kill");
        fs::create_directories(app_);
        fs::copy_file(OSTRIG_PROGRAM, app_ / "Ostrig");
        // Three images of 1 MiB, old (1.0.0.1) in the folder and new (1.0.0.2) on the
        // server, and one data file that only the server has.
        for (const char* name : {"Kelvane", "libone.so", "libtwo.so"}) {
            oldFiles_[name] = SignedMarker(name, 0x00000001, 'o');
            newFiles_[name] = SignedMarker(name, 0x00000002, 'n');
            WriteFile(files_ / name, newFiles_[name]);
        }
        newFiles_["data/added.txt"] = std::string(300 * 1024, 'a');
        WriteFile(files_ / "added.txt", newFiles_["data/added.txt"]);
        WriteFile(updates_ / "v.php",
                  "Kelvane|1.0.0.2|{base}/update/files/Kelvane\r\n"
                  "libone.so|1.0.0.2|{base}/update/files/libone.so\r\n"
                  "data\\added.txt|1.0|{base}/update/files/added.txt\r\n"
                  "libtwo.so|1.0.0.2|{base}/update/files/libtwo.so\r\n");
        WriteReleaseIndexForManifest(updates_, *authority_);
        // About a second and a half of transfers.
        service_ = std::make_unique<DemoService>(DEMO_SERVICE_PROGRAM, work_.path(), updates_,
                                                 std::vector<std::string>{"--throttle", "2560"});
        WriteFile(work_ / "deploy.ini", "[service]\nupdate_host = 127.0.0.1:" + std::to_string(service_->Port()) +
                                            "\n[system]\nsystem_dir = " + (work_ / "system").string() +
                                            "\ntrust_ca_file = " + authority_->caCert.string() + "\n");
    }

    std::string SignedMarker(const std::string& name, std::uint32_t ls, char fill) {
        const fs::path plain = work_ / "plain", signedFile = work_ / "signed";
        WriteFile(plain, ReadFile(MARKER_PROGRAM));
        PatchElfVersion(plain, 0x00010000, ls);
        std::string bytes = ReadFile(plain);
        bytes += name + std::string((1u << 20) - bytes.size() % (1u << 20), fill);
        WriteFile(plain, bytes);
        authority_->SignElf(plain, signedFile);
        return ReadFile(signedFile);
    }

    void RestoreOldFiles() {
        fs::remove_all(app_ / "data");
        for (const auto& [name, content] : oldFiles_) {
            WriteFile(app_ / name, content);
            fs::permissions(app_ / name, fs::perms::owner_all);
        }
    }

    // Waits until demo-service has seen `count` manifest requests in all.
    bool ManifestRequested(int count) {
        return WaitFor(
            [&] {
                const std::string log = service_->Requests();
                int seen = 0;
                for (std::size_t at = log.find("v.php"); at != std::string::npos; at = log.find("v.php", at + 1)) ++seen;
                return seen >= count;
            },
            30s, 5ms);
    }

    std::unique_ptr<ChildProcess> StartOstrig(bool toBeKilled = false) {
        ++runs_;
        std::vector<std::pair<std::string, std::string>> env{{"VELORA_DEPLOY", (work_ / "deploy.ini").string()},
                                                             {"VELORA_MESSAGEBOX_LOG", (work_ / "boxes.log").string()}};
        return std::make_unique<ChildProcess>(std::vector<std::string>{(app_ / "Ostrig").string()},
                                              toBeKilled ? ForKilledRun(std::move(env)) : env);
    }

    // Every file whole: the old or the new content, or absent where there was none.
    void ExpectEveryFileWhole(const std::string& when) {
        for (const auto& [name, content] : newFiles_) {
            const fs::path file = app_ / name;
            const auto old = oldFiles_.find(name);
            if (!fs::exists(file)) {
                EXPECT_EQ(old, oldFiles_.end()) << name << " vanished " << when;
                continue;
            }
            const std::string now = ReadFile(file);
            const bool whole = now == content || (old != oldFiles_.end() && now == old->second);
            EXPECT_TRUE(whole) << name << " is torn (" << now.size() << " bytes) " << when;
        }
    }

    bool EveryFileNew() const {
        for (const auto& [name, content] : newFiles_)
            if (!fs::exists(app_ / name) || ReadFile(app_ / name) != content) return false;
        return true;
    }

    // One more run to its end. A kill after the last replacement leaves the
    // folder up to date, and then Ostrig stays open on its "up to date" panel
    // instead of ending: that run has done its work once its check has cleared
    // what the kill left, and it is asked to end as the desktop would.
    void RunAgain(const std::string& when) {
        const bool upToDate = EveryFileNew();
        auto ostrig = StartOstrig();
        if (upToDate) {
            ++upToDateRuns_;
            ASSERT_TRUE(ManifestRequested(runs_)) << when;
            ASSERT_TRUE(WaitFor([&] { return Leftovers().empty(); }, 60s)) << "still there after the next run, " << when;
            ostrig->Terminate();
        }
        ASSERT_EQ(ostrig->WaitOrDescribe(60s), 0) << when;
    }

    std::vector<fs::path> Leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(app_))
            if (entry.path().filename().string().starts_with('.')) found.push_back(entry.path());
        return found;
    }

    TempDir work_;
    fs::path app_ = work_ / "app";
    fs::path updates_ = work_ / "updates";
    fs::path files_ = updates_ / "files";
    std::unique_ptr<SigningAuthority> authority_;
    std::unique_ptr<DemoService> service_;
    std::map<std::string, std::string> oldFiles_, newFiles_;
    int runs_ = 0, upToDateRuns_ = 0;
};

TEST_F(UpdaterKillLoop, KillsAtRandomMomentsLeaveEveryFileWholeAndNothingAfterTheNextRun) {
    // An undisturbed run sets the span the kills are drawn from.
    RestoreOldFiles();
    auto first = StartOstrig();
    ASSERT_TRUE(ManifestRequested(runs_));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(first->WaitOrDescribe(60s), 0);
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (const auto& [name, content] : newFiles_) ASSERT_TRUE(ReadFile(app_ / name) == content) << name;

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, span.count());
    int killedMidway = 0, leftBehind = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        RestoreOldFiles();
        const long at = moment(random);
        auto ostrig = StartOstrig(true);
        ASSERT_TRUE(ManifestRequested(runs_));
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        if (ostrig->Wait(0ms)) continue;  // ended before the moment: nothing to kill
        ostrig->Kill();
        const std::string when = "after a kill at " + std::to_string(at) + " ms after the manifest request";
        ExpectEveryFileWhole(when);
        int replaced = 0;
        for (const auto& [name, content] : oldFiles_) replaced += ReadFile(app_ / name) == newFiles_[name];
        killedMidway += replaced > 0 && replaced < static_cast<int>(oldFiles_.size());
        if (!Leftovers().empty()) {
            ++leftBehind;
            RunAgain(when);
            EXPECT_TRUE(Leftovers().empty()) << "still there after the next run, " << when;
            ExpectEveryFileWhole("after the run that followed a kill at " + std::to_string(at) + " ms");
        }
        if (HasFailure()) break;
    }
    // The next run completes the update and leaves nothing beside the files.
    RunAgain("after the last kill");
    for (const auto& [name, content] : newFiles_) EXPECT_TRUE(ReadFile(app_ / name) == content) << name;
    EXPECT_TRUE(Leftovers().empty());
    std::cout << "kills: " << kKills << " over " << span.count() << " ms; between two replacements: " << killedMidway
              << "; left something beside the files: " << leftBehind
              << "; runs after a kill that found the folder up to date: " << upToDateRuns_ << "\n";
}

}  // namespace
