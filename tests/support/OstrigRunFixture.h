#pragma once
// The fixture of the updater's end-to-end tests: the built Ostrig copied into
// a temporary folder beside a stand-in browser (the marker program), started
// as a person starts it and observed from outside: files on disk, the message
// boxes (logged through VELORA_MESSAGEBOX_LOG), the marker the started program
// leaves, and its window's controls through the accessibility tree.
// The test program defines OSTRIG_PROGRAM, MARKER_PROGRAM and SUPPORT_DIR.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UpdaterTestSupport.h"

namespace updater_test {

class OstrigRun : public ::testing::Test {
protected:
    static constexpr const char* kTitle = "Velora锁屏浏览器升级程序";

    // `folder`: the name of the folder the programs are copied into.
    explicit OstrigRun(const std::string& folder = "app dir") : app_(work_ / folder) {}

    static void SetUpTestSuite() {
        keys_ = new TempDir;
        authority_ = new SigningAuthority(keys_->path(), "velora-test");
    }
    static void TearDownTestSuite() {
        delete authority_;
        authority_ = nullptr;
        delete keys_;
        keys_ = nullptr;
    }

    void SetUp() override {
        fs::create_directories(app_);
        fs::copy_file(OSTRIG_PROGRAM, app_ / "Ostrig");
        fs::copy_file(MARKER_PROGRAM, app_ / "Kelvane");
    }

    // Ostrig of the folder with `args`, reading the settings of settingsFile_.
    std::unique_ptr<ChildProcess> StartOstrig(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(app_ / "Ostrig").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv, std::vector<std::pair<std::string, std::string>>{{"VELORA_DEPLOY", settingsFile_.string()},
                                                                   {"VELORA_MESSAGEBOX_LOG", boxes_.string()}});
    }

    struct ScreenPoint {
        int x = -1, y = -1;
    };
    // The centre of the button named `name` in the program's window, once the
    // window shows it (found through the accessibility tree).
    static ScreenPoint FindButton(const ChildProcess& ostrig, const std::string& name) {
        const std::string found = Output("timeout 60 /usr/bin/python3 " + Quote(fs::path(SUPPORT_DIR) / "find_control.py") + " " +
                                         std::to_string(ostrig.Pid()) + " " + Quote(name) + " 2>&1");
        ScreenPoint point;
        std::istringstream(found) >> point.x >> point.y;
        EXPECT_GE(point.x, 0) << "no button " << name << ": " << found;
        return point;
    }
    // A real pointer click at `point`; the program's window is raised first,
    // above any other test's window.
    static void ClickAt(const ChildProcess& ostrig, ScreenPoint point) {
        updater_test::Run("timeout 20 xdotool search --sync --all --pid " + std::to_string(ostrig.Pid()) + " --name '^" +
            std::string(kTitle) + "$' windowraise %1 mousemove " + std::to_string(point.x) + " " +
            std::to_string(point.y) + " click 1");
    }
    static void Click(const ChildProcess& ostrig, const std::string& name) { ClickAt(ostrig, FindButton(ostrig, name)); }

    std::string Boxes() const { return fs::exists(boxes_) ? ReadFile(boxes_) : ""; }
    std::string Box(const std::string& text) const { return std::string(kTitle) + "\t" + text + "\n"; }
    bool Started() const { return fs::exists(app_ / "started.marker"); }
    // True once Ostrig and every program it started have ended without the
    // stand-in browser having run: what it started has had its time to leave
    // its marker.
    bool StartedNothing(ChildProcess& ostrig) {
        EXPECT_TRUE(ostrig.WaitForGroupToEnd(std::chrono::seconds(20)));
        return !Started();
    }
    std::vector<std::string> HiddenFiles() const {
        std::vector<std::string> hidden;
        for (const auto& e : fs::recursive_directory_iterator(app_))
            if (e.path().filename().string().starts_with('.')) hidden.push_back(e.path().string());
        return hidden;
    }

    static inline TempDir* keys_ = nullptr;
    static inline SigningAuthority* authority_ = nullptr;
    TempDir work_;
    fs::path app_;
    fs::path settingsFile_ = work_ / "deploy.ini";
    fs::path boxes_ = work_ / "boxes.log";
};

}  // namespace updater_test
