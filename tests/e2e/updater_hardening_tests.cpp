// Ostrig against a hostile update server and a hostile manifest, observed
// from outside: only whole, bounded files land; what may run must be signed by
// a configured signer; nothing is written outside the folder or over the
// settings that govern the update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "OstrigRunFixture.h"
#include "ScriptedHttpServer.h"

using namespace updater_test;
using test_support::ScriptedAnswer;
using test_support::ScriptedHttpServer;
using namespace std::chrono_literals;

namespace {

// The text ending each failure box; an expected box is the file name, or for a failed write the
// full path, followed by this text.
constexpr const char* kFailed = "新版本获取失败！";

// lstat reports on a symlink itself rather than its target. A failed lstat leaves `st` zeroed, so
// the result is then 0.
unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs Ostrig against a ScriptedHttpServer whose routes each test sets. `served_` remembers every
// served file, so the signed release index can list exactly those files.
class UpdaterHardening : public OstrigRun {
protected:
    UpdaterHardening() : OstrigRun("app") {}

    void SetUp() override {
        OstrigRun::SetUp();
        // Every test starts out trusting the fixture's CA; a test that needs other keys calls
        // Settings again, which rewrites the whole file.
        Settings("trust_ca_file = " + authority_->caCert.string() + "\n");
    }

    // The deployment settings: the update host is the scripted server; `system` holds the [system] keys.
    void Settings(const std::string& system, const std::string& update = "") {
        // `system` must end in its own newline, because "[update]" is appended right after it.
        // With `system` empty, "[update]" follows the system_dir line directly.
        WriteFile(settingsFile_, "[service]\nupdate_host = 127.0.0.1:" + std::to_string(server_.Port()) +
                                     "\n[system]\nsystem_dir = " + (work_ / "system").string() + "\n" + system +
                                     "[update]\n" + update);
    }
    // Calling this again replaces the route, so the last manifest set is the one Ostrig reads.
    void Manifest(const std::string& text) { server_.Route("/update/Kelvane/v.php", ScriptedAnswer::Ok(text)); }
    // Serves `answer` at /f/<name> and returns the manifest line for it.
    std::string Serve(const std::string& name, ScriptedAnswer answer, const std::string& version = "9.0.0.0") {
        // Recorded before `answer` is moved away. A second Serve of the same name overwrites the
        // entry, so the index lists only the last body.
        served_[name] = {answer.body, version};  // what the release's index lists for it
        server_.Route("/f/" + name, std::move(answer));
        return name + "|" + version + "|" + server_.Url("/f/" + name) + "\n";
    }

    // `publish`: serve the signed index of what was served (else the test publishes its own).
    std::unique_ptr<ChildProcess> StartOstrig(bool publish = true) {
        // With publish false the test has already routed its own index (another serial, expiry or
        // signer), and publishing served_ here would replace it.
        if (publish) PublishIndex(served_);
        return OstrigRun::StartOstrig({(app_ / "Kelvane").string()});
    }
    // Serves the signed index of `contents` beside the manifest.
    void PublishIndex(const std::map<std::string, IndexedFile>& contents, std::uint64_t serial = 1,
                      std::int64_t expiresIn = 3600, const SigningAuthority* by = nullptr) {
        // Without `by`, the fixture's own authority signs. Both files are rewritten in
        // work_/release and rerouted on every call, so the latest call wins.
        WriteReleaseIndex(work_ / "release", by ? *by : *authority_, contents, serial, expiresIn);
        server_.Route("/update/Kelvane/index.txt", ScriptedAnswer::Ok(ReadFile(work_ / "release" / "index.txt")));
        server_.Route("/update/Kelvane/index.sig", ScriptedAnswer::Ok(ReadFile(work_ / "release" / "index.sig")));
    }
    // An old file with a version (a copy of the marker program, not executable), so the check lists it.
    std::string OldFile(const fs::path& at, unsigned mode = 0644) {
        // The old file is a copy of the marker program, so it carries a version the check can
        // read. The mode is set after the copy, and the bytes are returned for comparison after
        // the run.
        fs::create_directories(at.parent_path());
        fs::copy_file(MARKER_PROGRAM, at, fs::copy_options::overwrite_existing);
        chmod(at.c_str(), mode);
        return ReadFile(at);
    }
    // The signed bytes serve both as the body the server sends and as the result the test expects
    // to find installed.
    std::string SignedMarker(const std::string& name) {
        authority_->SignElf(MARKER_PROGRAM, work_ / name);
        return ReadFile(work_ / name);
    }

    ScriptedHttpServer server_;
    std::map<std::string, IndexedFile> served_;
};

TEST_F(UpdaterHardening, CutOrOversizeBodiesFailTheirRowsAndKeepTheOldFiles) {
    // Sets a 1 MiB limit per file, so big.txt, one byte over, fails, while the 100000-byte files
    // would pass if whole.
    Settings("trust_ca_file = " + authority_->caCert.string() + "\n", "max_file_mib = 1\n");
    const std::string data(100000, 'd');
    const std::string packed = ScriptedAnswer::Gzip(data);
    // All old files are copies of the marker program, so this one string serves to check each of
    // them.
    const std::string old = OldFile(work_ / "old");
    for (const char* name : {"short.txt", "chunk.txt", "gzip.txt", "big.txt", "bomb.txt", "endless.txt"})
        OldFile(app_ / name);
    std::string manifest;
    // The header announces data.size() bytes, but only half the body is sent.
    manifest += Serve("short.txt", ScriptedAnswer::ShortBody(data.substr(0, 50000), data.size()));
    // Announces a single chunk, then sends only 500 bytes of it and no closing chunk.
    manifest += Serve("chunk.txt", {ScriptedAnswer::Head(200, "Transfer-Encoding: chunked\r\n"), "186a0\r\n" + data.substr(0, 500)});
    // The gzip stream is cut six bytes short, so it never ends whole.
    manifest += Serve("gzip.txt", ScriptedAnswer::Ok(packed.substr(0, packed.size() - 6), "Content-Encoding: gzip\r\n"));
    manifest += Serve("big.txt", ScriptedAnswer::Ok(std::string((1 << 20) + 1, 'b')));
    // 64 MiB of zeros packs into a small body but unpacks far past the 1 MiB limit.
    manifest += Serve("bomb.txt", ScriptedAnswer::Ok(ScriptedAnswer::Gzip(std::string(64 << 20, '\0')), "Content-Encoding: gzip\r\n"));
    manifest += Serve("endless.txt", {ScriptedAnswer::Head(200, ""), "", ScriptedAnswer::Then::Endless});
    manifest += Serve("whole.txt", ScriptedAnswer::Ok(packed, "Content-Encoding: gzip\r\n"));
    // The index lists whole.txt by its unpacked content, while served_ recorded the packed body
    // from Serve.
    served_["whole.txt"].content = data;  // the index lists the file, not its packed form
    Manifest(manifest);

    auto ostrig = StartOstrig();
    ASSERT_EQ(ostrig->Wait(60s), 0);
    std::string expected;
    // Each of the six broken rows keeps its old file and adds one box, in manifest order.
    for (const char* name : {"short.txt", "chunk.txt", "gzip.txt", "big.txt", "bomb.txt", "endless.txt"}) {
        EXPECT_TRUE(ReadFile(app_ / name) == old) << name;
        expected += Box(std::string(name) + kFailed);
    }
    EXPECT_EQ(Boxes(), expected);
    EXPECT_EQ(ReadFile(app_ / "whole.txt"), data);
    // Staying under 64 MiB shows the endless body was dropped near the bound.
    EXPECT_LT(server_.BodyBytesSent(), 64ull << 20);  // the endless body was dropped near the bound
    EXPECT_TRUE(HiddenFiles().empty());
    // Failed rows do not stop the browser from being started.
    EXPECT_TRUE(WaitFor([&] { return Started(); }, 10s));
}

TEST_F(UpdaterHardening, WhatMayRunMustBeASignedImage) {
    const std::string oldKelvane = ReadFile(app_ / "Kelvane");
    // The old `run` is executable (0750), so whatever replaces it must be a signed image.
    const std::string oldRun = OldFile(app_ / "run", 0750);
    OldFile(app_ / "lib.so", 0644);
    std::string manifest;
    // A shell script in place of the executable Kelvane must be refused.
    manifest += Serve("Kelvane", ScriptedAnswer::Ok("#!/bin/sh\ntouch /tmp/pwned\n"));
    manifest += Serve("run", ScriptedAnswer::Ok("just text, no image\n"));
    manifest += Serve("tool", ScriptedAnswer::Ok(ReadFile(MARKER_PROGRAM)));  // a new, unsigned image
    // A new file that is not an image still lands, but without execute bits.
    manifest += Serve("new.sh", ScriptedAnswer::Ok("#!/bin/sh\necho new\n"));  // a new script: lands, not executable
    manifest += Serve("lib.so", ScriptedAnswer::Ok(SignedMarker("lib.so")));   // signed image over a data file: mode kept
    manifest += Serve("signed-tool", ScriptedAnswer::Ok(SignedMarker("signed-tool")));
    Manifest(manifest);

    auto ostrig = StartOstrig();
    ASSERT_EQ(ostrig->Wait(60s), 0);
    // Only the three refused rows show boxes; new.sh, lib.so and signed-tool pass.
    EXPECT_EQ(Boxes(), Box(std::string("Kelvane") + kFailed) + Box(std::string("run") + kFailed) +
                           Box(std::string("tool") + kFailed));
    EXPECT_TRUE(ReadFile(app_ / "Kelvane") == oldKelvane);
    // The refused replacement leaves Kelvane's execute bits in place.
    EXPECT_EQ(ModeOf(app_ / "Kelvane") & 0111, 0111u);
    EXPECT_TRUE(ReadFile(app_ / "run") == oldRun);
    EXPECT_EQ(ModeOf(app_ / "run"), 0750u);
    EXPECT_FALSE(fs::exists(app_ / "tool"));
    EXPECT_EQ(ReadFile(app_ / "new.sh"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ModeOf(app_ / "new.sh") & 0111, 0u);
    // A signed image written over a non-executable file keeps that file's 0644 mode.
    EXPECT_EQ(ModeOf(app_ / "lib.so"), 0644u);
    EXPECT_EQ(ReadFile(app_ / "lib.so"), ReadFile(work_ / "lib.so"));
    // A new signed image becomes executable by its owner.
    EXPECT_NE(ModeOf(app_ / "signed-tool") & 0100, 0u);
    EXPECT_TRUE(WaitFor([&] { return Started(); }, 10s));  // the old Kelvane
}

TEST_F(UpdaterHardening, WithoutATrustAnchorNoExecutableIsReplaced) {
    // No trust_ca_file: nothing can verify a signature, so the executable row fails.
    Settings("");
    const std::string oldKelvane = ReadFile(app_ / "Kelvane");
    Manifest(Serve("Kelvane", ScriptedAnswer::Ok(SignedMarker("Kelvane"))) +
             Serve("readme.txt", ScriptedAnswer::Ok("text\n")));
    auto ostrig = StartOstrig();
    ASSERT_EQ(ostrig->Wait(60s), 0);
    const std::string boxes = Boxes();
    // The first box names Kelvane, and some box text points at the missing trust_ca_file key.
    EXPECT_TRUE(boxes.starts_with(std::string(kTitle) + "\tKelvane" + kFailed)) << boxes;
    EXPECT_NE(boxes.find("trust_ca_file"), std::string::npos) << boxes;
    EXPECT_TRUE(ReadFile(app_ / "Kelvane") == oldKelvane);
    // A data file needs no signature and is still installed.
    EXPECT_EQ(ReadFile(app_ / "readme.txt"), "text\n");
}

TEST_F(UpdaterHardening, AnUnparsableTrustFileStopsThePrograms) {
    // A PEM frame whose content is not a parseable certificate.
    WriteFile(work_ / "ca.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
    Settings("trust_ca_file = " + (work_ / "ca.pem").string() + "\n");
    Manifest("");
    auto ostrig = StartOstrig();
    // Exit status 1: the bad trust file ends the run before any update.
    ASSERT_EQ(ostrig->Wait(30s), 1);
    const std::string boxes = Boxes();
    EXPECT_NE(boxes.find(settingsFile_.string()), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("[system] trust_ca_file"), std::string::npos) << boxes;
    // Not a single request reached the server.
    EXPECT_EQ(server_.Requests(), 0);
}

TEST_F(UpdaterHardening, NothingLandsOutsideTheFolderOrOverItsSettings) {
    // Settings and trust file inside the updater's folder, where a manifest could name them.
    fs::copy_file(authority_->caCert, app_ / "ca.pem");
    // From here on, Settings writes inside the programs' folder, where a manifest row could name
    // it.
    settingsFile_ = app_ / "velora.ini";
    Settings("trust_ca_file = " + (app_ / "ca.pem").string() + "\n");
    const std::string settings = ReadFile(settingsFile_), ca = ReadFile(app_ / "ca.pem");
    fs::create_directories(work_ / "outside");
    // `plugins` is a symlink out of the folder; writing through it would land in `outside`.
    fs::create_symlink(work_ / "outside", app_ / "plugins");
    const std::string target = OldFile(work_ / "target.txt");
    fs::create_symlink(work_ / "target.txt", app_ / "link.txt");
    const std::string longPart(300, 'p');
    std::string manifest;
    manifest += Serve("velora.ini", ScriptedAnswer::Ok("[system]\ntrust_system_store = yes\n"));
    manifest += Serve("ca.pem", ScriptedAnswer::Ok("evil"));
    manifest += Serve("deploy.ini", ScriptedAnswer::Ok("evil"));
    // Added by hand and listed in served_, so the release index allows the row and only the folder
    // rule can stop it.
    manifest += "plugins/evil.txt|1|" + server_.Url("/f/evil") + "\n";
    server_.Route("/f/evil", ScriptedAnswer::Ok("evil"));
    served_["plugins/evil.txt"] = {"evil", "1"};  // in the release, so that the folder rule is what stops it
    manifest += Serve("link.txt", ScriptedAnswer::Ok(SignedMarker("link.txt")));
    // One path part 300 characters long.
    manifest += "sub/" + longPart + "|1|" + server_.Url("/f/evil") + "\n";
    // A 10 MiB file name; the 20 s bound below checks it is handled quickly.
    manifest += std::string(10 << 20, 'n') + "|1|" + server_.Url("/f/evil") + "\n";
    manifest += Serve("ok.txt", ScriptedAnswer::Ok("ok\n"));
    Manifest(manifest);

    const auto start = std::chrono::steady_clock::now();
    auto ostrig = StartOstrig();
    ASSERT_EQ(ostrig->Wait(60s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(ReadFile(settingsFile_), settings);
    EXPECT_EQ(ReadFile(app_ / "ca.pem"), ca);
    EXPECT_FALSE(fs::exists(app_ / "deploy.ini"));
    EXPECT_FALSE(fs::exists(work_ / "outside" / "evil.txt"));
    // Only plugins/evil.txt yields a box, named by its full path. The protected files and
    // over-long names fail without one.
    EXPECT_EQ(Boxes(), Box((app_ / "plugins" / "evil.txt").string() + kFailed));
    // link.txt is replaced as a file: its target outside keeps its old bytes, and the link becomes
    // a regular file.
    EXPECT_TRUE(ReadFile(work_ / "target.txt") == target);  // the link itself was replaced
    EXPECT_FALSE(fs::is_symlink(app_ / "link.txt"));
    EXPECT_EQ(ReadFile(app_ / "link.txt"), ReadFile(work_ / "link.txt"));
    EXPECT_EQ(ReadFile(app_ / "ok.txt"), "ok\n");
    // The row with the 300-character part creates nothing, not even its folder.
    EXPECT_FALSE(fs::exists(app_ / "sub"));
}

TEST_F(UpdaterHardening, ACloseDuringATrickleEndsWithinTheGraceTime) {
    const std::string old = OldFile(app_ / "slow.bin");
    // After the first 1000 bytes, the body trickles one byte every second.
    ScriptedAnswer trickle = ScriptedAnswer::Ok(std::string(1000, 's'));
    trickle.then = ScriptedAnswer::Then::Trickle;
    trickle.trickleEvery = 1000ms;
    Manifest(Serve("slow.bin", trickle) + Serve("next.txt", ScriptedAnswer::Ok("next\n")));

    auto ostrig = StartOstrig();
    ASSERT_TRUE(WaitFor([&] { return server_.BodyBytesSent() > 0; }, 30s));
    // Found while the file arrives, where the window shows its button then.
    const ScreenPoint close = FindButton(*ostrig, "关闭");
    // Counted right at the click, so only bytes sent afterwards are measured.
    const auto sentBeforeClick = server_.BodyBytesSent();
    ClickAt(*ostrig, close);
    // The body trickles one byte a second, so the bytes sent after the click
    // measure how long the transfer went on: through the 5 s grace time, and
    // dropped at its end, long before the 1000 s the whole file would take.
    ASSERT_TRUE(WaitFor([&] { return server_.ClientsGone() > 0; }, 30s));
    const auto trickled = server_.BodyBytesSent() - sentBeforeClick;
    // Four to nine bytes fits a transfer cut near the 5 s grace time, with slack for timing.
    EXPECT_GE(trickled, 4u);
    EXPECT_LE(trickled, 9u);
    ASSERT_EQ(ostrig->Wait(20s), 0);
    EXPECT_TRUE(ReadFile(app_ / "slow.bin") == old);
    // After a close, the next row is never fetched.
    EXPECT_FALSE(fs::exists(app_ / "next.txt"));
    EXPECT_TRUE(HiddenFiles().empty());
    EXPECT_TRUE(StartedNothing(*ostrig));
}

TEST_F(UpdaterHardening, ThePanelsCloseButtonAnswersARealClick) {
    Manifest("");
    auto ostrig = StartOstrig();
    // This label, with a blank, belongs to the up-to-date panel, unlike the "关闭" button shown
    // during a download.
    Click(*ostrig, "关 闭");  // on the up-to-date panel, once it shows
    EXPECT_EQ(ostrig->Wait(10s), 0);
    EXPECT_TRUE(StartedNothing(*ostrig));  // up to date: nothing is started
}

}  // namespace

TEST_F(UpdaterHardening, TheSignedIndexDecidesWhatIsInstalled) {
    // A second authority with its own CA, which the settings do not trust.
    const SigningAuthority stranger(work_ / "stranger", "stranger");
    const std::string newKelvane = SignedMarker("Kelvane");
    // A validly signed image of another program, served as Kelvane to test that a signature alone
    // is not enough.
    authority_->SignElf(OSTRIG_PROGRAM, work_ / "Ostrig.signed");
    const std::string signedOstrig = ReadFile(work_ / "Ostrig.signed");
    const fs::path serialFile = work_ / "system" / "update-serial";
    const std::string trust = "trust_ca_file = " + authority_->caCert.string() + "\n";
    // Sixty-four hex digits that cannot match the signer's key.
    const std::string otherKey(64, 'a');

    struct Case {
        const char* name;
        std::string settings;             // the [system] keys
        std::string servedKelvane;        // what the server sends as Kelvane
        std::string servedStyle;          // and as TirnStyle.vsf
        std::map<std::string, IndexedFile> index;
        // Defaults for the cases: serial 5, expiry one hour ahead, the fixture's signer, and no
        // serial accepted before.
        std::uint64_t serial = 5;
        std::int64_t expiresIn = 3600;
        const SigningAuthority* signer = nullptr;
        const char* lastSerial = nullptr;  // the serial this installation accepted before
        bool kelvaneInstalled, styleInstalled;
        std::string boxes;                 // a fragment every box text holds; empty: no box
    };
    const std::map<std::string, IndexedFile> release = {{"Kelvane", {newKelvane, "9.0.0.0"}},
                                                        {"TirnStyle.vsf", {"new style\n", "9.0.0.0"}}};
    auto without = [&](const char* name) {
        auto index = release;
        index.erase(name);
        return index;
    };
    auto with = [&](const char* name, const std::string& content) {
        auto index = release;
        index[name].content = content;
        return index;
    };
    // The fragment in the box shown when the whole index is refused; such cases install nothing.
    const std::string indexStopped = "发布索引";
    const Case cases[] = {
        {"good", trust, newKelvane, "new style\n", release, 5, 3600, nullptr, nullptr, true, true, ""},
        {"a newer serial than the last accepted", trust, newKelvane, "new style\n", release, 7, 3600, nullptr, "6", true, true, ""},
        {"replayed lower serial", trust, newKelvane, "new style\n", release, 4, 3600, nullptr, "5", false, false, indexStopped},
        {"expired", trust, newKelvane, "new style\n", release, 5, -10, nullptr, nullptr, false, false, indexStopped},
        {"signed by another CA", trust, newKelvane, "new style\n", release, 5, 3600, &stranger, nullptr, false, false, indexStopped},
        {"subject pin not matched", trust + "signer_subject = CN=someone else\n", newKelvane, "new style\n", release, 5,
         3600, nullptr, nullptr, false, false, indexStopped},
        {"key pin not matched", trust + "signer_key_sha256 = " + otherKey + "\n", newKelvane, "new style\n", release, 5,
         3600, nullptr, nullptr, false, false, indexStopped},
        {"a row the index does not list is skipped", trust, newKelvane, "new style\n", without("TirnStyle.vsf"), 5, 3600,
         nullptr, nullptr, true, false, ""},
        {"size differs", trust, newKelvane, "new style\n", with("TirnStyle.vsf", "new style!\n"), 5, 3600, nullptr,
         nullptr, true, false, "TirnStyle.vsf" + std::string(kFailed)},
        {"a data file changed on the way", trust, newKelvane, "NEW STYLE\n", release,
         5, 3600, nullptr, nullptr, true, false, "TirnStyle.vsf" + std::string(kFailed)},
        {"a signed file under another name", trust, signedOstrig, "new style\n", release, 5, 3600, nullptr, nullptr, false,
         true, "Kelvane" + std::string(kFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets each case: the serial file is gone unless lastSerial writes it, the boxes and
        // start marker are cleared, and Kelvane is restored at 0755.
        fs::remove_all(work_ / "system");
        fs::remove(boxes_);
        fs::remove(app_ / "started.marker");
        fs::copy_file(MARKER_PROGRAM, app_ / "Kelvane", fs::copy_options::overwrite_existing);
        chmod((app_ / "Kelvane").c_str(), 0755);
        const std::string oldKelvane = ReadFile(app_ / "Kelvane");
        OldFile(app_ / "TirnStyle.vsf", 0640);
        const std::string oldStyle = ReadFile(app_ / "TirnStyle.vsf");
        if (c.lastSerial) WriteFile(serialFile, std::string(c.lastSerial) + "\n");
        Settings(c.settings);
        Manifest(Serve("Kelvane", ScriptedAnswer::Ok(c.servedKelvane)) + Serve("TirnStyle.vsf", ScriptedAnswer::Ok(c.servedStyle)));
        // Published before StartOstrig(false), so the index of served_ does not replace this
        // case's index.
        PublishIndex(c.index, c.serial, c.expiresIn, c.signer);

        auto ostrig = StartOstrig(false);
        ASSERT_EQ(ostrig->Wait(60s), 0);
        EXPECT_EQ(ReadFile(app_ / "Kelvane") == newKelvane, c.kelvaneInstalled);
        if (!c.kelvaneInstalled) {
            EXPECT_TRUE(ReadFile(app_ / "Kelvane") == oldKelvane);
        }
        // Modes stay the same whether a file was replaced or not.
        EXPECT_EQ(ModeOf(app_ / "Kelvane"), 0755u);
        EXPECT_EQ(ReadFile(app_ / "TirnStyle.vsf"), c.styleInstalled ? std::string("new style\n") : oldStyle);
        EXPECT_EQ(ModeOf(app_ / "TirnStyle.vsf"), 0640u);
        const std::string boxes = Boxes();
        if (c.boxes.empty()) {
            EXPECT_EQ(boxes, "");
        } else {
            EXPECT_NE(boxes.find(c.boxes), std::string::npos) << boxes;
        }
        // As after a failed row, the browser is started.
        EXPECT_TRUE(WaitFor([&] { return Started(); }, 10s));
        // When the index is accepted, the stored serial is the higher of the old and new ones. For
        // example, "a newer serial" (7 after 6) gives "7\n", and "good" with no earlier serial
        // gives "5\n". A refused index leaves the file unchecked.
        if (c.boxes != indexStopped) {
            const std::uint64_t last = c.lastSerial ? std::stoull(c.lastSerial) : 0;
            EXPECT_EQ(ReadFile(serialFile), std::to_string(std::max(c.serial, last)) + "\n");
        }
    }
}
