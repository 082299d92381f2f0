#pragma once
// Drives the real main window with the real engine under Xvfb, against a
// SoupServer on 127.0.0.1 in the same process.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/filescheme/ceffilescheme.h"
#include "browser/window/UnitMain.h"
#include "platform/Dialogs.h"
#include "tests/support/TemporaryDrive.h"

namespace testing_support {

// Serves the pages the tests load and records every request path.
class PageServer {
public:
    PageServer();
    ~PageServer();
    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests() const { return requests_; }
    // While broken, a path's requests get their connection closed unanswered:
    // the engine reports a failed load.
    void SetBroken(const std::string& path, bool broken);
    // A port on 127.0.0.1 that nothing listens on.
    static int ClosedPort();

private:
    static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::string> broken_;
};

PageServer& Server();
// The settings every test's window starts from: the page server is the web
// and the mobile host.
const platform::DeploySettings& BrowserSettings();

// Runs the main loop until `done` holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000);
// Runs the main loop for a while.
void Pump(int ms);
// The page's plain text, once the engine has answered ("" when the page goes first).
std::string PageTextNow(TChromiumPage& page);

// A real pointer action at a point of a widget, through the X server.
void MouseMove(Gtk::Widget& widget, int x, int y);
void Click(Gtk::Widget& widget, int x, int y, int button = 1);

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TMainForm& Form() { return *form_; }
    TChromiumPage& Page(int index) { return *form_->ChromiumPageControl.items.at(static_cast<size_t>(index)); }
    int PageCount() const { return form_->PageCount(); }
    // Waits until the page at `index` has loaded an address ending with `suffix`.
    bool WaitLoaded(int index, const std::string& suffix);
    // Opens an address in a new tab and waits until it has loaded.
    int Open(const std::string& path);
    // Asks the window to close as the desktop does; returns once the window
    // has handled the request (allowed or refused).
    void CloseAsTheDesktopDoes();
    // Destroys the main window at once, as the program's end does.
    void DestroyForm() { form_.reset(); }
    // Replaces the window by one built with `options_`, as SetUp built it.
    void RebuildForm();

    // What the window is built with; set before SetUp runs, or rebuild.
    TMainForm::Options options_{BrowserSettings()};
    std::vector<platform::MessageBoxRequest> boxes_;
    platform::BoxResult boxAnswer_ = platform::BoxResult::Ok;
    bool terminated_ = false;

private:
    void BuildForm();
    std::unique_ptr<TMainForm> form_;
};

// A temporary drive that the "dcef" scheme serves while the object lives.
class ServedDrive : public TemporaryDrive {
public:
    explicit ServedDrive(char letter) : TemporaryDrive(letter, BrowserSettings().drives) { RegisterFileScheme(Drives()); }
    ~ServedDrive() { RegisterFileScheme(BrowserSettings().drives); }
    ServedDrive(const ServedDrive&) = delete;
    ServedDrive& operator=(const ServedDrive&) = delete;
};

// Runs xdotool with `args`: real pointer and key events for the display.
void RunXdotool(const std::vector<std::string>& args);

}  // namespace testing_support
