// The "dcef" scheme in the real window and engine, on a prepared folder that
// the drive table names as drive "t".
#include <glib.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "tests/gui/BrowserFixture.h"
#include "tests/support/TemporaryDrive.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// An http server of the web on 127.0.0.1 with pages of the test's making; it
// keeps the body of every request sent to "/beacon".
class WebServer {
public:
    WebServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, Handle, this, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        GSList* uris = soup_server_get_uris(server_);
        if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~WebServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    void Page(const std::string& path, const std::string& html) { pages_[path] = html; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    const std::vector<std::string>& Beacons() const { return beacons_; }

private:
    static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<WebServer*>(data);
        if (std::string(path) == "/beacon") {
            SoupMessageBody* body = soup_server_message_get_request_body(message);
            GBytes* bytes = soup_message_body_flatten(body);
            gsize size = 0;
            const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            self->beacons_.emplace_back(text ? text : "", size);
            g_bytes_unref(bytes);
            soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
            return;
        }
        const auto page = self->pages_.find(path);
        if (page == self->pages_.end()) {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page->second.data(),
                                         page->second.size());
    }

    SoupServer* server_;
    int port_ = 0;
    std::map<std::string, std::string> pages_;
    std::vector<std::string> beacons_;
};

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
        drive_ = std::make_unique<ServedDrive>('t');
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
        const int index = Form().ChromiumPageControl.AddPage(url);
        EXPECT_TRUE(WaitShown(index)) << url;
        return index;
    }
    bool WaitShown(int index) {
        return WaitUntil([&] { return !Page(index).Loading() && !PageText(index).empty(); });
    }

    std::string PageText(int index) { return PageTextNow(Page(index)); }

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

    // The page's title once the window's load event has passed (it waits for
    // every image's load or error) and the event loop has taken one more
    // turn: a handler the page's markup set off has run by then.
    std::string TitleOnceLoaded(int index) {
        return Run(index,
                   "var answer = function () { setTimeout(function () { done(document.title); }, 0); };\n"
                   "if (document.readyState === 'complete') answer(); else window.addEventListener('load', answer);");
    }

    // The listing's rows as "name|size|date" joined by ";".
    std::string Rows(int index) {
        return Run(index,
                   "done(Array.from(document.querySelectorAll('tbody tr')).map("
                   "r => Array.from(r.cells).map(c => c.textContent).join('|')).join(';'))");
    }

    // Opens an address of the test's web server in a new tab and waits until
    // the page shows (the address is the tab's before the page has loaded);
    // every page of the tests has some text.
    int OpenWeb(const std::string& path) {
        const int index = Form().ChromiumPageControl.AddPage(web_.Url(path));
        EXPECT_TRUE(WaitLoaded(index, path) && WaitShown(index)) << path;
        return index;
    }
    // The index of a tab whose title is `title`, once there is one; -1 if none comes.
    int WaitForTitle(const std::string& title) {
        int found = -1;
        WaitUntil([&] {
            for (int i = 0; i < PageCount() && found < 0; ++i)
                if (Page(i).Title() == title) found = i;
            return found >= 0;
        });
        return found;
    }

    // Every tab's address and title, for failure messages.
    std::string Tabs() {
        std::string tabs;
        for (int i = 0; i < PageCount(); ++i) tabs += Page(i).Url() + " \"" + Page(i).Title() + "\"\n";
        return tabs;
    }

    WebServer web_;
    std::unique_ptr<ServedDrive> drive_;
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
    Write(".hidden", "secret");
    Write(".config/app/key.txt", "secret");

    const int note = OpenDcef("dcef://t/note.txt?x=1");
    EXPECT_EQ(PageText(note), "hello from the disk");
    EXPECT_EQ(Run(note, "done(document.contentType)"), "text/plain");
    const int page = OpenDcef("dcef://t/page.html");
    // The title may reach the tab a moment after the text shows.
    EXPECT_TRUE(WaitUntil([&] { return Page(page).Title() == "local page"; })) << Page(page).Title();
    for (const std::string url : {"dcef://t/.hidden", "dcef://t/.config/app/key.txt", "dcef://t/.config/",
                                  "dcef://t/missing.txt", "dcef://t/x%4", "dcef://t/%zz"}) {
        const int refused = OpenDcef(url);
        EXPECT_NE(PageText(refused).find("not found"), std::string::npos) << url;
    }
}

// A file larger than what is read ahead of the engine at once, of an odd
// length, arrives whole and in order.
TEST_F(FileSchemeTest, ALargeFileArrivesWhole) {
    std::string big((1 << 20) + (1 << 19) + 7, ' ');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = i % 80 == 79 ? '\n' : static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    Write("big.txt", big);
    const int page = OpenDcef("dcef://t/big.txt");
    const std::string shown = PageText(page);
    EXPECT_TRUE(shown == big) << shown.size() << " bytes shown";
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
    EXPECT_EQ(TitleOnceLoaded(listing), "Index of t:\\evil\\");
    const std::string rows = Rows(listing);
    for (const char* name : kHostileNames) EXPECT_NE(rows.find(std::string(name) + ".txt|1 B|"), std::string::npos) << name;
    EXPECT_EQ(Run(listing, "done(document.querySelectorAll('img,svg,b').length)"), "0");

    const int nested = OpenDcef("dcef://t/%3C%2Fscript%3E%3Csvg%20onload%3Ddocument.title%3D'pwned'%3E/");
    EXPECT_EQ(Page(nested).Title(), "Index of t:\\</script><svg onload=document.title='pwned'>\\");
    const int missing = OpenDcef("dcef://t/%3Csvg%20onload%3Ddocument.title%3D'pwned'%3E");
    EXPECT_NE(TitleOnceLoaded(missing), "pwned");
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

// A local page, opened by a web page, tries every way to read another local
// file and sends what it got to the web: not one byte of the file arrives.
TEST_F(FileSchemeTest, ALocalPageCannotReadAnotherLocalFileAndSendItAway) {
    const std::string secret = "pupil secret 7f3a";
    Write("secret.txt", secret);
    Write("probe.html", R"(<!DOCTYPE html><title>probe</title><script>
var got = [];
var report = function () {
  navigator.sendBeacon(')" + web_.Url("/beacon") + R"(', got.join('|'));
  document.title = 'sent ' + got.join('|');
};
var viaFrame = function () {
  var f = document.createElement('iframe');
  f.onload = function () {
    try { got.push('frame ' + f.contentDocument.body.textContent); } catch (e) { got.push('frame blocked'); }
    report();
  };
  f.src = 'dcef://t/secret.txt';
  document.body.appendChild(f);
};
fetch('dcef://t/secret.txt').then(function (r) { return r.text(); }).then(function (t) { got.push('fetch ' + t); },
    function () { got.push('fetch blocked'); }).then(function () {
  try {
    var x = new XMLHttpRequest();
    x.open('GET', 'dcef://t/secret.txt', false);
    x.send();
    got.push('xhr ' + x.responseText);
  } catch (e) { got.push('xhr blocked'); }
  viaFrame();
});
</script><body></body>)");
    web_.Page("/opener.html", "<title>opener</title><body>opener</body>");

    const int opener = OpenWeb("/opener.html");
    Run(opener, "window.open('dcef://t/probe.html'); done('opened')");
    const int probe = WaitForTitle("sent fetch blocked|xhr blocked|frame blocked");
    ASSERT_GE(probe, 0) << Tabs();
    EXPECT_EQ(Page(probe).Url(), "dcef://t/probe.html");
    ASSERT_TRUE(WaitUntil([&] { return !web_.Beacons().empty(); }));
    for (const std::string& beacon : web_.Beacons()) {
        EXPECT_EQ(beacon, "fetch blocked|xhr blocked|frame blocked");
        EXPECT_EQ(beacon.find(secret.substr(0, 6)), std::string::npos) << beacon;
    }
}

// Every way a web page may load a local address as a part of itself fails,
// and fails the same way for a file that exists and one that does not.
TEST_F(FileSchemeTest, AWebPageLoadsNoLocalAddressAndCannotTellWhichExist) {
    Write("there.js", "document.title = 'script ran';");
    Write("there.css", "body { color: red; }");
    Write("there.txt", "local text");
    const char* const kProbes = R"(
var kinds = [['script', 'js'], ['img', 'js'], ['link', 'css']];
var one = function (tag, url) {
  return new Promise(function (resolve) {
    var e = document.createElement(tag);
    e.onload = function () { resolve('load'); };
    e.onerror = function () { resolve('error'); };
    if (tag === 'link') { e.rel = 'stylesheet'; e.href = url; } else { e.src = url; }
    document.body.appendChild(e);
  });
};
var fetched = function (url) {
  return fetch(url).then(function () { return 'read'; }, function () { return 'blocked'; });
};
var all = [];
kinds.forEach(function (k) {
  all.push(one(k[0], 'dcef://t/there.' + k[1]).then(function (r) { return k[0] + ' there ' + r; }));
  all.push(one(k[0], 'dcef://t/missing.' + k[1]).then(function (r) { return k[0] + ' missing ' + r; }));
});
all.push(fetched('dcef://t/there.css').then(function (r) { return 'fetch there ' + r; }));
all.push(fetched('dcef://t/missing.html').then(function (r) { return 'fetch missing ' + r; }));
// The page's frames (in its text below) have come to an end once the page
// has; a frame that shows nothing stays a blank document of this page's
// origin, which the page can look into, unlike one that shows a local file.
var framed = function (name) {
  var f = document.getElementById(name);
  var state;
  try { state = f.contentDocument.body.textContent === '' ? 'blank' : 'text'; } catch (x) { state = 'shown'; }
  return 'iframe ' + name + ' ' + f.dataset.events + '-' + state;
};
all.push(new Promise(function (resolve) { window.addEventListener('load', resolve); }).then(function () {
  return framed('there') + ';' + framed('missing');
}));
Promise.all(all).then(function (r) { document.title = 'done ' + r.join(';'); });
)";
    const std::string frames =
        "<iframe id='there' data-events='' onload='this.dataset.events += \"load\"' src='dcef://t/there.txt'></iframe>"
        "<iframe id='missing' data-events='' onload='this.dataset.events += \"load\"' src='dcef://t/missing.txt'>"
        "</iframe>";
    web_.Page("/embed.html",
              std::string("<title>embed</title><body>embed<script>") + kProbes + "</script>" + frames + "</body>");
    const int web = OpenWeb("/embed.html");
    ASSERT_TRUE(WaitUntil([&] { return Page(web).Title().rfind("done ", 0) == 0; })) << Tabs();
    const std::string results = Page(web).Title().substr(5);
    std::map<std::string, std::map<std::string, std::string>> byKind;  // kind -> there/missing -> event
    for (const auto& item : Glib::Regex::split_simple(";", results)) {
        const std::vector<Glib::ustring> words = Glib::Regex::split_simple(" ", item);
        ASSERT_EQ(words.size(), 3u) << results;
        byKind[words[0].raw()][words[1].raw()] = words[2].raw();
    }
    EXPECT_EQ(byKind.size(), 5u) << results;
    for (const auto& [kind, events] : byKind) EXPECT_EQ(events.at("there"), events.at("missing")) << kind << ": " << results;
    EXPECT_EQ(byKind["script"]["there"], "error");
    EXPECT_EQ(byKind["img"]["there"], "error");
    EXPECT_EQ(byKind["fetch"]["there"], "blocked");
    // Neither frame fires "load" or shows anything, and the page still ends its load.
    EXPECT_EQ(byKind["iframe"]["there"], "-blank") << results;
}

// A web page may still open local addresses in a tab: by a link the pupil
// clicks, a new window and a new location, and the listing it opens works.
TEST_F(FileSchemeTest, AWebPageLinksToALocalListing) {
    Write("in/a.txt", "a");
    Write("other/b.txt", "b");
    Write("clicked/c.txt", "c");
    web_.Page("/links.html",
              "<title>links</title><body style='margin:0'><a href='dcef://t/clicked/' "
              "style='display:block;width:300px;height:100px'>local folder</a></body>");
    const int web = OpenWeb("/links.html");

    Form().MainPage().SelectTab(web);
    Click(Page(web).Chromium().Widget(), 150, 50);
    ASSERT_TRUE(WaitUntil([&] { return Page(web).Title() == "Index of t:\\clicked\\"; })) << Tabs();
    EXPECT_EQ(Page(web).Url(), "dcef://t/clicked/");
    EXPECT_NE(Rows(web).find("c.txt|1 B|"), std::string::npos);
    Page(web).GoToUrl(web_.Url("/links.html"));
    ASSERT_TRUE(WaitUntil([&] { return Page(web).Title() == "links" && !Page(web).Loading(); }));

    Run(web, "done('opening'); window.open('dcef://t/in/')");
    EXPECT_GE(WaitForTitle("Index of t:\\in\\"), 0) << Tabs();
    Run(web, "done('moving'); location.href = 'dcef://t/other/'");
    ASSERT_TRUE(WaitUntil([&] { return Page(web).Title() == "Index of t:\\other\\"; })) << Tabs();
    EXPECT_NE(Rows(web).find("b.txt|1 B|"), std::string::npos);
}

TEST_F(FileSchemeTest, TheFileSchemeCommandOpensDriveC) {
    Form().actFileScheme.Execute();
    EXPECT_TRUE(WaitUntil([&] { return Page(Form().ActivePageIndex()).Title() == "Index of c:\\"; }));
    EXPECT_EQ(Page(Form().ActivePageIndex()).Url(), "dcef://c/");
}

}  // namespace
