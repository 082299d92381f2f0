/*
 * Maps key events to browser commands through one table, and formats shortcut labels and zoom
 * values. MakeTable lists the bindings, KeyTable keeps them in a function-local static built on
 * the first call, and FindKeyBinding walks them in order, returning the first whose key and
 * Ctrl/Shift/Alt state match. Zoom values are the engine's levels, where level L means 1.2 to the
 * power L.
 */
#include "browser/common/KeyTable.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;
constexpr auto kNone = static_cast<GdkModifierType>(0);
constexpr double kZoomBase = 1.2;  // the engine's factor per level
// As levels, BoundZoomLevel's bounds come to log(0.3)/log(1.2), about -6.60, and log(3)/log(1.2),
// about 6.03.
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 3.0;

// GDK's modifier masks are enum values whose built-in | yields int; this keeps entries such as
// kCtrl | kShift of type GdkModifierType.
GdkModifierType operator|(GdkModifierType a, GdkModifierType b) {
    return static_cast<GdkModifierType>(static_cast<int>(a) | static_cast<int>(b));
}

bool IsZoom(KeyCommand command) {
    return command == KeyCommand::ZoomIn || command == KeyCommand::ZoomOut || command == KeyCommand::ZoomReset;
}

std::vector<KeyBinding> MakeTable() {
    using K = KeyCommand;
    std::vector<KeyBinding> table = {
        {GDK_KEY_F5, kNone, K::Reload},
        {GDK_KEY_r, kCtrl, K::Reload},
        {GDK_KEY_F5, kShift, K::ReloadPastCache},
        {GDK_KEY_r, kCtrl | kShift, K::ReloadPastCache},
        {GDK_KEY_Escape, kNone, K::StopLoading},
        // The engine takes Alt+arrows for itself and never hands them back.
        {GDK_KEY_Left, kAlt, K::Back, 0, false},
        {GDK_KEY_Right, kAlt, K::Forward, 0, false},
        {GDK_KEY_w, kCtrl, K::CloseTab, 0, false},
        {GDK_KEY_Tab, kCtrl, K::NextTab, 0, false},
        {GDK_KEY_ISO_Left_Tab, kCtrl | kShift, K::PreviousTab, 0, false},
        {GDK_KEY_Tab, kCtrl | kShift, K::PreviousTab, 0, false},
        {GDK_KEY_Page_Down, kCtrl, K::NextTab, 0, false},
        {GDK_KEY_Page_Up, kCtrl, K::PreviousTab, 0, false},
        {GDK_KEY_9, kCtrl, K::SelectTab, -1, false},
        {GDK_KEY_t, kCtrl | kShift, K::ReopenClosedTab, 0, false},
        {GDK_KEY_p, kCtrl, K::Print},
        {GDK_KEY_s, kCtrl, K::SaveAs},
        {GDK_KEY_u, kCtrl, K::ViewSource},
        {GDK_KEY_plus, kCtrl, K::ZoomIn},
        {GDK_KEY_equal, kCtrl, K::ZoomIn},
        {GDK_KEY_KP_Add, kCtrl, K::ZoomIn},
        {GDK_KEY_minus, kCtrl, K::ZoomOut},
        {GDK_KEY_underscore, kCtrl, K::ZoomOut},
        {GDK_KEY_KP_Subtract, kCtrl, K::ZoomOut},
        {GDK_KEY_0, kCtrl, K::ZoomReset},
        {GDK_KEY_KP_0, kCtrl, K::ZoomReset},
        {GDK_KEY_f, kCtrl, K::Find},
    };
    // Ctrl+1 to Ctrl+8 select tabs 0 to 7, because GDK_KEY_1 to GDK_KEY_8 are consecutive keyvals;
    // the Ctrl+9 entry above selects the last tab.
    for (int i = 0; i < 8; ++i) table.push_back({GDK_KEY_1 + static_cast<guint>(i), kCtrl, K::SelectTab, i, false});
    return table;
}

}  // namespace

const std::vector<KeyBinding>& KeyTable() {
    static const std::vector<KeyBinding> table = MakeTable();
    return table;
}

const KeyBinding* FindKeyBinding(guint keyval, guint state) {
    // Only these three count, so other bits in the state, such as Num Lock's or a held mouse
    // button's, do not stop a match.
    const guint held = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
    // Letters come as capitals while Shift is held.
    const guint key = gdk_keyval_to_lower(keyval);
    for (const KeyBinding& binding : KeyTable()) {
        if (binding.keyval != key) continue;
        const guint wanted = binding.modifiers;
        // Exact modifiers keep Ctrl+Shift+R off the Ctrl+R entry and let it reach ReloadPastCache.
        // For zoom, Shift is dropped, so Ctrl+Shift with GDK_KEY_plus reduces to Ctrl and matches
        // ZoomIn.
        if (held == wanted || (IsZoom(binding.command) && (held & ~GDK_SHIFT_MASK) == wanted)) return &binding;
    }
    return nullptr;
}

std::string KeyLabel(KeyCommand command) {
    switch (command) {
        case KeyCommand::Reload: return "F5 / Ctrl+R";
        case KeyCommand::ReloadPastCache: return "Shift+F5 / Ctrl+Shift+R";
        case KeyCommand::StopLoading: return "Esc";
        case KeyCommand::Back: return "Alt+←";
        case KeyCommand::Forward: return "Alt+→";
        case KeyCommand::CloseTab: return "Ctrl+W";
        case KeyCommand::NextTab: return "Ctrl+Tab";
        case KeyCommand::PreviousTab: return "Ctrl+Shift+Tab";
        case KeyCommand::SelectTab: return "Ctrl+1…9";
        case KeyCommand::ReopenClosedTab: return "Ctrl+Shift+T";
        case KeyCommand::Print: return "Ctrl+P";
        case KeyCommand::SaveAs: return "Ctrl+S";
        case KeyCommand::ViewSource: return "Ctrl+U";
        case KeyCommand::ZoomIn: return "Ctrl++";
        case KeyCommand::ZoomOut: return "Ctrl+-";
        case KeyCommand::ZoomReset: return "Ctrl+0";
        case KeyCommand::Find: return "Ctrl+F";
    }
    return {};
}

double BoundZoomLevel(double level) {
    const double lowest = std::log(kMinZoom) / std::log(kZoomBase);
    const double highest = std::log(kMaxZoom) / std::log(kZoomBase);
    // std::clamp would pass NaN through, because every comparison with NaN is false; NaN becomes
    // level 0 instead, which is 100 %.
    if (std::isnan(level)) return 0.0;
    return std::clamp(level, lowest, highest);
}

std::string ZoomPercent(double level) {
    // Level 1 gives 120%; level -1 gives 83.33, which rounds to 83%.
    return std::to_string(static_cast<int>(std::lround(std::pow(kZoomBase, level) * 100.0))) + "%";
}
