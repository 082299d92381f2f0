#pragma once
// What a tab shows around its engine view: the find bar above the page, the
// zoom level shown briefly over the page, and the pointer's own page commands
// (Ctrl+wheel zooms, the mouse's back and forward buttons).
#include <gtkmm.h>

#include <functional>
#include <memory>

#include "browser/tabs/FindBar.h"
#include "browser/engine/Chromium.h"

class TPageTools {
public:
    struct Commands {
        std::function<void()> zoomIn, zoomOut, back, forward, focusPage;
    };
    // Packs the find bar and the view into `sheet`.
    TPageTools(Gtk::Box& sheet, cef::TChromium& chromium, Commands commands);
    ~TPageTools();

    TFindBar& FindBar() { return *findBar_; }
    // Shows "120%" over the page for a moment.
    void ShowZoom(double level);
    std::string ZoomBadgeText() const { return zoomBadge_.get_visible() ? zoomBadge_.get_text().raw() : std::string(); }

private:
    bool Scroll(GdkEventScroll* event);
    bool ButtonPress(GdkEventButton* event);

    Commands commands_;
    std::unique_ptr<TFindBar> findBar_;
    Gtk::Overlay overlay_;
    Gtk::Label zoomBadge_;
    sigc::connection badgeTimer_;
    sigc::connection scroll_;
    sigc::connection button_;
    double pendingScroll_ = 0;  // smooth-scroll deltas not yet a whole step
};
