#pragma once
// The find bar above a page: a text field, previous and next, match case, the
// "n/m" count of matches and a close button. Esc closes it and gives the
// keyboard back to the page.
#include <gtkmm.h>

#include <functional>
#include <memory>

#include "browser/engine/ChromiumFind.h"

class TFindBar : public Gtk::Box {
public:
    explicit TFindBar(cef::CefBrowser& browser);

    // Shows the bar with its text selected and the keyboard in its field.
    void Open();
    // Hides the bar, clears the highlight and calls OnClosed.
    void Close();
    bool IsOpen() const { return get_visible(); }
    void Next();
    void Previous();

    Gtk::Entry& Field() { return field_; }
    Gtk::CheckButton& MatchCase() { return matchCase_; }
    std::string CountText() const { return count_.get_text(); }

    // After Close: the page takes the keyboard back.
    std::function<void()> OnClosed;

private:
    void Search();
    void ShowCount();
    bool FieldKeyPress(GdkEventKey* event);

    cef::CefFinder finder_;
    Gtk::Entry field_;
    Gtk::Button previous_;
    Gtk::Button next_;
    Gtk::CheckButton matchCase_{"区分大小写"};
    Gtk::Label count_;
    Gtk::Button close_;
    unsigned matches_ = 0;
    unsigned current_ = 0;  // 1-based place of the selected match, 0 when none
    bool newSearch_ = false;  // the next count is a new search's: its first match is selected
};
