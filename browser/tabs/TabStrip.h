#pragma once
// MainPage, the window's page control: a tab strip whose tabs flow onto as
// many rows as they need, above a stack that shows the active tab's sheet.
// GtkNotebook has a single row that scrolls, which hides tabs; this control
// keeps every tab on screen and hit-tests the rectangles it really drew.
#include <gtkmm.h>

#include <memory>
#include <vector>

// The strip itself: a container that places its tabs with FlowTabs.
class TTabStrip : public Gtk::Container {
public:
    TTabStrip();
    ~TTabStrip() override;
    int RowCount() const { return rows_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
public:
    // Places `child` (one of the strip's tabs) at `position` in the flow.
    void Reorder(Gtk::Widget& child, int position);
protected:
    GType child_type_vfunc() const override;

private:
    std::vector<int> TabWidths() const;
    int RowHeight() const;

    std::vector<Gtk::Widget*> tabs_;
    int rows_ = 0;
};

class TPageControl : public Gtk::Box {
public:
    TPageControl();
    ~TPageControl() override;
    TPageControl(const TPageControl&) = delete;
    TPageControl& operator=(const TPageControl&) = delete;

    // The control shows a page list (see TPageListOf): its owner passes on the
    // list's changes, and a click on a tab asks the owner through signal_select.
    //
    // Adds a tab at the end showing `label` for `sheet` (both stay the
    // caller's); the active tab does not change. Returns the new tab's index.
    int AppendPage(Gtk::Widget& sheet, Gtk::Widget& label);
    // Removes the tab; when it was the active one, the tab that takes its
    // place (or the new last one) is shown as active, as the list does.
    void RemovePage(int index);
    // Shows the tab at `from` at `to` instead.
    void MovePage(int from, int to);
    int PageNum(const Gtk::Widget& sheet) const;
    int PageCount() const { return static_cast<int>(tabs_.size()); }
    int ActivePageIndex() const { return active_; }
    // Shows the tab at `index` as the active one.
    void SetActivePageIndex(int index);
    // The user's choice of tab (a click on it): asks for it through signal_select.
    void SelectTab(int index);

    // The tab's rectangle in this control's coordinates; width -1 while it is not shown.
    Gdk::Rectangle TabRect(int index) const;
    // The tab at a point of this control, edges included; -1 for none.
    int TabAt(int x, int y) const;
    int RowCount() const { return strip_.RowCount(); }
    Gtk::Widget& Strip() { return stripBox_; }

    // The tab under the pointer, highlighted (-1 for none).
    int HotIndex() const { return hot_; }
    // Takes the highlight from where the pointer really is, e.g. after a menu
    // held the pointer and the strip missed the crossing events.
    void RefreshHotTab();

    // Every mouse-down on the strip, before a tab is selected; answering true stops it there.
    sigc::signal<bool, GdkEventButton*>& signal_mouse_down() { return mouseDown_; }
    // The user asks for another tab.
    sigc::signal<void, int>& signal_select() { return select_; }

private:
    struct Tab {
        Gtk::Widget* sheet;
        Gtk::Widget* label;
        std::unique_ptr<Gtk::Box> frame;
    };
    void PointFromRoot(double rootX, double rootY, int& x, int& y) const;
    bool StripButtonPress(GdkEventButton* event);
    void SetHot(int index);
    void ShowActive();

    Gtk::EventBox stripBox_;
    TTabStrip strip_;
    Gtk::Stack stack_;
    std::vector<Tab> tabs_;
    int active_ = -1;
    int hot_ = -1;
    sigc::signal<bool, GdkEventButton*> mouseDown_;
    sigc::signal<void, int> select_;
};
