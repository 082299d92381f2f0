/*
 * Drives the real main window through the BrowserTest fixture: the first tab and its actions, tab
 * captions and window titles, links and popups that become tabs, the error page after a failed
 * load, the hint line and the DOM hook, back, forward, stop and zoom, the context menu, the source
 * and text views, Save As with its question before replacing a file, and closing. TabStripTest
 * begins each test with the letter pages A to D, with D active, and sets TabClickPoint directly to
 * stand for the point where a tab menu was opened. StyleFileTest puts a broken style file in place
 * before the base SetUp builds the window. The pointer coordinates match the fixed link positions
 * of the welcome page.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AnsiCodePage.h"
#include "platform/ProgramPath.h"
#include "tests/gui/BrowserFixture.h"
#include "tests/support/TemporaryFolder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string PageText(TChromiumPage& page) { return PageTextNow(page); }

// Reads in binary mode so that CRLF line ends survive the comparison; a missing file reads as "".
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Gtk::Widget& View(TChromiumPage& page) { return page.Chromium().Widget(); }

}  // namespace

TEST_F(BrowserTest, StartsWithTheWelcomePageAsTheOnlyTab) {
    EXPECT_EQ(PageCount(), 1);
    EXPECT_EQ(Form().ActivePageIndex(), 0);
    EXPECT_EQ(Page(0).Url(), Server().Url("/slogin.html"));
    EXPECT_EQ(Page(0).TabCaption(), "Welcome");
    // main sets the cache path to a "cache" folder inside a temporary directory, and the engine
    // uses it from the start.
    EXPECT_TRUE(Contains(fs::path(cef::CachePath()).filename().string(), "cache"));
    EXPECT_TRUE(fs::is_directory(cef::CachePath()));
    EXPECT_FALSE(Form().get_decorated());
    EXPECT_FALSE(Form().DownloadPanel().get_visible());
    EXPECT_FALSE(Form().HintLable().get_visible());
    EXPECT_EQ(Form().ButtonLock().get_label(), "锁屏");
    EXPECT_TRUE(boxes_.empty());  // no style file beside the program: no message

    // The enabled states are computed on request, so UpdateActions has to run before they are
    // read.
    Form().UpdateActions();
    EXPECT_FALSE(Form().actPrev.Enabled());
    EXPECT_FALSE(Form().actNext.Enabled());
    EXPECT_TRUE(Form().actReload.Enabled());
    EXPECT_EQ(Form().actReload.Caption(), "重新加载");
}

TEST_F(BrowserTest, NewTabCaptionAndTitlesFollowPagesEvenInTheBackground) {
    const int blank = Form().ChromiumPageControl.AddPage("");
    EXPECT_EQ(blank, 1);
    // The caption of a blank tab is a fixed text padded with spaces, and the comparison includes
    // the spaces.
    EXPECT_EQ(Page(blank).TabCaption(), "新标签页           ");
    EXPECT_EQ(Form().ActivePageIndex(), 1);

    const int retitled = Open("/retitle.html");
    EXPECT_EQ(Form().get_title(), "Before");
    // Both waits are needed: the title first follows the selected tab to "Welcome", then takes
    // "After" once the page in the background changes its title after 1.5 s, while the welcome tab
    // stays active.
    Form().MainPage().SelectTab(0);  // the user selects the welcome tab
    ASSERT_TRUE(WaitUntil([&] { return Form().get_title() == "Welcome"; }));
    ASSERT_TRUE(WaitUntil([&] { return Form().get_title() == "After"; }));
    EXPECT_EQ(Page(retitled).TabCaption(), "After");
    EXPECT_EQ(Form().ActivePageIndex(), 0);

    // An address opened in a page captions its tab with at most 22 bytes of it.
    Page(blank).GoToUrl(Server().Url("/a.html"));
    EXPECT_EQ(Page(blank).TabCaption(), Server().Url("/a.html").substr(0, 22));
}

TEST_F(BrowserTest, TargetLinksAndPopupsBecomeNewActiveTabs) {
    const auto windowsBefore = Gtk::Window::list_toplevels().size();
    // The point (40, 100) lies in the new-tab link, which spans y 80 to 120; the popup link at
    // (40, 160) spans y 140 to 180.
    Click(View(Page(0)), 40, 100);  // target="_blank"
    ASSERT_TRUE(WaitLoaded(1, "/b.html"));
    EXPECT_EQ(Form().ActivePageIndex(), 1);

    Form().MainPage().SelectTab(0);
    // Gives the welcome view time to be shown again before the pointer clicks on it.
    Pump(200);
    Click(View(Page(0)), 40, 160);  // window.open
    ASSERT_TRUE(WaitLoaded(2, "/c.html"));
    EXPECT_EQ(Form().ActivePageIndex(), 2);
    EXPECT_EQ(PageCount(), 3);
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), windowsBefore);  // no window of its own
}

TEST_F(BrowserTest, AFailedLoadShowsTheFixedErrorPage) {
    // Nothing listens on that port, so the connection is refused and the engine shows the window's
    // error page.
    const std::string failed = "http://127.0.0.1:" + std::to_string(PageServer::ClosedPort()) + "/missing.html";
    Page(0).GoToUrl(failed);
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Title() == "error:" + failed; }));
    EXPECT_EQ(Page(0).TabCaption(), "error:" + failed);
    // The error page's text arrives after its title does, so the test waits for it before reading
    // the whole text.
    ASSERT_TRUE(WaitUntil([&] { return Contains(PageText(Page(0)), "的响应时间过长，导致无法加载网页"); }));
    const std::string text = PageText(Page(0));
    EXPECT_TRUE(Contains(text, "由于 " + failed + " 的响应时间过长")) << text;
    EXPECT_TRUE(Contains(text, "该网址可能已崩溃，或者您的互联网连接出现了问题.")) << text;
}

TEST_F(BrowserTest, HintLineShowsLinkAddressesAndTheDomHookNamesTheNode) {
    Gtk::Widget& view = View(Page(0));
    // The point (40, 40) lies in the lesson link; the hint is the address with a leading space,
    // and (600, 500) is clear of every link.
    MouseMove(view, 40, 40);
    ASSERT_TRUE(WaitUntil([&] { return Form().HintLable().get_visible(); }));
    EXPECT_EQ(Form().HintLable().get_text(), " " + Server().Url("/a.html"));
    MouseMove(view, 600, 500);
    ASSERT_TRUE(WaitUntil([&] { return !Form().HintLable().get_visible(); }));

    // A link that gets the keyboard focus shows its address too.
    Page(0).Chromium().Browser()->GetMainFrame().ExecuteJavaScript("document.getElementById('newtab').focus()", "", 0);
    ASSERT_TRUE(WaitUntil([&] { return Form().HintLable().get_visible(); }));
    EXPECT_EQ(Form().HintLable().get_text(), " " + Server().Url("/b.html"));

    // With the DOM hook on, the title shows the path of the node under the pointer; (60, 230) lies
    // in the box div, which spans y 200 to 260.
    Form().actDom.Execute();
    MouseMove(view, 60, 230);
    ASSERT_TRUE(WaitUntil([&] { return Form().get_title() == "<#document><HTML><BODY><DIV>"; }))
        << Form().get_title();
}

TEST_F(BrowserTest, BackForwardReloadAndZoomFollowTheActivePage) {
    Click(View(Page(0)), 40, 40);
    ASSERT_TRUE(WaitLoaded(0, "/a.html"));
    Form().UpdateActions();
    EXPECT_TRUE(Form().actPrev.Enabled());
    EXPECT_FALSE(Form().actNext.Enabled());
    Form().actPrev.Execute();
    ASSERT_TRUE(WaitLoaded(0, "/slogin.html"));
    // The forward action can take a moment to become enabled, so UpdateActions runs again on every
    // check.
    EXPECT_TRUE(WaitUntil([&] {
        Form().UpdateActions();
        return Form().actNext.Enabled();
    }));

    // The server holds this page back for 2.5 s, so it stays loading; the 2000 ms wait below is
    // shorter than that delay, so only the stop can end the load within it.
    Page(0).GoToUrl(Server().Url("/slow.html"));
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Loading(); }));
    Form().UpdateActions();
    EXPECT_EQ(Form().actReload.Caption(), "停止加载");
    Form().actReload.Execute();  // stops instead of reloading
    ASSERT_TRUE(WaitUntil([&] { return !Page(0).Loading(); }, 2000));
    Form().UpdateActions();
    EXPECT_EQ(Form().actReload.Caption(), "重新加载");

    // Six steps reaching 3.0, and reset followed by one step out reaching -0.5, mean steps of 0.5
    // from a level of 0.
    for (int i = 0; i < 6; ++i) Form().actZoomIn.Execute();
    EXPECT_DOUBLE_EQ(Page(0).ZoomLevel(), 3.0);
    Form().actZoomReset.Execute();
    Form().actZoomOut.Execute();
    EXPECT_DOUBLE_EQ(Page(0).ZoomLevel(), -0.5);
}

TEST_F(BrowserTest, ContextMenuAndTheSourceView) {
    // Button 3 at (600, 500) opens the context menu over empty page space; Save As is offered for
    // a normal page and, as checked below, not for the source view.
    Click(View(Page(0)), 600, 500, 3);
    ASSERT_TRUE(WaitUntil([&] { return Form().ChromiumPopup().get_visible(); }));
    EXPECT_TRUE(Form().SaveAs().get_sensitive());
    EXPECT_FALSE(Form().GetSource().get_visible());
    Form().ChromiumPopup().popdown();
    Form().actGetSource.Execute();
    ASSERT_TRUE(WaitUntil([&] { return PageCount() == 2; }));
    const std::string title = "view-source:" + Server().Url("/slogin.html");
    EXPECT_EQ(Page(1).Title(), title);
    EXPECT_EQ(Form().get_title(), title);
    EXPECT_EQ(Form().ActivePageIndex(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Contains(PageText(Page(1)), "<title>Welcome</title>"); }));
    // Lets the new source tab settle before the pointer clicks on it.
    Pump(300);
    Click(View(Page(1)), 600, 500, 3);
    ASSERT_TRUE(WaitUntil([&] { return Form().ChromiumPopup().get_visible(); }));
    EXPECT_FALSE(Form().SaveAs().get_sensitive());
    Form().ChromiumPopup().popdown();
}

TEST_F(BrowserTest, GetTextShowsThePageTextUnderThePlaceholderAddress) {
    Form().actGetText.Execute();
    // The address ends in "/gettext", while the content is the text of the page that was shown
    // before.
    ASSERT_TRUE(WaitLoaded(0, "/gettext")) << Page(0).Url() << " loading " << Page(0).Loading();
    EXPECT_EQ(Page(0).Url(), Server().Url("/gettext"));
    EXPECT_TRUE(WaitUntil([&] { return Contains(PageText(Page(0)), "Text:"); })) << PageText(Page(0));
    EXPECT_TRUE(Contains(PageText(Page(0)), "欢迎 pupils"));
}

TEST_F(BrowserTest, SaveAsAsksBeforeReplacingAnExistingFile) {
    const testing_support::TempDir dir("kelvane-saveas");
    const fs::path target = dir / "saved.htm";
    std::ofstream(target) << "old";
    std::string proposed;
    platform::SetSaveDialogScript([&](const platform::SaveDialogRequest& request) {
        proposed = request.proposedName.string();
        return std::optional<fs::path>(target);
    });

    // The first answer is No, so the file has to keep "old"; the second answer, Yes, makes the
    // window write the page.
    boxAnswer_ = platform::BoxResult::No;
    Form().SaveAsClick();
    EXPECT_EQ(proposed, "Welcome.htm");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "saved.htm文件已存在!\r要替换它么");
    EXPECT_EQ(boxes_[0].buttons, platform::BoxButtons::YesNo);
    EXPECT_EQ(ReadFile(target), "old");

    boxAnswer_ = platform::BoxResult::Yes;
    Form().SaveAsClick();
    // The page is written only after the engine has delivered its source, so the test waits for
    // the content to change.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(target) != "old"; }));
    const std::string saved = ReadFile(target);
    EXPECT_TRUE(Contains(saved, "<title>Welcome</title>"));
    EXPECT_TRUE(Contains(saved, platform::AnsiCodePage::FromUtf8("欢迎 pupils")));  // written in GBK
    EXPECT_EQ(saved.substr(saved.size() - 2), "\r\n");
    EXPECT_EQ(saved.find("old"), std::string::npos);
}

TEST_F(BrowserTest, ClosingATabDropsTheEngineAnswersItWaitsFor) {
    const testing_support::TempDir dir("kelvane-pending");
    const fs::path target = dir / "pending.htm";
    platform::SetSaveDialogScript([&](const platform::SaveDialogRequest&) { return std::optional<fs::path>(target); });
    const int tab = Open("/a.html");
    ASSERT_EQ(Form().ActivePageIndex(), tab);
    bool sourceArrived = false;
    // Three engine answers are pending when the tab closes: the source request here, the Save As
    // and the two views.
    Page(tab).GetSource([&](const std::string&) { sourceArrived = true; });
    Form().SaveAsClick();
    Form().actGetSource.Execute();
    Form().actGetText.Execute();
    Form().CloseChromiumPage(tab, true);
    // The page left answers; a request made now is served, so the engine has had its turn.
    EXPECT_TRUE(Contains(PageTextNow(Page(0)), "pupils"));
    EXPECT_FALSE(sourceArrived);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(PageCount(), 1);
}

namespace {

Gdk::Point Centre(const Gdk::Rectangle& r) { return {r.get_x() + r.get_width() / 2, r.get_y() + r.get_height() / 2}; }

}  // namespace

class TabStripTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        // The welcome tab is closed after the four pages are opened, so the indices 0 to 3 hold A
        // to D.
        for (const char* path : {"/a.html", "/b.html", "/c.html", "/d.html"}) Open(path);
        Form().CloseChromiumPage(0, true);  // the welcome page goes first
        Form().MainPage().SelectTab(3);
        ASSERT_EQ(PageCount(), 4);
        Pump(100);
    }
    void RightClickOn(int tab) {
        const Gdk::Point p = Centre(Form().TabRect(tab));
        // Sets the point of the tab menu to the tab's centre without a real click, as if the menu
        // had been opened there.
        Form().TabClickPoint = {p.get_x(), p.get_y()};
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (int i = 0; i < PageCount(); ++i) titles.push_back(Page(i).Title());
        return titles;
    }
};

TEST_F(TabStripTest, TheCloseButtonActivatesTheLeftNeighbour) {
    // B is closed while D is active, and the left neighbour A, now at index 0, becomes active.
    Page(1).TabCloseButton().clicked();  // B, while D is active
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(Form().ActivePageIndex(), 0);
    EXPECT_EQ(Form().get_title(), "A");

    Form().CloseChromiumPage(0, true);  // the first tab: the new first becomes active
    EXPECT_EQ(Form().ActivePageIndex(), 0);
    EXPECT_EQ(Form().get_title(), "C");
}

TEST_F(TabStripTest, CloseOthersKeepsTheClickedTabAndReopenWorksAsAStack) {
    RightClickOn(2);
    ASSERT_EQ(Form().GetClickIndex(), 2);
    Form().CloseOtherPageClick();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"C"}));
    const auto& history = *Form().ChromiumPageControl.UrlClose;
    ASSERT_GE(history.size(), 3u);
    // UrlClose lists the addresses in the order they were closed, from the right: D, B, then A.
    // Reopening takes the last one first, so A, B, then D come back, each as a new active tab at
    // the end.
    EXPECT_EQ(std::vector<std::string>(history.end() - 3, history.end()),
              (std::vector<std::string>{Server().Url("/d.html"), Server().Url("/b.html"), Server().Url("/a.html")}));

    for (const char* path : {"/a.html", "/b.html", "/d.html"}) {
        Form().ReopenClosedPageClick();
        ASSERT_TRUE(WaitLoaded(PageCount() - 1, path));
        EXPECT_EQ(Form().ActivePageIndex(), PageCount() - 1);
    }
}

TEST_F(TabStripTest, AClickBesideTheTabsClosesNothing) {
    // A point 5 px from the right edge of the strip is beside the tabs, so the click index is -1
    // and both close actions do nothing.
    Form().TabClickPoint = {Form().MainPage().get_allocated_width() - 5, 5};
    ASSERT_EQ(Form().GetClickIndex(), -1);
    Form().ClosePageClick();
    Form().CloseOtherPageClick();
    EXPECT_EQ(PageCount(), 4);
    Form().UpdateActions();  // the window still has an active page to work on
    EXPECT_NE(Form().ActivePage(), nullptr);
}

TEST_F(TabStripTest, CopyDuplicatesTheActiveTabNotTheClickedOne) {
    Form().MainPage().SelectTab(1);  // B active
    RightClickOn(3);                        // the menu opened over D
    // The copy is made from the active B, even though the menu was opened over D, and it is added
    // at index 4.
    Form().CopyClick();
    ASSERT_EQ(PageCount(), 5);
    EXPECT_EQ(Page(4).Title(), "B");
    EXPECT_TRUE(WaitLoaded(4, "/b.html"));
}

TEST_F(BrowserTest, ClosingTheOnlyTabBringsBackTheWelcomePage) {
    Form().CloseChromiumPage(0, true);
    ASSERT_EQ(PageCount(), 1);
    // Closing the only tab opens the welcome page again; the title is "" until that page reports
    // its own title.
    EXPECT_EQ(Form().get_title(), "");  // cleared until the new page reports its title
    ASSERT_TRUE(WaitLoaded(0, "/slogin.html"));
    ASSERT_TRUE(WaitUntil([&] { return Form().get_title() == "Welcome"; }));
    Form().ReopenClosedPageClick();
    ASSERT_TRUE(WaitLoaded(1, "/slogin.html"));
}

TEST_F(BrowserTest, TheCloseButtonEndsTheProgramButASystemCloseIsRefused) {
    GdkEventAny event{};
    event.type = GDK_DELETE;
    event.window = Form().get_window()->gobj();
    // A delete event sent straight to the window is handled and stopped, so the window stays open
    // and OnTerminate is not called.
    EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(Form().gobj()), reinterpret_cast<GdkEvent*>(&event)));  // refused: closing was not allowed
    EXPECT_FALSE(terminated_);
    Form().OpenNewPageClick();
    EXPECT_EQ(PageCount(), 2);

    // The drop-down menu is shown first, as when the user picks its exit item.
    Form().DropPopup().show_all();
    Form().ExitApplicationClick();  // "退出" clicks the close button
    // The close is decided on the main loop, so the test waits for terminated_ rather than
    // checking it at once.
    EXPECT_TRUE(WaitUntil([&] { return terminated_; }));  // decided on the main loop
    EXPECT_TRUE(Form().Locks().State().CloseDownFlag);
}

// A style file beside the program that cannot be loaded is reported, and the
// window keeps its built-in look.
class StyleFileTest : public BrowserTest {
protected:
    void SetUp() override {
        // The file has to be in place and options_ has to point at its folder before the base
        // SetUp builds the window, because the window reads the style while it is being built.
        styleFile_ = folder_ / "TirnStyle.vsf";
        std::ofstream(styleFile_) << "this is { not css";
        options_.styleFileFolder = folder_.path();
        BrowserTest::SetUp();
    }
    testing_support::TempDir folder_{"kelvane-style"};
    fs::path styleFile_;
};

TEST_F(StyleFileTest, ABrokenStyleFileIsReportedAndTheWindowStillOpens) {
    // Exactly one box is raised while the window is built: an error box that names the file.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Velora锁屏浏览器");
    EXPECT_EQ(boxes_[0].icon, platform::BoxIcon::Error);
    EXPECT_TRUE(Contains(boxes_[0].text, styleFile_.string())) << boxes_[0].text;
    EXPECT_EQ(PageCount(), 1);
}
