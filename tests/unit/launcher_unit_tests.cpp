// The launcher's rules: where the folders are, when the user's copy is made
// anew, and how it is made (atomically, kept when a refresh fails).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "UpdaterTestSupport.h"
#include "launcher/UserInstallation.h"

using namespace updater_test;
using launcher::Layout;
using platform::FixedFileVersion;

namespace {

// The map is moved into the lambda, so the returned c_str pointers stay valid as long as the
// Environment does. Names not in the map give nullptr.
launcher::Environment EnvOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(LauncherLayout, XdgFoldersFollowTheBaseDirectoryRules) {
    // An absolute XDG_DATA_HOME is used as it is. A relative or empty one is ignored in favour of
    // HOME plus the fallback. A HOME that is relative or missing gives no folder unless
    // XDG_DATA_HOME is usable.
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<fs::path> expected;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/p"}}, fs::path("/data")},
        {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/p"}}, fs::path("/home/p/.local/share")},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}}, fs::path("/home/p/.local/share")},
        {{{"HOME", "/home/p"}}, fs::path("/home/p/.local/share")},
        {{{"XDG_DATA_HOME", "/data"}}, fs::path("/data")},
        {{{"HOME", "home/p"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launcher::XdgFolder(EnvOf(c.env), "XDG_DATA_HOME", ".local/share"), c.expected)
            << (c.env.count("HOME") ? c.env.at("HOME") : "no HOME");
    }
}

TEST(LauncherLayout, PackageFoldersAreFoundFromTheLaunchersOwnPath) {
    const auto env = EnvOf({{"HOME", "/home/p"}, {"XDG_CACHE_HOME", "/cache"}});
    // From /tmp/root/usr/bin/velora, the package folder is /tmp/root/usr/lib/velora and its
    // settings file is /tmp/root/etc/velora/deploy.ini.
    const auto unpacked = launcher::LayoutFor("/tmp/root/usr/bin/velora", env);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->packageFolder, "/tmp/root/usr/lib/velora");
    EXPECT_EQ(unpacked->packageDeploy, "/tmp/root/etc/velora/deploy.ini");
    // The user folder follows the XDG data home (HOME's .local/share here) and the work folder
    // follows XDG_CACHE_HOME; each adds "velora".
    EXPECT_EQ(unpacked->userFolder, "/home/p/.local/share/velora");
    EXPECT_EQ(unpacked->workFolder, "/cache/velora");
    const auto installed = launcher::LayoutFor("/usr/bin/velora", env);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->packageFolder, "/usr/lib/velora");
    EXPECT_EQ(installed->packageDeploy, "/etc/velora/deploy.ini");
    // With no HOME the user folders cannot be found, so there is no layout at all.
    EXPECT_FALSE(launcher::LayoutFor("/usr/bin/velora", EnvOf({})));
}

TEST(LauncherCopy, OnlyAMissingCopyOrANewerPackageCopies) {
    // Versions compare as a pair: fileVersionMS first, and fileVersionLS only on a tie. So v2000
    // beats v1900 even though its LS word is smaller. `unread` is the value-initialized version.
    const FixedFileVersion v1000{0x00010000, 0x00000000}, v1001{0x00010000, 0x00000001}, v2000{0x00020000, 0},
        v1900{0x00010009, 0x00FF00FF}, unread{};
    struct Case {
        FixedFileVersion packaged;
        std::optional<FixedFileVersion> user;
        bool copy;
    } cases[] = {
        {v1000, std::nullopt, true},  // no usable copy
        {unread, std::nullopt, true},
        {v1001, v1000, true},  // newer in the last part
        {v2000, v1900, true},  // newer in the first part, older in the others
        {v1000, v1000, false},
        {v1000, v1001, false},  // the updater made the copy newer
        {v1900, v2000, false},
        {unread, v1000, false},  // a package whose version cannot be read refreshes nothing
    };
    // A copy is made when none is usable or when the package is strictly newer. An equal or older
    // package, or an unread one beside an existing copy, keeps the copy.
    for (const auto& c : cases) {
        EXPECT_EQ(launcher::CopyNeeded(c.packaged, c.user), c.copy)
            << std::hex << c.packaged.fileVersionMS << "." << c.packaged.fileVersionLS << " over "
            << (c.user ? c.user->fileVersionMS : 0) << "." << (c.user ? c.user->fileVersionLS : 0);
    }
}

TEST(LauncherSettings, ThePackagesFileIsNamedOnlyWhenNoOtherIs) {
    TempDir work;
    const fs::path programs = work / "programs", packageDeploy = work / "etc/deploy.ini";
    // The package's settings file exists, and nothing else names one yet.
    WriteFile(packageDeploy, "[service]\n");
    fs::create_directories(programs);
    const auto named = [&](std::map<std::string, std::string> env) {
        return launcher::PackageSettingsToName(EnvOf(std::move(env)), programs, packageDeploy);
    };
    EXPECT_EQ(named({}), packageDeploy);
    EXPECT_EQ(named({{"VELORA_DEPLOY", ""}}), packageDeploy);  // empty counts as unset, as the programs read it
    // A non-empty VELORA_DEPLOY takes precedence, so the package's file is not named.
    EXPECT_EQ(named({{"VELORA_DEPLOY", "/school/deploy.ini"}}), std::nullopt);
    // A deploy.ini beside the programs also takes precedence over the package's file.
    WriteFile(programs / "deploy.ini", "");
    EXPECT_EQ(named({}), std::nullopt);
    fs::remove(programs / "deploy.ini");
    fs::remove(packageDeploy);
    EXPECT_EQ(named({}), std::nullopt);  // nothing to name: the programs take their defaults
}

class UserCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // The fields in Layout's order are the package folder, the package settings file, the user
        // folder and the work folder, all under the temporary folder.
        layout_ = {work_ / "root/usr/lib/velora", work_ / "root/etc/velora/deploy.ini", work_ / "home/data/velora",
                   work_ / "home/cache/velora"};
        fs::create_directories(layout_.packageFolder / "share");
        PackagedBrowser(0x00010000, 0);
        // Mode 0755 lets the copy test check that execute bits come across.
        WriteFile(layout_.packageFolder / "Ostrig", "updater");
        fs::permissions(layout_.packageFolder / "Ostrig", fs::perms(0755));
        WriteFile(layout_.packageFolder / "share" / "style.css", "window {}");
        // A relative link: the copy must keep it as a link that still resolves inside the copy.
        fs::create_symlink("share/style.css", layout_.packageFolder / "TirnStyle.vsf");
    }

    // Copies NOTE_PROGRAM in as Kelvane and patches its version words to `ms` and `ls`, so the
    // version is read from the file itself.
    void PackagedBrowser(std::uint32_t ms, std::uint32_t ls) {
        const fs::path kelvane = layout_.packageFolder / "Kelvane";
        fs::copy_file(NOTE_PROGRAM, kelvane, fs::copy_options::overwrite_existing);
        PatchElfVersion(kelvane, ms, ls);
    }

    // Lists the user folder's siblings, other than the copy and its lock file. A half copy left
    // behind would show up here.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(layout_.userFolder.parent_path())) {
            const std::string name = e.path().filename().string();
            if (name != "velora" && name != ".velora.lock") names.push_back(name);
        }
        return names;
    }

    TempDir work_;
    Layout layout_;
};

TEST_F(UserCopy, IsMadeWholeWithModesAndLinksAndPrivateFolders) {
    const auto prepared = launcher::PrepareUserCopy(layout_);
    EXPECT_EQ(prepared.message, "");
    ASSERT_EQ(prepared.folder, layout_.userFolder);
    const fs::path copy = layout_.userFolder;
    EXPECT_EQ(ReadFile(copy / "Kelvane"), ReadFile(layout_.packageFolder / "Kelvane"));
    // Modes are masked to the permission bits. The program keeps 0755, and the plain file has
    // 0644.
    EXPECT_EQ(fs::status(copy / "Kelvane").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(copy / "share" / "style.css").permissions() & fs::perms::all, fs::perms(0644));
    // The link is kept as a link with the same relative target, and it resolves inside the copy.
    EXPECT_EQ(fs::read_symlink(copy / "TirnStyle.vsf"), "share/style.css");
    EXPECT_EQ(ReadFile(copy / "TirnStyle.vsf"), "window {}");
    // The data folder holding the copy is private to the user.
    EXPECT_EQ(fs::status(work_ / "home/data").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UserCopy, IsKeptUnlessThePackageIsNewer) {
    ASSERT_EQ(launcher::PrepareUserCopy(layout_).message, "");
    // The updater made the copy newer and added a file: an older or equal package keeps both.
    PatchElfVersion(layout_.userFolder / "Kelvane", 0x00010000, 5);
    WriteFile(layout_.userFolder / "fetched.txt", "from the updater");
    // LS 0 makes the package older than the copy's LS 5, and LS 5 makes them equal. Neither
    // refreshes, so the updater's file stays.
    for (std::uint32_t ls : {0u, 5u}) {
        PackagedBrowser(0x00010000, ls);
        ASSERT_EQ(launcher::PrepareUserCopy(layout_).message, "");
        EXPECT_EQ(ReadFile(layout_.userFolder / "fetched.txt"), "from the updater") << ls;
    }
    // A newer package replaces the copy as a whole.
    PackagedBrowser(0x00010000, 6);
    // LS 6 is newer than the copy's 5, so the whole folder is replaced and the updater's extra
    // file goes.
    ASSERT_EQ(launcher::PrepareUserCopy(layout_).message, "");
    EXPECT_EQ(ReadFile(layout_.userFolder / "Kelvane"), ReadFile(layout_.packageFolder / "Kelvane"));
    EXPECT_FALSE(fs::exists(layout_.userFolder / "fetched.txt"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UserCopy, AnUnusableCopyIsMadeAnewAndStaleHalfCopiesGo) {
    ASSERT_EQ(launcher::PrepareUserCopy(layout_).message, "");
    // Without Ostrig the copy counts as unusable and is made again, even though no version
    // changed.
    fs::remove(layout_.userFolder / "Ostrig");
    // A folder named like a half-finished copy must be cleared away; another program's file must
    // stay.
    fs::create_directories(layout_.userFolder.parent_path() / ".velora.copy-AbC123" / "half");
    WriteFile(layout_.userFolder.parent_path() / "other-program.txt", "not ours");
    ASSERT_EQ(launcher::PrepareUserCopy(layout_).message, "");
    EXPECT_EQ(ReadFile(layout_.userFolder / "Ostrig"), "updater");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"other-program.txt"});
}

// Runs PrepareUserCopy in a child process whose files may grow to `limit`
// bytes at most, as on a full disk; returns the folder it would run from.
std::string PrepareWithFileLimit(const Layout& layout, rlim_t limit, std::string& message) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Forking lets the file size limit bind only the child.
    const pid_t child = fork();
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error that PrepareUserCopy
        // can report, instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        // RLIMIT_FSIZE caps every file the child writes at `limit` bytes.
        setrlimit(RLIMIT_FSIZE, &small);
        const auto prepared = launcher::PrepareUserCopy(layout);
        // The folder and the message are separated by the first newline, where the parent splits
        // them.
        const std::string answer = prepared.folder.string() + "\n" + prepared.message;
        if (write(out[1], answer.data(), answer.size()) < 0) _exit(1);
        // _exit skips the exit handlers and destructors the child inherited from the test process.
        _exit(0);
    }
    // Closing the parent's write end lets the read loop end once the child exits.
    close(out[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    // If nothing came, find gives npos and npos + 1 wraps to 0, so both the folder and the message
    // come out empty.
    const auto newline = answer.find('\n');
    message = answer.substr(newline + 1);
    return answer.substr(0, newline);
}

TEST_F(UserCopy, AFailedCopyKeepsTheOldCopyWholeOrOffersNone) {
    // Every file fits under the limit but this one.
    const rlim_t limit = fs::file_size(layout_.packageFolder / "Kelvane") + 64 * 1024;
    // The limit is the program's size plus 65536 bytes, and big.dat at twice the limit is the one
    // file over it.
    const std::string big(2 * limit, 'b');
    WriteFile(layout_.packageFolder / "share" / "big.dat", big);
    std::string message;
    // With no earlier copy, the failure leaves no folder to run from and no user folder at all.
    // The message names the file that could not be written.
    EXPECT_EQ(PrepareWithFileLimit(layout_, limit, message), "");
    EXPECT_NE(message.find("big.dat"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(layout_.userFolder));

    fs::remove(layout_.packageFolder / "share" / "big.dat");
    ASSERT_EQ(launcher::PrepareUserCopy(layout_).message, "");
    const std::string oldBrowser = ReadFile(layout_.userFolder / "Kelvane");
    // An MS word of 0x00020000 makes the package newer, so a refresh is attempted and fails on
    // big.dat.
    PackagedBrowser(0x00020000, 0);
    WriteFile(layout_.packageFolder / "share" / "big.dat", big);
    // The old copy's folder is still offered, and it is unchanged: it has the old program and no
    // big.dat.
    EXPECT_EQ(PrepareWithFileLimit(layout_, limit, message), layout_.userFolder.string());
    EXPECT_NE(message.find("is kept"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(layout_.userFolder / "Kelvane"), oldBrowser);
    EXPECT_FALSE(fs::exists(layout_.userFolder / "share" / "big.dat"));
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
