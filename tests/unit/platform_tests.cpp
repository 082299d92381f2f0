/*
 * Tests for the platform layer: conversion between UTF-8 and the selected ANSI code page, parsing
 * and loading of deployment settings, host-name checks, the signature trailer, and the check that
 * a process runs a given program file. Settings errors are checked for the key and file that
 * DeployError carries. Tests that touch the environment or the disk make their own pid-named
 * folder and remove it, and unset VELORA_DEPLOY, so later tests start clean.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/AnsiCodePage.h"
#include "platform/BusPeer.h"
#include "platform/DeploySettings.h"
#include "platform/SignatureTrailer.h"

namespace fs = std::filesystem;
using platform::AnsiCodePage;
using platform::DeployError;
using platform::DeploySettings;

// Each of the four characters takes two GBK bytes. A character GBK lacks turns into '?'. Three
// bytes end inside the second character, which reads back as '?' after the first.
TEST(AnsiCodePage, GbkRoundTripAndFallback) {
    AnsiCodePage::Select("GBK");
    const std::string gbk = AnsiCodePage::FromUtf8("新标签页");
    EXPECT_EQ(gbk, "\xD0\xC2\xB1\xEA\xC7\xA9\xD2\xB3");
    EXPECT_EQ(AnsiCodePage::ToUtf8(gbk), "新标签页");
    // A character GBK cannot hold becomes "?", the rest is kept.
    EXPECT_EQ(AnsiCodePage::ToUtf8(AnsiCodePage::FromUtf8("a😀b")), "a?b");
    // A cut double-byte character at the end does not lose the text before it.
    EXPECT_EQ(AnsiCodePage::ToUtf8(gbk.substr(0, 3)), "新?");
}

TEST(AnsiCodePage, KnowsWhichCodePagesExist) {
    EXPECT_TRUE(AnsiCodePage::IsUsable("GBK"));
    EXPECT_TRUE(AnsiCodePage::IsUsable("CP1252"));
    EXPECT_FALSE(AnsiCodePage::IsUsable("NO-SUCH-PAGE"));
    EXPECT_FALSE(AnsiCodePage::IsUsable(""));
}

// The text shows the accepted syntax. A UTF-8 byte order mark is skipped, and ';' starts a comment
// at the start of a line or after a value. A section may appear twice and adds keys, and hosts
// split on commas or spaces. Drive letters are lowered and c stays '/'. For signer_key_sha256 only
// the 64 hex digits after the colon are kept. Keys not given keep their defaults, such as 2048 for
// max_file_mib.
TEST(DeploySettings, ReadsEveryKeyAndKeepsDefaults) {
    const auto s = DeploySettings::Parse(
        "\xEF\xBB\xBF; deployment\n"
        "[service]\n"
        "web_host = 127.0.0.1:8080   ; welcome page\n"
        "update_host=updates.example.org\n"
        "lock_header_hosts = pages.example.org, 10.0.0.5:8081 cdn.example.org\n"
        "[search]\nbing = www.bing.com\n"
        "[system]\nsystem_dir = /var/lib/velora\nansi_codepage = CP1252\n"
        "[drives]\nD = /media/d\n"
        "[system]\ntrust_system_store = yes\nsigner_subject = CN=Velora Release,O=Kelvane\n"
        "signer_key_sha256 = 0123456789ABCDEF:0123456789abcdef0123456789abcdef0123456789abcdef\n"
        "[update]\nmax_file_mib = 512\n",
        "/etc/deploy.ini");
    EXPECT_TRUE(s.trustSystemStore);
    EXPECT_EQ(s.signerSubject, "CN=Velora Release,O=Kelvane");
    EXPECT_EQ(s.signerKeySha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_THROW(DeploySettings::Parse("[system]\nsigner_key_sha256 = abc\n", "x"), platform::DeployError);
    EXPECT_EQ(s.maxFileMib, 512u);
    EXPECT_EQ(DeploySettings::Parse("", "x").maxFileMib, 2048u);
    EXPECT_FALSE(DeploySettings::Parse("", "x").trustSystemStore);
    EXPECT_EQ(s.webHost, "127.0.0.1:8080");
    EXPECT_EQ(s.mobileHost, "m.kelvane.cn");
    EXPECT_EQ(s.updateHost, "updates.example.org");
    EXPECT_EQ(s.lockHeaderHosts, (std::vector<std::string>{"pages.example.org", "10.0.0.5:8081", "cdn.example.org"}));
    EXPECT_TRUE(DeploySettings::Parse("", "x").lockHeaderHosts.empty());
    EXPECT_EQ(s.bingHost, "www.bing.com");
    EXPECT_EQ(s.baiduHost, "www.baidu.com");
    EXPECT_EQ(s.systemDir, "/var/lib/velora");
    EXPECT_EQ(s.ansiCodepage, "CP1252");
    EXPECT_EQ(s.drives.at('c'), "/");
    EXPECT_EQ(s.drives.at('d'), "/media/d");
}

// Every bad value throws DeployError naming the file, also inside what(), and the key as
// "[section] key". A drive is the exception, named "drives." plus its letter. The refused values
// here are a port above 65535, an empty host, a URL in the host list, a relative folder, a missing
// CA file, "maybe" for a yes/no key, and a zero or suffixed size.
TEST(DeploySettings, UnusableValuesNameFileAndKey) {
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"[service]\nweb_host = bad host\n", "[service] web_host"},
        {"[service]\nmobile_host = a.b:70000\n", "[service] mobile_host"},
        {"[service]\nupdate_host = \n", "[service] update_host"},
        {"[service]\nlock_header_hosts = a.example, http://b.example\n", "[service] lock_header_hosts"},
        {"[system]\nansi_codepage = KLINGON\n", "[system] ansi_codepage"},
        {"[system]\nsystem_dir = relative/dir\n", "[system] system_dir"},
        {"[system]\ntrust_ca_file = /no/such/ca.pem\n", "[system] trust_ca_file"},
        {"[drives]\nxy = /\n", "drives.xy"},
        {"[system]\ntrust_system_store = maybe\n", "[system] trust_system_store"},
        {"[update]\nmax_file_mib = 0\n", "[update] max_file_mib"},
        {"[update]\nmax_file_mib = 2G\n", "[update] max_file_mib"},
    };
    for (const auto& c : cases) {
        try {
            DeploySettings::Parse(c.text, "/etc/deploy.ini");
            // Reached only when Parse accepted the text.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const DeployError& e) {
            EXPECT_EQ(e.Key(), c.key) << c.text;
            EXPECT_EQ(e.File(), "/etc/deploy.ini");
            EXPECT_NE(std::string(e.what()).find("/etc/deploy.ini"), std::string::npos);
        }
    }
}

// A usable host is a name or address with an optional port from 1 to 65535. It has no scheme,
// path, blank, empty label, leading hyphen or empty port.
TEST(DeploySettings, HostNames) {
    for (const char* good : {"localhost", "127.0.0.1:8080", "a-b.example.org", "x:1", "x:65535"})
        EXPECT_TRUE(platform::IsUsableHost(good)) << good;
    for (const char* bad : {"", "a b", "x:0", "x:65536", "x:", "-a.org", "a..b", "a/b", "a.org/x", "http://a"})
        EXPECT_FALSE(platform::IsUsableHost(bad)) << bad;
}

// A file named by VELORA_DEPLOY that does not exist throws instead of falling back to defaults;
// once the file exists, Load reads it.
TEST(DeploySettings, FileNamedByEnvironmentMustExist) {
    const fs::path dir = fs::temp_directory_path() / ("velora-deploy-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("VELORA_DEPLOY", (dir / "missing.ini").c_str(), 1);
    EXPECT_THROW(DeploySettings::Load(), DeployError);
    std::ofstream(dir / "deploy.ini") << "[service]\nweb_host = 127.0.0.1:9\n";
    ::setenv("VELORA_DEPLOY", (dir / "deploy.ini").c_str(), 1);
    EXPECT_EQ(DeploySettings::Load().webHost, "127.0.0.1:9");
    ::unsetenv("VELORA_DEPLOY");
    fs::remove_all(dir);
}

// Decoding accepts exactly the twelve header bytes plus the magic text. A changed last byte, one
// byte fewer or more, or an empty string gives no value.
TEST(SignatureTrailer, KernelModuleLayoutBothWays) {
    using namespace platform;
    // Byte 2: PKCS#7; bytes 8-11: the length, big-endian; then the magic.
    const std::string expected = std::string("\0\0\x02\0\0\0\0\0\x01\x02\x03\x04", 12) + "~Module signature appended~\n";
    EXPECT_EQ(EncodeSignatureTrailer(0x01020304u), expected);
    const auto decoded = DecodeSignatureTrailer(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->idType, kSignatureIdPkcs7);
    EXPECT_EQ(decoded->signatureSize, 0x01020304u);

    std::string otherMagic = expected;
    otherMagic.back() = '!';
    for (const std::string& notATrailer : {otherMagic, expected.substr(1), expected + "x", std::string()})
        EXPECT_FALSE(DecodeSignatureTrailer(notATrailer)) << notATrailer.size();
}

// The peer check trusts the program file itself: a copy of it, a folder, a
// process that is gone or a missing file are someone else.
TEST(ProcessRunsProgram, TrustsTheSameFileOnly) {
    // /proc/self/exe names the running test binary, so this process is a known runner of it.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path folder = fs::temp_directory_path() / ("peer-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(self, folder / "copy", fs::copy_options::overwrite_existing);
    fs::create_symlink(self, folder / "link");
    const long own = ::getpid();
    const struct {
        long pid;
        fs::path program;
        bool expected;
    } cases[] = {
        {own, self, true},
        {own, folder / "link", true},  // another name of the same file
        {own, folder / "copy", false},
        {own, folder, false},
        {own, folder / "missing", false},
        {own, "", false},
        {0, self, false},
        {-1, self, false},
        {1 << 30, self, false},  // no such process
    };
    // A symlink to the binary counts as the same file. A byte-identical copy, a folder, a missing
    // or empty path, and a pid of 0, -1 or no live process do not.
    for (const auto& c : cases)
        EXPECT_EQ(platform::ProcessRunsProgram(c.pid, c.program), c.expected) << c.pid << " " << c.program;
    fs::remove_all(folder);
}
