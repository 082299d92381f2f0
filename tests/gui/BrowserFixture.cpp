/*
 * Provides the GUI test support: a libsoup server in this process that answers a fixed set of
 * paths with generated pages, helpers that run the GLib main loop while they wait, real pointer
 * input through xdotool at widget points turned into screen points, and the BrowserTest fixture
 * that builds the main window, scripts its message boxes and waits for the welcome page. The
 * server and the deploy settings are function-local statics, so the first call to BrowserSettings
 * also starts the server and reads its port. main installs those settings, a cache path and the
 * schemes before any test runs.
 */
#include "tests/gui/BrowserFixture.h"

#include <optional>

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <filesystem>

#include "browser/filescheme/ceffilescheme.h"
#include "browser/engine/Chromium.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/MainLoopWait.h"
#include "tests/support/TemporaryFolder.h"
#include "platform/DeploySettings.h"

namespace testing_support {
namespace {

// Links stand at fixed places so that pointer actions can find them.
const char* const kWelcome = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Welcome</title>
<style>body{margin:0}a{position:absolute;left:20px;width:300px;height:40px;display:block;font-size:20px}</style>
</head><body><p style="position:absolute;top:300px;left:20px">欢迎 pupils</p>
<a id="lesson" href="/a.html" style="top:20px">lesson</a>
<a id="newtab" href="/b.html" target="_blank" style="top:80px">new tab</a>
<a id="popup" href="#" style="top:140px" onclick="window.open('/c.html');return false;">popup</a>
<div id="box" style="position:absolute;top:200px;left:20px;width:300px;height:60px">box</div>
</body></html>)";

// Opens a window from script as soon as it loads: no click involved.
const char* const kOpenOnLoad = R"html(<!DOCTYPE html><html><head><title>Opener</title></head>
<body onload="window.open('/d.html')">opener</body></html>)html";

// "/long/N.html": a page whose title is 38 characters long.
std::string LongTitlePage(const std::string& number) {
    // Pads the number with dots to 31 characters, so with the 7 characters of "Lesson " the title
    // is 38 long; for "/long/12.html" the handler passes "12", which gives "Lesson 12" followed by
    // 29 dots.
    const std::string title = "Lesson " + number + std::string(31 - number.size(), '.');
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + title + "</body></html>";
}

// The title changes 1.5 seconds after the page loads, which leaves a test time to switch tabs
// first and then see the change arrive from a tab in the background.
const char* const kRetitle = R"(<!DOCTYPE html><html><head><title>Before</title></head><body>
<script>setTimeout(function(){document.title='After';}, 1500);</script></body></html>)";

std::string LetterPage(const std::string& letter) {
    return "<!DOCTYPE html><html><head><title>" + letter + "</title></head><body><h1>" + letter +
           "</h1></body></html>";
}

// Timer callback: it resumes the paused message and drops the reference that the handler took for
// the timer, and G_SOURCE_REMOVE makes it fire only once.
gboolean Unpause(gpointer data) {
    auto* message = static_cast<SoupServerMessage*>(data);
    soup_server_message_unpause(message);
    g_object_unref(message);
    return G_SOURCE_REMOVE;
}

// Turns a point in the widget's coordinates into root-window coordinates, which is what xdotool
// expects: first into the toplevel's coordinates, then offset by the toplevel's origin on screen.
void ScreenPoint(Gtk::Widget& widget, int x, int y, int& rootX, int& rootY) {
    Gtk::Widget* top = widget.get_toplevel();
    int tx = 0, ty = 0;
    widget.translate_coordinates(*top, x, y, tx, ty);
    int ox = 0, oy = 0;
    top->get_window()->get_origin(ox, oy);
    rootX = ox + tx;
    rootY = oy + ty;
}

}  // namespace

// The char pointers point into `all`, so `all` has to live until the spawn returns; g_spawn_sync
// searches PATH and waits for xdotool to end, and only a failure to start it fails the test.
void RunXdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      &error)) {
        ADD_FAILURE() << "xdotool: " << error->message;
        g_error_free(error);
    }
}

// A single handler serves every path. Port 0 lets the system choose a free port, which is then
// read back from the first listening URI; if listening fails, the test fails and port_ stays 0.
PageServer::PageServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, Handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        ADD_FAILURE() << "cannot listen: " << error->message;
        g_error_free(error);
        return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() { g_object_unref(server_); }

std::string PageServer::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

int PageServer::ClosedPort() { return test_support::ClosedPort(); }

// Any earlier entry is erased before the new one is added, so a path is listed at most once and
// one call with false undoes any number of calls with true.
void PageServer::SetBroken(const std::string& path, bool broken) {
    broken_.erase(std::remove(broken_.begin(), broken_.end(), path), broken_.end());
    if (broken) broken_.push_back(path);
}

// The path is recorded before anything else, so Requests() also lists paths that were broken or
// unknown.
void PageServer::Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    auto* server = static_cast<PageServer*>(self);
    server->requests_.push_back(path);
    const std::string p = path;
    if (std::find(server->broken_.begin(), server->broken_.end(), p) != server->broken_.end()) {
        // The connection is taken over from libsoup and closed without any response, so the engine
        // reports a failed load rather than showing an HTTP error page.
        GIOStream* connection = soup_server_message_steal_connection(message);
        g_io_stream_close(connection, nullptr, nullptr);
        g_object_unref(connection);
        return;
    }
    std::string body;
    // Routing by path: besides the fixed pages, any seven-character "/x.html" gets a page titled
    // with the upper-cased letter ("/a.html" gives "A"), and "/long/N.html" with up to two
    // characters of N gets the long-title page.
    if (p == "/slogin.html") body = kWelcome;
    else if (p == "/openonload.html") body = kOpenOnLoad;
    else if (p.rfind("/long/", 0) == 0 && p.size() <= 13) body = LongTitlePage(p.substr(6, p.size() - 11));
    else if (p == "/retitle.html") body = kRetitle;
    else if (p.size() == 7 && p.substr(2) == ".html") body = LetterPage(std::string(1, static_cast<char>(std::toupper(p[1]))));
    else if (p == "/slow.html") {
        body = LetterPage("Slow");
        // The response is held back and the timer releases it 2.5 seconds later, so the page stays
        // loading long enough for a test to stop it; the extra reference keeps the message alive
        // until Unpause runs.
        soup_server_message_pause(message);
        g_timeout_add(2500, Unpause, g_object_ref(message));
    } else {
        // Any other path gets a 404 with no body.
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    // SOUP_MEMORY_COPY makes libsoup keep its own copy, because `body` is a local that ends with
    // this call.
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
}

// Created on the first call and shared by every test in the process, so the recorded requests and
// the broken paths carry over from one test to the next.
PageServer& Server() {
    static PageServer server;
    return server;
}

const platform::DeploySettings& BrowserSettings() {
    // Built once from the server's port; the web host and the mobile host both point at the same
    // page server.
    static const platform::DeploySettings settings = [] {
        const std::string web = "127.0.0.1:" + std::to_string(Server().Port());
        return platform::DeploySettings::Parse("[service]\nweb_host = " + web + "\nmobile_host = " + web + "\n", "test");
    }();
    return settings;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    return test_support::WaitUntil(done, std::chrono::milliseconds(timeoutMs));
}

void Pump(int ms) { test_support::RunMainLoopFor(std::chrono::milliseconds(ms)); }

// The answer is held in a shared_ptr so that the callback can still write to it if it arrives
// after this function has returned; if no answer comes within the wait, the result is "".
std::string PageTextNow(TChromiumPage& page) {
    auto answer = std::make_shared<std::optional<std::string>>();
    page.Chromium().Browser()->GetMainFrame().GetText([answer](const std::string& text) { *answer = text; });
    // The engine answers within its own bound of a few seconds.
    WaitUntil([&] { return answer->has_value(); }, 10000);
    return answer->value_or("");
}

void MouseMove(Gtk::Widget& widget, int x, int y) {
    int rx = 0, ry = 0;
    ScreenPoint(widget, x, y, rx, ry);
    // Without --sync: it would wait for ever when the pointer is already there.
    RunXdotool({"mousemove", std::to_string(rx), std::to_string(ry)});
    // Gives the window time to handle the motion before the caller checks anything or clicks.
    Pump(150);
}

void Click(Gtk::Widget& widget, int x, int y, int button) {
    MouseMove(widget, x, y);
    RunXdotool({"click", std::to_string(button)});
    Pump(100);
}

void BrowserTest::SetUp() {
    // The script is installed before the window is built, so message boxes raised while it is
    // built, such as the one for a broken style file, are recorded too and get boxAnswer_.
    platform::SetMessageBoxScript([this](const platform::MessageBoxRequest& request) {
        boxes_.push_back(request);
        return boxAnswer_;
    });
    BuildForm();
}

// The old window is destroyed and the loop is pumped before the new one is built, so the work left
// by the destruction runs first.
void BrowserTest::RebuildForm() {
    form_.reset();
    Pump(50);
    BuildForm();
}

void BrowserTest::BuildForm() {
    form_ = TMainForm::Create(options_);
    form_->OnTerminate = [this] { terminated_ = true; };
    form_->show();
    ASSERT_TRUE(WaitLoaded(0, "/slogin.html"));
    ASSERT_TRUE(WaitUntil([this] { return Form().get_title() == "Welcome"; }));
    // The title arrives while the page still loads (and the address is known
    // before the load starts): the test begins once the load has ended.
    ASSERT_TRUE(WaitUntil([this] { return !Page(0).Loading(); }));
}

// The window goes before the dialog scripts are removed, so any box its destruction raises still
// reaches the script; the pump then lets the destruction finish.
void BrowserTest::TearDown() {
    form_.reset();
    platform::SetMessageBoxScript(nullptr);
    platform::SetSaveDialogScript(nullptr);
    Pump(50);
}

bool BrowserTest::WaitLoaded(int index, const std::string& suffix) {
    return WaitUntil([&] {
        // A tab opened by a click may not exist yet, so the count is checked before Page() is
        // used. A match needs both the end of loading and an address ending with the suffix, so
        // "/a.html" matches the server's full address.
        if (index >= PageCount()) return false;
        TChromiumPage& page = Page(index);
        const std::string url = page.Url();
        return !page.Loading() && url.size() >= suffix.size() &&
               url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

int BrowserTest::Open(const std::string& path) {
    // AddPage returns the index of the new tab, and the new tab becomes the active one.
    const int index = Form().ChromiumPageControl.AddPage(Server().Url(path));
    EXPECT_TRUE(WaitLoaded(index, path)) << path;
    // The title can arrive just after the load has finished.
    EXPECT_TRUE(WaitUntil([&] { return !Page(index).Title().empty(); })) << path;
    return index;
}

void BrowserTest::CloseAsTheDesktopDoes() {
    // Runs first and lets the window's own handler decide after it: once it
    // has run, the whole emission, the decision included, is over.
    bool delivered = false;
    // The comma expression sets the flag and then returns false, so the emission goes on to the
    // window's own handler.
    auto probe = form_->signal_delete_event().connect([&delivered](GdkEventAny*) { return delivered = true, false; }, false);
    form_->close();
    // The wait runs the main loop, and the delete event is delivered during it.
    EXPECT_TRUE(WaitUntil([&] { return delivered; }));
    // The lambda holds a reference to a local, so the probe has to be disconnected before this
    // function returns.
    probe.disconnect();
}

}  // namespace testing_support

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
    // Gtk::Main is created and the settings are installed before any test builds a window; a list
    // of the tests returns before this point.
    Gtk::Main kit(argc, argv);
    platform::DeploySettings::Install(testing_support::BrowserSettings());
    // The engine's network process may still write its cache after the last
    // test; run-tests.sh gives every run a temporary directory of its own and
    // removes it once all processes are gone.
    const testing_support::TempDir work("kelvane-gui");
    // The folder lives until main returns, after all tests have run.
    cef::SetCachePath((work / "cache").string());
    cef::RegisterCustomScheme("dcef", true, false, false);
    // These are the default drives; ServedDrive registers its own in their place and puts these
    // back when it ends.
    RegisterFileScheme(testing_support::BrowserSettings().drives);
    return RUN_ALL_TESTS();
}
