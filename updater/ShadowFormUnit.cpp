#include "updater/ShadowFormUnit.h"

#include <algorithm>

namespace {

// The strip's colour: a dark grey (82, 82, 82), shown at alpha 100 of 255.
constexpr double kStripGrey = 82.0 / 255.0;
constexpr double kStripOpacity = 100.0 / 255.0;
constexpr int kStripShadowDistance = 3;

// A drag resizes only while the left button alone is held: no other button and
// no Shift, Ctrl or Alt.
bool OnlyLeftButtonHeld(guint state) {
    constexpr guint watched = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                              GDK_BUTTON4_MASK | GDK_BUTTON5_MASK | GDK_SHIFT_MASK |
                              GDK_CONTROL_MASK | GDK_MOD1_MASK;
    return (state & watched) == GDK_BUTTON1_MASK;
}

}  // namespace

TShadowForm::TShadowForm(Gtk::Window& owner) : Gtk::Window(Gtk::WINDOW_POPUP), owner_(owner) {
    set_transient_for(owner);  // the strip's shadow keeps below the owner too
    FormCreate();
}

// The shadow goes first and unhooks itself from the strip on the way.
TShadowForm::~TShadowForm() { FShadow.reset(); }

void TShadowForm::FormCreate() {
    set_decorated(false);
    set_app_paintable(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
    FShadow = std::make_unique<TFormShadow>();
    FShadow->Attach(this);
    FShadow->SetShadowColor(TShadowColor{});
    FShadow->SetDistance(kStripShadowDistance);
}

void TShadowForm::on_show() {
    Gtk::Window::on_show();
    FormShow();
}

// A strip taller than wide widens the owner; any other (also a square) heightens it.
void TShadowForm::FormShow() {
    const auto window = get_window();
    if (!window) return;
    const bool tall = window->get_height() > window->get_width();
    FResizeMode = tall ? kResizeWidth : kResizeHeight;
    window->set_cursor(
        Gdk::Cursor::create(get_display(), tall ? Gdk::SB_H_DOUBLE_ARROW : Gdk::SB_V_DOUBLE_ARROW));
}

void TShadowForm::on_map() {
    Gtk::Window::on_map();
    FormActivate();
}

// Translucency and the shadow come once the strip is on screen, from the main
// loop, after the showing has finished.
void TShadowForm::FormActivate() {
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TShadowForm::ShadowLayer));
}

void TShadowForm::ShadowLayer() {
    set_opacity(kStripOpacity);
    FShadow->SetActive(true);
}

bool TShadowForm::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgb(kStripGrey, kStripGrey, kStripGrey);
    cr->paint();
    return true;
}

// Remembers where the drag began; the owner keeps drawing during the drag,
// once per frame, so nothing is held.
void TShadowForm::FormMouseDown(const GdkEventButton& event) {
    FDownX = static_cast<int>(event.x);
    FDownY = static_cast<int>(event.y);
}

// The owner moves the strip along with its new edge, so the pointer stays near
// the point where it was pressed.
void TShadowForm::FormMouseMove(const GdkEventMotion& event) {
    if (!OnlyLeftButtonHeld(event.state)) return;
    int width = 0;
    int height = 0;
    owner_.get_size(width, height);
    if (FResizeMode == kResizeWidth)
        width += static_cast<int>(event.x) - FDownX;
    else if (FResizeMode == kResizeHeight)
        height += static_cast<int>(event.y) - FDownY;
    else
        return;
    // A window cannot shrink below one pixel.
    owner_.resize(std::max(1, width), std::max(1, height));
}

// The press locked nothing, so the release has nothing to free.
void TShadowForm::FormMouseUp(const GdkEventButton&) {}

bool TShadowForm::on_button_press_event(GdkEventButton* event) {
    FormMouseDown(*event);
    return true;
}

bool TShadowForm::on_motion_notify_event(GdkEventMotion* event) {
    FormMouseMove(*event);
    return true;
}

bool TShadowForm::on_button_release_event(GdkEventButton* event) {
    FormMouseUp(*event);
    return true;
}
