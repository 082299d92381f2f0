#pragma once
// The updater window: the list of files to fetch, the progress bar and the
// close buttons, showing what its update session reports.
#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/BrowserNotice.h"
#include "updater/ShadowFormUnit.h"
#include "updater/UpdateSession.h"

namespace updater {

inline constexpr const char* kApplicationTitle = "Velora锁屏浏览器升级程序";

// Resizing borders of a borderless window: the area a point in client
// coordinates falls on (the Windows hit-test codes), or 0 for none.
enum HitArea : int {
    HTNOWHERE = 0,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
};
int BorderHitTest(int x, int y, int width, int height);

// Screen places of the two shadow strips of a window at left, top, width, height.
struct StripPlace {
    int x, y, width, height;
    bool operator==(const StripPlace&) const = default;
};
struct StripPlaces {
    StripPlace right, bottom;
};
StripPlaces ShadowStripPlaces(int left, int top, int width, int height, int shadowSize);

// An error text as the standard error box shows it: a full stop is appended
// when the last character's code is above that of the full stop.
std::string ErrorBoxText(std::string text);

// The window shows what its update session reports and holds none of its rules.
class TMainForm : public Gtk::Window, private UpdateHost {
public:
    struct Options : UpdateOptions {
        std::function<void()> quit;  // asks the application to end
    };
    using State = UpdateSession::State;

    static std::unique_ptr<TMainForm> Create(Options options);
    TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
    ~TMainForm() override;

    State GetState() const { return session_->GetState(); }
    // The cancel mark: set once the user has closed the window. It is the
    // session's state; the window's title stays the application title.
    bool IsCancelled() const { return session_->IsCancelled(); }
    // The text over the progress bar ("42%", or "正在取消…" once closing).
    std::string ProgressText() const { return progressText_->get_text(); }
    Glib::RefPtr<Gtk::ListStore> ListModel() const { return listModel_; }
    Gtk::Button& CloseButton() { return *buttonClose_; }
    Gtk::Button& InfoCloseButton() { return *speedButton1_; }
    bool InfoPanelShown() const;
    // Why the row failed or was skipped, empty when it did not.
    std::string RowReason(int row) const;
    const ProgressParts& Progress() const { return session_->Progress(); }
    TShadowForm* ShadowRight() { return shadowRight_.get(); }
    TShadowForm* ShadowBottom() { return shadowBottom_.get(); }

    void ButtonCloseClick();
    void SpeedButton1Click();

private:
    void FormCreate();
    void FormResize();
    bool OnConfigure(GdkEventConfigure* event);
    bool RzSeparator1MouseDown(GdkEventButton* event);
    bool RzSeparator1MouseMove(GdkEventMotion* event);
    bool RzSeparator1Draw(const Cairo::RefPtr<Cairo::Context>& cr);
    void PlaceCloseButton(Gtk::Allocation& allocation);

    // What the session shows.
    void ShowRow(const UpdateRow& row) override;
    void ShowRowReason(int row, const std::string& reason) override;
    void ShowProgress(double fraction, const std::string& text) override;
    void ShowProgressText(const std::string& text) override;
    void ShowUpToDate() override;
    void ShowError(const std::string& text) override;
    void ShowWarning(const std::string& text) override;
    void StartBrowser(bool updatesEnded) override;
    void StartProgram();
    void Ended() override;

    std::function<void()> quit_;
    std::unique_ptr<UpdateSession> session_;
    Glib::RefPtr<Gtk::Builder> builder_;
    Glib::RefPtr<Gtk::ListStore> listModel_;
    Gtk::DrawingArea* rzSeparator1_ = nullptr;
    Gtk::Fixed* controls_ = nullptr;
    Gtk::Button* buttonClose_ = nullptr;
    Gtk::Button* speedButton1_ = nullptr;
    Gtk::Label* labelTitle_ = nullptr;
    Gtk::Widget* panelInfo_ = nullptr;
    Gtk::Widget* panelInfoRight_ = nullptr;
    Gtk::Widget* panelInfoBottom_ = nullptr;
    Gtk::ProgressBar* progressBar_ = nullptr;
    Gtk::Label* progressText_ = nullptr;  // the percentage, centred on the bar

    int fShadowSize_ = 5;
    std::unique_ptr<TShadowForm> shadowRight_, shadowBottom_;
    // Last, so that it goes first: no answer reaches a window being taken down.
    std::unique_ptr<BrowserNotice> browserNotice_;
    bool endAfterNotice_ = false;
};

}  // namespace updater
