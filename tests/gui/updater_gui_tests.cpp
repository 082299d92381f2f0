// The updater window in this process under Xvfb, against demo-service.
#include <gtest/gtest.h>

#include "MainLoopWait.h"
#include "ScriptedHttpServer.h"
#include "UpdaterTestSupport.h"
#include "platform/Dialogs.h"
#include "updater/mainFormUnit.h"

using namespace updater;
using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// Each test gets its own temporary work folder, demo service and window, built in SetUp and
// dropped in TearDown; only the application object is shared by the whole suite.
class UpdaterWindow : public ::testing::Test {
protected:
    // Registering the application brings the toolkit up, so this must run before SetUp or any test
    // builds a window.
    static void SetUpTestSuite() {
        app_ = new Glib::RefPtr<Gtk::Application>(
            Gtk::Application::create("cn.kelvane.OstrigTests", Gio::APPLICATION_NON_UNIQUE));
        (*app_)->register_application();  // initialises the toolkit
    }
    // The suite's reference to the application is released only after every test has run.
    static void TearDownTestSuite() { delete app_; }

    // The app folder gets a copy of the marker program named Kelvane, which is the program the
    // window is told to start. The files folder exists before the service starts on the updates
    // folder. Every message box is recorded and answered Ok, so no dialog blocks the loop and
    // tests can check a box's text, caption and icon.
    void SetUp() override {
        fs::create_directories(folder_);
        fs::copy_file(MARKER_PROGRAM, folder_ / "Kelvane");
        fs::create_directories(work_ / "updates" / "files");
        service_ = std::make_unique<DemoService>(DEMO_SERVICE_PROGRAM, work_.path(), work_ / "updates");
        platform::SetMessageBoxScript([this](const platform::MessageBoxRequest& request) {
            boxes_.push_back(request);
            return platform::BoxResult::Ok;
        });
    }
    // The form goes before the box script is cleared, so any box it raises while closing still
    // reaches boxes_. The predicate never holds, so the loop runs for the full 50 ms and handles
    // whatever the destroyed window left queued before the next test.
    void TearDown() override {
        form_.reset();
        platform::SetMessageBoxScript(nullptr);
        Pump([] { return false; }, 50ms);
    }

    // The manifest is always written to v.php in the updates folder; the default path reaches it,
    // and a test passes another path to ask for a missing file or one served elsewhere. The quit
    // callback only counts requests, so the test process keeps running.
    void Open(const std::string& manifest, const std::string& manifestPath = "/update/Kelvane/v.php") {
        WriteFile(work_ / "updates" / "v.php", manifest);
        TMainForm::Options options;
        options.updateFolder = folder_;
        options.programToStart = (folder_ / "Kelvane").string();
        options.manifestUrl = service_->Base() + manifestPath;
        options.userAgent = "ostrig-gui.test";
        options.quit = [this] { ++quitRequests_; };
        form_ = TMainForm::Create(options);
        form_->show();
    }

    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return test_support::WaitUntil(done, timeout);
    }
    // Fails if the window has not reached `state` within 15 s.
    bool PumpUntilState(TMainForm::State state) {
        return Pump([&] { return form_->GetState() == state; }, 15s);
    }
    // Reads one column of every row as text, in row order; in the manifest test column 1 holds the
    // name, 2 the manifest's version and 3 the installed version, empty for readme.txt.
    std::vector<std::string> Column(int column) {
        std::vector<std::string> values;
        for (const auto& row : form_->ListModel()->children()) {
            Glib::ustring value;
            row.get_value(column, value);
            values.push_back(value);
        }
        return values;
    }
    // Counts each occurrence of "/update/files/" in the service's request log, resuming one
    // character past the last match; a log with two file fetches gives 2. The manifest path
    // /update/Kelvane/v.php is not counted.
    int FileRequests() {
        const std::string log = service_->Requests();
        int count = 0;
        for (std::size_t at = log.find("/update/files/"); at != std::string::npos; at = log.find("/update/files/", at + 1))
            ++count;
        return count;
    }

    static Glib::RefPtr<Gtk::Application>* app_;
    TempDir work_;
    // Built from work_, so work_ must stay declared before it.
    fs::path folder_ = work_ / "app";
    std::unique_ptr<DemoService> service_;
    std::unique_ptr<TMainForm> form_;
    std::vector<platform::MessageBoxRequest> boxes_;
    int quitRequests_ = 0;
};
Glib::RefPtr<Gtk::Application>* UpdaterWindow::app_ = nullptr;

TEST_F(UpdaterWindow, BorderlessWindowOfTheGivenSize) {
    Open("");
    EXPECT_EQ(form_->get_title(), kApplicationTitle);
    EXPECT_FALSE(form_->get_decorated());
    ASSERT_TRUE(Pump([&] { return form_->get_allocated_width() > 1; }, 5s));
    EXPECT_EQ(form_->get_allocated_width(), 577);
    EXPECT_EQ(form_->get_allocated_height(), 478);
    ASSERT_TRUE(form_->ShadowRight() && form_->ShadowBottom());
    EXPECT_TRUE(form_->ShadowRight()->get_visible());
    EXPECT_TRUE(form_->ShadowBottom()->get_visible());

    // The strips follow every move and resize of the window.
    auto placeOf = [](Gtk::Window& w) {
        int x = 0, y = 0, width = 0, height = 0;
        w.get_position(x, y);
        w.get_size(width, height);
        return StripPlace{x, y, width, height};
    };
    form_->move(100, 50);
    form_->resize(600, 500);
    // Where 5-pixel strips belong for a 600x500 window at 100,50.
    const auto expected = ShadowStripPlaces(100, 50, 600, 500, 5);
    EXPECT_TRUE(Pump([&] { return placeOf(*form_->ShadowRight()) == expected.right; }, 5s));
    EXPECT_TRUE(Pump([&] { return placeOf(*form_->ShadowBottom()) == expected.bottom; }, 5s));
}

TEST_F(UpdaterWindow, UpToDateShowsThePanelAndStartsNothing) {
    Open("Kelvane|" VELORA_BUILD_VERSION "|{base}/update/files/Kelvane\r\n");
    ASSERT_TRUE(PumpUntilState(TMainForm::State::UpToDate));
    EXPECT_TRUE(form_->InfoPanelShown());
    EXPECT_EQ(form_->ListModel()->children().size(), 0u);
    // The window is up to date once it has decided: nothing was asked for or started by then.
    EXPECT_FALSE(fs::exists(folder_ / "started.marker"));
    EXPECT_EQ(FileRequests(), 0);
    EXPECT_EQ(quitRequests_, 0);  // the window waits for its close button
    form_->InfoCloseButton().clicked();
    EXPECT_TRUE(form_->IsCancelled());
    EXPECT_EQ(form_->get_title(), kApplicationTitle);  // the mark is the session's, not the title
    EXPECT_EQ(quitRequests_, 1);
}

TEST_F(UpdaterWindow, ListsRowsUntilABadLineThenShowsTheErrorAndDownloadsNothing) {
    // The third line is empty: only the two rows before it are listed, and late.txt never appears.
    Open("Kelvane|1.0.0.1|{base}/update/files/Kelvane\n"
         "docs\\readme.txt|2.0|{base}/update/files/readme.txt\n"
         "\n"
         "late.txt|1|{base}/update/files/late.txt\n");
    ASSERT_TRUE(PumpUntilState(TMainForm::State::CheckFailed));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Kelvane", "docs\\readme.txt"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"1.0.0.1", "2.0"}));
    EXPECT_EQ(Column(3), (std::vector<std::string>{VELORA_BUILD_VERSION, ""}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "List index out of bounds (0).");
    EXPECT_EQ(boxes_[0].caption, kApplicationTitle);
    EXPECT_EQ(boxes_[0].icon, platform::BoxIcon::Error);
    EXPECT_FALSE(fs::exists(folder_ / "docs"));  // no file is made for the icon either
    // The error box shows the decision taken: no file was asked for by then.
    EXPECT_EQ(FileRequests(), 0);
    EXPECT_FALSE(form_->InfoPanelShown());
}

TEST_F(UpdaterWindow, AFailedOrRedirectedManifestFetchIsAnError) {
    Open("", "/update/Kelvane/missing.php");
    ASSERT_TRUE(PumpUntilState(TMainForm::State::CheckFailed));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "HTTP/1.1 404 Not Found.");
    EXPECT_EQ(form_->ListModel()->children().size(), 0u);

    // A redirect answer is not followed.
    form_.reset();
    boxes_.clear();
    service_.reset();
    service_ = std::make_unique<DemoService>(DEMO_SERVICE_PROGRAM, work_.path(), work_ / "updates",
                                             std::vector<std::string>{"--redirects", "1"});
    WriteFile(work_ / "updates" / "files" / "v.txt", "a|1|u\n");
    Open("", "/update/files/v.txt");
    ASSERT_TRUE(PumpUntilState(TMainForm::State::CheckFailed));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "HTTP/1.1 302 Found.");
    EXPECT_EQ(service_->Requests().find("?hop=1"), std::string::npos);
}

}  // namespace

TEST_F(UpdaterWindow, ACloseDuringASlowDownloadSaysAtOnceThatItCancels) {
    // The new Kelvane arrives one byte every 200 ms: the download is still running.
    test_support::ScriptedHttpServer files;
    // 4000 bytes at one byte per 200 ms would take 800 s, far beyond any wait here, so the
    // download is surely still running when the close comes.
    test_support::ScriptedAnswer slow{test_support::ScriptedAnswer::Head(200, "Content-Length: 4000\r\n"),
                                      std::string(4000, 'k'), test_support::ScriptedAnswer::Then::Trickle,
                                      std::chrono::milliseconds(200)};
    files.Route("/update/files/Kelvane", slow);
    Open("Kelvane|9.0.0.0|" + files.Url("/update/files/Kelvane") + "\r\n");
    ASSERT_TRUE(PumpUntilState(TMainForm::State::Downloading));
    // The close must come after the body has started, not while the request is still being set up.
    ASSERT_TRUE(Pump([&] { return files.BodyBytesSent() > 0; }, 15s));

    form_->CloseButton().clicked();
    // Checked with no pumping after the click, so the text must be set inside the click handler
    // itself.
    EXPECT_EQ(form_->ProgressText(), kCancellingText);  // before the loop runs once more
    EXPECT_TRUE(form_->IsCancelled());
    // Progress arriving during the grace time does not replace it.
    Pump([&] { return files.BodyBytesSent() > 3; }, 5s);
    EXPECT_EQ(form_->ProgressText(), kCancellingText);
    EXPECT_TRUE(Pump([&] { return quitRequests_ > 0; }, 15s));
}
