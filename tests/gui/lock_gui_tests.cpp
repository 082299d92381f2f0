// The parent lock dialog, the teacher-lock query and the closing rules, with
// the real window and engine, against a school service in this process.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "browser/locks/LockHttp.h"
#include "platform/DeploySettings.h"
#include "platform/WindowStacking.h"
#include "tests/gui/BrowserFixture.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WindowManagerProcess.h"
#include "tests/support/ScriptedHttpServer.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Body served for /uv/img.gif. It is passed together with kGifSize because the literal holds zero
// bytes, so reading it as a C string would stop at the first of them.
const char* const kGif = "GIF89a\x01\x00\x01\x00\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x00\x3B";
constexpr std::size_t kGifSize = 26;

// Reads the whole file as raw bytes, so CR LF pairs and non-UTF-8 bytes come back unchanged for
// exact comparison. A missing file gives an empty string, because nothing is inserted from a
// stream that failed to open.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The school service's side: the parent check, the teacher-lock query, and
// pages whose document, image or fetch() answer carries the pupil's id.
class LockServer {
public:
    // Parent check.
    int checkStatus = 200;
    // Answer body of /plogin.html. checkStatus 302 sends a redirect instead. checkStalls sets the
    // status and body but then pauses the message, so the client never receives them.
    std::string checkBody = R"({"status":"0"})";
    bool checkStalls = false;
    // Teacher-lock query.
    int lockStatus = 200;
    // Body of /i/slock.html, unless lockBodyFor has an entry for the queried uid.
    std::string lockBody = "0";
    // Milliseconds to hold each lock answer before it goes out. It is ignored while lockStalls is
    // set, because the stall branch is tested first.
    int lockDelayMs = 0;
    bool lockStalls = false;
    // Answers for particular ids, in place of lockBody.
    std::map<std::string, std::string> lockBodyFor;
    // The header value the /uv/ pages carry.
    std::string uid = "pupil-7";

    // Raw query strings in arrival order, empty when a request had none. Tests compare them to
    // check how the account and password were percent-encoded.
    std::vector<std::string> checks;   // the queries of the parent checks
    // The uid field of each /i/slock.html request in arrival order, empty when absent. Tests count
    // these to bound how many queries a burst of headers costs.
    std::vector<std::string> queries;  // the ids of the teacher-lock queries

    // Listens on a loopback IPv4 port chosen by the system (port 0) and routes every path to
    // Handle, with this object as data. If listening fails, the test is marked failed and port_
    // stays 0.
    LockServer() {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, Handle, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // Reads the bound port back from the first listening URI, since asking for port 0 let the
        // system pick it.
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    // Cancels delayed answers that have not fired yet, so Resume never runs against a destroyed
    // server.
    ~LockServer() {
        for (guint timer : timers_) g_source_remove(timer);
        g_object_unref(server_);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return "http://" + Host() + path; }

private:
    // Pairs a paused message with its server for Resume. One is allocated per delayed answer and
    // freed by Resume when it fires.
    struct Delayed {
        LockServer* server;
        SoupServerMessage* message;
    };

    // Serves a fixed set of paths and gives every other path a 404. Parent checks and lock queries
    // are recorded before they are answered.
    static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data) {
        auto* self = static_cast<LockServer*>(data);
        const std::string p = path;
        // Returns a query field, or an empty string, so an absent field and an empty one are
        // treated alike.
        auto field = [&](const char* name) -> std::string {
            const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
            return value ? value : "";
        };
        auto answer = [&](int status, const char* type, const std::string& body) {
            soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
            soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
        };
        // "?uid=X" sends X; "?alt=N" sends A0 and A1 in turn; otherwise the server's uid.
        auto carryId = [&] {
            std::string id = self->uid;
            if (!field("uid").empty()) id = field("uid");
            // alt takes precedence over uid. For example, alt=5 gives 5 % 2 = 1, so the id is A1;
            // alt=4 gives A0.
            if (!field("alt").empty()) id = "A" + std::to_string(std::stoi(field("alt")) % 2);
            // Replaces rather than appends, so a response never carries two values of the header.
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-uV", id.c_str());
        };
        // The parent check. Status 302 redirects to /accepted.json, whose body has the accepting
        // form; a test therefore sees a lock only if the client followed the redirect.
        if (p == "/plogin.html") {
            const char* raw = g_uri_get_query(soup_server_message_get_uri(message));
            self->checks.push_back(raw ? raw : "");
            if (self->checkStatus == 302) {
                soup_server_message_set_redirect(message, 302, "/accepted.json");
                return;
            }
            answer(self->checkStatus, "application/json", self->checkBody);
            if (self->checkStalls) soup_server_message_pause(message);  // never answers
        } else if (p == "/accepted.json") {
            answer(200, "application/json", R"({"status":0})");
        } else if (p == "/i/slock.html") {
            self->queries.push_back(field("uid"));
            const auto special = self->lockBodyFor.find(field("uid"));
            answer(self->lockStatus, "text/plain", special != self->lockBodyFor.end() ? special->second : self->lockBody);
            if (self->lockStalls) {
                soup_server_message_pause(message);  // never answers
            } else if (self->lockDelayMs > 0) {
                // The message is paused now and unpaused by Resume after lockDelayMs. The timer id
                // is kept so the destructor can cancel it.
                soup_server_message_pause(message);
                auto* delayed = new Delayed{self, message};
                self->timers_.push_back(g_timeout_add(static_cast<guint>(self->lockDelayMs), Resume, delayed));
            }
        } else if (p == "/uv/page.html") {
            carryId();
            answer(200, "text/html; charset=utf-8", "<html><head><title>uv page</title></head><body>page</body></html>");
        } else if (p == "/uv/image.html") {
            answer(200, "text/html; charset=utf-8",
                   "<html><head><title>uv image</title></head><body><img src=\"/uv/img.gif\"></body></html>");
        } else if (p == "/uv/fetch.html") {
            answer(200, "text/html; charset=utf-8",
                   "<html><head><title>uv fetch</title></head><body><script>"
                   "fetch('/uv/data.txt').then(function(r){return r.text();})"
                   ".then(function(t){document.title='fetched '+t;});</script></body></html>");
        } else if (p == "/uv/many.html") {
            std::string page = "<html><head><title>uv many</title></head><body>";
            for (int i = 0; i < 100; ++i) page += "<img src=\"/uv/img.gif?" + std::to_string(i) + "\">";
            answer(200, "text/html; charset=utf-8", page + "</body></html>");
        } else if (p == "/uv/alt.html") {
            std::string page = "<html><head><title>uv alt</title></head><body>";
            for (int i = 0; i < 100; ++i) page += "<img src=\"/uv/img.gif?alt=" + std::to_string(i) + "\">";
            answer(200, "text/html; charset=utf-8", page + "</body></html>");
        } else if (p == "/uv/img.gif") {
            carryId();
            answer(200, "image/gif", std::string(kGif, kGifSize));
        } else if (p == "/uv/data.txt") {
            carryId();
            answer(200, "text/plain", "data");
        } else {
            answer(404, "text/plain", "not found");
        }
    }

    // Timer callback for a delayed lock answer. It drops its own timer id, lets the paused answer
    // go out and frees the pairing. It returns G_SOURCE_REMOVE so it fires only once.
    static gboolean Resume(gpointer data) {
        auto* delayed = static_cast<Delayed*>(data);
        auto& timers = delayed->server->timers_;
        timers.erase(timers.begin());  // timers end in the order they were started
        soup_server_message_unpause(delayed->message);
        delete delayed;
        return G_SOURCE_REMOVE;
    }

    SoupServer* server_ = nullptr;
    int port_ = 0;
    // Ids of pending delay timers in start order. Resume erases the front entry and the destructor
    // removes whatever remains.
    std::vector<guint> timers_;
};

// Fixture that points the browser's mobile host at an in-process LockServer and its system folder
// at a new temporary folder. Each test therefore starts with no settings file and a 1500 ms lock
// time-out.
class LockTest : public BrowserTest {
protected:
    // The options must be set before BrowserTest::SetUp, which builds the window from them.
    void SetUp() override {
        options_.settings.mobileHost = school_.Host();
        options_.settings.systemDir = system_ / "windows";
        options_.lockTimeoutMs = 1500;
        BrowserTest::SetUp();
    }
    // A window whose lock requests end within `ms`.
    void RebuildWithLockTimeout(int ms) {
        // The new time-out only takes effect through RebuildForm, which makes a new window from
        // the options.
        options_.lockTimeoutMs = ms;
        RebuildForm();
    }

    // Opens the lock dialog through the main window's button and waits until it is mapped. The
    // returned reference is valid only until the window releases the dialog.
    TLockForm& OpenDialog() {
        Form().ButtonLock().clicked();
        EXPECT_NE(Form().LockForm(), nullptr);
        EXPECT_TRUE(WaitUntil([&] { return Form().LockForm()->get_mapped(); }));
        return *Form().LockForm();
    }
    // Types into the open dialog and presses its button; waits until the check has ended.
    void Check(const std::string& user, const std::string& password) {
        TLockForm& dialog = *Form().LockForm();
        dialog.lUser().set_text(user);
        dialog.lPassword().set_text(password);
        dialog.ButtonLock().clicked();
        // The wait ends when the dialog is released or stops checking. Ten seconds leaves room for
        // the stalled cases, which end only through the client's time-out.
        ASSERT_TRUE(WaitUntil([&] { return !Form().LockForm() || !Form().LockForm()->Checking(); }, 10000));
    }
    // True once the main window no longer holds a lock dialog.
    bool DialogReleased() {
        return WaitUntil([&] { return Form().LockForm() == nullptr; });
    }
    // Where the account is expected to be saved: under the windows folder of the test's system
    // folder.
    fs::path SettingsFile() const { return system_ / "windows" / "zuzOvuzodaz.ini"; }
    // Texts of the message boxes shown so far, in order. Tests clear boxes_ to count afresh.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_) texts.push_back(box.text);
        return texts;
    }
    void SetParentLock(bool on) { Form().Locks().SetParentLocked(on); }
    const TLockState& State() { return Form().Locks().State(); }
    // Loads a page of the school service that carries the id, and waits for the query's answer.
    void LoadCarryingPage(const std::string& path = "/uv/page.html") {
        const std::size_t before = school_.queries.size();
        Page(0).GoToUrl(school_.Url(path));
        ASSERT_TRUE(WaitUntil([&] { return school_.queries.size() > before; })) << path;
        ASSERT_TRUE(WaitUntil([&] { return Form().TeacherLock().Idle(); }));
    }

    void ExpectMessageBoxAboveTheLockDialog();

    LockServer school_;
    testing_support::TempDir systemFolder_{"kelvane-lock"};
    // A reference bound to the folder's path. It must be declared after systemFolder_, because
    // members are initialised in declaration order.
    const fs::path& system_ = systemFolder_.path();

private:
};

using Strings = std::vector<std::string>;

}  // namespace

// Checks the dialog's look, that Enter in either field starts no check, and that closing the
// dialog saves nothing and leaves the lock caption unchanged.
TEST_F(LockTest, DialogIsABorderlessModalFormThatEnterDoesNotSubmit) {
    TLockForm& dialog = OpenDialog();
    EXPECT_EQ(dialog.get_title(), "LockForm");
    EXPECT_FALSE(dialog.get_decorated());
    EXPECT_TRUE(dialog.get_modal());
    EXPECT_EQ(dialog.get_transient_for(), &Form());
    EXPECT_EQ(dialog.ButtonLock().get_label(), "锁屏");
    EXPECT_EQ(dialog.lUser().get_text(), "");
    EXPECT_FALSE(dialog.lPassword().get_visibility());
    EXPECT_EQ(dialog.lPassword().get_invisible_char(), U'*');

    // Centred on the main window, at the screen's resolution (96 of the stored 120 pixels per inch).
    int x = 0, y = 0, mx = 0, my = 0;
    dialog.get_window()->get_origin(x, y);
    Form().get_window()->get_origin(mx, my);
    const auto size = dialog.get_allocation();
    EXPECT_EQ(size.get_width(), 392);
    EXPECT_EQ(size.get_height(), 255);
    // Centres are compared within 3 pixels to allow for rounding when sizes are halved.
    EXPECT_NEAR(x + size.get_width() / 2, mx + Form().get_width() / 2, 3);
    EXPECT_NEAR(y + size.get_height() / 2, my + Form().get_height() / 2, 3);

    dialog.lUser().set_text("pupil");
    dialog.lPassword().set_text("secret");
    dialog.lPassword().activate();
    dialog.lUser().activate();
    // Enter is handled at once: a check it started would be under way now.
    EXPECT_FALSE(dialog.Checking());
    EXPECT_TRUE(school_.checks.empty());

    dialog.ButtonClose().clicked();
    EXPECT_TRUE(DialogReleased());
    EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏");
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

// Each case has an account or password that is blank after trimming spaces and tabs. Every case
// must give the same single warning text, even a blank password, with no request and no saved
// file; the dialog stays open throughout.
TEST_F(LockTest, EmptyAccountOrPasswordAsksNothingAndSavesNothing) {
    const struct {
        std::string user, password;
    } cases[] = {{"", "secret"}, {" \t ", "secret"}, {"pupil", ""}, {"pupil", "   "}};
    OpenDialog();
    for (const auto& c : cases) {
        // Cleared for each case, so each case must add exactly one box.
        boxes_.clear();
        Check(c.user, c.password);
        EXPECT_EQ(Texts(), Strings{"账号不能为空。"}) << c.user << "/" << c.password;
    }
    EXPECT_EQ(boxes_.at(0).caption, "Velora锁屏浏览器");
    EXPECT_EQ(boxes_.at(0).icon, platform::BoxIcon::Warning);
    EXPECT_TRUE(school_.checks.empty());
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_NE(Form().LockForm(), nullptr);
}

TEST_F(LockTest, AcceptedCheckLocksThenUnlocksAndRemembersTheTrimmedAccount) {
    OpenDialog();
    Check("  pupil 1 ", " pa&ss学 ");
    // The trimmed values are percent-encoded as UTF-8: the inner space becomes %20, & becomes %26,
    // and the last character becomes three escaped bytes.
    EXPECT_EQ(school_.checks, Strings{"user=pupil%201&passwd=pa%26ss%E5%AD%A6"});
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(DialogReleased());
    EXPECT_EQ(Form().ButtonLock().get_label(), "解锁");
    const std::string file = ReadFile(SettingsFile());
    // The file is written with CR LF line ends under the browser_v1 section, and it holds only the
    // trimmed account.
    EXPECT_EQ(file, "[browser_v1]\r\nLockUser=pupil 1\r\n");

    // Each call reads the file afresh: an account changed on disk is offered.
    std::ofstream(SettingsFile(), std::ios::binary) << "[browser_v1]\r\nLockUser=pupil 2\r\n";
    TLockForm& again = OpenDialog();
    EXPECT_EQ(again.lUser().get_text(), "pupil 2");
    EXPECT_EQ(again.ButtonLock().get_label(), "解锁");
    // A numeric status next to another member also counts as accepted, so this second check
    // unlocks and the caption returns.
    school_.checkBody = R"({"msg":"ok","status":0})";
    Check("pupil 2", "pass");
    EXPECT_TRUE(DialogReleased());
    EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(LockTest, RejectedCheckNamesTheButtonCaptionKeepsTheDialogAndSavesTheAccount) {
    school_.checkBody = R"({"status":"1"})";
    TLockForm& dialog = OpenDialog();
    Check("pupil", "wrong");
    // A rejection while unlocked gives one box. The dialog and both fields are kept, the button is
    // usable again, and the account is saved anyway.
    EXPECT_EQ(Texts(), Strings{"账号、密码验证不通过，锁屏失败。"});
    EXPECT_EQ(Form().LockForm(), &dialog);
    EXPECT_EQ(dialog.lUser().get_text(), "pupil");
    EXPECT_EQ(dialog.lPassword().get_text(), "wrong");
    EXPECT_TRUE(dialog.ButtonLock().get_sensitive());
    EXPECT_EQ(ReadFile(SettingsFile()), "[browser_v1]\r\nLockUser=pupil\r\n");
    EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏");
    dialog.ButtonClose().clicked();
    ASSERT_TRUE(DialogReleased());

    // With the parent lock already on, the same rejection gives the unlocking form of the message
    // and keeps the unlock caption.
    SetParentLock(true);
    boxes_.clear();
    OpenDialog();
    Check("pupil", "wrong");
    EXPECT_EQ(Texts(), Strings{"账号、密码验证不通过，解锁失败。"});
    EXPECT_EQ(Form().ButtonLock().get_label(), "解锁");
}

// Each case makes the check fail without a rejection. None shows a box, locks or closes the
// dialog, but the account is saved whatever the answer. The file is removed first so each case
// proves a fresh write.
TEST_F(LockTest, FailedChecksAreSilentAndChangeNothingButTheSavedAccount) {
    const struct {
        const char* name;
        int status;
        std::string body;
        bool stalls;
    } cases[] = {
        {"empty body", 200, "", false},
        {"plain word", 200, "ok", false},
        {"HTML error page", 200, "<html><body><h1>Error</h1></body></html>", false},
        {"no status member", 200, R"({"msg":"ok"})", false},
        {"server error", 500, R"({"status":"0"})", false},
        {"redirect", 302, "", false},
        {"no answer in time", 200, "", true},
    };
    OpenDialog();
    for (const auto& c : cases) {
        school_.checkStatus = c.status;
        school_.checkBody = c.body;
        school_.checkStalls = c.stalls;
        std::error_code ignored;
        fs::remove(SettingsFile(), ignored);
        Check(std::string("pupil ") + c.name, "pass");
        EXPECT_TRUE(boxes_.empty()) << c.name;
        EXPECT_NE(Form().LockForm(), nullptr) << c.name;
        EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏") << c.name;
        EXPECT_EQ(ReadFile(SettingsFile()), std::string("[browser_v1]\r\nLockUser=pupil ") + c.name + "\r\n");
    }

    // Nothing listens on the mobile host.
    Form().Settings().mobileHost = "127.0.0.1:" + std::to_string(PageServer::ClosedPort());
    // mobileHost is changed on the live window, so this relies on the check reading the host at
    // the moment it runs.
    Check("pupil", "pass");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏");
}

TEST_F(LockTest, TheSettingsFileAroundAnAcceptedCheck) {
    // Lines in UTF-8 and bytes that are not GBK stay exactly; a write that
    // fails is shown, names the file, and the server's answer still applies.
    const std::string others = "[other]\r\nname=\xE4\xB8\xAD\xE6\x96\x87\r\nbad=\x80\x3F\xFF\x81\r\n";
    const struct {
        const char* name;
        bool readOnly, folderInTheWay;
        std::string after;  // the file afterwards; empty when the write fails
    } cases[] = {
        {"other lines kept", false, false, others + "[browser_v1]\r\nLockUser=pupil\r\n"},
        {"read-only file", true, false, ""},
        {"a file where the folder should be", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        std::error_code ignored;
        // The whole system folder is rebuilt for each case, so a read-only file or a stray file
        // from the previous case cannot carry over.
        fs::remove_all(system_, ignored);
        fs::create_directories(system_);
        if (c.folderInTheWay) {
            // A plain file named windows makes the settings folder impossible to create.
            std::ofstream(system_ / "windows") << "a file where the folder should be";
        } else {
            fs::create_directories(system_ / "windows");
            std::ofstream(SettingsFile(), std::ios::binary) << others;
            if (c.readOnly) fs::permissions(SettingsFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const std::string before = Form().ButtonLock().get_label();
        OpenDialog();
        Check("pupil", "secret-password");
        // In the failing cases there is one error box naming the full path. The file, where it
        // exists, still holds its earlier content.
        if (c.after.empty()) {
            EXPECT_EQ(Texts(), Strings{"无法写入设置文件 " + SettingsFile().string() + "，设置未保存，文件保持原样。"});
            EXPECT_EQ(boxes_.at(0).icon, platform::BoxIcon::Error);
            if (!c.folderInTheWay) {
                EXPECT_EQ(ReadFile(SettingsFile()), others);
            }
        } else {
            EXPECT_TRUE(boxes_.empty());
            EXPECT_EQ(ReadFile(SettingsFile()), c.after);
        }
        // The caption flips in every case, so the server's answer applies even when saving failed,
        // and the dialog still closes.
        EXPECT_NE(Form().ButtonLock().get_label(), before);
        EXPECT_TRUE(DialogReleased());
    }
}

// A rejected check and then an accepted one use the same password. Neither the settings file nor
// any message box may contain it.
TEST_F(LockTest, ThePasswordIsNeverStoredOrShown) {
    school_.checkBody = R"({"status":"1"})";
    OpenDialog();
    Check("pupil", "secret-password");
    school_.checkBody = R"({"status":"0"})";
    Check("pupil", "secret-password");
    ASSERT_TRUE(DialogReleased());
    EXPECT_EQ(ReadFile(SettingsFile()).find("secret"), std::string::npos);
    for (const auto& text : Texts()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// The header arrives on a document, an image and a fetch answer in turn, and the state alternates
// locked, unlocked, locked. Both the uid and the body carry blanks, so ' 1 \r\n' must count as
// locked and the id must be trimmed.
TEST_F(LockTest, TheHeaderOnADocumentAnImageOrAFetchAnswerAsksTheTeacherLock) {
    const char* const pages[] = {"/uv/page.html", "/uv/image.html", "/uv/fetch.html"};
    bool locked = false;
    for (const char* page : pages) {
        locked = !locked;
        school_.lockBody = locked ? " 1 \r\n" : "0";
        school_.uid = std::string(" id of ") + page + " ";
        LoadCarryingPage(page);
        EXPECT_EQ(school_.queries.back(), std::string("id of ") + page);
        EXPECT_EQ(State().VESKUID, std::string("id of ") + page);
        // Teacher-locked hides the parent lock button and clears CloseDownFlag; not locked shows
        // the button and sets the flag.
        EXPECT_EQ(Form().ButtonLock().get_visible(), !locked) << page;
        EXPECT_EQ(State().CloseDownFlag, !locked) << page;
    }
    // The parent lock's caption is not touched while the button is hidden and shown again.
    SetParentLock(true);
    school_.lockBody = "1";
    LoadCarryingPage();
    EXPECT_FALSE(Form().ButtonLock().get_visible());
    // '01' does not count as locked, so the button comes back.
    school_.lockBody = "01";
    LoadCarryingPage();
    EXPECT_TRUE(Form().ButtonLock().get_visible());
    EXPECT_EQ(Form().ButtonLock().get_label(), "解锁");
}

TEST_F(LockTest, ABurstOfHeadersCostsAtMostTwoQueriesAndTheLastAnswerHolds) {
    // Each answer takes longer than the whole page: the burst falls within the first query.
    school_.lockDelayMs = 2500;
    // The time-out is raised above the 2500 ms delay, so answers are not cut short and counted as
    // failures.
    RebuildWithLockTimeout(6000);
    school_.lockBody = "1";
    Page(0).GoToUrl(school_.Url("/uv/many.html"));
    ASSERT_TRUE(WaitLoaded(0, "/uv/many.html"));
    ASSERT_TRUE(WaitUntil([&] { return !school_.queries.empty() && Form().TeacherLock().Idle(); }));
    // One query for the first header. While it runs, the rest of the burst may queue at most one
    // more, so a hundred images cost one or two queries.
    EXPECT_GE(school_.queries.size(), 1u);
    EXPECT_LE(school_.queries.size(), 2u);
    EXPECT_FALSE(Form().ButtonLock().get_visible());
    EXPECT_FALSE(State().CloseDownFlag);
}

// With no id ever seen, CloseDownFlag stays off. The desktop's close is refused, while the close
// button closes once the main loop turns.
TEST_F(LockTest, WithoutAnyHeaderTheSystemCannotCloseButTheCloseButtonCan) {
    CloseAsTheDesktopDoes();
    EXPECT_FALSE(terminated_);
    EXPECT_TRUE(Form().get_visible());
    Form().ButtonClose().clicked();
    EXPECT_FALSE(terminated_);  // the decision comes from the main loop
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    EXPECT_TRUE(school_.queries.empty());  // no id: no query
    EXPECT_TRUE(boxes_.empty());
}

// With both locks on, the close button and the exit command each query the service and show the
// teacher message. Together with the page's query that makes three, and the desktop close is still
// refused afterwards.
TEST_F(LockTest, BothLocksOnTheCloseButtonGivesTheTeacherMessageAndExitDoesTheSame) {
    school_.lockBody = "1";
    LoadCarryingPage();
    SetParentLock(true);
    Form().ButtonClose().clicked();
    ASSERT_TRUE(WaitUntil([&] { return !Form().CloseQueryPending(); }));
    Form().ExitApplicationClick();
    ASSERT_TRUE(WaitUntil([&] { return !Form().CloseQueryPending(); }));
    EXPECT_EQ(Texts(), (Strings{"对不起，老师已经锁屏无法关闭。", "对不起，老师已经锁屏无法关闭。"}));
    EXPECT_EQ(school_.queries.size(), 3u);  // the close button always asks afresh
    CloseAsTheDesktopDoes();
    EXPECT_FALSE(terminated_);
}

// The service says not locked, so CloseDownFlag is set and the window's own close goes through.
// The close button alone refuses, because of the parent lock, and UrlClose is left unset after the
// exit.
TEST_F(LockTest, ParentLockAloneLetsTheSystemCloseButRefusesTheCloseButton) {
    school_.lockBody = "0";
    LoadCarryingPage();
    SetParentLock(true);
    Form().ButtonClose().clicked();
    ASSERT_TRUE(WaitUntil([&] { return !Form().CloseQueryPending(); }));
    EXPECT_EQ(Texts(), Strings{"对不起，处于锁屏状态无法关闭。"});
    EXPECT_FALSE(terminated_);
    Form().close();
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    EXPECT_EQ(Form().ChromiumPageControl.UrlClose, nullptr);
}

// The first load stores locked. The slow '0' must then be awaited, and the close decision follows
// it rather than the earlier stored answer.
TEST_F(LockTest, CloseButtonWaitsForItsAnswerWithTheWindowResponsive) {
    school_.lockBody = "1";
    LoadCarryingPage();
    // The last answer said locked; now the service answers "0" slowly.
    school_.lockBody = "0";
    school_.lockDelayMs = 800;
    int ticks = 0;
    // Counts 20 ms ticks of the main loop while the close decision is pending.
    auto ticker = Glib::signal_timeout().connect([&] { return ++ticks, true; }, 20);
    const auto start = std::chrono::steady_clock::now();
    Form().ButtonClose().clicked();
    Form().ButtonClose().clicked();  // a second press waits for the same answer
    EXPECT_FALSE(terminated_);
    EXPECT_TRUE(Form().CloseQueryPending());
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    ticker.disconnect();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The 800 ms delay less 100 ms of slack.
    EXPECT_GE(waited, std::chrono::milliseconds(700));
    // The main loop kept running meanwhile: a blocked loop dispatches its
    // late timer once when it wakes, however long it was blocked, whereas a
    // running one dispatches it again and again, even when a loaded machine
    // runs it late.
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(boxes_.empty());
}

// A 500 on the second query leaves the earlier locked state in place, so the desktop close is
// refused. The close button's own query also fails, which counts as not teacher-locked, and with
// no parent lock the window closes silently.
TEST_F(LockTest, AFailedQueryChangesNothingButLetsTheCloseButtonPassToTheParentLock) {
    school_.lockBody = "1";
    LoadCarryingPage();
    school_.lockStatus = 500;
    LoadCarryingPage();
    EXPECT_FALSE(Form().ButtonLock().get_visible());
    EXPECT_FALSE(State().CloseDownFlag);
    CloseAsTheDesktopDoes();
    EXPECT_FALSE(terminated_);
    Form().ButtonClose().clicked();
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(LockTest, AHeaderOfBlanksForgetsTheIdAndAsksNothingMore) {
    school_.lockBody = "0";
    LoadCarryingPage();
    const std::size_t asked = school_.queries.size();
    school_.uid = "\x01";  // HTTP drops blanks around a value; a control character is a blank here too
    Page(0).GoToUrl(school_.Url("/uv/page.html"));
    ASSERT_TRUE(WaitLoaded(0, "/uv/page.html"));
    // The header value trims to empty, which clears the stored id. The wait is on VESKUID itself,
    // since no query marks that moment.
    ASSERT_TRUE(WaitUntil([&] { return State().VESKUID.empty(); }));
    Form().ButtonClose().clicked();
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    // Neither the blank header nor the close button asked the service, because no id was held.
    EXPECT_EQ(school_.queries.size(), asked);
}

TEST_F(LockTest, AnAnswerTrickledPastTheTimeOutCountsAsNoAnswer) {
    // Each byte comes before the client's idle time-out; the whole answer does not come in time.
    test_support::ScriptedHttpServer slow;
    auto answer = test_support::ScriptedAnswer::Ok(R"({"status":"0"})");
    answer.then = test_support::ScriptedAnswer::Then::Trickle;
    answer.trickleEvery = std::chrono::milliseconds(400);
    // The route includes the exact query string, so the check must send this plain account and
    // password unencoded beyond what they need.
    slow.Route("/plogin.html?user=pupil&passwd=pass", answer);
    Form().Settings().mobileHost = "127.0.0.1:" + std::to_string(slow.Port());

    OpenDialog();
    const auto start = std::chrono::steady_clock::now();
    Check("pupil", "pass");
    // Bytes arriving every 400 ms keep the connection from going idle, so only an overall limit
    // can end the check within 4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(slow.Requests(), 1);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏");
    EXPECT_NE(Form().LockForm(), nullptr);
}

TEST_F(LockTest, OnlyTheSchoolsHostsSetTheIdWhileThePupilIsTeacherLocked) {
    // The same server under another name ("localhost") and a second server on
    // another port stand for other hosts; "localhost" counts once it is listed.
    LockServer otherPort;
    const std::string school = school_.Host();
    const std::string otherName = "localhost:" + school.substr(school.rfind(':') + 1);
    school_.lockBodyFor["pupil-7"] = "1";
    school_.lockBody = "0";
    const struct {
        std::string url;
        std::string header;
        bool listed;  // otherName is in lock_header_hosts
        bool idChanges, asks;
    } cases[] = {
        {school_.Url("/uv/page.html?uid=nobody"), "nobody", false, true, true},
        {"http://" + otherName + "/uv/page.html?uid=nobody", "nobody", false, false, false},
        {"http://" + otherName + "/uv/page.html?uid=nobody", "nobody", true, true, true},
        {otherPort.Url("/uv/page.html?uid=nobody"), "nobody", true, false, false},
        {"http://" + otherName + "/uv/page.html?uid=%01", "\x01", false, false, false},
        {school_.Url("/uv/page.html?uid=%01"), "\x01", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Form().Settings().lockHeaderHosts = c.listed ? std::vector<std::string>{otherName} : std::vector<std::string>{};
        // Teacher-locked by the school's own page.
        LoadCarryingPage();
        ASSERT_FALSE(Form().ButtonLock().get_visible());
        const std::size_t asked = school_.queries.size();
        const std::string before = State().VESKUID;

        Page(0).GoToUrl(c.url);
        ASSERT_TRUE(WaitLoaded(0, c.url.substr(c.url.find("/uv/"))));
        if (c.asks) {
            ASSERT_TRUE(WaitUntil([&] { return school_.queries.size() > asked; }));
        }
        ASSERT_TRUE(WaitUntil([&] { return Form().TeacherLock().Idle(); }));
        Pump(100);
        // Any new query answers '0', because every id but pupil-7 gets lockBody, so asking means
        // the lock is lifted.
        const bool lifted = c.asks;  // the school answers "0" for every id but pupil-7
        EXPECT_EQ(State().VESKUID != before, c.idChanges);
        EXPECT_EQ(school_.queries.size() > asked, c.asks);
        EXPECT_EQ(Form().ButtonLock().get_visible(), lifted);
        EXPECT_TRUE(otherPort.queries.empty());

        // The system's close route follows CloseDownFlag.
        Form().close();
        Pump(100);
        EXPECT_EQ(terminated_, lifted);
        terminated_ = false;
        // The close button asks again for the id it has; no id asks nothing and closes.
        boxes_.clear();
        Form().ButtonClose().clicked();
        ASSERT_TRUE(WaitUntil([&] { return !Form().CloseQueryPending(); }));
        // With the id cleared by a blank header, the close button has nothing to ask and closes.
        // Otherwise the id held is still pupil-7, which is answered 1.
        const bool closes = lifted || State().VESKUID.empty();
        EXPECT_EQ(terminated_, closes);
        EXPECT_EQ(Texts(), closes ? Strings{} : Strings{"对不起，老师已经锁屏无法关闭。"});
        terminated_ = false;
        // Back to the school's id for the next case.
        school_.uid = "pupil-7";
    }
}

TEST_F(LockTest, AlternatingIdsAgainstASlowServerAskTwiceAndTheCloseButtonGoesFirst) {
    // Long enough that waiting behind the running query (about two answer
    // times) and going first (one) are told apart under a loaded machine.
    constexpr int kAnswerMs = 2000;
    // The time-out is well above the 2000 ms delay, so answers arrive and the close decision is
    // timed rather than cut off.
    RebuildWithLockTimeout(10000);
    school_.lockDelayMs = kAnswerMs;
    school_.lockBody = "0";
    Page(0).GoToUrl(school_.Url("/uv/alt.html"));
    ASSERT_TRUE(WaitLoaded(0, "/uv/alt.html"));
    ASSERT_TRUE(WaitUntil([&] { return !school_.queries.empty(); }));

    // Pressed while a header query runs and another waits.
    const auto pressed = std::chrono::steady_clock::now();
    Form().ButtonClose().clicked();
    // While its query runs, the close button is disabled, a hint is shown and the window has a
    // cursor set. All three revert once the decision is made.
    EXPECT_FALSE(Form().ButtonClose().get_sensitive());
    EXPECT_EQ(Form().HintLable().get_text(), "正在检查锁屏状态…");
    EXPECT_TRUE(Form().HintLable().get_visible());
    ASSERT_TRUE(Form().get_window());
    EXPECT_TRUE(Form().get_window()->get_cursor());
    // The count once the close button's own query is added to those already made.
    const std::size_t withClose = school_.queries.size() + 1;
    Form().ButtonClose().clicked();  // ignored
    Form().ExitApplicationClick();   // ignored too
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    const auto decided = std::chrono::steady_clock::now() - pressed;
    // Below one answer time plus 1500 ms, whereas waiting behind the running query would take
    // about two answer times.
    EXPECT_LT(decided, std::chrono::milliseconds(kAnswerMs + 1500));
    EXPECT_TRUE(Form().ButtonClose().get_sensitive());
    EXPECT_FALSE(Form().get_window()->get_cursor());
    ASSERT_TRUE(WaitUntil([&] { return Form().TeacherLock().Idle(); }));
    // The page's own queries: at most two (one of them possibly cut short by the close button's).
    EXPECT_LE(school_.queries.size(), withClose + 1);
    EXPECT_LE(school_.queries.size(), 4u);
    EXPECT_TRUE(boxes_.empty());
}

// Alternating ids with 1000 ms answers: the query count stays at one or two, the last id asked is
// the one kept, and the button shows only when that id is A0, which is answered 0.
TEST_F(LockTest, AlternatingIdsCostAtMostTwoQueriesAndTheLatestIdDecides) {
    school_.lockDelayMs = 1000;
    school_.lockBodyFor = {{"A0", "0"}, {"A1", "1"}};
    RebuildWithLockTimeout(5000);
    Page(0).GoToUrl(school_.Url("/uv/alt.html"));
    ASSERT_TRUE(WaitLoaded(0, "/uv/alt.html"));
    ASSERT_TRUE(WaitUntil([&] { return !school_.queries.empty() && Form().TeacherLock().Idle(); }));
    EXPECT_LE(school_.queries.size(), 2u);
    EXPECT_EQ(school_.queries.back(), State().VESKUID);
    EXPECT_EQ(Form().ButtonLock().get_visible(), State().VESKUID == "A0");
}

TEST_F(LockTest, AServerThatNeverAnswersHoldsTheCloseButtonForOneTimeOutAtMost) {
    constexpr int kTimeOutMs = 2000;
    RebuildWithLockTimeout(kTimeOutMs);
    school_.lockBody = "1";
    LoadCarryingPage();
    school_.lockStalls = true;
    // The lock answer now stalls, so this header query never ends on its own.
    Page(0).GoToUrl(school_.Url("/uv/page.html"));  // a header query is under way
    ASSERT_TRUE(WaitUntil([&] { return !Form().TeacherLock().Idle(); }));
    const auto pressed = std::chrono::steady_clock::now();
    Form().ButtonClose().clicked();
    ASSERT_TRUE(WaitUntil([&] { return !Form().CloseQueryPending(); }));
    const auto decided = std::chrono::steady_clock::now() - pressed;
    // One time-out, never two.
    EXPECT_GE(decided, std::chrono::milliseconds(kTimeOutMs - 100));
    // The upper bound is 500 ms short of two time-outs: 3500 ms for the 2000 ms set.
    EXPECT_LT(decided, std::chrono::milliseconds(2 * kTimeOutMs - 500));
    // No answer counts as not teacher-locked; the parent lock is off.
    EXPECT_TRUE(terminated_);
    EXPECT_TRUE(boxes_.empty());
}

// Shows a message box over the open lock dialog as the dialog shows its
// warnings, lets the timer that keeps the window in front take a few turns
// (the lock dialog raised before each), and checks the order on the screen.
void LockTest::ExpectMessageBoxAboveTheLockDialog() {
    TLockForm& dialog = OpenDialog();
    // The box is made transient for the dialog, as the dialog's own warnings are.
    auto box = platform::MakeMessageDialog(
        &dialog, {kApplicationTitle, "账号不能为空。", platform::BoxIcon::Warning, platform::BoxButtons::Ok});
    box->show();
    ASSERT_TRUE(WaitUntil([&] { return box->get_mapped(); }));
    // Index of a window in the screen's stacking order. The test takes a higher index as nearer
    // the top, and a window that is not found gets the order's size.
    auto place = [&](Gtk::Window& window) {
        const auto order = platform::ScreenStackingOrder(box->get_window()->gobj());
        const auto id = platform::ScreenLevelWindow(window.get_window()->gobj());
        return std::find(order.begin(), order.end(), id) - order.begin();
    };
    for (int turn = 0; turn < 3; ++turn) {
        // The dialog is raised first so the timer has something to undo; after each turn the box
        // must be back above it.
        dialog.present();
        Form().TimerThreadTimer();
        ASSERT_TRUE(WaitUntil([&] { return place(*box) > place(dialog); }, 3000)) << "turn " << turn;
    }
    Pump(100);
    EXPECT_GT(place(*box), place(dialog));
    EXPECT_GT(place(dialog), place(Form()));
    box->hide();
}

TEST_F(LockTest, AMessageBoxStaysAboveTheLockDialogWithoutAWindowManager) { ExpectMessageBoxAboveTheLockDialog(); }

TEST_F(LockTest, AMessageBoxStaysAboveTheLockDialogUnderAWindowManager) {
    // The main window's screen-level id before any window manager runs. Putting the window into a
    // frame changes this id.
    const auto unmanaged = platform::ScreenLevelWindow(Form().get_window()->gobj());
    WindowManagerProcess windowManager;
    if (!windowManager.Installed()) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(windowManager.Running()) << windowManager.Error();
    // Managed once the window manager has put the main window into a frame.
    const bool managed =
        WaitUntil([&] { return platform::ScreenLevelWindow(Form().get_window()->gobj()) != unmanaged; }, 10000);
    // Runs the check only once the window is managed, since otherwise it would repeat the
    // unmanaged case. The manager is stopped before the result is asserted.
    if (managed) ExpectMessageBoxAboveTheLockDialog();
    windowManager.Stop();
    EXPECT_TRUE(managed);
}
