// Keys, zoom, the find bar and the page menu's editing items, driven with real
// key and pointer events through the X server against the real window.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/common/KeyTable.h"
#include "platform/Dialogs.h"
#include "tests/gui/BrowserFixture.h"

using namespace testing_support;

namespace {

Gtk::Widget& View(TChromiumPage& page) { return page.Chromium().Widget(); }

std::string PageText(TChromiumPage& page) { return PageTextNow(page); }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A real key press (xdotool names: "ctrl+r", "F5", "alt+Left") to the window
// with the keyboard focus, which is ours.
void Key(Gtk::Window& window, const std::string& keys) {
    // With no window manager the toolkit gives the window the X focus itself.
    if (!window.has_toplevel_focus()) {
        window.get_window()->focus(GDK_CURRENT_TIME);
        WaitUntil([&] { return window.has_toplevel_focus(); }, 2000);
    }
    RunXdotool({"key", "--clearmodifiers", keys});
    Pump(50);
}

int CountRequests(const std::string& path) {
    const auto all = Server().Requests();
    return static_cast<int>(std::count(all.begin(), all.end(), path));
}

// A page under a server address, shown from markup: scripts and links behave as on the server.
void ShowMarkup(TChromiumPage& page, const std::string& html, const std::string& path) {
    page.FrameLoadString(html, Server().Url(path));
}

// The width of the focus ring the theme draws around a widget in its current state.
int OutlineWidth(Gtk::Widget& widget) {
    GValue value = G_VALUE_INIT;
    gtk_style_context_get_property(widget.get_style_context()->gobj(), "outline-width",
                                   gtk_style_context_get_state(widget.get_style_context()->gobj()), &value);
    const int width = g_value_get_int(&value);
    g_value_unset(&value);
    return width;
}

const double kHighestZoom = std::log(3.0) / std::log(1.2);

}  // namespace

class KeysTest : public BrowserTest {
public:
    // For the rows of the key table.
    using BrowserTest::Form;
    using BrowserTest::Page;
    using BrowserTest::PageCount;
    using BrowserTest::WaitLoaded;

protected:
    void SetUp() override {
        BrowserTest::SetUp();
        ASSERT_TRUE(WaitUntil([&] { return Form().get_focus() == &View(Page(0)); }));
    }
public:
    // Opens A and B after the welcome tab: three tabs, B active.
    void ThreeTabs() {
        Open("/a.html");
        Open("/b.html");
        ASSERT_EQ(PageCount(), 3);
    }
};

// One row per key: what to set up, then what the key must have done.
struct KeyCase {
    std::string keys;
    std::function<void(KeysTest&)> before;
    std::function<bool(KeysTest&)> done;
};

TEST_F(KeysTest, EveryKeyRunsItsCommandOnTheRealWindow) {
    int requests = 0;
    std::vector<platform::SaveDialogRequest> saveDialogs;
    platform::SetSaveDialogScript([&](const platform::SaveDialogRequest& request) {
        saveDialogs.push_back(request);
        return std::optional<std::filesystem::path>();
    });
    auto reloadCase = [&](const std::string& keys) {
        return KeyCase{keys, [&](KeysTest&) { requests = CountRequests("/slogin.html"); },
                       [&](KeysTest& t) {
                           return CountRequests("/slogin.html") == requests + 1 && !t.Page(0).Loading();
                       }};
    };
    auto activeIs = [](int index) {
        return [index](KeysTest& t) { return t.Form().ActivePageIndex() == index; };
    };
    auto nothing = [](KeysTest&) {};
    const std::vector<KeyCase> cases = {
        reloadCase("F5"),
        reloadCase("ctrl+r"),
        reloadCase("shift+F5"),
        reloadCase("ctrl+shift+r"),
        {"ctrl+plus", nothing, [](KeysTest& t) { return t.Page(0).ZoomLevel() == 0.5; }},
        {"ctrl+equal", nothing, [](KeysTest& t) { return t.Page(0).ZoomLevel() == 1.0; }},
        {"ctrl+0", nothing, [](KeysTest& t) { return t.Page(0).ZoomLevel() == 0.0; }},
        {"ctrl+minus", nothing,
         [](KeysTest& t) { return t.Page(0).ZoomLevel() == -0.5 && t.Page(0).Tools().ZoomBadgeText() == "91%"; }},
        {"ctrl+0", nothing, [](KeysTest& t) { return t.Page(0).ZoomLevel() == 0.0; }},
        {"ctrl+f", nothing,
         [](KeysTest& t) {
             return t.Page(0).Tools().FindBar().IsOpen() && t.Form().get_focus() == &t.Page(0).Tools().FindBar().Field();
         }},
        {"Escape", nothing,
         [](KeysTest& t) { return !t.Page(0).Tools().FindBar().IsOpen() && t.Form().get_focus() == &View(t.Page(0)); }},
        {"ctrl+s", nothing, [&](KeysTest&) { return saveDialogs.size() == 1; }},
        {"alt+Left", [](KeysTest& t) {
             t.Page(0).GoToUrl(Server().Url("/a.html"));
             // The address changes before the load starts: the title tells it has arrived.
             ASSERT_TRUE(WaitUntil([&] { return t.Page(0).Title() == "A" && !t.Page(0).Loading(); }));
         },
         [](KeysTest& t) { return t.Page(0).Title() == "Welcome" && !t.Page(0).Loading(); }},
        {"alt+Right", nothing, [](KeysTest& t) { return t.Page(0).Title() == "A" && !t.Page(0).Loading(); }},
        {"Escape", [](KeysTest& t) {
             t.Page(0).GoToUrl(Server().Url("/slow.html"));  // answered after 2.5 s
             ASSERT_TRUE(WaitUntil([&] { return t.Page(0).Loading(); }));
         },
         // Stopped: the slow page never arrives.
         [](KeysTest& t) { return !t.Page(0).Loading() && t.Page(0).Title() != "Slow"; }},
        {"ctrl+u", nothing,
         [](KeysTest& t) {
             return t.PageCount() == 2 && t.Form().ActivePageIndex() == 1 &&
                    t.Page(1).Title().rfind("view-source:", 0) == 0;
         }},
        {"ctrl+w", nothing, [](KeysTest& t) { return t.PageCount() == 1 && t.Form().ActivePageIndex() == 0; }},
        {"ctrl+shift+t", nothing,
         [](KeysTest& t) { return t.PageCount() == 2 && t.Form().ActivePageIndex() == 1; }},
        {"ctrl+w", nothing, [](KeysTest& t) { return t.PageCount() == 1; }},
        {"ctrl+9", [](KeysTest& t) { t.ThreeTabs(); }, activeIs(2)},
        {"ctrl+1", nothing, activeIs(0)},
        {"ctrl+Tab", nothing, activeIs(1)},
        {"ctrl+Next", nothing, activeIs(2)},
        {"ctrl+Tab", nothing, activeIs(0)},  // round to the first
        {"ctrl+shift+Tab", nothing, activeIs(2)},
        {"ctrl+Prior", nothing, activeIs(1)},
        {"ctrl+2", nothing,
         [](KeysTest& t) { return t.Form().ActivePageIndex() == 1 && t.Form().get_focus() == &View(t.Page(1)); }},
        {"ctrl+8", nothing, activeIs(1)},  // no eighth tab: nothing changes
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.keys);
        row.before(*this);
        if (HasFatalFailure()) return;
        Key(Form(), row.keys);
        EXPECT_TRUE(WaitUntil([&] { return row.done(*this); }, 10000));
    }
    EXPECT_FALSE(terminated_);  // no key ends the program
}

TEST_F(KeysTest, ZoomIsPerTabBoundedAndFollowsTheCtrlWheel) {
    for (int i = 0; i < 16; ++i) Form().actZoomIn.Execute();
    EXPECT_NEAR(Page(0).ZoomLevel(), kHighestZoom, 1e-9);
    EXPECT_EQ(Page(0).Tools().ZoomBadgeText(), "300%");
    for (int i = 0; i < 40; ++i) Form().actZoomOut.Execute();
    EXPECT_NEAR(std::pow(1.2, Page(0).ZoomLevel()), 0.3, 1e-9);

    const int second = Open("/a.html");
    EXPECT_EQ(Page(second).ZoomLevel(), 0.0);  // a tab of its own zoom
    MouseMove(View(Page(second)), 200, 200);
    RunXdotool({"keydown", "ctrl"});
    RunXdotool({"click", "4"});  // wheel up
    RunXdotool({"keyup", "ctrl"});
    EXPECT_TRUE(WaitUntil([&] { return Page(second).ZoomLevel() == 0.5; }, 5000));
    EXPECT_EQ(Page(second).Tools().ZoomBadgeText(), "110%");
}

TEST_F(KeysTest, APageThatHandlesAKeyItselfKeepsIt) {
    ShowMarkup(Page(0), R"(<html><head><title>Editor</title></head><body><script>
document.addEventListener('keydown', function (e) {
  if (e.key === 'F5' || (e.ctrlKey && e.key === 's')) { e.preventDefault(); document.title = 'kept ' + e.key; }
});</script>editor</body></html>)", "/editor.html");
    ASSERT_TRUE(WaitLoaded(0, "/editor.html"));
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "Editor"; }));
    std::vector<platform::SaveDialogRequest> saveDialogs;
    platform::SetSaveDialogScript([&](const platform::SaveDialogRequest& request) {
        saveDialogs.push_back(request);
        return std::optional<std::filesystem::path>();
    });
    Key(Form(), "F5");
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "kept F5"; }));
    Key(Form(), "ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "kept s"; }));
    // A key the page leaves alone still works, and it comes after both above.
    Key(Form(), "ctrl+plus");
    ASSERT_TRUE(WaitUntil([&] { return Page(0).ZoomLevel() == 0.5; }));
    EXPECT_TRUE(saveDialogs.empty());
    EXPECT_EQ(Page(0).Title(), "kept s");  // not reloaded
}

TEST_F(KeysTest, TheMouseBackButtonGoesBackAndTheToolbarNamesTheKeys) {
    Page(0).GoToUrl(Server().Url("/a.html"));
    // The address changes before the load starts: the title tells it has arrived.
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "A" && !Page(0).Loading(); }));
    Click(View(Page(0)), 300, 300, 8);
    EXPECT_TRUE(WaitUntil([&] { return Page(0).Title() == "Welcome" && !Page(0).Loading(); }));
    Click(View(Page(0)), 300, 300, 9);
    EXPECT_TRUE(WaitUntil([&] { return Page(0).Title() == "A" && !Page(0).Loading(); }));

    Form().UpdateActions();
    EXPECT_NE(Form().ReloadButton().get_tooltip_text().raw().find("F5"), std::string::npos);
    for (Gtk::Widget* child : Form().TopPanel().get_children())
        if (auto* button = dynamic_cast<Gtk::Button*>(child); button && button->get_label() == "后退") {
            EXPECT_NE(button->get_tooltip_text().raw().find("Alt+←"), std::string::npos);
        }
}

TEST_F(KeysTest, TheFindBarCountsThreeMatchesAndStepsThroughThem) {
    ShowMarkup(Page(0), "<html><body><p>Apple pie, apple tart and an APPLE.</p></body></html>", "/find.html");
    ASSERT_TRUE(WaitLoaded(0, "/find.html"));
    TFindBar& bar = Page(0).Tools().FindBar();
    Key(Form(), "ctrl+f");
    ASSERT_TRUE(WaitUntil([&] { return Form().get_focus() == &bar.Field(); }));
    RunXdotool({"type", "apple"});
    EXPECT_TRUE(WaitUntil([&] { return bar.CountText() == "1/3"; }));
    Key(Form(), "Return");
    EXPECT_TRUE(WaitUntil([&] { return bar.CountText() == "2/3"; }));
    Key(Form(), "shift+Return");
    EXPECT_TRUE(WaitUntil([&] { return bar.CountText() == "1/3"; }));
    bar.Previous();
    EXPECT_EQ(bar.CountText(), "3/3");
    bar.MatchCase().set_active(true);
    EXPECT_TRUE(WaitUntil([&] { return bar.CountText() == "1/1"; }));
    bar.Field().set_text("pear");
    EXPECT_TRUE(WaitUntil([&] { return bar.CountText() == "0/0"; }));
    Key(Form(), "Escape");
    EXPECT_TRUE(WaitUntil([&] { return !bar.IsOpen() && Form().get_focus() == &View(Page(0)); }));
}

// The page menu opened with a real right click at a point of the page.
class PageMenuTest : public KeysTest {
protected:
    void SetUp() override {
        KeysTest::SetUp();
        ShowMarkup(Page(0), R"(<html><head><style>body{margin:0} *{position:absolute;left:20px;font-size:20px}</style>
</head><body><p id="text" style="top:20px;margin:0">Plain words here</p>
<input id="field" style="top:100px;width:300px;height:30px" value="typed text">
<a id="link" href="/b.html" style="top:180px;width:300px;height:30px;display:block">a link</a></body></html>)",
                   "/menu.html");
        ASSERT_TRUE(WaitLoaded(0, "/menu.html"));
    }
    std::vector<std::string> VisibleItems() {
        std::vector<std::string> labels;
        for (Gtk::Widget* child : Form().ChromiumPopup().get_children())
            if (auto* item = dynamic_cast<Gtk::MenuItem*>(child); item && item->get_visible() && !item->get_label().empty())
                labels.push_back(item->get_label());
        return labels;
    }
    // Right-clicks at (x, y) of the page and returns the items shown.
    std::vector<std::string> MenuAt(int x, int y) {
        Click(View(Page(0)), x, y, 3);
        EXPECT_TRUE(WaitUntil([&] { return Form().ChromiumPopup().get_visible(); }));
        auto items = VisibleItems();
        return items;
    }
    void CloseMenu() {
        Form().ChromiumPopup().popdown();
        WaitUntil([&] { return !Form().ChromiumPopup().get_visible(); });
    }
    static bool Has(const std::vector<std::string>& items, const std::string& label) {
        return std::find(items.begin(), items.end(), label) != items.end();
    }
};

TEST_F(PageMenuTest, ASelectionAFieldAndALinkEachGetTheirItemsAndThePagesItemsStay) {
    // A triple click selects the paragraph, as a pupil would.
    MouseMove(View(Page(0)), 90, 32);
    RunXdotool({"click", "--repeat", "3", "--delay", "80", "1"});
    Pump(200);
    auto items = MenuAt(90, 32);
    EXPECT_TRUE(Has(items, "复制"));
    EXPECT_FALSE(Has(items, "剪切"));
    EXPECT_FALSE(Has(items, "复制链接地址"));
    for (const char* own : {"后退", "前进", "另存为", "打印"}) EXPECT_TRUE(Has(items, own)) << own;
    Form().PageMenuItems().Copy().activate();
    CloseMenu();
    EXPECT_TRUE(WaitUntil([] { return Gtk::Clipboard::get()->wait_for_text() == "Plain words here"; }));

    Click(View(Page(0)), 60, 115);  // into the field
    items = MenuAt(60, 115);
    for (const char* edit : {"剪切", "复制", "粘贴", "全选"}) EXPECT_TRUE(Has(items, edit)) << edit;
    EXPECT_FALSE(Has(items, "在新标签页中打开链接"));
    CloseMenu();

    items = MenuAt(60, 195);
    EXPECT_TRUE(Has(items, "在新标签页中打开链接"));
    EXPECT_TRUE(Has(items, "复制链接地址"));
    EXPECT_FALSE(Has(items, "粘贴"));
    Form().PageMenuItems().CopyLink().activate();
    CloseMenu();
    EXPECT_TRUE(WaitUntil([] { return Gtk::Clipboard::get()->wait_for_text() == Server().Url("/b.html"); }));
    Form().PageMenuItems().OpenLink().activate();
    EXPECT_TRUE(WaitLoaded(1, "/b.html"));
    EXPECT_EQ(Form().ActivePageIndex(), 1);
}

TEST_F(KeysTest, EveryTabStopShowsItsFocusAndEveryTabItsWholeTitle) {
    const int tab = Open("/long/3.html");
    EXPECT_EQ(Page(tab).TabLabel().get_tooltip_text(), Page(tab).Title());
    // Walk the tab order once round: every stop draws a focus ring.
    Form().ButtonClose().grab_focus();
    std::vector<Gtk::Widget*> seen;
    for (int i = 0; i < 12; ++i) {
        Key(Form(), "Tab");
        Gtk::Widget* focus = Form().get_focus();
        ASSERT_NE(focus, nullptr);
        if (std::find(seen.begin(), seen.end(), focus) != seen.end()) break;
        seen.push_back(focus);
        if (focus == &View(Page(tab))) continue;  // the page draws its own focus
        EXPECT_TRUE(focus->has_visible_focus()) << focus->get_name();
        EXPECT_GT(OutlineWidth(*focus), 0) << focus->get_name();
    }
}

// A page, then an address that refuses the connection: every way back reaches
// the page in one step, forward returns to the failed address and reload asks
// for it again, and the back and forward buttons say what is possible.
TEST_F(KeysTest, BackFromAFailedLoadReachesThePageBeforeItInOneStep) {
    const std::string failed = "http://127.0.0.1:" + std::to_string(PageServer::ClosedPort()) + "/gone.html";
    Gtk::Button* backButton = nullptr;
    for (Gtk::Widget* child : Form().TopPanel().get_children())
        if (auto* button = dynamic_cast<Gtk::Button*>(child); button && button->get_label() == "后退") backButton = button;
    ASSERT_NE(backButton, nullptr);
    auto buttons = [&](bool back, bool forward) {
        return WaitUntil([&] {
            Form().UpdateActions();
            return Form().actPrev.Enabled() == back && Form().actNext.Enabled() == forward;
        });
    };
    auto errorShown = [&] {
        return WaitUntil([&] {
            return Page(0).Title() == "error:" + failed && !Page(0).Loading() &&
                   Contains(PageText(Page(0)), "的响应时间过长");
        });
    };
    const std::vector<std::pair<std::string, std::function<void()>>> routes = {
        {"button", [&] { Click(*backButton, 5, 5); }},
        {"alt+Left", [&] { Key(Form(), "alt+Left"); }},
        {"mouse button 8", [&] { Click(View(Page(0)), 300, 300, 8); }},
    };
    for (const auto& [name, back] : routes) {
        SCOPED_TRACE(name);
        Page(0).GoToUrl(Server().Url("/a.html"));
        ASSERT_TRUE(WaitLoaded(0, "/a.html"));
        ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "A"; }));
        Page(0).GoToUrl(failed);
        ASSERT_TRUE(errorShown());
        EXPECT_EQ(Page(0).Url(), failed);
        EXPECT_TRUE(buttons(true, false));

        back();
        ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "A" && !Page(0).Loading(); }));
        EXPECT_EQ(Page(0).Url(), Server().Url("/a.html"));
        EXPECT_TRUE(buttons(true, true));

        Form().actNext.Execute();
        ASSERT_TRUE(errorShown());
        EXPECT_TRUE(buttons(true, false));
        // Reload asks for the failed address again (the page is shown anew) and
        // adds no step to go back through.
        Page(0).Chromium().Browser()->GetMainFrame().ExecuteJavaScript("document.body.textContent = 'stale'", "", 0);
        ASSERT_TRUE(WaitUntil([&] { return PageText(Page(0)) == "stale"; }));
        Form().actReload.Execute();
        ASSERT_TRUE(errorShown());
        back();
        ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "A" && !Page(0).Loading(); }));
    }
}
