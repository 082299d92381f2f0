// The update session without a display: a fake host records what it is told,
// a scripted server on 127.0.0.1 serves the manifest, the signed index and the files.
#include <gtest/gtest.h>

#include <glibmm/init.h>

#include "MainLoopWait.h"
#include "ScriptedHttpServer.h"
#include "TemporaryFolder.h"
#include "UpdaterTestSupport.h"
#include "updater/UpdateSession.h"

using namespace updater;
using namespace updater_test;
using test_support::ScriptedAnswer;
using namespace std::chrono_literals;

namespace {

// Records what the session tells its host. Row names, warnings and errors are kept in call order.
// Both progress calls append to one list, so the last entry is the newest text from either call.
// Browser starts and ends are counted. Row reasons are dropped, so the tests read reasons from the
// session's own Rows instead.
struct FakeHost : UpdateHost {
    std::vector<std::string> rows, warnings, errors, progressTexts;
    int browserStarts = 0, ends = 0;
    // Set by ShowUpToDate, one of the three outcomes RunToEnd waits for.
    bool upToDate = false;

    void ShowRow(const UpdateRow& row) override { rows.push_back(row.name); }
    void ShowRowReason(int, const std::string&) override {}
    void ShowProgress(double, const std::string& text) override { progressTexts.push_back(text); }
    void ShowProgressText(const std::string& text) override { progressTexts.push_back(text); }
    void ShowUpToDate() override { upToDate = true; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void StartBrowser(bool) override { ++browserStarts; }
    void Ended() override { ++ends; }
};

// The key folder and both authorities are static, so their certificates are made once for the
// whole suite. Each test gets a fresh work folder, scripted server, fake host and session slot.
class UpdateSessionTest : public ::testing::Test {
protected:
    // Glib::init runs before any glibmm use. Both authorities share one key folder. Options trusts
    // only the "session" CA, so anything the "stranger" authority signs comes from a CA the
    // session does not know.
    static void SetUpTestSuite() {
        Glib::init();
        keys_ = new testing_support::TempDir("session-keys");
        authority_ = new SigningAuthority(keys_->path(), "session");
        stranger_ = new SigningAuthority(keys_->path(), "stranger");
    }
    // Deletes in the reverse order of creation, so the authorities go before the folder that holds
    // their keys.
    static void TearDownTestSuite() {
        delete stranger_;
        delete authority_;
        delete keys_;
    }

    // Serves `files` (name -> content) under /files/ with a manifest listing
    // `listed` of them, and an index of `indexed` signed by `signer`.
    void Serve(const std::map<std::string, std::string>& files, const std::map<std::string, IndexedFile>& indexed,
               const SigningAuthority& signer, std::uint64_t serial = 5, std::int64_t expiresIn = 3600) {
        std::string manifest;
        for (const auto& [name, content] : files) {
            manifest += name + "|1.0.0.1|" + server_.Url("/files/" + name) + "\r\n";
            server_.Route("/files/" + name, ScriptedAnswer::Ok(content));
        }
        // The index text and signature are routed in the same folder as the manifest, matching
        // what IndexUrlBeside and SignatureUrlBeside derive from a manifest URL.
        server_.Route("/update/v.php", ScriptedAnswer::Ok(manifest));
        // The signer writes the index to disk, and its text and signature are read back to be
        // served. Serial and expiry pass straight through, so a test can make a replayed or an
        // expired index.
        WriteReleaseIndex(work_ / "index", signer, indexed, serial, expiresIn);
        server_.Route("/update/index.txt", ScriptedAnswer::Ok(ReadFile(work_ / "index" / "index.txt")));
        server_.Route("/update/index.sig", ScriptedAnswer::Ok(ReadFile(work_ / "index" / "index.sig")));
    }

    // The install folder is created up front, and trust is limited to the session authority's CA.
    // The accepted serial lives in the work folder, so tests can seed it before a run and read it
    // afterwards.
    UpdateOptions Options() {
        UpdateOptions options;
        options.updateFolder = work_ / "install";
        fs::create_directories(options.updateFolder);
        options.manifestUrl = server_.Url("/update/v.php");
        options.trust.caFile = authority_->caCert;
        options.acceptedSerialFile = work_ / "serial";
        options.closeGraceMs = 300;
        return options;
    }

    // Runs a session to its end (the host told to end).
    void RunToEnd(UpdateOptions options) {
        // The session is kept in session_, so Rows and GetState can still be read after it has
        // ended.
        session_ = std::make_unique<UpdateSession>(std::move(options), host_);
        session_->Start();
        // Waits up to 20 s for an end, an up-to-date notice or an error. An ASSERT in a void
        // helper only returns from the helper, so the calling test carries on after a timeout.
        ASSERT_TRUE(test_support::WaitUntil([&] { return host_.ends > 0 || host_.upToDate || !host_.errors.empty(); }, 20s));
    }
    // Linear search of the session's rows. "(no row)" marks a name the session never listed, which
    // is distinct from the empty reason of an installed row.
    std::string Reason(const std::string& name) const {
        for (const auto& row : session_->Rows())
            if (row.name == name) return row.reason;
        return "(no row)";
    }
    // Looks in work_/install, the folder Options gives the session as its update folder.
    bool Installed(const std::string& name) const { return fs::exists(work_ / "install" / name); }

    static testing_support::TempDir* keys_;
    static SigningAuthority* authority_;
    static SigningAuthority* stranger_;
    testing_support::TempDir work_{"session"};
    test_support::ScriptedHttpServer server_;
    FakeHost host_;
    std::unique_ptr<UpdateSession> session_;
};
testing_support::TempDir* UpdateSessionTest::keys_ = nullptr;
SigningAuthority* UpdateSessionTest::authority_ = nullptr;
SigningAuthority* UpdateSessionTest::stranger_ = nullptr;

TEST_F(UpdateSessionTest, ReleaseIndexDecidesWhatIsInstalled) {
    const std::string style = "button { color: red; }", page = "<p>help</p>";
    struct Case {
        const char* what;
        std::map<std::string, IndexedFile> indexed;
        std::string styleReason, pageReason;  // empty: installed
    };
    // Empty reasons mean installed. In "size differs" the indexed content has one extra blank, so
    // the sizes are off by one. In "hash differs", "blu" and "red" have the same length, so the
    // size check passes and the hash check decides.
    const Case cases[] = {
        {"both listed", {{"Style.vsf", {style, "1.0.0.1"}}, {"help.html", {page, "1.0.0.1"}}}, "", ""},
        {"a row not listed", {{"Style.vsf", {style, "1.0.0.1"}}}, "", "未列入签名的发布索引，已跳过"},
        {"size differs", {{"Style.vsf", {style + " ", "1.0.0.1"}}, {"help.html", {page, "1.0.0.1"}}},
         "大小与签名的发布索引不符", ""},
        {"hash differs", {{"Style.vsf", {"button { color: blu; }", "1.0.0.1"}}, {"help.html", {page, "1.0.0.1"}}},
         "SHA-256 与签名的发布索引不符", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the old session before its host is replaced and its folders are removed. Removing
        // the serial file makes every case start with no accepted serial.
        session_.reset();
        fs::remove_all(work_ / "install");
        fs::remove(work_ / "serial");
        host_ = FakeHost{};
        Serve({{"Style.vsf", style}, {"help.html", page}}, c.indexed, *authority_);
        RunToEnd(Options());
        EXPECT_EQ(Reason("Style.vsf"), c.styleReason);
        EXPECT_EQ(Reason("help.html"), c.pageReason);
        EXPECT_EQ(Installed("Style.vsf"), c.styleReason.empty());
        EXPECT_EQ(Installed("help.html"), c.pageReason.empty());
        // A refused file is a failed row with its box; a skipped one is not.
        const std::size_t failed = c.styleReason.empty() ? 0 : 1;
        EXPECT_EQ(host_.warnings.size(), failed);
        // The browser starts once in every case, including the ones with a refused file.
        EXPECT_EQ(host_.browserStarts, 1);
        EXPECT_EQ(session_->GetState(), UpdateSession::State::Finished);
        // Serial 5 is accepted and stored even when a file is refused, because the index itself
        // was valid.
        EXPECT_EQ(ReadAcceptedSerial(work_ / "serial"), std::optional<std::uint64_t>(5));
    }
}

// Each case seeds accepted serial 4 and serves an index that must be refused: serial 3 is older, a
// negative expiry is already past, and the stranger's CA is not trusted.
TEST_F(UpdateSessionTest, AnIndexThatMayNotBeUsedStopsTheUpdate) {
    struct Case {
        const char* what;
        bool stranger;
        std::uint64_t serial;
        std::int64_t expiresIn;
        std::string warning;
    };
    const Case cases[] = {
        {"replayed lower serial", false, 3, 3600, "发布索引比本机已接受的旧（序号 3 < 4）"},
        {"expired", false, 9, -60, "发布索引已过期"},
        {"another CA", true, 9, 3600, "发布索引的签名无效：签名者不受信任"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_.reset();
        fs::remove_all(work_ / "install");
        host_ = FakeHost{};
        std::string error;
        // The seeded serial must still be 4 afterwards, so a refused index never advances it.
        ASSERT_TRUE(WriteAcceptedSerial(work_ / "serial", 4, error)) << error;
        Serve({{"Style.vsf", "x"}}, {{"Style.vsf", {"x", "1.0.0.1"}}}, c.stranger ? *stranger_ : *authority_,
              c.serial, c.expiresIn);
        RunToEnd(Options());
        ASSERT_EQ(host_.warnings.size(), 1u);
        // The reason is followed by a fixed sentence saying nothing was installed. No rows are
        // shown at all.
        EXPECT_EQ(host_.warnings[0], c.warning + "。没有安装任何文件，原文件保留。");
        EXPECT_TRUE(host_.rows.empty());
        EXPECT_FALSE(Installed("Style.vsf"));
        EXPECT_EQ(host_.browserStarts, 1);  // as after a failed row
        EXPECT_EQ(ReadAcceptedSerial(work_ / "serial"), std::optional<std::uint64_t>(4));
    }
}

TEST_F(UpdateSessionTest, FailedRowsAreReportedAndTheRestGoesOn) {
    Serve({{"a.dat", "aaa"}, {"b.dat", "bbb"}}, {{"a.dat", {"aaa", "1.0.0.1"}}, {"b.dat", {"bbb", "1.0.0.1"}}},
          *authority_);
    // These routes replace the ones Serve set. a.dat answers 404, while b.dat starts with the ELF
    // magic, so it is handled as an executable image.
    server_.Route("/files/a.dat", ScriptedAnswer::Status(404));
    // Without a trust anchor an image is never put in place.
    server_.Route("/files/b.dat", ScriptedAnswer::Ok(std::string("\x7f" "ELF", 4) + std::string(60, '\0')));
    UpdateOptions options = Options();
    // Clearing trust removes the CA file, so the image has no anchor to be checked against.
    options.trust = {};
    RunToEnd(options);
    // rfind(prefix, 0) == 0 is a starts-with test. The 404 detail after the prefix is not fixed.
    EXPECT_EQ(Reason("a.dat").rfind("下载失败：", 0), 0u) << Reason("a.dat");
    EXPECT_EQ(Reason("b.dat"), "没有配置签名证书的信任来源");
    ASSERT_EQ(host_.warnings.size(), 2u);
    EXPECT_EQ(host_.warnings[0], "a.dat新版本获取失败！");
    // Warnings come in row order. b.dat's box puts its reason on a second line, while a.dat's box
    // has the first line only.
    EXPECT_EQ(host_.warnings[1].rfind("b.dat新版本获取失败！\n没有配置签名证书的信任来源", 0), 0u);
    EXPECT_FALSE(Installed("a.dat"));
    EXPECT_FALSE(Installed("b.dat"));
    EXPECT_EQ(host_.browserStarts, 1);
}

TEST_F(UpdateSessionTest, ACancelEndsWithoutStartingTheBrowserAndKeepsTheOldFile) {
    // The index lists 4000 's' bytes. The route below then replaces Serve's empty answer with a
    // header giving that length and a body that trickles, so the download is still running when
    // Cancel comes.
    Serve({{"slow.dat", ""}}, {{"slow.dat", {std::string(4000, 's'), "1.0.0.1"}}}, *authority_);
    server_.Route("/files/slow.dat",
                  {ScriptedAnswer::Head(200, "Content-Length: 4000\r\n"), std::string(4000, 's'),
                   ScriptedAnswer::Then::Trickle, 100ms});
    session_ = std::make_unique<UpdateSession>(Options(), host_);
    session_->Start();
    // The first progress: the file's head has come, its body trickles.
    ASSERT_TRUE(test_support::WaitUntil([&] { return !host_.progressTexts.empty(); }, 20s));
    // Cancel marks the session cancelled and shows kCancellingText right away. The end only comes
    // later through Ended, which the next wait catches.
    session_->Cancel();
    EXPECT_TRUE(session_->IsCancelled());
    ASSERT_FALSE(host_.progressTexts.empty());
    EXPECT_EQ(host_.progressTexts.back(), kCancellingText);
    ASSERT_TRUE(test_support::WaitUntil([&] { return host_.ends > 0; }, 20s));
    EXPECT_EQ(session_->GetState(), UpdateSession::State::Cancelled);
    EXPECT_EQ(host_.browserStarts, 0);
    EXPECT_FALSE(Installed("slow.dat"));
}

}  // namespace
