// Real downloads through the engine from a local server into the download
// bar: captions, the partial file, the menu, the questions and the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "browser/common/UnitFunction.h"
#include "platform/FileMove.h"
#include "tests/gui/BrowserFixture.h"
#include "tests/support/DownloadServer.h"
#include "tests/support/TemporaryDrive.h"
#include "tests/support/UpdaterTestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

class DownloadTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        platform::SetSaveDialogScript([this](const platform::SaveDialogRequest& request) -> std::optional<fs::path> {
            suggested_.push_back(request.proposedName.string());
            if (cancelDialog_) return std::nullopt;
            return dir_.path() / (chosen_.empty() ? request.proposedName.filename().string() : chosen_);
        });
        platform::SetShellScript([this](const std::string& kind, const fs::path& path) {
            shell_.push_back(kind + " " + path.string());
        });
    }
    void TearDown() override {
        server_.Release();
        platform::SetShellScript(nullptr);
        BrowserTest::TearDown();
    }

    TDownloadControlList& List() { return *Form().DownloadControlList; }
    int Count() { return static_cast<int>(List().Items.size()); }
    // The caption as shown: the name part, then the state part.
    std::string Label(int i) {
        auto& bar = Form().DownloadBar();
        return bar.NameLabel(i).get_text() + bar.StateLabel(i).get_text();
    }
    std::string In(const std::string& name) { return (dir_.path() / name).string(); }
    // Starts a download in the first tab; true once it has an entry.
    bool Start(const std::string& pathAndQuery, int expectedCount) {
        Page(0).Chromium().Browser()->GetMainFrame().LoadUrl(server_.Url(pathAndQuery));
        return WaitUntil([&] { return Count() >= expectedCount; });
    }
    bool WaitLabel(int i, const std::string& caption) {
        return WaitUntil([&] { return Count() > i && Label(i) == caption; }, 30000);
    }
    bool Gone(const std::string& name) {
        return WaitUntil([&] { return !fs::exists(In(name)); });
    }
    // The names in the download folder, in order.
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    DownloadServer server_;
    updater_test::TempDir dir_;
    std::string chosen_;
    bool cancelDialog_ = false;
    std::vector<std::string> suggested_;
    std::vector<std::string> shell_;
};

TEST_F(DownloadTest, ProgressThenTheFileMovesToItsName) {
    ASSERT_FALSE(Form().DownloadPanel().get_visible());
    ASSERT_TRUE(Start("/dl/report.pdf?size=200000&hold=1", 1));
    EXPECT_EQ(suggested_, std::vector<std::string>{"report.pdf"});
    EXPECT_TRUE(Form().DownloadPanel().get_visible());
    auto* check = dynamic_cast<Gtk::CheckMenuItem*>(Form().DropPopup().get_children().front());
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->get_active());  // the check mark beside "下载管理"
    EXPECT_TRUE(WaitUntil([&] { return Form().DownloadBar().SplitButton(0).get_allocated_width() == 200; }));
    ASSERT_TRUE(WaitLabel(0, "  report.pdf   50%"));
    EXPECT_TRUE(fs::exists(In("report.download")));
    EXPECT_FALSE(fs::exists(In("report.pdf")));
    Form().DownloadBar().OpenFileClick(0);  // still running: nothing to open
    EXPECT_TRUE(shell_.empty());

    server_.Release();
    ASSERT_TRUE(WaitLabel(0, "  report.pdf"));
    ASSERT_TRUE(Gone("report.download"));
    EXPECT_TRUE(DownloadServer::HasBodyPattern(In("report.pdf"), 200000));
    Form().DownloadBar().OpenFileClick(0);
    EXPECT_EQ(shell_, std::vector<std::string>{"file " + In("report.pdf")});

    // The check mark and the close image toggle the bar.
    check->activate();
    EXPECT_FALSE(Form().DownloadPanel().get_visible());
    EXPECT_FALSE(check->get_active());
    Form().DownloadBar().ManageDownloadClick();
    EXPECT_TRUE(Form().DownloadPanel().get_visible());
    EXPECT_TRUE(check->get_active());
}

TEST_F(DownloadTest, CancelFromTheMenuRemovesThePartialFile) {
    ASSERT_TRUE(Start("/dl/big.bin?size=400000&hold=1", 1));
    ASSERT_TRUE(WaitLabel(0, "  big.bin   50%"));
    auto& bar = Form().DownloadBar();
    Gtk::Widget& arrow = bar.DropDownArrow(0);
    Gtk::Menu* menu = &bar.DownLoadPopup();
    std::vector<Gtk::MenuItem*> items;
    // A real click on the arrow; once more if the first one fell on a busy window.
    for (int attempt = 0; attempt < 2 && !menu->get_visible(); ++attempt) {
        Click(arrow, arrow.get_allocated_width() / 2, arrow.get_allocated_height() / 2);
        WaitUntil([&] { return menu->get_visible(); }, 3000);
    }
    ASSERT_TRUE(menu->get_visible());
    EXPECT_EQ(bar.PopupDownloadIndex, 0);
    for (Gtk::Widget* child : menu->get_children())
        if (child->get_visible()) items.push_back(dynamic_cast<Gtk::MenuItem*>(child));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->get_label(), "打开");
    EXPECT_FALSE(items[0]->get_sensitive());  // running: nothing to open yet
    EXPECT_TRUE(items[1]->get_sensitive());
    EXPECT_TRUE(items[3]->get_sensitive());
    items[3]->activate();  // "取消"
    menu->popdown();
    ASSERT_TRUE(WaitLabel(0, "  big.bin  已取消"));
    EXPECT_TRUE(Gone("big.download"));
    EXPECT_FALSE(fs::exists(In("big.bin")));

    bar.DropDownClick(0);
    EXPECT_FALSE(items[0]->get_sensitive());  // cancelled: nothing to open
    EXPECT_FALSE(items[3]->get_sensitive());  // ended: nothing to cancel
    EXPECT_TRUE(items[1]->get_sensitive());
    items[1]->activate();  // "打开文件夹"
    menu->popdown();
    bar.OpenFileClick(0);  // a click on a cancelled download opens nothing
    EXPECT_EQ(shell_, std::vector<std::string>{"folder " + dir_.path().string()});
}

TEST_F(DownloadTest, NamesTheDialogAndTheQuestionDecide) {
    // A name that exists gets the first free counter, without asking.
    updater_test::WriteFile(In("notes.txt"), "mine");
    ASSERT_TRUE(Start("/dl/notes.txt?size=1000", 1));
    ASSERT_TRUE(WaitLabel(0, "  notes(1).txt"));
    EXPECT_EQ(updater_test::ReadFile(In("notes.txt")), "mine");
    EXPECT_TRUE(boxes_.empty());

    // A cancelled dialog adds nothing, and the engine saves nothing on its own.
    cancelDialog_ = true;
    Page(0).Chromium().Browser()->GetMainFrame().LoadUrl(server_.Url("/dl/skip.bin?size=1000"));
    ASSERT_TRUE(WaitUntil([&] { return suggested_.size() == 2; }));
    // The answer was taken with the dialog; the downloads that follow count on from 1.
    EXPECT_EQ(Count(), 1);
    cancelDialog_ = false;

    // A partial file already there: the in-progress question.
    updater_test::WriteFile(In("data.download"), "left over");
    boxAnswer_ = platform::BoxResult::Ok;
    Page(0).Chromium().Browser()->GetMainFrame().LoadUrl(server_.Url("/dl/data.csv?size=1000"));
    ASSERT_TRUE(WaitUntil([&] { return boxes_.size() == 1; }));
    EXPECT_EQ(boxes_[0].text, "该文件正在下载 是否要重复下载？");
    EXPECT_EQ(boxes_[0].buttons, platform::BoxButtons::YesOk);
    EXPECT_EQ(Count(), 1);  // OK refuses: decided with the box, and the next download is the 2nd

    boxAnswer_ = platform::BoxResult::Yes;
    ASSERT_TRUE(Start("/dl/data.csv?size=1000", 2));
    ASSERT_TRUE(WaitLabel(1, "  data(1).csv"));
    EXPECT_TRUE(WaitUntil([&] { return DownloadServer::HasBodyPattern(In("data(1).csv"), 1000); }));
    EXPECT_EQ(updater_test::ReadFile(In("data.download")), "left over");

    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().filename(), "skip.bin");
}

TEST_F(DownloadTest, UnknownSizeShowsTheBytesReceived) {
    ASSERT_TRUE(Start("/dl/stream.bin?size=300000&hold=1&nolength=1", 1));
    ASSERT_TRUE(WaitLabel(0, "  stream.bin   146.5 KB"));
    server_.Release();
    ASSERT_TRUE(WaitLabel(0, "  stream.bin"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(In("stream.bin")); }));
    EXPECT_TRUE(DownloadServer::HasBodyPattern(In("stream.bin"), 300000));
}

TEST_F(DownloadTest, TheSixthButtonWaitsForAWiderWindow) {
    Form().unmaximize();
    Form().resize(1209, 700);
    ASSERT_TRUE(WaitUntil([&] { return Form().get_allocated_width() == 1209; }));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(Start("/dl/f" + std::to_string(i) + ".bin?size=100", i + 1));
        ASSERT_TRUE(WaitLabel(i, "  f" + std::to_string(i) + ".bin"));
    }
    ASSERT_TRUE(WaitUntil([&] { return Form().DownloadPanel().get_allocated_width() == 1209; }));
    Pump(200);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Form().DownloadBar().SplitButton(i).get_visible()) << i;
    EXPECT_FALSE(Form().DownloadBar().SplitButton(5).get_visible());

    Form().resize(1260, 700);
    EXPECT_TRUE(WaitUntil([&] { return Form().DownloadBar().SplitButton(5).get_visible(); }));
}

TEST_F(DownloadTest, CloseQuestionWithTwoUnfinishedDownloads) {
    ASSERT_TRUE(Start("/dl/one.bin?size=100000&hold=1", 1));
    ASSERT_TRUE(Start("/dl/two.bin?size=100000&hold=1", 2));
    ASSERT_TRUE(WaitLabel(1, "  two.bin   50%"));

    boxAnswer_ = platform::BoxResult::Ok;  // the close goes on, nothing cancelled
    Form().close();
    ASSERT_TRUE(WaitUntil([&] { return boxes_.size() == 1; }));
    EXPECT_EQ(boxes_[0].text, "有文件未下载完成 是否现在关闭游览器");
    EXPECT_FALSE(List().DownloadControlHelps[0].FBreakDown);
    EXPECT_TRUE(fs::exists(In("one.download")));

    int hidden = 0;
    Form().signal_hide().connect([&] { ++hidden; });
    boxAnswer_ = platform::BoxResult::Yes;
    Form().close();
    ASSERT_TRUE(WaitUntil([&] { return boxes_.size() == 2 && hidden == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return List().DownloadControlHelps[1].FBreakDown; }));
    // The removal has happened by the time the close goes on.
    ASSERT_TRUE(WaitUntil([&] { return List().AllDownloaded(); }));
    EXPECT_FALSE(fs::exists(In("one.download")));
    EXPECT_FALSE(fs::exists(In("two.download")));
    EXPECT_EQ(Label(0), "  one.bin  已取消");
}

TEST_F(DownloadTest, ButtonsFromTheLeftWithTheStateAlwaysShown) {
    // An 18- and a 60-character name: the name is cut on screen, the percentage never.
    std::string wide14, wide56;
    for (int i = 0; i < 56; ++i) (i < 14 ? wide14 : wide56) += "中";
    wide56 = wide14 + wide56.substr(0, 42 * 3);
    const std::string names[] = {wide14 + ".bin", wide56 + ".bin"};
    auto& bar = Form().DownloadBar();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Start("/dl/" + names[i] + "?size=100000&hold=1", i + 1));
        ASSERT_TRUE(WaitUntil([&] { return bar.StateLabel(i).get_text() == "   50%"; }, 30000)) << names[i];

    }
    ASSERT_TRUE(WaitUntil([&] { return bar.SplitButton(1).get_allocated_width() == 200; }));
    int x = -1, y = -1;
    ASSERT_TRUE(bar.SplitButton(0).translate_coordinates(Form().DownloadPanel(), 0, 0, x, y));
    EXPECT_EQ(x, 0);  // at the bar's left edge
    ASSERT_TRUE(bar.SplitButton(1).translate_coordinates(Form().DownloadPanel(), 0, 0, x, y));
    EXPECT_EQ(x, 200);  // right beside the first
    for (int i = 0; i < 2; ++i) {
        Gtk::Label& state = bar.StateLabel(i);
        int minimum = 0, natural = 0;
        state.get_preferred_width(minimum, natural);
        EXPECT_TRUE(state.get_mapped()) << i;
        EXPECT_TRUE(WaitUntil([&] { return state.get_allocated_width() >= natural; })) << i;
        EXPECT_FALSE(state.get_layout()->is_ellipsized()) << i;
        int right = 0;
        ASSERT_TRUE(state.translate_coordinates(bar.SplitButton(i), state.get_allocated_width(), 0, right, y));
        EXPECT_LE(right, 200) << i;
    }
    server_.Release();  // both downloads end before the window goes
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(WaitLabel(i, "  " + LimitDisplayText(names[i], 26, true))) << i;
}

TEST_F(DownloadTest, AFailedDownloadSaysWhy) {
    struct Case {
        std::string query, reason;
    };
    const Case cases[] = {
        {"/dl/cut.bin?size=400000&hold=1", "连接中断"},
        {"/dl/denied.bin?size=1000&status=500", "服务器返回错误 500"},
    };
    auto& bar = Form().DownloadBar();
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "cut" : "denied";
        ASSERT_TRUE(Start(cases[i].query, i + 1));
        if (i == 0) {
            ASSERT_TRUE(WaitLabel(0, "  cut.bin   50%"));
            server_.Cut();
        }
        ASSERT_TRUE(WaitLabel(i, "  " + name + ".bin  下载失败")) << Label(i);  // the caption stays
        EXPECT_NE(bar.DownLoadButton(i).get_tooltip_text().find(cases[i].reason), std::string::npos)
            << bar.DownLoadButton(i).get_tooltip_text();
        bar.DropDownClick(i);
        EXPECT_TRUE(bar.ReasonItem().get_visible());
        EXPECT_EQ(bar.ReasonItem().get_label(), "下载失败：" + cases[i].reason);
        EXPECT_EQ(bar.DownLoadPopup().get_children().front(), &bar.ReasonItem());  // at the top
        bar.DownLoadPopup().popdown();
        EXPECT_TRUE(Gone(name + ".download"));
        EXPECT_FALSE(fs::exists(In(name + ".bin")));
    }
}

TEST_F(DownloadTest, OnePartialFileHoldsTheBytesSoFar) {
    ASSERT_TRUE(Start("/dl/one.bin?size=400000&hold=1", 1));
    ASSERT_TRUE(WaitLabel(0, "  one.bin   50%"));
    ASSERT_TRUE(WaitUntil([&] { return Files() == std::vector<std::string>{"one.download"}; })) << Files().size();
    EXPECT_EQ(fs::file_size(In("one.download")), 200000u);
    server_.Release();
    ASSERT_TRUE(WaitUntil([&] { return Files() == std::vector<std::string>{"one.bin"}; }));
    EXPECT_TRUE(DownloadServer::HasBodyPattern(In("one.bin"), 400000));
}

TEST_F(DownloadTest, NamesThatEndInDownloadOrDoNotFit) {
    const std::string longBase(296, 'n');  // 300 bytes with ".txt"
    struct Case {
        std::string offered, saved;
    };
    const Case cases[] = {
        {"notes.download", "notes.download"},
        {longBase + ".txt", std::string(kMaxDownloadNameBytes - 4, 'n') + ".txt"},
    };
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Start("/dl/" + cases[i].offered + "?size=1000", i + 1));
        ASSERT_TRUE(WaitUntil([&] { return List().CanOpen(i) && List().Items[static_cast<size_t>(i)].PendingWorkers == 0; }));
        EXPECT_TRUE(DownloadServer::HasBodyPattern(In(cases[i].saved), 1000)) << i;
        Form().DownloadBar().OpenFileClick(i);
        ASSERT_EQ(shell_.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(shell_.back(), "file " + In(cases[i].saved));
    }
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Files().size(), 2u);
}

// A local file the engine cannot show goes to the save dialog and the bar.
TEST_F(DownloadTest, AnUnshowableLocalFileIsDownloaded) {
    ServedDrive drive('t');
    drive.Write("lesson.bin", DownloadServer::Body(0, 300000));
    Form().ChromiumPageControl.AddPage("dcef://t/lesson.bin");
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }, 30000));
    EXPECT_EQ(suggested_, std::vector<std::string>{"lesson.bin"});
    ASSERT_TRUE(WaitUntil([&] { return List().CanOpen(0) && List().Items[0].PendingWorkers == 0; }, 30000));
    EXPECT_TRUE(DownloadServer::HasBodyPattern(In("lesson.bin"), 300000));
}

// Local pages: a fragment is no part of the file's name, and the listing's
// heading shows its folder's name as it is.
class LocalFileTest : public BrowserTest {
protected:
    std::string Text(int index) { return PageTextNow(Page(index)); }
    int Open(const std::string& url) {
        const int index = Form().ChromiumPageControl.AddPage(url);
        EXPECT_TRUE(WaitUntil([&] { return !Page(index).Loading() && !Text(index).empty(); })) << url;
        return index;
    }
    ServedDrive drive_{'t'};
};

TEST_F(LocalFileTest, AFragmentIsNotPartOfThePath) {
    drive_.Write("anchor.html", "<html><body><p>top</p><p id=\"s2\">part two</p></body></html>");
    const int index = Open("dcef://t/anchor.html#s2");
    EXPECT_NE(Text(index).find("part two"), std::string::npos) << Text(index);
    Page(index).Chromium().Browser()->Reload();  // "重新加载"
    EXPECT_TRUE(WaitUntil([&] { return !Page(index).Loading() && Text(index).find("part two") != std::string::npos; }));
}

TEST_F(LocalFileTest, TheHeadingShowsAFolderNameAsText) {
    drive_.Write("odd/x$&y/file.txt", "x");
    const int index = Open("dcef://t/odd/x$%26y/");
    EXPECT_TRUE(WaitUntil([&] { return Page(index).Title() == "Index of t:\\odd\\x$&y\\"; })) << Page(index).Title();
}

}  // namespace

namespace {

// A download whose window goes away while it runs. The engine stops it, the
// rest of the body arriving afterwards reaches nobody, and the partial file
// stays as it was, as when the program ends with downloads running.
class WindowGoesTest : public DownloadTest {
protected:
    void DestroyTheWindowThenSendTheRest() {
        DestroyForm();
        server_.Release();
        ASSERT_TRUE(WaitUntil([] { return cef::DownloadsInEngine() == 0; }, 30000));
        EXPECT_EQ(Files(), std::vector<std::string>{"one.download"});
    }
};

TEST_F(WindowGoesTest, WhileTheDownloadRuns) {
    ASSERT_TRUE(Start("/dl/one.bin?size=400000&hold=1", 1));
    ASSERT_TRUE(WaitLabel(0, "  one.bin   50%"));
    DestroyTheWindowThenSendTheRest();
}

// The program's own close ("退出") ends it without the download question.
TEST_F(WindowGoesTest, AfterTheProgramsClose) {
    ASSERT_TRUE(Start("/dl/one.bin?size=400000&hold=1", 1));
    ASSERT_TRUE(WaitLabel(0, "  one.bin   50%"));
    Form().ExitApplicationClick();
    ASSERT_TRUE(WaitUntil([&] { return terminated_; }));
    EXPECT_TRUE(boxes_.empty());
    DestroyTheWindowThenSendTheRest();
}

// A download runs on when the tab that started it is closed.
TEST_F(DownloadTest, ADownloadOutlivesItsTab) {
    const int index = Open("/slogin.html");
    Page(index).Chromium().Browser()->GetMainFrame().LoadUrl(server_.Url("/dl/one.bin?size=400000&hold=1"));
    ASSERT_TRUE(WaitLabel(0, "  one.bin   50%"));
    Page(index).ClosePage();
    ASSERT_TRUE(WaitUntil([&] { return PageCount() == index; }));
    server_.Release();
    ASSERT_TRUE(WaitLabel(0, "  one.bin"));
    ASSERT_TRUE(WaitUntil([&] { return Files() == std::vector<std::string>{"one.bin"}; }));
    EXPECT_TRUE(DownloadServer::HasBodyPattern(In("one.bin"), 400000));
}

}  // namespace
