#include "updater/ShadowFormUnit.h"

// Placeholder strip: a plain popup window until the shadow work lands.
TShadowForm::TShadowForm(Gtk::Window& owner) : Gtk::Window(Gtk::WINDOW_POPUP), owner_(owner) {}
TShadowForm::~TShadowForm() = default;
