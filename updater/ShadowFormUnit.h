#pragma once
// A thin translucent strip along the right or bottom edge of the updater
// window, with a soft shadow of its own. The owner sizes, places and shows it;
// dragging the strip with the left button widens or heightens the owner.
#include <gtkmm.h>

class TShadowForm : public Gtk::Window {
public:
    explicit TShadowForm(Gtk::Window& owner);
    ~TShadowForm() override;

private:
    Gtk::Window& owner_;
};
