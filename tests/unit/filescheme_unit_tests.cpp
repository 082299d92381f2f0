/*
 * Tests the code behind the dcef: scheme. It decodes a URL into a drive-letter path, maps that
 * path to a local folder below a drive root, and escapes names for script and HTML. It also
 * formats sizes and dates and sorts directory entries. TFileScheme joins these: ProcessRequest
 * resolves the address, GetResponseHeaders reports status, MIME type and length, and ReadResponse
 * is called repeatedly until it returns false or zero bytes. The handler tests run against a
 * TemporaryDrive whose letter 't' maps to a temporary folder.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "browser/common/HtmlEscape.h"
#include "browser/filescheme/ceffilescheme.h"
#include "tests/support/TemporaryDrive.h"

namespace fs = std::filesystem;

namespace {

// Input and expected output, shared by the table-driven tests below.
struct TextCase {
    std::string in;
    std::string out;
};

// "%XX" is read as hex of either case and "+" becomes a space. "%%" yields one "%", so "%%41"
// keeps "41" literally. A single broken escape anywhere empties the whole result rather than
// leaving a partial decode.
TEST(UrlDecode, EscapesPlusAndBrokenInput) {
    const TextCase cases[] = {
        {"a%20b.txt", "a b.txt"},
        {"a+b.txt", "a b.txt"},
        {"100%%", "100%"},
        {"%%41", "%41"},
        {"%e4%B8%ad", "\xE4\xB8\xAD"},
        {"%2e%2e%2f", "../"},
        {"plain", "plain"},
        {"", ""},
        // Truncated escapes and escapes that are not hex empty the whole result.
        {"abc%", ""},
        {"abc%4", ""},
        {"%zz.txt", ""},
        {"a%4g", ""},
        {"%g1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    // A decoded NUL stays in the string as a byte, so the result is 3 bytes; LocalPathOf later
    // refuses such paths.
    EXPECT_EQ(UrlDecode("a%00b"), std::string("a\0b", 3));
}

TEST(FilePathFromUrl, DriveLetterFormAndRefusedAddresses) {
    const TextCase cases[] = {
        {"dcef://c/", "c:\\"},
        {"dcef://d/tmp/a.txt", "d:\\tmp\\a.txt"},
        {"dcef://cd/", "cd:\\"},
        {"dcef://c/a%20b.txt", "c:\\a b.txt"},
        {"dcef://c/a+b.txt", "c:\\a b.txt"},
        {"dcef://c/file.txt?x=1", "c:\\file.txt?x=1"},
        {"dcef://c/dir%2F..%2F..%2Fetc", "c:\\dir/../../etc"},
        {"dcef://c/x%", ""},
        {"dcef://c/x%4", ""},
        {"dcef://c/%zz", ""},
        {"dcef:c/", ""},
        {"dcef:/c/", ""},
        {"dcef://c", ""},
        {"no colon", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FilePathFromUrl(c.in), c.out) << c.in;
    // CutQuery drops everything from the first "?". It runs after decoding, so an encoded "%3F"
    // inside a name also cuts it.
    EXPECT_EQ(CutQuery(FilePathFromUrl("dcef://c/file.txt?x=1")), "c:\\file.txt");
    EXPECT_EQ(CutQuery(FilePathFromUrl("dcef://c/file%3Fx.txt")), "c:\\file");
}

// The drive letter is looked up without case. Both "\" and "/" separate names, and "." and ".."
// are resolved lexically, clamped at the root: "..\..\etc\passwd" stays under /srv/c. Doubled
// separators collapse and a trailing one is kept.
TEST(LocalPathOf, StaysBelowTheDriveRoot) {
    const std::map<char, fs::path> drives{{'c', "/srv/c"}, {'d', "/"}};
    const TextCase cases[] = {
        {"c:\\", "/srv/c"},
        {"C:\\a\\b.txt", "/srv/c/a/b.txt"},
        {"c:\\a\\", "/srv/c/a/"},
        {"c:\\a\\.\\b", "/srv/c/a/b"},
        {"c:\\a\\..\\b", "/srv/c/b"},
        {"c:\\..\\..\\etc\\passwd", "/srv/c/etc/passwd"},
        {"c:\\a/../../../etc", "/srv/c/etc"},
        {"c:\\a\\\\b", "/srv/c/a/b"},
        {"d:\\..\\tmp", "/tmp"},
        {"c:\\.x\\..\\b", "/srv/c/b"},  // the hidden name is left before it is read
    };
    for (const auto& c : cases) {
        const auto local = LocalPathOf(c.in, drives);
        ASSERT_TRUE(local) << c.in;
        EXPECT_EQ(local->string(), c.out) << c.in;
    }
    // Refused: unknown or two-letter drives, no "\" right after the colon, an embedded NUL, and
    // any name starting with "." that survives resolution.
    for (const std::string& refused :
         std::vector<std::string>{"", "e:\\", "cd:\\", "c:", "c:/x", std::string("c:\\a\0b", 6), "c:\\.ssh\\",
                                  "c:\\home\\u\\.ssh\\id_rsa", "c:\\a\\..\\.x\\b", "c:\\a/.x"})
        EXPECT_FALSE(LocalPathOf(refused, drives)) << refused;
}

TEST(JsEscape, NoNameLeavesItsStringOrElement) {
    const TextCase cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a\"b", "a\\u0022b"},
        {"a'b", "a\\u0027b"},
        {"a\\b", "a\\u005Cb"},
        {"</script><script>alert(1)</script>", "\\u003C/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E"},
        {"a&amp;", "a\\u0026amp;"},
        {"line\nbreak\r\t", "line\\u000Abreak\\u000D\\u0009"},
        {"\x7f", "\\u007F"},
        {"中文", "\\u4E2D\\u6587"},
        {"\xE2\x80\xA8", "\\u2028"},
        {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        {"bad\xFF\xC3", "bad\\uFFFD\\uFFFD"},
        {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},  // an encoded surrogate is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(JsEscape(c.in), c.out) << c.in;
    // Whatever the bytes, the result is printable ASCII without markup or quotes.
    std::string every;
    // Feeds every byte value from 1 to 255 in one string, to check the output alphabet as a whole.
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    for (char c : JsEscape(every)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
        EXPECT_EQ(std::string("<>&\"'").find(c), std::string::npos) << c;
    }
}

// Only the five markup characters are replaced; every other byte, valid UTF-8 or not, passes
// unchanged.
TEST(EscapeHtml, MarkupCharactersBecomeReferences) {
    const TextCase cases[] = {
        {"<a href=\"x\" title='y'>&</a>", "&lt;a href=&quot;x&quot; title=&apos;y&apos;&gt;&amp;&lt;/a&gt;"},
        {"中文<\t\n", "中文&lt;\t\n"},
        // Not UTF-8, or control characters: every other byte stays as it is.
        {"\xD6\xD0<'\xFF", "\xD6\xD0&lt;&#39;\xFF"},
        {"a\x01<\x7F", "a\x01&lt;\x7F"},
        {"\xC2\x85&", "\xC2\x85&amp;"},
        {std::string("a\0<", 3), std::string("a\0&lt;", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.in), c.out) << c.in;
    // The path is escaped into the h1 heading of a fixed page with a "not found" subheading.
    EXPECT_EQ(NotFoundPage("c:\\<b>\"x\"&"),
              "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/></head><body><h1>"
              "c:\\&lt;b&gt;&quot;x&quot;&amp;</h1><h2>not found</h2></body></html>");
}

// Below 1024 the count is printed whole with " B". Above that it is divided by 1024 per unit up to
// PB and shown with one rounded decimal and the given separator. From 1024 PB (2^60) upward the
// text is "big". For example, 1126/1024 = 1.0996 rounds to 1.1, and MiB-1 rounds to "1024.0 kB"
// without moving up to MB.
TEST(FormatSize, EachBoundary) {
    const std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB, PiB = TiB * KiB;
    const struct {
        std::uint64_t size;
        std::string text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 kB"},
        {1536, "1.5 kB"},
        {1126, "1.1 kB"},  // 1.0996: rounded
        {MiB - 1, "1024.0 kB"},
        {MiB, "1.0 MB"},
        {GiB - 1, "1024.0 MB"},
        {GiB, "1.0 GB"},
        {5 * GiB / 2, "2.5 GB"},
        {TiB, "1.0 TB"},
        {PiB, "1.0 PB"},
        {PiB * 1024 - 1, "1024.0 PB"},
        {PiB * 1024, "big"},
        {UINT64_MAX, "big"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.size, "."), c.text) << c.size;
    EXPECT_EQ(FormatSize(1536, ","), "1,5 kB");
}

// Saves TZ, forces Asia/Shanghai and calls tzset; TearDown restores the saved value, or unsets TZ
// if there was none, so later tests see the original zone.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> savedTz_;
};

// The date is month/day/two-digit year. The time is appended unless the moment is exactly local
// midnight, which is why midnight+1 still shows "00:00:01".
TEST_F(LocalTime, DisplayDateLeavesOutMidnight) {
    // 2024-03-05 00:00:00 and 13:04:05 in Shanghai (UTC+8), in the C locale.
    const std::int64_t midnight = 1709568000;
    EXPECT_EQ(TFileInfo("a", 0, midnight, 0).DisplayDate(), "03/05/24");
    EXPECT_EQ(TFileInfo("a", 0, midnight + 13 * 3600 + 4 * 60 + 5, 0).DisplayDate(), "03/05/24 13:04:05");
    EXPECT_EQ(TFileInfo("a", 0, midnight + 1, 0).DisplayDate(), "03/05/24 00:00:01");
}

// Letters compare as upper case, so "_" (0x5F) sorts after every letter.
TEST(CompareFileInfo, FoldersFirstThenNamesWithoutCase) {
    // Folders, including "..", come before files. Within each group names compare without case,
    // and "中" sorts last because its UTF-8 bytes are all 0x80 or above.
    std::vector<TFileInfo> entries;
    for (const auto& [name, folder] : std::vector<std::pair<std::string, bool>>{
             {"b.txt", false}, {"Zeta", true}, {"A.txt", false}, {"..", true}, {"alpha", true},
             {"_x", false}, {"中", false}, {"a.txt", false}, {"Beta", true}})
        entries.emplace_back(name, folder ? platform::kAttrFolder : 0, 0, 0);
    std::sort(entries.begin(), entries.end(), CompareFileInfo);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"..", "alpha", "Beta", "Zeta", "A.txt", "a.txt", "b.txt", "_x", "中"}));
}

// Any one of the hidden, system, volume or folder attributes disqualifies a file; only attribute 0
// is accepted here.
TEST(IsNormalFile, OnlyPlainFiles) {
    EXPECT_TRUE(IsNormalFile(0));
    for (std::uint32_t attr : {platform::kAttrHidden, platform::kAttrSystem, platform::kAttrVolume,
                               platform::kAttrFolder, platform::kAttrHidden | platform::kAttrFolder})
        EXPECT_FALSE(IsNormalFile(attr)) << attr;
}

// The extension match ignores case ("HTML"). A missing or unknown extension falls back to
// application/octet-stream.
TEST(MimeTypeOf, SharedDatabaseThenPdfThenOctetStream) {
    EXPECT_EQ(MimeTypeOf("a.txt"), "text/plain");
    EXPECT_EQ(MimeTypeOf("page.HTML"), "text/html");
    EXPECT_EQ(MimeTypeOf("x.png"), "image/png");
    EXPECT_EQ(MimeTypeOf("book.pdf"), "application/pdf");
    EXPECT_EQ(MimeTypeOf("no-extension"), "application/octet-stream");
    EXPECT_EQ(MimeTypeOf("x.velora-unknown"), "application/octet-stream");
}

// The page is a fixed template containing addRow and a "LOCATION" placeholder. Then comes a
// start() script with the JsEscaped path, then one script of addRow calls with folders first and
// "." omitted. The link column percent-encodes "#", "?", "%", "+" and space. Folders get an empty
// size and files a FormatSize text, here 1536 giving "1.5 kB".
TEST(Listing, TemplateThenOneCallPerEntryWithEncodedLinks) {
    std::vector<TFileInfo> entries;
    entries.emplace_back(".", platform::kAttrFolder, 0, 0);
    entries.emplace_back("a#b?c%41+ d.txt", 0, 0, 1536);
    entries.emplace_back("sub", platform::kAttrFolder, 0, 4096);
    const std::string page = ListingPage("c:\\x\\", entries);
    EXPECT_NE(page.find("function addRow(name, url, isdir, size, date_modified)"), std::string::npos);
    EXPECT_NE(page.find("\"Index of LOCATION\""), std::string::npos);
    const auto start = page.find("<script>start(\"c:\\u005Cx\\u005C\");</script>\r\n");
    ASSERT_NE(start, std::string::npos);
    const auto folder = page.find("<script>\r\naddRow(\"sub\",\"sub\",1,\"\",\"");
    const auto file = page.find("\r\naddRow(\"a#b?c%41+ d.txt\",\"a%23b%3Fc%2541%2B%20d.txt\",0,\"1.5 kB\",\"");
    EXPECT_LT(start, folder);
    EXPECT_LT(folder, file);
    EXPECT_NE(file, std::string::npos);
    EXPECT_EQ(page.find("addRow(\".\""), std::string::npos);
    // Every byte after the template is ASCII: the listing needs no code page.
    for (size_t i = start; i < page.size(); ++i) EXPECT_LT(static_cast<unsigned char>(page[i]), 0x80) << i;
}

// The handler against a prepared folder, without the engine.
class FileSchemeHandler : public ::testing::Test {
protected:
    // Counts HeadersAvailable so Get can require exactly one call per request.
    struct Callback : cef::CefSchemeHandlerCallback {
        int headers = 0;
        void HeadersAvailable() override { ++headers; }
        void Cancel() override {}
    };

    void Write(const std::string& name, const std::string& text) { drive_.Write(name, text); }

    struct Answer {
        int status = 0;
        std::string mime;
        std::string body;
    };
    // Runs one GET through a fresh handler. It reads the body in 7-byte pieces until ReadResponse
    // returns false or zero bytes, then requires the body size to equal the length given with the
    // headers.
    Answer Get(const std::string& url) {
        TFileScheme handler(drive_.Drives());
        auto callback = std::make_shared<Callback>();
        EXPECT_TRUE(handler.ProcessRequest({url, "GET"}, callback));
        EXPECT_EQ(callback->headers, 1);
        cef::CefResponse response;
        std::int64_t length = -1;
        handler.GetResponseHeaders(response, length);
        Answer answer{response.Status, response.MimeType, {}};
        char buffer[7];  // small pieces, as the engine may ask
        std::size_t read = 0;
        while (handler.ReadResponse(buffer, sizeof buffer, read) && read > 0) answer.body.append(buffer, read);
        EXPECT_EQ(static_cast<std::int64_t>(answer.body.size()), length) << url;
        return answer;
    }

    // root_ is initialised from drive_, so drive_ must stay declared first.
    testing_support::TemporaryDrive drive_{'t'};
    const fs::path root_ = drive_.Root();
};

TEST_F(FileSchemeHandler, FilesListingsAndRefusals) {
    Write("a b.txt", "hello");
    Write(".hidden", "secret");
    fs::create_directory(root_ / "sub");
    // A FIFO is a non-regular file, served as 404 below.
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);

    const Answer file = Get("dcef://t/a%20b.txt?x=1");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.mime, "text/plain");
    EXPECT_EQ(file.body, "hello");
    EXPECT_EQ(Get("dcef://t/a+b.txt").body, "hello");
    // The surplus ".." parts clamp at the drive root, so this still reaches the root file.
    EXPECT_EQ(Get("dcef://t/sub/../../../a%20b.txt").body, "hello");

    const Answer listing = Get("dcef://t/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.mime, "text/html");
    EXPECT_NE(listing.body.find("start(\"t:\\u005C\")"), std::string::npos);
    EXPECT_NE(listing.body.find("addRow(\".hidden\""), std::string::npos);  // listed, never served
    EXPECT_NE(listing.body.find("addRow(\"..\""), std::string::npos);
    EXPECT_NE(Get("dcef://t/sub").body.find("start(\"t:\\u005Csub\\u005C\")"), std::string::npos);

    const auto started = std::chrono::steady_clock::now();
    // Covers, in order: a dot-file, the FIFO, a missing file, a file with a trailing slash, a NUL,
    // two broken escapes, an unknown drive and a URL without "//".
    for (const std::string url : {"dcef://t/.hidden", "dcef://t/pipe", "dcef://t/missing", "dcef://t/a%20b.txt/",
                                  "dcef://t/a%00b", "dcef://t/x%4", "dcef://t/%zz", "dcef://q/", "dcef:t"}) {
        const Answer refused = Get(url);
        EXPECT_EQ(refused.status, 404) << url;
        EXPECT_NE(refused.body.find("<h2>not found</h2>"), std::string::npos) << url;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // the pipe never blocks
    // A broken escape empties the decoded path, so the not-found page has an empty heading.
    EXPECT_NE(Get("dcef://t/x%4").body.find("<h1></h1>"), std::string::npos);
}

// What each address gives on a drive with links into and out of it, and
// secrets in a dot-folder: the file's bytes, "listing" or "404".
TEST_F(FileSchemeHandler, AddressesStayInsideTheDriveAndOutOfHiddenFolders) {
    testing_support::TempDir outside("velora-outside");
    std::ofstream(outside / "secret.txt") << "outside secret";
    Write("in/file.txt", "inside");
    Write(".ssh/id_rsa", "dot secret");
    Write("notes/.key", "dot file");
    fs::create_directory(root_ / "links");
    fs::create_symlink("../in/file.txt", root_ / "links/in-file.txt");
    fs::create_symlink("../in", root_ / "links/in-dir");
    fs::create_symlink(root_ / "in/file.txt", root_ / "links/in-absolute.txt");  // absolute: leaves by its form
    fs::create_symlink(outside / "secret.txt", root_ / "links/out-file.txt");
    fs::create_symlink(outside.path(), root_ / "links/out-dir");
    fs::create_symlink("../../" + outside.path().filename().string() + "/secret.txt", root_ / "links/out-relative.txt");
    fs::create_symlink("../.ssh/id_rsa", root_ / "links/to-dot-file");
    fs::create_symlink("../.ssh", root_ / "links/to-dot-dir");

    // Reduces an answer to "404", to "listing" when the start() script is present, or else to the
    // body itself.
    const auto outcome = [&](const std::string& url) {
        const Answer answer = Get(url);
        if (answer.status == 404) return std::string("404");
        if (answer.body.find("<script>start(") != std::string::npos) return std::string("listing");
        return answer.body;
    };
    // Relative links that stay inside the drive are served. Absolute links are refused even when
    // they point inside, and so are links out of the drive and links into dot-named entries.
    // Encoded "/" and "\" act as separators.
    const TextCase cases[] = {
        {"dcef://t/in/file.txt", "inside"},
        {"dcef://t/in/", "listing"},
        {"dcef://t/links/in-file.txt", "inside"},
        {"dcef://t/links/in-dir/", "listing"},
        {"dcef://t/links/in-dir/file.txt", "inside"},
        {"dcef://t/links/in-absolute.txt", "404"},
        {"dcef://t/links/out-file.txt", "404"},
        {"dcef://t/links/out-relative.txt", "404"},
        {"dcef://t/links/out-dir/", "404"},
        {"dcef://t/links/out-dir/secret.txt", "404"},
        {"dcef://t/links/to-dot-file", "404"},
        {"dcef://t/links/to-dot-dir/id_rsa", "404"},
        {"dcef://t/.ssh/id_rsa", "404"},
        {"dcef://t/.ssh/", "404"},
        {"dcef://t/.ssh", "404"},
        {"dcef://t/notes/.key", "404"},
        {"dcef://t/%2Essh/id_rsa", "404"},
        {"dcef://t/in%2Ffile.txt", "inside"},
        {"dcef://t/in%5Cfile.txt", "inside"},
        {"dcef://t/in/..%2F.ssh%2Fid_rsa", "404"},
        {"dcef://t/in/../../../in/file.txt", "inside"},
        {"dcef://t/%2E%2E/%2E%2E/in/file.txt", "inside"},
        {"dcef://t/links/../in/file.txt", "inside"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.in), c.out) << c.in;
    // Listings still show hidden entries and links, whatever they lead to.
    const std::string listing = Get("dcef://t/").body;
    EXPECT_NE(listing.find("addRow(\".ssh\""), std::string::npos);
    EXPECT_NE(Get("dcef://t/links/").body.find("addRow(\"out-dir\""), std::string::npos);
}

// After 100 of 100000 bytes, Cancel makes the next ReadResponse fail and report 0 bytes read.
TEST_F(FileSchemeHandler, CancelClosesTheFile) {
    Write("big.bin", std::string(100000, 'x'));
    TFileScheme handler(drive_.Drives());
    ASSERT_TRUE(handler.ProcessRequest({"dcef://t/big.bin", "GET"}, std::make_shared<Callback>()));
    char buffer[100];
    std::size_t read = 0;
    ASSERT_TRUE(handler.ReadResponse(buffer, sizeof buffer, read));
    EXPECT_EQ(read, sizeof buffer);
    handler.Cancel();
    EXPECT_FALSE(handler.ReadResponse(buffer, sizeof buffer, read));
    EXPECT_EQ(read, 0u);
}

}  // namespace
