/*
 * Builds a tab's sheet: the find bar packed above an overlay that holds the engine view, with a
 * zoom badge floating over it. Ctrl+wheel and the side mouse buttons are caught on the view before
 * its own handlers, and turned into the zoom and navigation commands the owner supplied. When the
 * find bar closes, focusPage is called if it is set.
 */
#include "browser/tabs/PageTools.h"

#include <cmath>

#include "browser/common/KeyTable.h"

namespace {

// The badge hides 1500 ms after the latest ShowZoom.
constexpr unsigned kBadgeMs = 1500;
// GDK numbers the extra side buttons of a mouse 8 and 9.
constexpr guint kMouseBack = 8;
constexpr guint kMouseForward = 9;

}  // namespace

TPageTools::TPageTools(Gtk::Box& sheet, cef::TChromium& chromium, Commands commands)
    : commands_(std::move(commands)), findBar_(std::make_unique<TFindBar>(*chromium.Browser())) {
    findBar_->OnClosed = [this] {
        if (commands_.focusPage) commands_.focusPage();
    };
    zoomBadge_.get_style_context()->add_class("ZoomBadge");
    zoomBadge_.set_halign(Gtk::ALIGN_CENTER);
    zoomBadge_.set_valign(Gtk::ALIGN_START);
    zoomBadge_.set_margin_top(12);
    zoomBadge_.set_no_show_all(true);
    overlay_.add(chromium.Widget());
    overlay_.add_overlay(zoomBadge_);
    // Pass-through lets clicks on the badge reach the page beneath it.
    overlay_.set_overlay_pass_through(zoomBadge_, true);
    sheet.pack_start(*findBar_, Gtk::PACK_SHRINK);
    sheet.pack_start(overlay_, Gtk::PACK_EXPAND_WIDGET);
    overlay_.show();
    chromium.Widget().show();

    Gtk::Widget& view = chromium.Widget();
    view.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK);
    // Connected ahead of the view's default handlers (false), so a Ctrl+wheel handled here never
    // reaches the page.
    scroll_ = view.signal_scroll_event().connect([this](GdkEventScroll* event) { return Scroll(event); }, false);
    button_ = view.signal_button_press_event().connect([this](GdkEventButton* event) { return ButtonPress(event); },
                                                       false);
}

// The timer and both handlers are cut first, so none of them can run on this object once it is
// gone.
TPageTools::~TPageTools() {
    badgeTimer_.disconnect();
    scroll_.disconnect();
    button_.disconnect();
    // The view belongs to its component, which ends it in its own order.
    overlay_.remove();
}

void TPageTools::ShowZoom(double level) {
    zoomBadge_.set_text(ZoomPercent(level));
    zoomBadge_.show();
    badgeTimer_.disconnect();
    // Replacing the previous timer restarts the countdown, so zooming in quick succession keeps
    // the badge up.
    badgeTimer_ = Glib::signal_timeout().connect(
        [this] {
            zoomBadge_.hide();
            return false;
        },
        kBadgeMs);
}

bool TPageTools::Scroll(GdkEventScroll* event) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return false;
    int steps = 0;
    if (event->direction == GDK_SCROLL_UP) steps = 1;
    else if (event->direction == GDK_SCROLL_DOWN) steps = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH) {
        // A touchpad sends fractions of a step: they add up to whole steps.
        pendingScroll_ -= event->delta_y;
        // Three deltas of -0.4 make pending 0.4, 0.8, then 1.2, which gives one step with 0.2
        // kept. trunc rounds toward zero, so a pending -1.3 gives one step out and keeps -0.3.
        steps = static_cast<int>(std::trunc(pendingScroll_));
        pendingScroll_ -= steps;
    }
    // Positive steps (wheel up) zoom in and negative steps zoom out, one command per whole step.
    for (; steps > 0; --steps) commands_.zoomIn();
    for (; steps < 0; ++steps) commands_.zoomOut();
    return true;  // the page does not scroll while Ctrl zooms
}

bool TPageTools::ButtonPress(GdkEventButton* event) {
    // GDK also sends double- and triple-press events; ignoring them makes one click of a side
    // button navigate only once.
    if (event->type != GDK_BUTTON_PRESS) return false;
    if (event->button == kMouseBack) commands_.back();
    else if (event->button == kMouseForward) commands_.forward();
    else return false;
    return true;
}
