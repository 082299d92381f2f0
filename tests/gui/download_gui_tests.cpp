// Real downloads through the engine from a local server into the download
// bar: captions, the partial file, the menu, the questions and the layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/FileMove.h"
#include "tests/gui/BrowserFixture.h"
#include "tests/support/DownloadServer.h"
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

    TDownloadControlList& List() { return *DownloadControlList; }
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
    Pump(500);
    EXPECT_EQ(Count(), 1);
    cancelDialog_ = false;

    // A partial file already there: the in-progress question.
    updater_test::WriteFile(In("data.download"), "left over");
    boxAnswer_ = platform::BoxResult::Ok;
    Page(0).Chromium().Browser()->GetMainFrame().LoadUrl(server_.Url("/dl/data.csv?size=1000"));
    ASSERT_TRUE(WaitUntil([&] { return boxes_.size() == 1; }));
    EXPECT_EQ(boxes_[0].text, "该文件正在下载 是否要重复下载？");
    EXPECT_EQ(boxes_[0].buttons, platform::BoxButtons::YesOk);
    Pump(300);
    EXPECT_EQ(Count(), 1);  // OK refuses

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

}  // namespace
