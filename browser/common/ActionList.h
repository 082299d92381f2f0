#pragma once
// A command with a caption, a hint and an enabled state that follow it to
// every button and menu item bound to it, and an update handler that the
// window runs when it is idle so the state follows the active page.
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

class TAction {
public:
    TAction(std::string name, std::string caption, std::string hint, bool enabled);

    const std::string& Name() const { return name_; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // The tooltip of every control bound to the action.
    void SetHint(const std::string& hint);

    std::function<void()> OnExecute;
    std::function<void(TAction&)> OnUpdate;
    void Execute();
    void Update();

    // `showCaption` false keeps a glyph-only button without text.
    void BindButton(Gtk::Button& button, bool showCaption);
    void BindMenuItem(Gtk::MenuItem& item, bool showCaption);

private:
    struct Binding {
        Gtk::Widget* widget;
        bool showCaption;
    };
    void Apply(const Binding& binding) const;

    std::string name_;
    std::string caption_;
    std::string hint_;
    bool enabled_;
    std::vector<Binding> bindings_;
};
