#pragma once
// Looking up a widget of a window description (a GtkBuilder file). The
// descriptions are built into the programs, so a missing widget is a fault of
// the build: it is reported at once, with the widget's name.
#include <gtkmm.h>

#include <stdexcept>
#include <string>

namespace platform {

// The widget `name` of `builder`, of type T; throws std::runtime_error when
// the description has no such widget of that type.
template <class T>
T* BuilderWidget(const Glib::RefPtr<Gtk::Builder>& builder, const char* name) {
    T* widget = nullptr;
    builder->get_widget(name, widget);
    if (!widget) throw std::runtime_error(std::string("The window description lacks ") + name);
    return widget;
}

}  // namespace platform
