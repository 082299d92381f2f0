#include "browser/common/ActionList.h"

TAction::TAction(std::string name, std::string caption, std::string hint, bool enabled)
    : name_(std::move(name)), caption_(std::move(caption)), hint_(std::move(hint)), enabled_(enabled) {}

void TAction::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    for (const auto& binding : bindings_) Apply(binding);
}

void TAction::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    for (const auto& binding : bindings_) Apply(binding);
}

void TAction::SetHint(const std::string& hint) {
    hint_ = hint;
    for (const auto& binding : bindings_) Apply(binding);
}

void TAction::Execute() {
    if (enabled_ && OnExecute) OnExecute();
}

void TAction::Update() {
    if (OnUpdate) OnUpdate(*this);
}

void TAction::BindButton(Gtk::Button& button, bool showCaption) {
    bindings_.push_back({&button, showCaption});
    button.signal_clicked().connect([this] { Execute(); });
    Apply(bindings_.back());
}

void TAction::BindMenuItem(Gtk::MenuItem& item, bool showCaption) {
    bindings_.push_back({&item, showCaption});
    item.signal_activate().connect([this] { Execute(); });
    Apply(bindings_.back());
}

// Sets only what differs: a tooltip set again makes the toolkit ask the X
// server where the pointer is, and a label set again lays the control out anew.
void TAction::Apply(const Binding& binding) const {
    binding.widget->set_sensitive(enabled_);
    if (!hint_.empty() && binding.widget->get_tooltip_text() != hint_) binding.widget->set_tooltip_text(hint_);
    if (!binding.showCaption) {
        // A glyph-only control is still announced by the action's caption.
        binding.widget->get_accessible()->set_name(caption_);
        return;
    }
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(binding.widget)) {
        if (item->get_label() != caption_) item->set_label(caption_);
    } else if (auto* button = dynamic_cast<Gtk::Button*>(binding.widget)) {
        if (button->get_label() != caption_) button->set_label(caption_);
    }
}
