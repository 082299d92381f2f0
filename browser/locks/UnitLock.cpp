/*
 * A dialog for the parent lock, built from a GtkBuilder resource, whose places, sizes and fonts
 * are scaled to the screen's resolution when it is built. The lock button trims and checks both
 * fields, then sends the parent check through TLockHttp. Checked reads the answer, remembers the
 * account, and on acceptance tells the host and closes the dialog. Because message boxes run in
 * between, alive_ lets Checked see whether the form was destroyed during one. Closing hides the
 * dialog, cancels any outstanding check, and calls OnClose.
 */
#include "browser/locks/UnitLock.h"

#include <cmath>
#include <stdexcept>

#include "browser/locks/LockRules.h"
#include "browser/common/ApplicationTitle.h"
#include "browser/common/UnitFunction.h"
#include "platform/BuilderWidget.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kResource = "/org/velora/kelvane/UnitLock.ui";
constexpr const char* kStyle = "/org/velora/kelvane/UnitLock.css";
constexpr double kStoredResolution = 120.0;  // the dialog's places and sizes are pixels at this resolution
constexpr int kFontPixels = 15;
constexpr int kEditFontPixels = 18;

int Scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

}  // namespace

// The resource must hold a window with the id "LockForm". get_widget_derived builds it through the
// constructor below with the host and time-out, and the unique_ptr takes ownership.
std::unique_ptr<TLockForm> TLockForm::Create(TLockFormHost& host, Gtk::Window& owner, int timeoutMs) {
    auto builder = Gtk::Builder::create_from_resource(kResource);
    TLockForm* form = nullptr;
    builder->get_widget_derived("LockForm", form, host, timeoutMs);
    form->set_transient_for(owner);
    return std::unique_ptr<TLockForm>(form);
}

TLockForm::TLockForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, TLockFormHost& host,
                     int timeoutMs)
    : Gtk::Window(object), host_(host), builder_(builder), http_(timeoutMs) {
    lUser_ = platform::BuilderWidget<Gtk::Entry>(builder, "lUser");
    lPassword_ = platform::BuilderWidget<Gtk::Entry>(builder, "lPassword");
    ButtonLock_ = platform::BuilderWidget<Gtk::Button>(builder, "ButtonLock");
    ButtonClose_ = platform::BuilderWidget<Gtk::Button>(builder, "ButtonClose");
    TopPanel_ = platform::BuilderWidget<Gtk::EventBox>(builder, "TopPanel");
    get_style_context()->add_class("LockForm");

    ButtonLock_->signal_clicked().connect([this] { ButtonLockClick(); });
    ButtonClose_->signal_clicked().connect([this] { ButtonCloseClick(); });
    TopPanel_->add_events(Gdk::BUTTON_PRESS_MASK);
    TopPanel_->signal_button_press_event().connect([this](GdkEventButton* event) { return TopPanelMouseDown(event); });
    // Closing the window by other means is the close button.
    signal_delete_event().connect([this](GdkEventAny*) {
        ButtonCloseClick();
        // Returning true stops the default handler, so the window is hidden, not destroyed.
        return true;
    });
    ScaleToScreen();
    FormCreate();
}

// The style providers were added for the whole screen, so leaving them would restyle it for other
// windows as well.
TLockForm::~TLockForm() {
    *alive_ = false;
    // The dialog's look goes with it.
    for (const auto& provider : {css_, fontCss_})
        if (provider) Gtk::StyleContext::remove_provider_for_screen(get_screen(), provider);
}

// The account remembered by Checked, or empty the first time.
void TLockForm::FormCreate() { lUser_->set_text(host_.GetConfig("LockUser", "")); }

// Places, sizes and fonts follow the screen's resolution.
void TLockForm::ScaleToScreen() {
    double resolution = get_screen()->get_resolution();
    // GTK gives a resolution of -1 when none is set.
    if (resolution <= 0) resolution = 96.0;
    // At 96 dpi the scale is 0.8, so a child placed at x = 50 moves to 40; at 144 dpi it is 1.2.
    const double scale = resolution / kStoredResolution;
    auto* area = platform::BuilderWidget<Gtk::Fixed>(builder_, "TopPanelArea");
    for (Gtk::Widget* child : area->get_children()) {
        int x = 0, y = 0, width = 0, height = 0;
        // The x and y positions are child properties of the Fixed container, not of the widgets
        // themselves.
        gtk_container_child_get(GTK_CONTAINER(area->gobj()), child->gobj(), "x", &x, "y", &y, nullptr);
        child->get_size_request(width, height);
        area->move(*child, Scaled(x, scale), Scaled(y, scale));
        child->set_size_request(Scaled(width, scale), Scaled(height, scale));
    }
    int width = 0, height = 0;
    area->get_size_request(width, height);
    area->set_size_request(Scaled(width, scale), Scaled(height, scale));

    // Font sizes in CSS pixels are already scaled by the screen's resolution.
    const double fontScale = 96.0 / kStoredResolution;
    css_ = Gtk::CssProvider::create();
    css_->load_from_resource(kStyle);
    fontCss_ = Gtk::CssProvider::create();
    fontCss_->load_from_data(
        "window.LockForm, window.LockForm label, window.LockForm button {"
        " font-family: \"NSimSun\", \"新宋体\", \"SimSun\", \"宋体\", \"WenQuanYi Zen Hei\", sans-serif;"
        " font-size: " + std::to_string(Scaled(kFontPixels, fontScale)) + "px; }"
        "window.LockForm entry { font-size: " + std::to_string(Scaled(kEditFontPixels, fontScale)) + "px; }");
    Gtk::StyleContext::add_provider_for_screen(get_screen(), css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::StyleContext::add_provider_for_screen(get_screen(), fontCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool TLockForm::TopPanelMouseDown(GdkEventButton* event) {
    // Only the background drags: the controls take their own presses first.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return false;
    // The window manager then moves the window with the pointer.
    begin_move_drag(static_cast<int>(event->button), static_cast<int>(event->x_root),
                    static_cast<int>(event->y_root), event->time);
    return true;
}

void TLockForm::Warn(const std::string& text) {
    platform::ShowMessageBox(this, {kApplicationTitle, text, platform::BoxIcon::Warning, platform::BoxButtons::Ok});
}

void TLockForm::ShowWaiting(bool waiting) {
    // The lock button stays disabled while a check runs; the cursor changes only once the window
    // is realized.
    ButtonLock_->set_sensitive(!waiting);
    if (auto window = get_window())
        waiting ? window->set_cursor(Gdk::Cursor::create(get_display(), "wait")) : window->set_cursor();
}

void TLockForm::ButtonLockClick() {
    // A click while a check is already running does nothing.
    if (Checking()) return;
    const std::string user = TrimText(lUser_->get_text());
    if (user.empty()) return Warn(kEmptyAccountMessage);
    const std::string password = TrimText(lPassword_->get_text());
    // Both fields are trimmed, the password is sent trimmed, and an empty field of either kind
    // shows the same message.
    if (password.empty()) return Warn(kEmptyAccountMessage);

    ShowWaiting(true);
    // If the form is destroyed or the check is cancelled, TLockHttp drops this callback, so it
    // never runs on a dead form.
    http_.Get(ParentCheckUrl(host_.MobileHost(), user, password),
              [this, user](std::optional<std::string> body) { Checked(user, body); });
}

void TLockForm::Checked(const std::string& user, const std::optional<std::string>& body) {
    ShowWaiting(false);
    // The caption is read before any message box; it names the action, locking or unlocking, for
    // both the message and the host.
    const std::string caption = ButtonLock_->get_label();
    // A failed or timed-out request shows no message, but the account is still saved.
    const ParentCheckAnswer answer = body ? ReadParentCheckAnswer(*body) : ParentCheckAnswer::NoAnswer;
    const std::weak_ptr<bool> alive = alive_;
    if (answer == ParentCheckAnswer::Rejected) {
        Warn(ParentRejectedMessage(caption));
        // The message box is modal, and the form may be destroyed while it is open.
        if (alive.expired()) return;
    }
    // The account is remembered whatever the outcome. A failed write is shown,
    // and the parent, who has proved who they are, still gets the answer.
    try {
        host_.SetConfig("LockUser", user);
    } catch (const std::exception& error) {
        platform::ShowMessageBox(this, {kApplicationTitle, error.what(), platform::BoxIcon::Error,
                                        platform::BoxButtons::Ok});
        if (alive.expired()) return;
    }
    if (answer != ParentCheckAnswer::Accepted) return;
    // The host acts on the caption first, and only then is the dialog hidden.
    host_.ParentLockAccepted(caption);
    ButtonCloseClick();
}

void TLockForm::ButtonCloseClick() {
    // Any outstanding check is cancelled first, so its callback never arrives after a close. A
    // dialog that is already hidden returns early, so OnClose runs once per showing.
    http_.Cancel();
    if (!get_visible()) return;
    hide();
    if (OnClose) OnClose();
}
