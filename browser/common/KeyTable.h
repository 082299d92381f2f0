#pragma once
// The window's shortcut keys: one table from a key with its modifiers to a
// named command. Pure lookup; TMainForm runs the commands (MainKeys.cpp).
#include <gdk/gdk.h>

#include <string>
#include <vector>

enum class KeyCommand {
    Reload,
    ReloadPastCache,
    StopLoading,
    Back,
    Forward,
    CloseTab,
    NextTab,
    PreviousTab,
    SelectTab,  // `tab` names the tab: 0..7, or -1 for the last one
    ReopenClosedTab,
    Print,
    SaveAs,
    ViewSource,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Find,
};

struct KeyBinding {
    guint keyval;
    GdkModifierType modifiers;  // exactly these of Ctrl, Shift and Alt are held
    KeyCommand command;
    int tab = 0;
    // False for keys that belong to the browser before any page sees them (tab
    // keys, as desktop browsers keep them); true for keys a page may take for
    // itself (an editor's Ctrl+S, a game's Esc): they act only when the page
    // leaves them unhandled.
    bool pageFirst = true;
};

const std::vector<KeyBinding>& KeyTable();

// The binding for a key event's key and state, or none. Shift is ignored for
// the zoom keys, whose plus sign needs it on many keyboards.
const KeyBinding* FindKeyBinding(guint keyval, guint state);

// "Ctrl+R" and the like, for tooltips.
std::string KeyLabel(KeyCommand command);

// The zoom a page may have, in the engine's units (1.2 to the power of the
// level): 30 % to 300 %.
double BoundZoomLevel(double level);
// The zoom level as a percentage, rounded: "120%".
std::string ZoomPercent(double level);
