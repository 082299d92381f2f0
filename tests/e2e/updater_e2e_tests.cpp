// The built Ostrig started as a person starts it, against demo-service, and
// observed from outside: files on disk, the requests the server saw, the
// message boxes (logged through VELORA_MESSAGEBOX_LOG), the window title and
// the marker the started program leaves.
#include <gtest/gtest.h>

#include "OstrigRunFixture.h"

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

class UpdaterEndToEnd : public OstrigRun {
protected:
    void SetUp() override {
        OstrigRun::SetUp();
        fs::create_directories(files_);
    }

    void StartService(std::vector<std::string> switches = {}) {
        service_ = std::make_unique<DemoService>(DEMO_SERVICE_PROGRAM, work_.path(), updates_, switches);
        WriteFile(settingsFile_, "[service]\nupdate_host = 127.0.0.1:" + std::to_string(service_->Port()) +
                                     "\nweb_host = ostrig-e2e.test\n[system]\nsystem_dir = " + (work_ / "system").string() +
                                     "\ntrust_ca_file = " +
                                            authority_->caCert.string() + "\n");
    }

    void Manifest(const std::string& text) { WriteFile(updates_ / "v.php", text); }

    // A signed build of the marker program carrying `ms`.`ls`, padded with `padding` bytes.
    void ServeSignedMarker(const std::string& name, std::uint32_t ms, std::uint32_t ls, std::size_t padding = 0) {
        const fs::path plain = work_ / (name + ".unsigned");
        fs::copy_file(MARKER_PROGRAM, plain, fs::copy_options::overwrite_existing);
        PatchElfVersion(plain, ms, ls);
        if (padding) {
            std::string bytes = ReadFile(plain);
            for (std::size_t i = 0; i < padding; ++i) bytes += static_cast<char>(i * 131 % 251);
            WriteFile(plain, bytes);
        }
        authority_->SignElf(plain, files_ / name);
    }

    // The release as published: the signed index of what the manifest serves.
    std::unique_ptr<ChildProcess> StartOstrig(const std::vector<std::string>& args) {
        if (fs::exists(updates_ / "v.php")) WriteReleaseIndexForManifest(updates_, *authority_);
        return OstrigRun::StartOstrig(args);
    }

    // The programs' folder has a blank in its name (the fixture's default).
    fs::path updates_ = work_ / "updates";
    fs::path files_ = updates_ / "files";
    std::unique_ptr<DemoService> service_;
};

TEST_F(UpdaterEndToEnd, WholeUpdateReplacesAddsSkipsAndStartsTheBrowser) {
    StartService({"--gzip", "--redirects", "2"});
    ServeSignedMarker("Kelvane", 0x00010000, 0x00000001);
    fs::copy_file(MARKER_PROGRAM, app_ / "libsame.so");
    fs::copy_file(MARKER_PROGRAM, files_ / "unsigned-tool");
    WriteFile(files_ / "new.txt", "fresh data\n");
    WriteFile(files_ / "libsame.so", "must not be fetched");
    Manifest("Kelvane|1.0.0.1|{base}/update/files/Kelvane\r\n"
             "libsame.so|" VELORA_BUILD_VERSION "|{base}/update/files/libsame.so\r\n"
             "data\\new.txt|1.0|{base}/update/files/new.txt\r\n"
             "\xD0\xC2\xCE\xC4\xBC\xFE.txt|1.0|{base}/update/files/new.txt\r\n"  // a GBK name
             "..\\outside.txt|1.0|{base}/update/files/new.txt\r\n"
             "\"tool two\"|2.0.0.0|{base}/update/files/unsigned-tool\r\n");

    auto ostrig = StartOstrig({(app_ / "Kelvane").string()});
    ASSERT_EQ(ostrig->Wait(30s), 0);
    EXPECT_TRUE(WaitFor([&] { return Started(); }, 10s));

    EXPECT_EQ(ReadFile(app_ / "Kelvane"), ReadFile(files_ / "Kelvane"));  // replaced, and still executable
    EXPECT_EQ(ReadFile(app_ / "data" / "new.txt"), "fresh data\n");      // added, with its folder
    EXPECT_EQ(ReadFile(app_ / "新文件.txt"), "fresh data\n");
    EXPECT_EQ(ReadFile(app_ / "libsame.so"), ReadFile(MARKER_PROGRAM));  // equal version: kept
    EXPECT_FALSE(fs::exists(work_ / "outside.txt"));
    EXPECT_FALSE(fs::exists(app_ / "tool two"));  // unsigned image: not written
    EXPECT_EQ(Boxes(), std::string(kTitle) + "\ttool two新版本获取失败！\n");
    const std::string requests = service_->Requests();
    EXPECT_NE(requests.find("GET /update/Kelvane/v.php\n"), std::string::npos);
    EXPECT_NE(requests.find("GET /update/files/Kelvane?hop=2\n"), std::string::npos);
    EXPECT_EQ(requests.find("libsame"), std::string::npos);
    // The manifest, the release index and its signature, then four files over two redirects each.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 3 + 4 * 3);
    EXPECT_TRUE(HiddenFiles().empty());
}

TEST_F(UpdaterEndToEnd, FailingRowsWarnInOrderAndTheBrowserStillStarts) {
    StartService({"--fail", "a.txt", "--fail", "c.txt"});
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(files_ / name, std::string(name) + "\n");
    WriteFile(files_ / "empty.txt", "");
    fs::create_directories(app_ / "folder");  // in the way of a file of that name
    Manifest("a.txt|1|{base}/update/files/a.txt\n"
             "b.txt|1|{base}/update/files/b.txt\n"
             "empty.txt|1|{base}/update/files/empty.txt\n"
             "folder|1|{base}/update/files/b.txt\n"
             "c.txt|1|{base}/update/files/c.txt\n");

    auto ostrig = StartOstrig({(app_ / "Kelvane").string()});
    ASSERT_EQ(ostrig->Wait(30s), 0);
    // A failed download names the file; a failed write names the full path; an empty answer nothing.
    EXPECT_EQ(Boxes(), std::string(kTitle) + "\ta.txt新版本获取失败！\n" + kTitle + "\t" + (app_ / "folder").string() +
                           "新版本获取失败！\n" + kTitle + "\tc.txt新版本获取失败！\n");
    EXPECT_EQ(ReadFile(app_ / "b.txt"), "b.txt\n");
    EXPECT_FALSE(fs::exists(app_ / "a.txt"));
    EXPECT_FALSE(fs::exists(app_ / "empty.txt"));
    EXPECT_TRUE(fs::is_directory(app_ / "folder"));
    EXPECT_TRUE(HiddenFiles().empty());
    EXPECT_TRUE(WaitFor([&] { return Started(); }, 10s));
}

TEST_F(UpdaterEndToEnd, ClickOnCloseDuringADownloadFinishesThatFileAndStartsNothing) {
    StartService({"--throttle", "512"});
    WriteFile(files_ / "first.bin", std::string(1536 * 1024, 'x'));  // three seconds at 512 KiB/s
    WriteFile(files_ / "second.bin", "second\n");
    Manifest("first.bin|1|{base}/update/files/first.bin\nsecond.bin|1|{base}/update/files/second.bin\n");

    auto ostrig = StartOstrig({(app_ / "Kelvane").string()});
    ASSERT_TRUE(WaitFor([&] { return service_->Requests().find("first.bin") != std::string::npos; }, 15s));
    // Found once the file is under way: the window has laid out its list by then.
    ClickAt(*ostrig, FindButton(*ostrig, "关闭"));
    ASSERT_EQ(ostrig->Wait(30s), 0);
    EXPECT_EQ(ReadFile(app_ / "first.bin").size(), 1536u * 1024u);  // the current file is completed
    EXPECT_FALSE(fs::exists(app_ / "second.bin"));
    EXPECT_EQ(service_->Requests().find("second.bin"), std::string::npos);
    EXPECT_TRUE(StartedNothing(*ostrig));
    EXPECT_EQ(Boxes(), "");
}

TEST_F(UpdaterEndToEnd, KillWhileWritingALargeFileLeavesTheOldFile) {
    StartService({"--throttle", "8192"});
    const std::string old = ReadFile(MARKER_PROGRAM) + std::string(8u << 20, 'o');
    WriteFile(app_ / "libbig.so", old);
    ServeSignedMarker("libbig.so", 0x00010000, 0x00000002, 64u << 20);
    Manifest("libbig.so|1.0.0.2|{base}/update/files/libbig.so\n");

    auto ostrig = StartOstrig({(app_ / "Kelvane").string()});
    // Wait until the new content is being written beside the old file.
    const fs::path fds = "/proc/" + std::to_string(ostrig->Pid()) + "/fd";
    auto writing = [&] {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(fds, ec)) {
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            if (!ec && target.starts_with(app_.string()) && target.find("libbig.so") == std::string::npos &&
                target.find("Ostrig") == std::string::npos && fs::file_size(fd.path(), ec) > (8u << 20))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(writing, 30s));
    ostrig->Kill();
    EXPECT_TRUE(ReadFile(app_ / "libbig.so") == old);
    EXPECT_TRUE(HiddenFiles().empty());

    // The next run finds nothing left behind and completes the replacement.
    auto again = StartOstrig({});
    ASSERT_EQ(again->Wait(60s), 0);
    EXPECT_TRUE(ReadFile(app_ / "libbig.so") == ReadFile(files_ / "libbig.so"));
    EXPECT_TRUE(HiddenFiles().empty());
}

}  // namespace
