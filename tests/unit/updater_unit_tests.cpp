/*
 * Unit tests for the updater's separate parts, each run without a session or a server: splitting
 * manifest lines and fields, keeping names inside the update folder, the version rule for
 * fetching, and reading versions from PE and ELF files. Window border hit testing, shadow strips
 * and progress counting are checked as plain functions. The CodeSignature fixture signs copies of
 * /bin/true and made-up PE images with a suite-wide trusted authority and a stranger. Each verdict
 * is checked both from the file and from the file's bytes streamed in pieces. File replacement is
 * tested for abandon, commit, large and queued content, and a disk-full failure. Last come the
 * release index text format and its verdicts.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "UpdaterTestSupport.h"
#include "platform/AnsiCodePage.h"
#include "platform/CodeSignature.h"
#include "platform/FileReplacement.h"
#include "platform/Hex.h"
#include "platform/ImageDigest.h"
#include "updater/FileVersionText.h"
#include "updater/ReleaseIndex.h"
#include "updater/UpdateManifest.h"
#include "updater/mainFormUnit.h"

using namespace updater;
using namespace updater_test;
using Strings = std::vector<std::string>;

// CR, LF and CR LF each count as one break, but LF followed by CR counts as two. A break at the
// end adds no line, and a NUL ends the text. For example, "a\r\n\r\n" gives "a" and one empty
// line.
TEST(ManifestLines, BreaksAndEnd) {
    const struct {
        std::string body;
        Strings lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},  // a final break adds no line
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},  // two breaks in a row make an empty line
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\rb", {"a", "", "b"}},  // LF CR is two breaks
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},  // a NUL ends the text
        {"", {}},
    };
    // The NUL case is built with an explicit length of 7, so the bytes after the NUL reach the
    // splitter. The expected result is still just "a" and "b".
    for (const auto& c : cases) EXPECT_EQ(SplitManifestLines(c.body), c.lines) << c.body;
}

// GBK is selected so the splitter has to step over a double-byte character whose trail byte is a
// bar. Blanks around fields are trimmed, and a blank inside an unquoted field ends it. Bytes 0x01
// and 0x1f separate fields too. A doubled quote inside quotes stands for one quote.
TEST(ManifestFields, SeparatorsQuotesAndDoubleByteNames) {
    platform::AnsiCodePage::Select("GBK");
    const std::string gbkBar = "\x81|";  // a GBK character whose second byte is a bar
    const struct {
        std::string line;
        Strings fields;
    } cases[] = {
        {"a.exe|1.0.0.1|http://h/a", {"a.exe", "1.0.0.1", "http://h/a"}},
        {"  \ta | 1 |\tu  ", {"a", "1", "u"}},
        {"a||u", {"a", "", "u"}},          // an empty field between two bars
        {"a|1|", {"a", "1", ""}},          // a bar that ends the line adds an empty field
        {"a|1|  ", {"a", "1"}},            // a bar followed by blanks only does not
        {"my file.txt|1|u", {"my", "file.txt", "1", "u"}},  // a blank ends an unquoted field
        {"\"my file|x.txt\"|1|u", {"my file|x.txt", "1", "u"}},
        {"\"say \"\"hi\"\"\"|1", {"say \"hi\"", "1"}},
        {"\"open|1", {"open|1"}},          // an unclosed quote runs to the end
        {"a\x01" "b\x1f" "c", {"a", "b", "c"}},
        {gbkBar + "x.txt|1|u", {gbkBar + "x.txt", "1", "u"}},
        {"   ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitManifestFields(c.line), c.fields) << c.line;
}

// missingField is the index of the first absent field: "" gives 0, "a" gives 1 and "a|1" gives 2.
// Fields after the third are ignored. ErrorBoxText adds a full stop to text ending in a letter,
// but not to text already ending in "." or ")".
TEST(ManifestFields, FewerThanThreeFieldsNameTheFirstMissing) {
    EXPECT_EQ(ParseManifestLine("").missingField, 0);
    EXPECT_EQ(ParseManifestLine("a").missingField, 1);
    EXPECT_EQ(ParseManifestLine("a|1").missingField, 2);
    const auto ok = ParseManifestLine("a|1|u|extra");
    ASSERT_TRUE(ok.entry);
    EXPECT_EQ(ok.entry->url, "u");
    EXPECT_EQ(ListIndexError(2), "List index out of bounds (2).");
    EXPECT_EQ(ErrorBoxText(ListIndexError(0)), "List index out of bounds (0).");
    EXPECT_EQ(ErrorBoxText("HTTP/1.1 404 Not Found"), "HTTP/1.1 404 Not Found.");
    EXPECT_EQ(ErrorBoxText("Connection refused (111)"), "Connection refused (111)");
}

// Names must be relative, with no leading slash or backslash and no drive prefix. No ".." part is
// allowed with either separator, although "a..b.txt" is fine because the dots sit inside a name. A
// single part may be 255 bytes but not 256. The lambda builds a whole path of more than 4097
// bytes, which is refused.
TEST(ManifestNames, OnlyNamesInsideTheUpdateFolder) {
    platform::AnsiCodePage::Select("GBK");
    const struct {
        std::string name;
        bool inside;
    } cases[] = {
        {"Kelvane", true},         {"locales\\zh-CN.pak", true}, {"sub/x.dll", true},   {"a..b.txt", true},
        {"/etc/passwd", false},    {"\\x.exe", false},           {"c:x.exe", false},    {"..", false},
        {"sub/../../x", false},    {"sub\\..\\x", false},        {"..\\x", false},
        {std::string(255, 'n'), true}, {std::string(256, 'n'), false},                 // one part's bytes
        {"d/" + std::string(255, 'n'), true}, {std::string(20, '/') + "x", false},
        {std::string(16, 'd') + "/" + std::string(255, 'n'), true},
        {[] { std::string s; while (s.size() < 4097) s += "abc/"; return s + "x"; }(), false},  // the whole path
    };
    for (const auto& c : cases) EXPECT_EQ(StaysInUpdateFolder(c.name), c.inside) << c.name;
    // FullPathOf turns backslashes into slashes and converts the GBK name bytes to UTF-8 under the
    // given base.
    EXPECT_EQ(FullPathOf("/opt/app", "locales\\zh-CN.pak"), "/opt/app/locales/zh-CN.pak");
    EXPECT_EQ(FullPathOf("/opt/app", "\xD0\xC2.txt"), "/opt/app/新.txt");
}

TEST(ListingRule, VersionsComparedAsText) {
    const struct {
        bool present;
        std::string current, offered;
        bool fetch;
    } cases[] = {
        {true, "1.0.0.1", "1.0.0.01", true},  // text, not numbers
        {true, "2.0.0.0", "1.0.0.0", true},   // a newer local file is listed too
        {true, "1.0.0.0", "1.0.0.0", false},
        {true, "", "1.0.0.0", false},         // a present file without a version never
        {true, "1.0.0.0", "", false},
        {false, "", "", true},                // a missing file always
        {false, "", "1.0.0.0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MustFetch(c.present, c.current, c.offered), c.fetch) << c.current << " " << c.offered;
}

// The two 32-bit PE values each split into a high and a low 16-bit part: 0x00020001 and 0x00030004
// give 2.1.3.4. A version of all 0xFFFF parts counts as none. A PE without the resource (false), a
// non-image and a missing file all give "".
TEST(FileVersion, PeResourceElfNoteAndNone) {
    TempDir dir;
    WriteFile(dir / "app.exe", MakePe(0x00020001, 0x00030004));
    WriteFile(dir / "max.exe", MakePe(0xFFFFFFFF, 0xFFFFFFFF));
    WriteFile(dir / "plain.exe", MakePe(0, 0, false));
    WriteFile(dir / "readme.txt", "MZ but not an image");
    EXPECT_EQ(GetFileVersionText(dir / "app.exe"), "2.1.3.4");
    EXPECT_EQ(GetFileVersionText(dir / "max.exe"), "");  // 65535.65535.65535.65535 counts as none
    EXPECT_EQ(GetFileVersionText(dir / "plain.exe"), "");
    EXPECT_EQ(GetFileVersionText(dir / "readme.txt"), "");
    EXPECT_EQ(GetFileVersionText(dir / "missing"), "");

    // The ELF version comes from a note. Patching a copy with 0x0001000A and 0x00000102 gives 1,
    // 10, 0 and 258.
    EXPECT_EQ(GetFileVersionText(OSTRIG_PROGRAM), VELORA_BUILD_VERSION);
    fs::copy_file(OSTRIG_PROGRAM, dir / "Kelvane");
    PatchElfVersion(dir / "Kelvane", 0x0001000A, 0x00000102);
    EXPECT_EQ(GetFileVersionText(dir / "Kelvane"), "1.10.0.258");
    EXPECT_EQ(GetFileVersionText("/bin/true"), "");  // an ELF program without our note
}

// Corners take precedence over edges, and the border zone is 5 pixels deep. So (4,4) is a corner
// while (5,5) is nowhere, and (w-5,0) is top-right while (w-6,0) is only top. Points at x = w or y
// = h are outside the window.
TEST(BorderHitTest, CornersThenEdges) {
    const int w = 577, h = 478;
    const struct {
        int x, y, hit;
    } cases[] = {
        {2, 2, HTTOPLEFT},        {0, 0, HTTOPLEFT},        {4, 4, HTTOPLEFT},
        {w - 5, 0, HTTOPRIGHT},   {w - 6, 0, HTTOP},        {w - 1, h - 1, HTBOTTOMRIGHT},
        {0, h - 5, HTBOTTOMLEFT}, {100, 4, HTTOP},          {0, 100, HTLEFT},
        {w - 1, 100, HTRIGHT},    {100, h - 1, HTBOTTOM},   {5, 5, HTNOWHERE},
        {100, 100, HTNOWHERE},    {w, 0, HTNOWHERE},        {100, h, HTNOWHERE},
    };
    for (const auto& c : cases) EXPECT_EQ(BorderHitTest(c.x, c.y, w, h), c.hit) << c.x << "," << c.y;
}

// For a window at (100,50) of size 577x478 with 5-pixel strips, the right strip sits at x =
// 100+577 = 677, starts 5 lower at 55 and is 478 tall. The bottom strip starts 5 right at 105,
// sits at y = 50+478 = 528 and is 577-5 = 572 wide.
TEST(ShadowStrips, RightAndBottomOfTheWindow) {
    const auto places = ShadowStripPlaces(100, 50, 577, 478, 5);
    EXPECT_EQ(places.right, (StripPlace{677, 55, 5, 478}));
    EXPECT_EQ(places.bottom, (StripPlace{105, 528, 572, 5}));
}

// Completed parts are capped at the total and ignored while the total is 0. Percent rounds half
// up: 2 of 3 is 66.7, giving 67, and 1 of 200 is 0.5, giving 1. Setting the same total keeps the
// count, while a new total resets it to 0.
TEST(ProgressParts, CappedRoundedAndResetByANewTotal) {
    ProgressParts p;
    p.SetComplete(10);
    EXPECT_EQ(p.Complete(), 0u);  // nothing while the total is 0
    p.SetTotal(3);
    p.SetComplete(2);
    EXPECT_EQ(p.Percent(), 67);
    p.SetComplete(9);
    EXPECT_EQ(p.Complete(), 3u);
    EXPECT_EQ(p.Percent(), 100);
    p.SetTotal(3);
    EXPECT_EQ(p.Complete(), 3u);  // the same total keeps the parts
    p.SetTotal(200);
    EXPECT_EQ(p.Complete(), 0u);
    EXPECT_EQ(p.Percent(), 0);
    p.SetComplete(1);
    EXPECT_EQ(p.Percent(), 1);  // 0.5 rounds up
}

// The key folder and the two authorities are shared by every test in the suite. Each test gets its
// own dir_ for the files it signs and changes.
class CodeSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        trusted_ = new SigningAuthority(keys_->path(), "trusted");
        stranger_ = new SigningAuthority(keys_->path(), "stranger");
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete stranger_;
        delete keys_;
    }
    static platform::StreamedImage Stream(const std::string& bytes, std::size_t piece,
                                          std::size_t keptTail = platform::kKeptElfTail) {
        platform::ImageDigestStream stream(keptTail);
        // Each call takes min(piece, remaining), so the last piece may be shorter. A piece larger
        // than the data gives a single call.
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            stream.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        return stream.Finish();
    }
    // The check from the file, and from the file's bytes fed through a stream
    // in pieces of several sizes: every form must reach the same verdict, and
    // the streamed one must reach it without the file (its path is given as
    // one that does not exist).
    static platform::SignatureStatus Verify(const fs::path& file, const platform::TrustAnchors& anchors) {
        const platform::SignatureStatus byPath = platform::VerifyCodeSignature(file, anchors);
        const std::string bytes = ReadFile(file);
        // Pieces of 1 and 7 bytes split every structure at awkward places, 4096 is a typical
        // buffer, and size+1 feeds everything in one call.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size() + 1}) {
            const platform::StreamedImage streamed = Stream(bytes, piece);
            EXPECT_EQ(streamed.fileSha256, Sha256Stream::Of(bytes)) << file << " in pieces of " << piece;
            // The path ends in ".absent", so the streamed check cannot fall back to reading the
            // file. It has to agree with the path-based verdict on its own.
            EXPECT_EQ(platform::VerifyCodeSignature(streamed, file.string() + ".absent", anchors), byPath)
                << file << " in pieces of " << piece;
        }
        return byPath;
    }
    // Check trusts only the "trusted" CA, so anything the stranger signs is expected to be
    // Untrusted.
    static platform::SignatureStatus Check(const fs::path& file) { return Verify(file, {trusted_->caCert}); }
    static void FlipByte(const fs::path& file, std::size_t at) {
        std::string bytes = ReadFile(file);
        // XOR with 0x55 always changes the byte, so the file is sure to differ at that offset.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        WriteFile(file, bytes);
    }
    static TempDir* keys_;
    static SigningAuthority* trusted_;
    static SigningAuthority* stranger_;
    TempDir dir_;
};
TempDir* CodeSignature::keys_ = nullptr;
SigningAuthority* CodeSignature::trusted_ = nullptr;
SigningAuthority* CodeSignature::stranger_ = nullptr;

// Offset 200 lies inside the ELF content that the appended signature covers, so the change shows
// up as Tampered, not NotSigned.
TEST_F(CodeSignature, ElfWithAppendedSignature) {
    using platform::SignatureStatus;
    fs::copy_file("/bin/true", dir_ / "plain");
    trusted_->SignElf(dir_ / "plain", dir_ / "signed");
    stranger_->SignElf(dir_ / "plain", dir_ / "foreign");
    fs::copy_file(dir_ / "signed", dir_ / "tampered");
    FlipByte(dir_ / "tampered", 200);

    EXPECT_EQ(platform::DetectExecutableImage(dir_ / "signed"), platform::ImageKind::Elf);
    EXPECT_EQ(Check(dir_ / "signed"), SignatureStatus::Trusted);
    EXPECT_EQ(Check(dir_ / "plain"), SignatureStatus::NotSigned);
    EXPECT_EQ(Check(dir_ / "tampered"), SignatureStatus::Tampered);
    EXPECT_EQ(Check(dir_ / "foreign"), SignatureStatus::Untrusted);
    // Without the extra CA the test authority is unknown to the system store.
    EXPECT_EQ(Verify(dir_ / "signed", {}), SignatureStatus::Untrusted);
}

// This authority's signer is issued for serverAuth, so it chains to a configured CA but still
// fails as a code signer. A pinned subject matches in both the comma form and the slash form of
// the same name.
TEST_F(CodeSignature, OnlyCodeSigningChainsOfConfiguredAnchors) {
    using platform::SignatureStatus;
    const SigningAuthority web(keys_->path(), "web", "serverAuth");
    fs::copy_file("/bin/true", dir_ / "plain");
    trusted_->SignElf(dir_ / "plain", dir_ / "signed");
    web.SignElf(dir_ / "plain", dir_ / "web-signed");
    const fs::path ca = trusted_->caCert;
    // A web server's certificate under a trusted CA does not sign code.
    EXPECT_EQ(Verify(dir_ / "web-signed", {web.caCert}), SignatureStatus::Untrusted);
    // The signer's subject, when pinned, must match.
    EXPECT_EQ(Verify(dir_ / "signed", {ca, false, "CN=trusted signer,O=Velora Tests"}), SignatureStatus::Trusted);
    EXPECT_EQ(Verify(dir_ / "signed", {ca, false, "/O=Velora Tests/CN=trusted signer"}), SignatureStatus::Trusted);
    EXPECT_EQ(Verify(dir_ / "signed", {ca, false, "CN=someone else,O=Velora Tests"}), SignatureStatus::Untrusted);
    // The system store (here: the file OpenSSL's SSL_CERT_FILE names) counts only when asked for.
    g_setenv("SSL_CERT_FILE", ca.c_str(), TRUE);
    EXPECT_EQ(Verify(dir_ / "signed", {}), SignatureStatus::Untrusted);
    EXPECT_EQ(Verify(dir_ / "signed", {"", true, ""}), SignatureStatus::Trusted);
    g_unsetenv("SSL_CERT_FILE");

    std::string error;
    // ReadableTrustFile refuses a PEM block whose body is not a certificate, a file with no
    // certificate in it, and a missing file.
    EXPECT_TRUE(platform::ReadableTrustFile(ca, error)) << error;
    WriteFile(dir_ / "bad.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
    WriteFile(dir_ / "empty.pem", "no certificates here\n");
    for (const char* bad : {"bad.pem", "empty.pem", "missing.pem"})
        EXPECT_FALSE(platform::ReadableTrustFile(dir_ / bad, error)) << bad;
}

// Combines CRLs in the trust file with subject and key pins. none.crl revokes nothing, while
// revoked.crl lists the signer certificate.
TEST_F(CodeSignature, CrlsAndKeyPin) {
    using platform::SignatureStatus;
    fs::copy_file("/bin/true", dir_ / "plain");
    trusted_->SignElf(dir_ / "plain", dir_ / "signed");
    // A trust file with the CA and a CRL of it: revoked, or revoking nothing.
    trusted_->WriteCrl(dir_ / "none.crl");
    trusted_->WriteCrl(dir_ / "revoked.crl", trusted_->signerCert);
    WriteFile(dir_ / "ca+none.pem", ReadFile(trusted_->caCert) + ReadFile(dir_ / "none.crl"));
    WriteFile(dir_ / "ca+revoked.pem", ReadFile(trusted_->caCert) + ReadFile(dir_ / "revoked.crl"));
    // With CRLs present, a CA of the file without one is not refused for that alone.
    WriteFile(dir_ / "both.pem", ReadFile(dir_ / "ca+none.pem") + ReadFile(stranger_->caCert));
    const fs::path foreign = dir_ / "foreign";
    stranger_->SignElf(dir_ / "plain", foreign);
    std::string error;
    EXPECT_TRUE(platform::ReadableTrustFile(dir_ / "ca+revoked.pem", error)) << error;

    // The key pin is the SHA-256 of the DER public key. The openssl pipeline computes the same
    // value, and sha256sum's first 64 characters are the hex digest.
    const std::string key = platform::PublicKeySha256OfCertificate(trusted_->signerCert);
    const std::string openssl = Output("openssl x509 -pubkey -noout -in " + Quote(trusted_->signerCert) +
                                       " | openssl pkey -pubin -outform DER | sha256sum");
    EXPECT_EQ(key, openssl.substr(0, 64));
    // An upper-case copy of the pin checks that pins are compared without regard to case.
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string otherKey = platform::PublicKeySha256OfCertificate(stranger_->signerCert);

    struct Case {
        const char* name;
        fs::path file;
        platform::TrustAnchors anchors;
        SignatureStatus expected;
    };
    const Case cases[] = {
        {"CRL revoking nothing", dir_ / "signed", {dir_ / "ca+none.pem"}, SignatureStatus::Trusted},
        {"CRL revoking the signer", dir_ / "signed", {dir_ / "ca+revoked.pem"}, SignatureStatus::Revoked},
        {"CA without CRL beside one with", foreign, {dir_ / "both.pem"}, SignatureStatus::Trusted},
        {"key pin matched", dir_ / "signed", {trusted_->caCert, false, "", key}, SignatureStatus::Trusted},
        {"key pin in capitals", dir_ / "signed", {trusted_->caCert, false, "", upper}, SignatureStatus::Trusted},
        {"key pin of another key", dir_ / "signed", {trusted_->caCert, false, "", otherKey}, SignatureStatus::Untrusted},
        {"subject right, key wrong", dir_ / "signed",
         {trusted_->caCert, false, "CN=trusted signer,O=Velora Tests", otherKey}, SignatureStatus::Untrusted},
    };
    // The last case shows that when a subject pin and a key pin are both given, both must match: a
    // correct subject with the wrong key is Untrusted.
    for (const Case& c : cases) EXPECT_EQ(Verify(c.file, c.anchors), c.expected) << c.name;

    // A detached signature is held to the same rules.
    WriteFile(dir_ / "index", "some index\n");
    trusted_->SignDetached(dir_ / "index", dir_ / "index.sig");
    const std::string content = ReadFile(dir_ / "index"), sig = ReadFile(dir_ / "index.sig");
    using platform::VerifyDetachedSignature;
    // A detached signature gets the same verdicts as an embedded one: changed content is Tampered,
    // a revoking CRL gives Revoked, an empty signature is NotSigned and bytes that are no
    // signature are Tampered.
    EXPECT_EQ(VerifyDetachedSignature(content, sig, {trusted_->caCert}), SignatureStatus::Trusted);
    EXPECT_EQ(VerifyDetachedSignature(content + "x", sig, {trusted_->caCert}), SignatureStatus::Tampered);
    EXPECT_EQ(VerifyDetachedSignature(content, sig, {stranger_->caCert}), SignatureStatus::Untrusted);
    EXPECT_EQ(VerifyDetachedSignature(content, sig, {dir_ / "ca+revoked.pem"}), SignatureStatus::Revoked);
    EXPECT_EQ(VerifyDetachedSignature(content, "", {trusted_->caCert}), SignatureStatus::NotSigned);
    EXPECT_EQ(VerifyDetachedSignature(content, "garbage", {trusted_->caCert}), SignatureStatus::Tampered);
}

TEST_F(CodeSignature, PeAuthenticode) {
    using platform::SignatureStatus;
    WriteFile(dir_ / "plain.exe", MakePe(0x00010000, 0));
    trusted_->SignPe(dir_ / "plain.exe", dir_ / "signed.exe");
    stranger_->SignPe(dir_ / "plain.exe", dir_ / "foreign.exe");
    fs::copy_file(dir_ / "signed.exe", dir_ / "tampered.exe");
    // The flipped byte lies inside the signed image, so the signed copy is Tampered. The signed
    // copy's version is checked separately below and must still read 1.0.0.0.
    FlipByte(dir_ / "tampered.exe", 0x200 + 0x58 + 48);  // the version inside the signed image
    // An image with data after its sections, larger than the stream's head.
    WriteFile(dir_ / "large.exe", MakePe(0x00010000, 0) + std::string(platform::kKeptPeHead + 999, 'd'));
    trusted_->SignPe(dir_ / "large.exe", dir_ / "large-signed.exe");
    fs::copy_file(dir_ / "large-signed.exe", dir_ / "large-tampered.exe");
    FlipByte(dir_ / "large-tampered.exe", platform::kKeptPeHead + 10);

    EXPECT_EQ(platform::DetectExecutableImage(dir_ / "signed.exe"), platform::ImageKind::Pe);
    EXPECT_EQ(Check(dir_ / "signed.exe"), SignatureStatus::Trusted);
    EXPECT_EQ(GetFileVersionText(dir_ / "signed.exe"), "1.0.0.0");
    EXPECT_EQ(Check(dir_ / "plain.exe"), SignatureStatus::NotSigned);
    EXPECT_EQ(Check(dir_ / "tampered.exe"), SignatureStatus::Tampered);
    EXPECT_EQ(Check(dir_ / "foreign.exe"), SignatureStatus::Untrusted);
    EXPECT_EQ(Check(dir_ / "large-signed.exe"), SignatureStatus::Trusted);
    EXPECT_EQ(Check(dir_ / "large-tampered.exe"), SignatureStatus::Tampered);
    EXPECT_EQ(Check(dir_ / "large.exe"), SignatureStatus::NotSigned);
}

// Covers how the stream keeps the signature when a file arrives in two pieces cut at any point,
// when the signature is larger than the kept tail, and for truncated files or trailers no signed
// image would have.
TEST_F(CodeSignature, StreamKeepsOnlyABoundedTail) {
    using platform::SignatureStatus;
    using Kept = platform::StreamedImage::Signature;
    fs::copy_file("/bin/true", dir_ / "plain");
    trusted_->SignElf(dir_ / "plain", dir_ / "signed");
    const std::string signedBytes = ReadFile(dir_ / "signed"), plain = ReadFile(dir_ / "plain");
    // A signed file is the plain content, then the signature, then a trailer of fixed size, so the
    // signature length is the size difference minus the trailer.
    const std::size_t sigLen = signedBytes.size() - plain.size() - platform::kSignatureTrailerSize;
    const std::string content = Sha256Stream::Of(plain);
    const auto contentDigest = [](const platform::StreamedImage& image) {
        const std::vector<unsigned char> digest = platform::FinishedCopy(image.contentDigest.get());
        return platform::LowerHex(digest.data(), digest.size());
    };

    // A tail a little larger than the signature, and the file cut in two at
    // every offset around where the window starts and where the signature
    // starts: the digests are those of the content and of the whole file.
    const std::size_t window = sigLen + platform::kSignatureTrailerSize + 4096;
    const std::size_t windowStart = signedBytes.size() - window;
    std::vector<std::size_t> cuts;
    for (std::size_t around : {windowStart, plain.size(), signedBytes.size() - platform::kSignatureTrailerSize})
        for (std::size_t cut = around - 40; cut <= around + 40 && cut <= signedBytes.size(); ++cut) cuts.push_back(cut);
    for (std::size_t cut : cuts) {
        platform::ImageDigestStream stream(window);
        stream.Update(signedBytes.data(), cut);
        stream.Update(signedBytes.data() + cut, signedBytes.size() - cut);
        const platform::StreamedImage image = stream.Finish();
        ASSERT_EQ(image.signature, Kept::Kept) << cut;
        EXPECT_EQ(contentDigest(image), content) << cut;
        EXPECT_EQ(image.fileSha256, Sha256Stream::Of(signedBytes)) << cut;
        // The kept signature is exactly the bytes between the end of the content and the trailer.
        EXPECT_EQ(image.signatureBytes, signedBytes.substr(plain.size(), sigLen)) << cut;
    }

    // A signature larger than the tail kept is checked from the file: trusted
    // when the file is there, never without it.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
        // A tail of only sigLen cannot hold the signature plus its trailer, so the signature is
        // NotKept. The verdict then depends on reading the file at the given path.
        const auto image = Stream(signedBytes, piece, sigLen);
        EXPECT_EQ(image.signature, Kept::NotKept);
        EXPECT_EQ(platform::VerifyCodeSignature(image, dir_ / "signed", {trusted_->caCert}), SignatureStatus::Trusted);
        EXPECT_EQ(platform::VerifyCodeSignature(image, dir_ / "absent", {trusted_->caCert}), SignatureStatus::NotSigned);
    }
    // A trailer that claims a signature larger than the tail, over bytes that
    // are no signature: refused either way.
    const std::size_t claimed = platform::kKeptElfTail + 1000;
    WriteFile(dir_ / "claims-more", plain + std::string(claimed, 'x') +
                                        platform::EncodeSignatureTrailer(static_cast<std::uint32_t>(claimed)));
    const auto claims = Stream(ReadFile(dir_ / "claims-more"), 4096);
    EXPECT_EQ(claims.signature, Kept::NotKept);
    EXPECT_EQ(platform::VerifyCodeSignature(claims, dir_ / "claims-more", {trusted_->caCert}), SignatureStatus::Tampered);
    EXPECT_EQ(platform::VerifyCodeSignature(claims, dir_ / "absent", {trusted_->caCert}), SignatureStatus::NotSigned);

    // Files too short for a trailer or a header, and trailers no signed image has.
    const std::string elf = std::string("\x7f" "ELF", 4);
    WriteFile(dir_ / "short-elf", elf + "0123456789");
    WriteFile(dir_ / "short-pe", "MZ");
    WriteFile(dir_ / "empty", "");
    WriteFile(dir_ / "zero-length", plain + platform::EncodeSignatureTrailer(0));
    WriteFile(dir_ / "beyond-file", elf + platform::EncodeSignatureTrailer(1000));
    // An ELF too short for a trailer and an empty file are NotSigned. A bare "MZ", a trailer
    // claiming zero bytes, and a trailer claiming more bytes than the file holds are all Tampered.
    const std::pair<const char*, SignatureStatus> cases[] = {
        {"short-elf", SignatureStatus::NotSigned}, {"short-pe", SignatureStatus::Tampered},
        {"empty", SignatureStatus::NotSigned},     {"zero-length", SignatureStatus::Tampered},
        {"beyond-file", SignatureStatus::Tampered},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Check(dir_ / name), expected) << name;
}

// A replacement destroyed without Commit leaves the old file untouched. A commit keeps mode 0750,
// and the bin folder ends up holding only the target, so no temporary file is left behind.
TEST(FileReplacement, CommitKeepsModeAbandonLeavesOldFile) {
    TempDir dir;
    const fs::path target = dir / "bin" / "tool";
    WriteFile(target, "old");
    chmod(target.c_str(), 0750);
    std::string error;
    {
        auto replacement = platform::FileReplacement::Begin(target, error);
        ASSERT_TRUE(replacement) << error;
        ASSERT_TRUE(replacement->Write("half", 4, error));
        EXPECT_EQ(ReadFile(replacement->ContentPath()), "half");
    }  // abandoned
    EXPECT_EQ(ReadFile(target), "old");
    auto replacement = platform::FileReplacement::Begin(target, error);
    ASSERT_TRUE(replacement->Write("new content", 11, error));
    ASSERT_TRUE(replacement->Commit(false, error)) << error;
    EXPECT_EQ(ReadFile(target), "new content");
    struct stat st {};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1);

    // A target whose parent folders do not exist can still be begun and committed with no content,
    // giving an empty regular file.
    auto fresh = platform::FileReplacement::Begin(dir / "new" / "deep" / "file", error);
    ASSERT_TRUE(fresh && fresh->Commit(false, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(dir / "new" / "deep" / "file"));

    // A leftover file under this name is removed by RemoveStaleReplacements, while the target
    // itself stays.
    WriteFile(dir / "bin" / ".tool.new-AbC123", "left by a killed run");
    platform::RemoveStaleReplacements(target);
    EXPECT_FALSE(fs::exists(dir / "bin" / ".tool.new-AbC123"));
    EXPECT_TRUE(fs::exists(target));
}

// Content of several writeback steps: the disk is asked for it on a thread of
// the replacement's own, which an abandon and a commit both end before the
// file is let go; the commit still puts every byte in place.
TEST(FileReplacement, LargeContentAbandonedOrCommitted) {
    TempDir dir;
    const fs::path target = dir / "large";
    WriteFile(target, "old");
    std::string content;
    // Fills 64 KiB blocks with letters cycling a to z until the size reaches 25 MiB, which is
    // exactly 400 blocks.
    for (int i = 0; content.size() < (25u << 20); ++i) content += std::string(64 << 10, static_cast<char>('a' + i % 26));
    std::string error;
    // The first pass abandons and the old content must survive. The second pass commits and the
    // new content must be in place once the replacement is destroyed.
    for (const bool commit : {false, true}) {
        auto replacement = platform::FileReplacement::Begin(target, error);
        ASSERT_TRUE(replacement) << error;
        for (std::size_t at = 0; at < content.size(); at += 64 << 10)
            ASSERT_TRUE(replacement->Write(content.data() + at, 64 << 10, error)) << error;
        if (commit) {
            ASSERT_TRUE(replacement->Commit(false, error)) << error;
        }
        replacement.reset();
        EXPECT_EQ(Sha256Stream::Of(ReadFile(target)), Sha256Stream::Of(commit ? content : "old"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Queued writing: the writer thread puts every byte in place in order, and the
// caller that waits while the queue is full is woken. A write that fails (here
// a file size limit, as a full disk) fails the queue and the commit, and the
// old file stays.
TEST(FileReplacement, QueuedContentWrittenInOrderOrFailed) {
    TempDir dir;
    const fs::path target = dir / "queued";
    std::string content;
    // Builds 1 MiB blocks with cycling letters up to 40 MiB, larger than the 3 MiB limit of the
    // disk-full pass.
    for (int i = 0; content.size() < (40u << 20); ++i) content += std::string(1 << 20, static_cast<char>('a' + i % 26));
    for (const bool diskFull : {false, true}) {
        WriteFile(target, "old");
        std::string error;
        auto replacement = platform::FileReplacement::Begin(target, error);
        ASSERT_TRUE(replacement) << error;
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of
        // killing the test process. The soft limit of 3 MiB keeps the hard limit unchanged, so it
        // can be restored later.
        const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
        if (diskFull) {
            const rlimit small{3 << 20, before.rlim_max};
            setrlimit(RLIMIT_FSIZE, &small);
        }
        bool queued = true;
        for (std::size_t at = 0; queued && at < content.size(); at += 1 << 20) {
            queued = replacement->Queue(content.data() + at, 1 << 20, error);
            // Only a full queue is waited on. The mutex and condition variable are per wait, and
            // the callback may run on the writer thread.
            if (!replacement->QueueFull()) continue;
            std::mutex mutex;
            std::condition_variable drained;
            bool woken = false;
            replacement->WhenQueueDrained([&] {
                std::lock_guard lock(mutex);
                woken = true;
                drained.notify_one();
            });
            std::unique_lock lock(mutex);
            // The woken flag in the predicate covers a callback that runs before the wait starts.
            // The 30 s limit keeps a lost wake-up from hanging the test.
            ASSERT_TRUE(drained.wait_for(lock, std::chrono::seconds(30), [&] { return woken; }));
            EXPECT_FALSE(replacement->QueueFull());
        }
        // FinishQueue reports a failed write first, and Commit then fails as well. The limit and
        // the signal are restored before the checks and before the next pass.
        const bool finished = replacement->FinishQueue(error);
        const bool committed = replacement->Commit(false, error);
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, oldSignal);
        replacement.reset();
        EXPECT_EQ(finished, !diskFull);
        EXPECT_EQ(committed, !diskFull) << error;
        if (diskFull) {
            // The error text must name the failed write.
            EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        }
        EXPECT_EQ(Sha256Stream::Of(ReadFile(target)), Sha256Stream::Of(diskFull ? "old" : content));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReleaseIndex, ReadsWhatItWritesAndRefusesDamage) {
    ReleaseIndex index;
    index.serial = 42;
    index.made = 1000;
    index.expires = 2000;
    // Entries hold a version, a size and a SHA-256. An empty version, a zero size, a name with a
    // backslash and a blank, and non-ASCII name bytes must all survive the round trip.
    index.files["Kelvane"] = {"1.0.0.2", 3, Sha256Stream::Of("abc")};
    index.files["data\\with blank.txt"] = {"", 0, Sha256Stream::Of("")};
    index.files["\xD0\xC2\xCE\xC4\xBC\xFE.txt"] = {"1.0", 5, Sha256Stream::Of("hello")};
    const std::string text = FormatReleaseIndex(index);
    std::string error;
    const auto read = ParseReleaseIndex(text, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->serial, 42u);
    EXPECT_EQ(read->expires, 2000);
    EXPECT_EQ(read->files, index.files);
    // Checks Sha256Stream against the standard SHA-256 value for "abc".
    EXPECT_EQ(Sha256Stream::Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::string hash(64, 'a');
    // A file line reads "file <size> <hash> <version> <name>", as the damaged cases below assume.
    const std::string head = "velora-release-index 1\nserial 1\nmade 1\nexpires 2\n";
    const std::string damaged[] = {
             std::string(),                                      // empty
             std::string("velora-release-index 2\n"),            // another format
             head.substr(0, head.size() - 1),                    // no final line break
             "velora-release-index 1\nserial 1\nmade 1\n",       // no expiry
             head + "serial 2\n",                                // a number twice
             head + "file 1 " + hash + " 1.0\n",                 // no name
             head + "file x " + hash + " 1.0 a\n",               // size not a number
             head + "file 1 " + std::string(64, 'A') + " 1.0 a\n",  // hash not lower-case hex
             head + "file 1 " + hash + " 1.0 a\nfile 2 " + hash + " 1.0 a\n",  // a name twice
             head + "other 1\n",                                 // an unknown line
             "velora-release-index 1\nserial 99999999999999999999\nmade 1\nexpires 2\n",
    };
    // The last damaged case has a serial too large for 64 bits and must be refused rather than
    // wrapped.
    for (const std::string& bad : damaged) EXPECT_FALSE(ParseReleaseIndex(bad, error)) << bad;
}

// JudgeIndex takes the index, the current time and the last accepted serial. JudgeFile takes a
// name, a size and a hash.
TEST(ReleaseIndex, JudgesIndexAndFiles) {
    ReleaseIndex index;
    index.serial = 10;
    index.made = 1000;
    index.expires = 5000;
    index.files["a"] = {"1", 3, Sha256Stream::Of("abc")};
    struct Case {
        std::int64_t now;
        std::optional<std::uint64_t> last;
        IndexVerdict expected;
    };
    const Case cases[] = {
        {2000, std::nullopt, IndexVerdict::Accepted}, {2000, 10, IndexVerdict::Accepted},
        {2000, 9, IndexVerdict::Accepted},            {2000, 11, IndexVerdict::Replayed},
        {5000, std::nullopt, IndexVerdict::Expired},  {1000 - 2 * 24 * 3600, std::nullopt, IndexVerdict::NotYetValid},
    };
    // Serial 10 is accepted when none was accepted before, or when the last one was 10 or 9; a
    // last serial of 11 makes it Replayed. At now = expires = 5000 the index is already Expired.
    // Two days before its made time of 1000 it is NotYetValid.
    for (const Case& c : cases) EXPECT_EQ(JudgeIndex(index, c.now, c.last), c.expected) << c.now;
    EXPECT_EQ(JudgeFile(index, "a", 3, Sha256Stream::Of("abc")), FileVerdict::Matches);
    EXPECT_EQ(JudgeFile(index, "b", 3, Sha256Stream::Of("abc")), FileVerdict::NotListed);
    // Size is checked before the hash: "abcd" differs in both, yet the verdict is SizeDiffers.
    EXPECT_EQ(JudgeFile(index, "a", 4, Sha256Stream::Of("abcd")), FileVerdict::SizeDiffers);
    EXPECT_EQ(JudgeFile(index, "a", 3, Sha256Stream::Of("abd")), FileVerdict::HashDiffers);
    // Only the last path segment of the manifest URL is replaced, and the host, port and folders
    // are kept.
    EXPECT_EQ(IndexUrlBeside("http://h:1/update/Kelvane/v.php"), "http://h:1/update/Kelvane/index.txt");
    EXPECT_EQ(SignatureUrlBeside("http://h:1/update/Kelvane/v.php"), "http://h:1/update/Kelvane/index.sig");

    TempDir dir;
    std::string error;
    // A missing serial file reads as no accepted serial. Writing creates the missing "sub" folder.
    EXPECT_FALSE(ReadAcceptedSerial(dir / "serial"));
    ASSERT_TRUE(WriteAcceptedSerial(dir / "sub" / "serial", 77, error)) << error;
    EXPECT_EQ(ReadAcceptedSerial(dir / "sub" / "serial"), 77u);
}
