/*
 * Implements the updater's borderless window and the plain rules it draws on: border hit-testing,
 * shadow strip placement and error box text. Create builds a TMainForm from the compiled-in
 * builder description, gives it a new UpdateSession for which the window is the UpdateHost, then
 * FormCreate starts the session and places the two shadow strips. Presses on the background start
 * a move or resize drag, and every close path goes to the session's Cancel. The session's reports
 * become list rows, progress text and message boxes. StartBrowser and Ended go through a
 * BrowserNotice, so the quit can wait for the running browser's answer.
 */
#include "updater/mainFormUnit.h"

#include <glib.h>

#include "platform/BuilderWidget.h"
#include "platform/Dialogs.h"

extern "C" GResource* ostrig_core_get_resource(void);

namespace updater {
namespace {

constexpr const char* kResourcePath = "/cn/kelvane/Ostrig/";

// Used as column indices of ListModel in gtk_list_store_set and set_value, so the order must match
// the columns the builder description gives the store.
enum Column { kIcon, kName, kNewVersion, kCurrentVersion, kUrl, kPath, kRelative, kReason };

// Maps a hit code to the edge passed to begin_resize_drag; HTNOWHERE and any other code give
// nullopt, which the press handler turns into a move drag.
std::optional<Gdk::WindowEdge> EdgeOf(int hit) {
    switch (hit) {
        case HTTOPLEFT: return Gdk::WINDOW_EDGE_NORTH_WEST;
        case HTTOP: return Gdk::WINDOW_EDGE_NORTH;
        case HTTOPRIGHT: return Gdk::WINDOW_EDGE_NORTH_EAST;
        case HTLEFT: return Gdk::WINDOW_EDGE_WEST;
        case HTRIGHT: return Gdk::WINDOW_EDGE_EAST;
        case HTBOTTOMLEFT: return Gdk::WINDOW_EDGE_SOUTH_WEST;
        case HTBOTTOM: return Gdk::WINDOW_EDGE_SOUTH;
        case HTBOTTOMRIGHT: return Gdk::WINDOW_EDGE_SOUTH_EAST;
        default: return std::nullopt;
    }
}

// The cursor name for a hit code; any point off the borders gets "pointer".
const char* CursorOf(int hit) {
    switch (hit) {
        case HTTOPLEFT: return "nw-resize";
        case HTTOP: return "n-resize";
        case HTTOPRIGHT: return "ne-resize";
        case HTLEFT: return "w-resize";
        case HTRIGHT: return "e-resize";
        case HTBOTTOMLEFT: return "sw-resize";
        case HTBOTTOM: return "s-resize";
        case HTBOTTOMRIGHT: return "se-resize";
        default: return "pointer";
    }
}

}  // namespace

// ---- plain rules --------------------------------------------------------------

int BorderHitTest(int x, int y, int w, int h) {
    struct Rect {
        int left, top, right, bottom, result;
    };
    // Each band is 5 pixels deep and half-open; corners come first, so where bands overlap the
    // first match wins. For w=200 and h=100, (2,2) gives HTTOPLEFT, (197,50) gives HTRIGHT and
    // (100,50) gives HTNOWHERE. Below 10 pixels of width the top and bottom bands are empty and
    // only corners match.
    const Rect rects[] = {
        {0, 0, 5, 5, HTTOPLEFT},          {w - 5, h - 5, w, h, HTBOTTOMRIGHT}, {w - 5, 0, w, 5, HTTOPRIGHT},
        {0, h - 5, 5, h, HTBOTTOMLEFT},   {5, 0, w - 5, 5, HTTOP},             {0, 5, 5, h - 5, HTLEFT},
        {w - 5, 5, w, h - 5, HTRIGHT},    {5, h - 5, w - 5, h, HTBOTTOM},
    };
    for (const auto& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return r.result;
    return HTNOWHERE;
}

// The right strip touches the window's right edge and starts shadowSize lower; the bottom strip
// lies under the window and starts shadowSize to the right. For left 100, top 50, 400x300 and size
// 5: right {500,55,5,300}, bottom {105,350,395,5}.
StripPlaces ShadowStripPlaces(int left, int top, int width, int height, int shadowSize) {
    return {{left + width, top + shadowSize, shadowSize, height},
            {left + shadowSize, top + height, width - shadowSize, shadowSize}};
}

std::string ErrorBoxText(std::string text) {
    // An empty text gets no full stop.
    if (text.empty()) return text;
    // The code of a multi-byte character's last byte is above '.', as the character's is.
    if (static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

// ---- the window -----------------------------------------------------------------

std::unique_ptr<TMainForm> TMainForm::Create(Options options) {
    ostrig_core_get_resource();  // links the compiled-in form description and pictures
    // Only the first Create in the process loads the stylesheet and adds it to the default screen.
    static bool styled = false;
    if (!styled) {
        auto css = Gtk::CssProvider::create();
        css->load_from_resource(std::string(kResourcePath) + "mainFormUnit.css");
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        styled = true;
    }
    auto builder = Gtk::Builder::create_from_resource(std::string(kResourcePath) + "mainFormUnit.ui");
    TMainForm* form = nullptr;
    // The builder runs the constructor below on the "MainForm" object; the unique_ptr then owns
    // the window.
    builder->get_widget_derived("MainForm", form);
    std::unique_ptr<TMainForm> owned(form);
    // quit is taken out first: the session receives only the UpdateOptions part of the options.
    owned->quit_ = std::move(options.quit);
    // The session has to exist before FormCreate, which calls its Start.
    owned->session_ = std::make_unique<UpdateSession>(std::move(options), static_cast<UpdateHost&>(*owned));
    owned->FormCreate();
    return owned;
}

TMainForm::TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), builder_(builder) {
    listModel_ = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder->get_object("ListModel"));
    rzSeparator1_ = platform::BuilderWidget<Gtk::DrawingArea>(builder, "RzSeparator1");
    controls_ = platform::BuilderWidget<Gtk::Fixed>(builder, "Controls");
    buttonClose_ = platform::BuilderWidget<Gtk::Button>(builder, "ButtonClose");
    speedButton1_ = platform::BuilderWidget<Gtk::Button>(builder, "SpeedButton1");
    labelTitle_ = platform::BuilderWidget<Gtk::Label>(builder, "LabelTitle");
    panelInfo_ = platform::BuilderWidget<Gtk::Widget>(builder, "PanelInfo");
    panelInfoRight_ = platform::BuilderWidget<Gtk::Widget>(builder, "PanelInfoRight");
    panelInfoBottom_ = platform::BuilderWidget<Gtk::Widget>(builder, "PanelInfoBottom");
    progressBar_ = platform::BuilderWidget<Gtk::ProgressBar>(builder, "ProgressBar");
    progressText_ = platform::BuilderWidget<Gtk::Label>(builder, "ProgressText");

    // The controls lie in an overlay window above the background over the whole
    // client area; clicks that hit no control arrive at that window and act as
    // on the background, the drag surface. (A pass-through overlay would hand
    // them down, but GDK then finds no window for the controls nested in the
    // list panel, and "关 闭" would never see a pointer click.)
    auto* client = platform::BuilderWidget<Gtk::Overlay>(builder, "Client");
    // The separator and the client overlay both turn presses into drags and motion into border
    // cursors.
    for (Gtk::Widget* surface : {static_cast<Gtk::Widget*>(rzSeparator1_), static_cast<Gtk::Widget*>(client)}) {
        surface->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::POINTER_MOTION_MASK);
        surface->signal_button_press_event().connect(sigc::mem_fun(*this, &TMainForm::RzSeparator1MouseDown));
        surface->signal_motion_notify_event().connect(sigc::mem_fun(*this, &TMainForm::RzSeparator1MouseMove));
    }
    // Both close buttons show the hand cursor, as the form gives them.
    for (Gtk::Button* button : {buttonClose_, speedButton1_})
        button->signal_realize().connect([this, button] {
            // A button's event window exists only once it is realized, so the cursor is set then.
            if (auto window = button->get_event_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
        });
    rzSeparator1_->signal_draw().connect(sigc::mem_fun(*this, &TMainForm::RzSeparator1Draw));
    // Runs at each allocation of the controls, so the close button follows changes of width.
    controls_->signal_size_allocate().connect(sigc::mem_fun(*this, &TMainForm::PlaceCloseButton));
    buttonClose_->signal_clicked().connect(sigc::mem_fun(*this, &TMainForm::ButtonCloseClick));
    speedButton1_->signal_clicked().connect(sigc::mem_fun(*this, &TMainForm::SpeedButton1Click));
    // A false result lets the default handling of the configure event go on.
    signal_configure_event().connect(sigc::mem_fun(*this, &TMainForm::OnConfigure), false);
    // A close request from the desktop acts as the close button does.
    signal_delete_event().connect([this](GdkEventAny*) {
        ButtonCloseClick();
        return true;
    });
}

TMainForm::~TMainForm() {
    // The session first: nothing it still runs may reach a half-destroyed window.
    session_.reset();
}

// Start only posts the check to the main loop, so the strips below are in place before any report
// arrives.
void TMainForm::FormCreate() {
    set_icon(Gdk::Pixbuf::create_from_resource(std::string(kResourcePath) + "ostrig.svg"));
    set_title(kApplicationTitle);
    labelTitle_->set_text(kApplicationTitle);
    session_->Start();
    fShadowSize_ = 5;
    shadowRight_ = std::make_unique<TShadowForm>(*this);
    shadowRight_->resize(fShadowSize_, 1);
    shadowBottom_ = std::make_unique<TShadowForm>(*this);
    shadowBottom_->resize(1, fShadowSize_);
    FormResize();
}

void TMainForm::FormResize() {
    int left = 0, top = 0, width = 0, height = 0;
    get_position(left, top);
    get_size(width, height);
    const StripPlaces places = ShadowStripPlaces(left, top, width, height, fShadowSize_);
    for (auto [strip, place] : {std::pair{shadowRight_.get(), places.right}, std::pair{shadowBottom_.get(), places.bottom}}) {
        strip->resize(place.width, place.height);
        strip->move(place.x, place.y);
        strip->show();
    }
}

bool TMainForm::OnConfigure(GdkEventConfigure*) {
    // Configure events can come before FormCreate has made the strips or before FormResize first
    // shows them; those are ignored.
    if (shadowRight_ && shadowRight_->get_visible()) FormResize();
    return false;
}

void TMainForm::PlaceCloseButton(Gtk::Allocation& allocation) {
    // Anchored to the top right corner.
    const int x = allocation.get_width() - (577 - 550);
    if (controls_->child_property_x(*buttonClose_) != x) controls_->move(*buttonClose_, x, 4);
}

bool TMainForm::RzSeparator1Draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = rzSeparator1_->get_allocated_width(), h = rzSeparator1_->get_allocated_height();
    // A diagonal gradient from white at the top left to light blue at the bottom right; returning
    // true ends the drawing here.
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    gradient->add_color_stop_rgb(0.0, 1.0, 1.0, 1.0);
    gradient->add_color_stop_rgb(1.0, 0xBE / 255.0, 0xD9 / 255.0, 0xF5 / 255.0);
    cr->set_source(gradient);
    cr->paint();
    return true;
}

bool TMainForm::RzSeparator1MouseDown(GdkEventButton* event) {
    // Only a single press of button 1 drags; double presses and other buttons go on to other
    // handlers.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return false;
    const int hit = BorderHitTest(static_cast<int>(event->x), static_cast<int>(event->y), get_allocated_width(),
                                  get_allocated_height());
    const int rootX = static_cast<int>(event->x_root), rootY = static_cast<int>(event->y_root);
    // A press on a border resizes the window from that edge; anywhere else moves it. Both use the
    // root position and event time.
    if (auto edge = EdgeOf(hit))
        begin_resize_drag(*edge, static_cast<int>(event->button), rootX, rootY, event->time);
    else
        begin_move_drag(static_cast<int>(event->button), rootX, rootY, event->time);
    return true;
}

bool TMainForm::RzSeparator1MouseMove(GdkEventMotion* event) {
    const int hit = BorderHitTest(static_cast<int>(event->x), static_cast<int>(event->y), get_allocated_width(),
                                  get_allocated_height());
    // The cursor is set on the GDK window that received the motion, so each surface shows the
    // border cursor under the pointer.
    if (event->window) gdk_window_set_cursor(event->window, Gdk::Cursor::create(get_display(), CursorOf(hit))->gobj());
    return false;
}

// The session decides whether the file in progress may finish first or the host is told to end.
void TMainForm::ButtonCloseClick() { session_->Cancel(); }

void TMainForm::SpeedButton1Click() { ButtonCloseClick(); }

bool TMainForm::InfoPanelShown() const {
    // True only once all three panels are visible, as ShowUpToDate leaves them.
    return panelInfo_->get_visible() && panelInfoRight_->get_visible() && panelInfoBottom_->get_visible();
}

std::string TMainForm::RowReason(int row) const {
    const auto& rows = session_->Rows();
    // An index outside the session's rows gives an empty text, as a row without a reason does.
    if (row < 0 || row >= static_cast<int>(rows.size())) return {};
    return rows[static_cast<unsigned>(row)].reason;
}

// ---- what the session shows -------------------------------------------------------

void TMainForm::ShowRow(const UpdateRow& shown) {
    // The icon of the file type, from the name alone: no file is made for it.
    bool uncertain = false;
    // No file content is passed, so the guess rests on the name alone; the uncertainty flag goes
    // unused.
    const std::string type = Gio::content_type_guess(shown.name, nullptr, 0, uncertain);
    Gtk::TreeRow row = *listModel_->append();
    // Set through GTK itself: glibmm's value of a RefPtr to an interface
    // (Gio::Icon) keeps a reference of its own that is never given back.
    g_autoptr(GIcon) icon = g_content_type_get_icon(type.c_str());
    // The -1 ends the column list; g_autoptr drops this function's reference to the icon when it
    // returns.
    gtk_list_store_set(listModel_->gobj(), row.gobj(), kIcon, icon, -1);
    row.set_value(kName, Glib::ustring(shown.name));
    row.set_value(kNewVersion, Glib::ustring(shown.newVersion));
    row.set_value(kCurrentVersion, Glib::ustring(shown.currentVersion));
    row.set_value(kUrl, Glib::ustring(shown.url));
    row.set_value(kPath, Glib::ustring(shown.path.string()));
    row.set_value(kRelative, Glib::ustring(shown.relative.string()));
}

void TMainForm::ShowRowReason(int row, const std::string& reason) {
    const auto rows = listModel_->children();
    // Rows are appended in the session's order, so the session's row index also indexes the list;
    // an index out of range is ignored.
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    Gtk::TreeRow r = rows[static_cast<unsigned>(row)];
    r.set_value(kReason, Glib::ustring(reason));
}

void TMainForm::ShowProgress(double fraction, const std::string& text) {
    progressBar_->set_fraction(fraction);
    progressText_->set_text(text);
}

// The close may wait for the file in progress: the pupil sees at once that it was heard.
void TMainForm::ShowProgressText(const std::string& text) { progressText_->set_text(text); }

void TMainForm::ShowUpToDate() {
    for (Gtk::Widget* panel : {panelInfo_, panelInfoRight_, panelInfoBottom_}) panel->show();
}

void TMainForm::ShowError(const std::string& text) {
    // Errors get the full stop of ErrorBoxText; warnings below are shown as given.
    platform::ShowMessageBox(this, {kApplicationTitle, ErrorBoxText(text), platform::BoxIcon::Error,
                                    platform::BoxButtons::Ok});
}

void TMainForm::ShowWarning(const std::string& text) {
    platform::ShowMessageBox(this, {kApplicationTitle, text, platform::BoxIcon::Warning, platform::BoxButtons::Ok});
}

void TMainForm::StartBrowser(bool updatesEnded) {
    // When the release index stopped the update, the program starts at once, without a notice.
    if (!updatesEnded) return StartProgram();
    // The first callback starts the program; the second ends the application if an end was put off
    // while the notice was pending.
    browserNotice_ = std::make_unique<BrowserNotice>([this] { StartProgram(); }, [this] {
        if (endAfterNotice_) Ended();
    });
}

void TMainForm::StartProgram() {
    const auto& program = session_->Options().programToStart;
    if (!program) return;
    std::error_code ec;
    // No argument, an empty one, or a path that is not a regular file starts nothing; the
    // error_code form reports failure as false, not as an exception.
    if (program->empty() || !std::filesystem::is_regular_file(*program, ec)) return;
    // The program alone forms the command line; no shell reads it.
    gchar* argv[] = {const_cast<gchar*>(program->c_str()), nullptr};
    // With G_SPAWN_DEFAULT the path is not searched for on PATH; a failed spawn is ignored.
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
}

void TMainForm::Ended() {
    // The program ends once the running browser has answered the notice, so
    // that it is told, and the window keeps painting while it waits.
    if (browserNotice_ && browserNotice_->Pending()) {
        endAfterNotice_ = true;
        return;
    }
    // An empty quit function ends nothing.
    if (quit_) quit_();
}

}  // namespace updater
