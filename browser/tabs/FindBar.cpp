/*
 * Forwards each edit of the field or the match-case box to the engine's finder as a new search. It
 * keeps its own count of matches and a 1-based current position, shown as "current/matches". The
 * finder reports the match count through OnCount. Search resets both counters and marks the next
 * report as a new search, so its first match counts as selected. Next and Previous step the finder
 * and wrap the position locally without waiting for a report. Close hides the bar, ends the
 * finder's search and calls OnClosed.
 */
#include "browser/tabs/FindBar.h"

namespace {

// Uses `name` as both the tooltip and the accessible name; callers may replace the accessible name
// afterwards.
void IconButton(Gtk::Button& button, const char* icon, const char* name) {
    button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_tooltip_text(name);
    button.get_accessible()->set_name(name);
}

}  // namespace

TFindBar::TFindBar(cef::CefBrowser& browser) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), finder_(browser) {
    get_style_context()->add_class("FindBar");
    field_.set_placeholder_text("在页面中查找");
    field_.get_accessible()->set_name("查找");
    field_.set_width_chars(28);
    IconButton(previous_, "go-up-symbolic", "上一个 (Shift+Enter)");
    IconButton(next_, "go-down-symbolic", "下一个 (Enter)");
    IconButton(close_, "window-close-symbolic", "关闭查找栏 (Esc)");
    // The names given to IconButton carry the shortcut in parentheses; these replace the
    // accessible names with the bare names, while the tooltips keep the shortcut.
    previous_.get_accessible()->set_name("上一个");
    next_.get_accessible()->set_name("下一个");
    close_.get_accessible()->set_name("关闭查找栏");
    count_.get_accessible()->set_name("匹配数");
    pack_start(field_, Gtk::PACK_SHRINK);
    pack_start(previous_, Gtk::PACK_SHRINK);
    pack_start(next_, Gtk::PACK_SHRINK);
    pack_start(matchCase_, Gtk::PACK_SHRINK);
    pack_start(count_, Gtk::PACK_SHRINK);
    pack_end(close_, Gtk::PACK_SHRINK);
    show_all_children();
    // With no-show-all, a show_all on a parent leaves the bar hidden; it appears only through
    // Open.
    set_no_show_all(true);
    hide();

    // A new search selects the first match (1 of 5) or none (0 of 0). A later report only clamps:
    // with current 5 and a new count of 3, the position goes back to 1; with current 2 it stays.
    finder_.OnCount = [this](unsigned count) {
        matches_ = count;
        if (newSearch_ || current_ > count) current_ = count > 0 ? 1 : 0;
        newSearch_ = false;
        ShowCount();
    };
    field_.signal_changed().connect([this] { Search(); });
    matchCase_.signal_toggled().connect([this] { Search(); });
    // Connected before the entry's default handler, so Enter and Esc are seen before the entry
    // acts on them.
    field_.signal_key_press_event().connect([this](GdkEventKey* event) { return FieldKeyPress(event); }, false);
    previous_.signal_clicked().connect([this] { Previous(); });
    next_.signal_clicked().connect([this] { Next(); });
    close_.signal_clicked().connect([this] { Close(); });
}

void TFindBar::Open() {
    show();
    field_.grab_focus();
    field_.select_region(0, -1);
    // Reopening with leftover text searches again, because Close ended the previous search.
    if (!field_.get_text().empty()) Search();
}

void TFindBar::Close() {
    // A second Close on a hidden bar returns here, so OnClosed runs once per opening.
    if (!get_visible()) return;
    hide();
    finder_.Finish();
    if (OnClosed) OnClosed();
}

void TFindBar::Search() {
    // The old numbers are cleared at once, so the previous search's count is not shown while the
    // finder works.
    matches_ = current_ = 0;
    newSearch_ = true;
    count_.set_text("");
    finder_.Search(field_.get_text(), matchCase_.get_active());
}

void TFindBar::Next() {
    if (matches_ == 0) return;
    finder_.Next();
    // Wraps forward: with 3 matches, 1 becomes 2, 2 becomes 3 and 3 becomes 1.
    current_ = current_ % matches_ + 1;
    ShowCount();
}

void TFindBar::Previous() {
    if (matches_ == 0) return;
    finder_.Previous();
    // Wraps backward: with 3 matches, 1 gives (1+3-2)%3+1 = 3 and 3 gives 2. Adding matches before
    // subtracting 2 keeps the unsigned sum from going below zero when current is 1.
    current_ = (current_ + matches_ - 2) % matches_ + 1;
    ShowCount();
}

void TFindBar::ShowCount() {
    // An empty field shows nothing rather than "0/0".
    count_.set_text(field_.get_text().empty() ? "" : std::to_string(current_) + "/" + std::to_string(matches_));
}

bool TFindBar::FieldKeyPress(GdkEventKey* event) {
    // Returning true keeps the entry from handling Esc or Enter itself; every other key returns
    // false and reaches the entry.
    if (event->keyval == GDK_KEY_Escape) {
        Close();
        return true;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        if (event->state & GDK_SHIFT_MASK) Previous();
        else Next();
        return true;
    }
    return false;
}
