// The browser shell as a pupil meets it: pages opened from script, the
// keyboard, the multi-row tab strip under a real pointer, loading feedback and
// error tabs.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "tests/gui/BrowserFixture.h"

using namespace testing_support;

namespace {

// Drives the browser window with real pointer clicks, moves and script calls, and checks what a
// user sees: the tab a script opens, who holds the keyboard, accessible names, loading feedback,
// history after in-page navigation, error tabs, a strip of twelve long tabs, and the save dialogs.
// The helpers in the anonymous namespace read state from the widgets and the page. Each test polls
// with WaitUntil, because clicks, loads and script results arrive asynchronously through the main
// loop. LongTabsTest resizes the window and opens eleven more tabs before each of its tests, so
// every one starts with twelve tabs.
Gtk::Widget& View(TChromiumPage& page) { return page.Chromium().Widget(); }

// True only when the browser view itself holds the keyboard, not a toolbar button or the tab
// strip.
bool HasFocus(TMainForm& form, TChromiumPage& page) { return form.get_focus() == &View(page); }

// Returns an empty string when the button has no Gtk::Image, so comparing it to an icon name just
// fails instead of crashing.
std::string IconOf(Gtk::Button& button) {
    auto* image = dynamic_cast<Gtk::Image*>(button.get_image());
    if (!image) return {};
    return image->property_icon_name().get_value();
}

// Counts a name as Chinese when it is non-empty and has any byte of 0x80 or above, which is any
// non-ASCII UTF-8 byte: "关闭" passes and "Close" fails, but an accented Latin name would pass too.
bool IsChinese(const std::string& name) {
    return !name.empty() && std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The failed load's stand-in page has finished loading.
bool ErrorPageShown(TChromiumPage& page) {
    // While a load is still running, the text could belong to the previous page, so it is not read
    // yet.
    if (page.Loading()) return false;
    const std::string text = PageTextNow(page);
    return text.find("无法加载网页") != std::string::npos;
}

// Queues the script in the main frame and returns without waiting, so callers poll for its effect.
void RunScript(TChromiumPage& page, const std::string& code) {
    page.Chromium().Browser()->GetMainFrame().ExecuteJavaScript(code, "", 0);
}

}  // namespace

TEST_F(BrowserTest, AWindowOpenedFromScriptWithoutAClickBecomesTheActiveTab) {
    // The opened page opens /d.html by itself, so the new tab is expected right after the opener,
    // and the tab count becomes opener + 2.
    const int opener = Open("/openonload.html");
    ASSERT_TRUE(WaitLoaded(opener + 1, "/d.html"));
    EXPECT_EQ(PageCount(), opener + 2);
    EXPECT_EQ(Form().ActivePageIndex(), opener + 1);
}

TEST_F(BrowserTest, ThePageHasTheKeyboardAtStartAfterATabChangeAndOnANewPage) {
    ASSERT_TRUE(WaitUntil([&] { return HasFocus(Form(), Page(0)); }));  // not the toolbar's first button

    const int second = Open("/a.html");
    EXPECT_TRUE(HasFocus(Form(), Page(second)));

    // A real click on the first tab, then on the reload button: the page keeps the keyboard.
    const Gdk::Rectangle first = Form().TabRect(0);
    // Clicks 10 px in from the first tab's left edge, at its vertical middle, in MainPage
    // coordinates.
    Click(Form().MainPage(), first.get_x() + 10, first.get_y() + first.get_height() / 2);
    ASSERT_TRUE(WaitUntil([&] { return Form().ActivePageIndex() == 0; }));
    EXPECT_TRUE(HasFocus(Form(), Page(0)));
    Click(Form().ReloadButton(), 10, 10);
    ASSERT_TRUE(WaitLoaded(0, "/slogin.html"));
    EXPECT_TRUE(HasFocus(Form(), Page(0)));

    // Tab from the toolbar's last control goes into the page, not round the toolbar.
    Form().ButtonClose().grab_focus();
    // Moves the focus the way the Tab key would, without sending a real key event.
    Form().child_focus(Gtk::DIR_TAB_FORWARD);
    EXPECT_TRUE(HasFocus(Form(), Page(0))) << (Form().get_focus() ? Form().get_focus()->get_name() : "nothing");
}

TEST_F(BrowserTest, EveryControlHasAChineseAccessibleName) {
    std::vector<Gtk::Widget*> controls;
    // Only the Button children of the top panel count, plus the tab's close button. Requiring at
    // least seven stops an empty panel from passing without checking anything.
    for (Gtk::Widget* child : Form().TopPanel().get_children())
        if (dynamic_cast<Gtk::Button*>(child)) controls.push_back(child);
    controls.push_back(&Page(0).TabCloseButton());
    ASSERT_GE(controls.size(), 7u);
    for (Gtk::Widget* control : controls) {
        const std::string name = control->get_accessible()->get_name();
        EXPECT_TRUE(IsChinese(name)) << control->get_name() << ": '" << name << "'";
    }
    EXPECT_EQ(Form().ButtonClose().get_accessible()->get_name(), "关闭");
    EXPECT_EQ(Form().MoreButton().get_accessible()->get_name(), "更多");
    // The reload action's caption changes with loading (it becomes "停止加载" below), so the actions
    // are refreshed before the reload button's name is read.
    Form().UpdateActions();
    EXPECT_EQ(Form().ReloadButton().get_accessible()->get_name(), "重新加载");
    EXPECT_EQ(Page(0).TabLabel().get_accessible()->get_role(), Atk::ROLE_PAGE_TAB);
    EXPECT_EQ(Page(0).TabLabel().get_accessible()->get_name(), "Welcome");
}

TEST_F(BrowserTest, LoadingShowsAStopGlyphAndASpinnerAndClearsTheHint) {
    MouseMove(View(Page(0)), 40, 40);  // over a link: its address in the hint line
    ASSERT_TRUE(WaitUntil([&] { return Form().HintLable().get_visible(); }));

    Page(0).GoToUrl(Server().Url("/slow.html"));  // answered after 2.5 s
    ASSERT_TRUE(WaitUntil([&] { return Page(0).Loading(); }));
    EXPECT_FALSE(Form().HintLable().get_visible());  // cleared at once, not when the mouse moves
    EXPECT_TRUE(Page(0).TabSpinning());
    // The icon can swap after Loading() turns true, so it is polled for up to 2 s.
    ASSERT_TRUE(WaitUntil([&] { return IconOf(Form().ReloadButton()) == "process-stop-symbolic"; }, 2000));
    EXPECT_EQ(Form().actReload.Caption(), "停止加载");

    ASSERT_TRUE(WaitLoaded(0, "/slow.html"));
    EXPECT_FALSE(Page(0).TabSpinning());
    EXPECT_TRUE(WaitUntil([&] { return IconOf(Form().ReloadButton()) == "view-refresh-symbolic"; }, 2000));
}

TEST_F(BrowserTest, BackAndForwardFollowNavigationsWithinTheDocument) {
    // The actions are refreshed first, so a fresh tab's back state is read as it is now.
    Form().UpdateActions();
    ASSERT_FALSE(Form().actPrev.Enabled());
    // pushState adds a history entry without any load.
    RunScript(Page(0), "history.pushState({}, '', '#step1')");
    // Nothing but the page's history changed: no load, no menu.
    EXPECT_TRUE(WaitUntil([&] { return Form().actPrev.Enabled(); }, 5000));
    RunScript(Page(0), "history.back()");
    // After history.back the pushed entry lies ahead, so forward is on, and back is off because
    // the welcome page is the only entry behind.
    EXPECT_TRUE(WaitUntil([&] { return Form().actNext.Enabled() && !Form().actPrev.Enabled(); }, 5000));
}

TEST_F(BrowserTest, AnErrorTabReloadsAndReopensTheFailedAddress) {
    const std::string address = Server().Url("/f.html");
    // The server now fails this path. The error tab's title is "error:" plus the address, and
    // Url() keeps the failed address so that a reload asks for it again.
    Server().SetBroken("/f.html", true);
    const int tab = Form().ChromiumPageControl.AddPage(address);
    ASSERT_TRUE(WaitUntil([&] { return Page(tab).Title() == "error:" + address; }));
    ASSERT_TRUE(WaitUntil([&] { return ErrorPageShown(Page(tab)); }));
    EXPECT_EQ(Page(tab).Url(), address);

    Server().SetBroken("/f.html", false);  // the server is back
    Form().ReloadClick();
    ASSERT_TRUE(WaitUntil([&] { return Page(tab).Title() == "F"; }));

    Server().SetBroken("/f.html", true);
    Page(tab).Reload();
    ASSERT_TRUE(WaitUntil([&] { return Page(tab).Title() == "error:" + address; }));
    ASSERT_TRUE(WaitUntil([&] { return ErrorPageShown(Page(tab)); }));
    // Closing records the tab's address, and back() reads the most recently closed one. When the
    // tab is reopened, the page count returns to tab + 1, so the reopened page is read at index
    // tab.
    Form().CloseChromiumPage(tab, true);
    EXPECT_EQ(Form().ChromiumPageControl.UrlClose->back(), address);
    Server().SetBroken("/f.html", false);
    Form().ReopenClosedPageClick();
    ASSERT_TRUE(WaitUntil([&] { return PageCount() == tab + 1 && Page(tab).Title() == "F"; }));
}

// Twelve tabs with 38-character titles on a window of the designed width.
class LongTabsTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        // Unmaximizing comes first so the requested size can take effect. The wait confirms the
        // allocation before any tabs are added.
        Form().unmaximize();
        Form().resize(1209, 749);
        ASSERT_TRUE(WaitUntil([&] { return Form().get_allocated_width() == 1209; }));
        // i runs from 1 to 11, so eleven tabs join the welcome tab to make twelve. Pump then lets
        // the strip lay them out.
        for (int i = 1; i < 12; ++i) Open("/long/" + std::to_string(i) + ".html");
        ASSERT_EQ(PageCount(), 12);
        Pump(200);
    }
    // Every tab on screen, inside the window, none over another.
    void ExpectAllTabsShown() {
        // Tab rectangles are in MainPage coordinates: each must have a positive width and lie
        // within [0, width].
        const int width = Form().MainPage().get_allocated_width();
        for (int i = 0; i < PageCount(); ++i) {
            const Gdk::Rectangle r = Form().TabRect(i);
            ASSERT_GT(r.get_width(), 0) << i;
            EXPECT_GE(r.get_x(), 0) << i;
            EXPECT_LE(r.get_x() + r.get_width(), width) << i;
            for (int j = 0; j < i; ++j) {
                Gdk::Rectangle other = Form().TabRect(j);
                bool overlap = false;
                // intersect shrinks other to the overlap and sets the flag. other is a fresh copy
                // on each pass, so earlier checks do not affect later ones.
                other.intersect(r, overlap);
                EXPECT_FALSE(overlap) << i << " over " << j;
            }
        }
    }
};

TEST_F(LongTabsTest, AllTabsStayOnScreenOnSeveralRowsAndAClickActivatesEach) {
    ExpectAllTabsShown();
    EXPECT_GE(Form().MainPage().RowCount(), 2);
    EXPECT_TRUE(Page(1).TabCaption().size() > 0);
    EXPECT_TRUE(Page(1).TabCaptionLabel().get_layout()->is_ellipsized());  // cut with "…"

    // Goes from the last tab to the first, so tabs on every row are clicked. The window title and
    // the keyboard must follow each tab.
    for (int i = PageCount() - 1; i >= 0; --i) {
        const Gdk::Rectangle r = Form().TabRect(i);
        Click(Form().MainPage(), r.get_x() + 8, r.get_y() + r.get_height() / 2);
        ASSERT_TRUE(WaitUntil([&] { return Form().ActivePageIndex() == i; }, 3000)) << i;
        EXPECT_EQ(Form().get_title(), Page(i).Title());
        EXPECT_TRUE(HasFocus(Form(), Page(i)));
    }
    // The active tab's caption is bold.
    auto frame = Page(0).TabLabel().get_parent();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->get_style_context()->has_class("active"));
}

TEST_F(LongTabsTest, ARightClickOnATabsOuterEdgeHitsThatTabAndLeavesNoHoverBehind) {
    const int tab = 7;
    const Gdk::Rectangle r = Form().TabRect(tab);
    // Clicks 1 px inside the tab's top-left corner with button 3, where a hit test at the edge
    // could pick a neighbour.
    Click(Form().MainPage(), r.get_x() + 1, r.get_y() + 1, 3);  // the tab's top left corner
    ASSERT_TRUE(WaitUntil([&] { return Form().PagePopup().get_visible(); }));
    EXPECT_EQ(Form().GetClickIndex(), tab);

    // While the menu holds the pointer, it moves over another tab; the menu closes.
    const Gdk::Rectangle other = Form().TabRect(2);
    MouseMove(Form().MainPage(), other.get_x() + 8, other.get_y() + 5);
    Form().PagePopup().popdown();
    ASSERT_TRUE(WaitUntil([&] { return !Form().PagePopup().get_visible(); }));
    // Tab 2 must become the hot one, and tab 7, where the menu opened, must lose its "hot" class.
    EXPECT_TRUE(WaitUntil([&] { return Form().MainPage().HotIndex() == 2; }, 2000));
    EXPECT_FALSE(Page(tab).TabLabel().get_parent()->get_style_context()->has_class("hot"));

    // Again, with the pointer off the strip when the menu closes: no tab stays lit.
    Click(Form().MainPage(), other.get_x() + 8, other.get_y() + 5, 3);
    ASSERT_TRUE(WaitUntil([&] { return Form().PagePopup().get_visible(); }));
    MouseMove(View(Page(Form().ActivePageIndex())), 600, 400);
    Form().PagePopup().popdown();
    ASSERT_TRUE(WaitUntil([&] { return !Form().PagePopup().get_visible(); }));
    Pump(100);
    // -1 means no tab is hot.
    EXPECT_EQ(Form().MainPage().HotIndex(), -1);
    EXPECT_FALSE(Page(2).TabLabel().get_parent()->get_style_context()->has_class("hot"));
}

TEST_F(LongTabsTest, ClosingTabsReflowsTheRows) {
    const int rowsBefore = Form().MainPage().RowCount();
    // Each attempt clicks the last tab's close button. The cap of 20 ends the loop if clicks miss,
    // and the ASSERT that follows reports the count.
    for (int attempt = 0; attempt < 20 && PageCount() > 3; ++attempt) {
        const int before = PageCount();
        Gtk::Button& close = Page(before - 1).TabCloseButton();
        Click(close, close.get_allocated_width() / 2, close.get_allocated_height() / 2);
        WaitUntil([&] { return PageCount() < before; }, 2000);
    }
    ASSERT_EQ(PageCount(), 3);
    // rowsBefore is only streamed into the failure message.
    ASSERT_TRUE(WaitUntil([&] { return Form().MainPage().RowCount() == 1; }, 3000)) << rowsBefore;
    ExpectAllTabsShown();
    // Tabs 0 and 2 share a y only if the three tabs sit on one row.
    EXPECT_EQ(Form().TabRect(2).get_y(), Form().TabRect(0).get_y());
}

// Keeps the buttons' order, so the comparisons below also check their order.
std::vector<std::string> ButtonLabels(Gtk::Dialog& dialog) {
    std::vector<std::string> labels;
    for (Gtk::Widget* child : dialog.get_action_area()->get_children())
        if (auto* button = dynamic_cast<Gtk::Button*>(child)) labels.push_back(button->get_label());
    return labels;
}

TEST_F(BrowserTest, SaveAsProposesOneFileNameInTheDocumentsFolderWithChineseButtons) {
    std::string proposed;
    platform::SetSaveDialogScript([&](const platform::SaveDialogRequest& request) {
        // The script stands in for the chooser and returns an empty optional, which cancels the
        // dialog, so nothing is written.
        proposed = request.proposedName.string();
        return std::optional<std::filesystem::path>();
    });
    // The "/" in the title becomes "_" and ".htm" is added, so "A/B testing" becomes "A_B
    // testing.htm".
    Page(0).SetTitle("A/B testing");
    Form().SaveAsClick();
    EXPECT_EQ(proposed, "A_B testing.htm");

    auto dialog = platform::MakeSaveDialog(&Form(), {"另存为", proposed});
    dialog->show();  // the chooser settles on its folder once shown
    EXPECT_TRUE(WaitUntil([&] { return !dialog->get_current_folder().empty(); }, 5000));
    EXPECT_EQ(std::filesystem::path(dialog->get_current_folder()), platform::DocumentsFolder());
    EXPECT_EQ(dialog->get_current_name(), "A_B testing.htm");
    EXPECT_EQ(ButtonLabels(*dialog), (std::vector<std::string>{"取消", "保存"}));
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(dialog->get_transient_for(), &Form());

    // The overwrite question: a message dialog over the window, not a window of its own.
    auto question = platform::MakeMessageDialog(
        &Form(), {"Velora锁屏浏览器", "x.htm文件已存在!\r要替换它么", platform::BoxIcon::Question,
                  platform::BoxButtons::YesNo});
    // Checks that the question is marked as a dialog, cannot be resized, is modal and stays over
    // the main window.
    EXPECT_EQ(question->get_type_hint(), Gdk::WINDOW_TYPE_HINT_DIALOG);
    EXPECT_FALSE(question->get_resizable());
    EXPECT_TRUE(question->get_modal());
    EXPECT_EQ(question->get_transient_for(), &Form());
    EXPECT_EQ(ButtonLabels(*question), (std::vector<std::string>{"是(_Y)", "否(_N)"}));
}
