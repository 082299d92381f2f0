#pragma once
// A thin translucent strip along the right or bottom edge of the updater
// window, with a soft shadow of its own. The owner sizes, places and shows it;
// dragging the strip with the left button widens or heightens the owner.
#include <gtkmm.h>

#include <memory>

#include "updater/ufrmShadowFrame.h"

class TShadowForm : public Gtk::Window {
public:
    explicit TShadowForm(Gtk::Window& owner);
    ~TShadowForm() override;

    enum : int { kResizeWidth = 1, kResizeHeight = 2 };
    // Which of the owner's sizes a drag changes; decided each time the strip is
    // shown (0 before that).
    int ResizeMode() const { return FResizeMode; }
    TFormShadow& Shadow() { return *FShadow; }

    // Mouse handlers, coordinates relative to the strip.
    void FormMouseDown(const GdkEventButton& event);
    void FormMouseMove(const GdkEventMotion& event);
    void FormMouseUp(const GdkEventButton& event);

protected:
    void on_show() override;
    void on_map() override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormActivate();
    void ShadowLayer();

    Gtk::Window& owner_;
    int FDownX = 0;
    int FDownY = 0;
    int FResizeMode = 0;
    std::unique_ptr<TFormShadow> FShadow;
};
