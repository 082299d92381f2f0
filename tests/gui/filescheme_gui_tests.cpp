// The "dcef" scheme in the real window and engine, on a prepared folder that
// the drive table names as drive "t".
#include <glib.h>

#include <filesystem>
#include <fstream>

#include "platform/DeploySettings.h"
#include "tests/gui/BrowserFixture.h"
#include "tests/support/TemporaryDrive.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Script names that try to leave their string or element; none may run.
const char* const kHostileNames[] = {
    "\"><img src=x onerror=\"document.title='pwned'\">",
    "\");document.title=\"pwned\";(\"",
    "');document.title='pwned';('",
    "\\\");document.title=\"pwned\";(\\\"",
    "<svg onload=document.title='pwned'>",
    "line\nbreak\u2028<b>&amp;",
};

class FileSchemeTest : public BrowserTest {
protected:
    void SetUp() override {
        drive_ = std::make_unique<TemporaryDrive>('t');
        root_ = drive_->Root();
        BrowserTest::SetUp();
    }
    void TearDown() override {
        BrowserTest::TearDown();
        drive_.reset();
    }

    void Write(const fs::path& relative, const std::string& bytes) { drive_->Write(relative, bytes); }

    // Opens a "dcef" address in a new tab and waits until it shows text:
    // every answer of the scheme has some (a listing, a file, "not found").
    int OpenDcef(const std::string& url) {
        const int index = ChromiumPageControl.AddPage(url);
        EXPECT_TRUE(WaitShown(index)) << url;
        return index;
    }
    bool WaitShown(int index) {
        return WaitUntil([&] { return !Page(index).Loading() && !PageText(index).empty(); });
    }

    std::string PageText(int index) { return Page(index).Chromium().Browser()->GetMainFrame().GetText(); }

    // Runs a script that ends by calling done(result); the result comes back
    // through the title, encoded so that the title keeps every character.
    std::string Run(int index, const std::string& script) {
        const std::string token = "=" + std::to_string(++runs_) + ":";
        Page(index).Chromium().Browser()->GetMainFrame().ExecuteJavaScript(
            "(function(){ var done = function (r) { document.title = '" + token +
                "' + encodeURIComponent(String(r)); };\n" + script + "\n})()",
            "", 0);
        EXPECT_TRUE(WaitUntil([&] { return Page(index).Title().rfind(token, 0) == 0; })) << script;
        const std::string title = Page(index).Title();
        if (title.rfind(token, 0) != 0) return "(no answer)";
        gchar* decoded = g_uri_unescape_string(title.c_str() + token.size(), nullptr);
        std::string result = decoded ? decoded : "";
        g_free(decoded);
        return result;
    }

    // Status, type and body of a fetch from the page, or "blocked".
    std::string Fetch(int index, const std::string& url) {
        return Run(index, "fetch('" + url +
                              "').then(r => r.text().then(t => done(r.status + ' ' + "
                              "r.headers.get('content-type') + ' ' + t.slice(0, 40))), "
                              "e => done('blocked'))");
    }

    // The listing's rows as "name|size|date" joined by ";".
    std::string Rows(int index) {
        return Run(index,
                   "done(Array.from(document.querySelectorAll('tbody tr')).map("
                   "r => Array.from(r.cells).map(c => c.textContent).join('|')).join(';'))");
    }

    std::unique_ptr<TemporaryDrive> drive_;
    fs::path root_;
    int runs_ = 0;
};

TEST_F(FileSchemeTest, ListingShowsFoldersFirstInNameOrderWithSizesAndOpensFolders) {
    Write("b.txt", std::string(1536, 'b'));
    Write("A.txt", std::string(1023, 'a'));
    Write("Beta/inner.txt", "x");
    fs::create_directory(root_ / "alpha");

    const int page = OpenDcef("dcef://t/");
    EXPECT_EQ(Page(page).Title(), "Index of t:\\");
    EXPECT_EQ(PageText(page).rfind("Index of t:\\\n", 0), 0u);
    const std::string rows = Rows(page);
    // Each row: name, size, date; folders have no size, the parent row neither.
    std::vector<std::string> cells;
    for (const auto& row : Glib::Regex::split_simple(";", rows)) cells.push_back(row.substr(0, row.find('|', row.find('|') + 1)));
    EXPECT_EQ(cells, (std::vector<std::string>{"[Parent directory]|", "alpha/|", "Beta/|", "A.txt|1023 B", "b.txt|1.5 kB"}))
        << rows;

    Run(page, "done('clicking'); document.querySelector('a.dir[href$=\"/Beta/\"]').click()");
    ASSERT_TRUE(WaitUntil([&] { return Page(page).Title() == "Index of t:\\Beta\\"; }));
    EXPECT_EQ(Page(page).Url(), "dcef://t/Beta/");
    EXPECT_NE(Rows(page).find("inner.txt|1 B|"), std::string::npos);
}

TEST_F(FileSchemeTest, FilesComeWithTheirTypeAndTheQueryIsCut) {
    Write("note.txt", "hello from the disk");
    Write("page.html", "<title>local page</title><p>hi</p>");
    Write("doc.pdf", "%PDF-1.4");
    Write(".hidden", "secret");

    const int page = OpenDcef("dcef://t/note.txt?x=1");
    EXPECT_EQ(PageText(page), "hello from the disk");
    EXPECT_EQ(Fetch(page, "dcef://t/note.txt?x=1"), "200 text/plain hello from the disk");
    EXPECT_EQ(Fetch(page, "dcef://t/page.html"), "200 text/html <title>local page</title><p>hi</p>");
    EXPECT_EQ(Fetch(page, "dcef://t/doc.pdf"), "200 application/pdf %PDF-1.4");
    EXPECT_EQ(Fetch(page, "dcef://t/.hidden").substr(0, 4), "404 ");
    EXPECT_EQ(Fetch(page, "dcef://t/missing.txt").substr(0, 4), "404 ");
    EXPECT_EQ(Fetch(page, "dcef://t/x%4").substr(0, 4), "404 ");
    EXPECT_EQ(Fetch(page, "dcef://t/%zz").substr(0, 4), "404 ");
}

TEST_F(FileSchemeTest, NotFoundPageNamesThePathAsText) {
    const int page = OpenDcef("dcef://t/missing/%3Cb%3Ebold%3C%2Fb%3E");
    EXPECT_EQ(Run(page, "done(document.querySelector('h1').textContent + '|' + "
                        "document.querySelector('h2').textContent)"),
              "t:\\missing\\<b>bold</b>|not found");
    const int truncated = OpenDcef("dcef://t/end%4");
    EXPECT_EQ(Run(truncated, "done(document.querySelector('h1').textContent)"), "");
}

TEST_F(FileSchemeTest, HostileNamesAndPathsRunNoScript) {
    for (const char* name : kHostileNames) Write(fs::path("evil") / (std::string(name) + ".txt"), "x");
    // A path whose decoded form holds "</script>": folder "<" with a folder "script>...".
    fs::create_directories(root_ / "<" / "script><svg onload=document.title='pwned'>");

    const int listing = OpenDcef("dcef://t/evil/");
    Pump(300);  // time for an injected handler to run, were there one
    EXPECT_EQ(Page(listing).Title(), "Index of t:\\evil\\");
    const std::string rows = Rows(listing);
    for (const char* name : kHostileNames) EXPECT_NE(rows.find(std::string(name) + ".txt|1 B|"), std::string::npos) << name;
    EXPECT_EQ(Run(listing, "done(document.querySelectorAll('img,svg,b').length)"), "0");

    const int nested = OpenDcef("dcef://t/%3C%2Fscript%3E%3Csvg%20onload%3Ddocument.title%3D'pwned'%3E/");
    EXPECT_EQ(Page(nested).Title(), "Index of t:\\</script><svg onload=document.title='pwned'>\\");
    const int missing = OpenDcef("dcef://t/%3Csvg%20onload%3Ddocument.title%3D'pwned'%3E");
    Pump(300);
    EXPECT_NE(Page(missing).Title(), "pwned");
    EXPECT_EQ(Run(missing, "done(document.querySelectorAll('svg').length)"), "0");

    // A file with a hostile name is reached through its link.
    Run(listing, "done('clicking'); document.querySelector('a.file').click()");
    EXPECT_TRUE(WaitUntil([&] { return !Page(listing).Loading() && PageText(listing) == "x"; })) << Page(listing).Url();
}

TEST_F(FileSchemeTest, AWebPageCannotReadLocalFiles) {
    Write("secret.txt", "local secret");
    const int web = Open("/a.html");
    EXPECT_EQ(Fetch(web, "dcef://t/secret.txt"), "blocked");
    EXPECT_EQ(Fetch(web, "dcef://t/"), "blocked");
}

TEST_F(FileSchemeTest, TheFileSchemeCommandOpensDriveC) {
    Form().actFileScheme.Execute();
    EXPECT_TRUE(WaitUntil([&] { return Page(Form().ActivePageIndex()).Title() == "Index of c:\\"; }));
    EXPECT_EQ(Page(Form().ActivePageIndex()).Url(), "dcef://c/");
}

}  // namespace
