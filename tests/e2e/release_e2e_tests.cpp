// A school's release from end to end: velora-demo-ca makes a test CA,
// velora-release makes an update of the freshly built programs, demo-service
// serves it, and Ostrig, copied into an install folder of older builds,
// updates them and starts the new Kelvane.
#include <gtest/gtest.h>
#include <signal.h>

#include "UpdaterTestSupport.h"

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// Processes whose program file is `program` (the browser Ostrig started).
std::vector<pid_t> ProcessesOf(const fs::path& program) {
    // Collects every matching process, so a browser that has forked copies of itself yields one
    // pid per copy.
    std::vector<pid_t> pids;
    std::error_code ec;
    // The error_code overload means an unreadable /proc gives an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only names made wholly of digits are process folders; "self", "sys" and the like are
        // skipped, and std::stoi below never sees a non-digit.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that has exited or belongs to another user leaves the link unreadable;
        // read_symlink then returns an empty path, which never equals `program`, so that entry is
        // dropped.
        std::error_code linkEc;
        if (fs::read_symlink(entry.path() / "exe", linkEc) == program) pids.push_back(std::stoi(name));
    }
    return pids;
}

TEST(Release, OlderInstallUpdatesToTheReleaseAndStartsTheNewKelvane) {
    TempDir work;
    const fs::path bin = BIN_DIR, ca = work / "ca", input = work / "build", update = work / "update", app = work / "app";
    // The CA tool must print its demo warning; EXPECT rather than ASSERT lets the rest of the
    // release still run.
    const std::string caText = Output(Quote(bin / "velora-demo-ca") + " " + Quote(ca));
    EXPECT_NE(caText.find("FOR DEMOS AND TESTS ONLY"), std::string::npos) << caText;

    fs::create_directories(input);
    // The build folder holds the freshly built programs plus a locale file whose name has a blank,
    // to exercise quoting and URL encoding.
    for (const char* program : {"Kelvane", "Ostrig"}) fs::copy_file(bin / program, input / program);
    WriteFile(input / "locales" / "zh CN.pak", "语言数据\n");
    updater_test::Run(Quote(bin / "velora-release") + " --input " + Quote(input) + " --cert " + Quote(ca / "demo-signer.pem") +
        " --key " + Quote(ca / "demo-signer.key") + " --output " + Quote(update));
    // Each program row carries the build version. The locale row has an empty version, a quoted
    // name because of its blank, and %20 in its URL. Every row ends in CRLF.
    EXPECT_EQ(ReadFile(update / "v.php"),
              "Kelvane|" VELORA_BUILD_VERSION "|{base}/update/files/Kelvane\r\n"
              "Ostrig|" VELORA_BUILD_VERSION "|{base}/update/files/Ostrig\r\n"
              "\"locales/zh CN.pak\"||{base}/update/files/locales/zh%20CN.pak\r\n");

    // The install folder holds older builds of both programs.
    for (const char* program : {"Kelvane", "Ostrig"}) {
        fs::create_directories(app);
        fs::copy_file(bin / program, app / program);
        // Both installed copies get an ELF version below the release's, so Ostrig treats every
        // program as older and replaces it.
        PatchElfVersion(app / program, 0x00000009, 0);
    }
    DemoService service(DEMO_SERVICE_PROGRAM, work.path(), update);
    const std::string subject = "CN=Velora demo test signer,O=Velora demo";
    // All three hosts point at the one demo service, which both serves the update and answers the
    // new browser's welcome-page request.
    WriteFile(work / "deploy.ini", "[service]\nupdate_host = 127.0.0.1:" + std::to_string(service.Port()) +
                                       "\nweb_host = 127.0.0.1:" + std::to_string(service.Port()) +
                                       "\nmobile_host = 127.0.0.1:" + std::to_string(service.Port()) +
                                       "\n[system]\nsystem_dir = " + (work / "system").string() +
                                       "\ntrust_ca_file = " + (ca / "demo-ca.pem").string() +
                                       "\nsigner_subject = " + subject + "\n");
    // Ostrig gets the installed Kelvane as the program to start once updated; box texts go to
    // boxes.log, so that file's absence means no box was shown.
    ChildProcess ostrig({(app / "Ostrig").string(), (app / "Kelvane").string()},
                        {{"VELORA_DEPLOY", (work / "deploy.ini").string()},
                         {"VELORA_MESSAGEBOX_LOG", (work / "boxes.log").string()}});
    // ASSERT stops the test here, since the file checks below mean nothing if Ostrig failed or
    // timed out.
    ASSERT_EQ(ostrig.Wait(90s), 0);
    EXPECT_FALSE(fs::exists(work / "boxes.log")) << ReadFile(work / "boxes.log");
    EXPECT_TRUE(ReadFile(app / "Kelvane") == ReadFile(update / "files" / "Kelvane"));
    EXPECT_TRUE(ReadFile(app / "Ostrig") == ReadFile(update / "files" / "Ostrig"));
    // The locale file did not exist in the install folder before; it arrives with its
    // blank-containing name and its exact UTF-8 content.
    EXPECT_EQ(ReadFile(app / "locales" / "zh CN.pak"), "语言数据\n");

    // The new Kelvane runs and asks the service for its welcome page.
    std::vector<pid_t> browsers;
    // The lambda assigns `browsers` on each poll, so it ends holding the pids of the last
    // successful scan.
    EXPECT_TRUE(WaitFor([&] { return !(browsers = ProcessesOf(app / "Kelvane")).empty(); }, 20s));
    EXPECT_TRUE(WaitFor([&] { return service.Requests().find("/slogin.html") != std::string::npos; }, 60s))
        << service.Requests();
    // Every running copy of the new Kelvane is killed so none outlives the temporary folder; the
    // wait's result is ignored because this is cleanup only.
    for (pid_t pid : ProcessesOf(app / "Kelvane")) kill(pid, SIGKILL);
    WaitFor([&] { return ProcessesOf(app / "Kelvane").empty(); }, 10s);
}

}  // namespace
