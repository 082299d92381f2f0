/*
 * TTabStrip is a container that places its children with FlowTabs, so its height depends on the
 * width it is given. TPageControl stacks that strip, inside an event box, above a stack of sheets.
 * Each tab entry keeps the sheet and label it borrows and the frame it owns. It also tracks the
 * active and hovered ("hot") indexes, which are shown as style classes on the frames. A click on a
 * tab only emits select_; the active tab changes when the owner calls SetActivePageIndex. Handlers
 * on mouseDown_ see each press first.
 */
#include "browser/tabs/TabStrip.h"

#include <algorithm>

#include "browser/tabs/TabLayout.h"

// ---- TTabStrip ----------------------------------------------------------------

TTabStrip::TTabStrip() {
    // With no window of its own, the strip draws on its parent's window and must record its
    // allocation itself in on_size_allocate.
    set_has_window(false);
    set_redraw_on_allocate(false);
    get_style_context()->add_class("tabstrip");
}

TTabStrip::~TTabStrip() {
    // Detaches any tabs still held; the strip frees none of them itself.
    for (Gtk::Widget* tab : std::vector<Gtk::Widget*>(tabs_)) tab->unparent();
}

// The row count, and so the height, depends on the width the strip is given.
Gtk::SizeRequestMode TTabStrip::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

std::vector<int> TTabStrip::TabWidths() const {
    std::vector<int> widths;
    for (Gtk::Widget* tab : tabs_) {
        int minimum = 0, natural = 0;
        // A hidden tab keeps a width of 0, so widths[i] and the laid-out boxes[i] stay aligned
        // with tabs_[i].
        if (tab->get_visible()) tab->get_preferred_width(minimum, natural);
        widths.push_back(natural);
    }
    return widths;
}

// Every row takes the natural height of the tallest visible tab.
int TTabStrip::RowHeight() const {
    int height = 0;
    for (Gtk::Widget* tab : tabs_) {
        if (!tab->get_visible()) continue;
        int minimum = 0, natural = 0;
        tab->get_preferred_height(minimum, natural);
        height = std::max(height, natural);
    }
    return height;
}

void TTabStrip::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // At least one tab must fit a row; all of them side by side is the natural width.
    minimum = natural = 0;
    for (Gtk::Widget* tab : tabs_) {
        if (!tab->get_visible()) continue;
        int tabMinimum = 0, tabNatural = 0;
        tab->get_preferred_width(tabMinimum, tabNatural);
        // The widest single tab sets the minimum; the widths of all tabs added together give the
        // natural width.
        minimum = std::max(minimum, tabMinimum);
        natural += tabNatural;
    }
}

void TTabStrip::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    // Widths 80, 80 and 80 in 200 take 2 rows; with a row height of 30 the strip asks for 60.
    minimum = natural = TabRowCount(TabWidths(), width) * RowHeight();
}

void TTabStrip::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int minimumWidth = 0, naturalWidth = 0;
    get_preferred_width_vfunc(minimumWidth, naturalWidth);
    // Without a given width, the natural width is used, at which every visible tab fits on one
    // row.
    get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
}

void TTabStrip::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    // The width does not depend on the height.
    get_preferred_width_vfunc(minimum, natural);
}

void TTabStrip::on_size_allocate(Gtk::Allocation& allocation) {
    // Needed because the strip overrides allocation and has no window of its own.
    set_allocation(allocation);
    const auto boxes = FlowTabs(TabWidths(), allocation.get_width(), RowHeight());
    // rows_ keeps the row count of the latest layout.
    rows_ = boxes.empty() ? 0 : boxes.back().Row + 1;
    for (size_t i = 0; i < tabs_.size(); ++i) {
        // Hidden tabs have boxes but receive no allocation.
        if (!tabs_[i]->get_visible()) continue;
        // Box positions are relative to the strip, while allocations are in the shared parent
        // window, hence the strip's own x and y are added.
        Gtk::Allocation place(allocation.get_x() + boxes[i].X, allocation.get_y() + boxes[i].Y, boxes[i].Width,
                              boxes[i].Height);
        tabs_[i]->size_allocate(place);
    }
}

void TTabStrip::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // A copy: the callback may remove the tab it is given.
    for (Gtk::Widget* tab : std::vector<Gtk::Widget*>(tabs_)) callback(tab->gobj(), data);
}

void TTabStrip::on_add(Gtk::Widget* child) {
    // The order of tabs_ is the tab order used by the layout.
    tabs_.push_back(child);
    child->set_parent(*this);
    queue_resize();
}

void TTabStrip::on_remove(Gtk::Widget* child) {
    const auto found = std::find(tabs_.begin(), tabs_.end(), child);
    // A widget that is not one of the strip's tabs is ignored.
    if (found == tabs_.end()) return;
    const bool visible = child->get_visible();
    child->unparent();
    tabs_.erase(found);
    // A hidden child never took any space, so removing it needs no new layout.
    if (visible) queue_resize();
}

void TTabStrip::Reorder(Gtk::Widget& child, int position) {
    const auto found = std::find(tabs_.begin(), tabs_.end(), &child);
    if (found == tabs_.end()) return;
    tabs_.erase(found);
    // The position is clamped after the erase, so any position past the end puts the tab last.
    tabs_.insert(tabs_.begin() + std::clamp(position, 0, static_cast<int>(tabs_.size())), &child);
    queue_resize();
}

// Any kind of widget may be added as a tab.
GType TTabStrip::child_type_vfunc() const { return Gtk::Widget::get_type(); }

// ---- TPageControl ---------------------------------------------------------------

TPageControl::TPageControl() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("MainPage");
    // A visible window lets the event box receive pointer events across the whole strip, including
    // the gaps between tabs.
    stripBox_.set_visible_window(true);
    stripBox_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::POINTER_MOTION_MASK | Gdk::ENTER_NOTIFY_MASK |
                         Gdk::LEAVE_NOTIFY_MASK);
    stripBox_.get_style_context()->add_class("tabstripbox");
    stripBox_.add(strip_);
    stripBox_.signal_button_press_event().connect([this](GdkEventButton* event) { return StripButtonPress(event); });
    // Motion and entry both find the tab under the pointer in this control's coordinates, the same
    // coordinates TabRect returns.
    stripBox_.signal_motion_notify_event().connect([this](GdkEventMotion* event) {
        int x = 0, y = 0;
        PointFromRoot(event->x_root, event->y_root, x, y);
        SetHot(TabAt(x, y));
        return false;
    });
    stripBox_.signal_enter_notify_event().connect([this](GdkEventCrossing* event) {
        int x = 0, y = 0;
        PointFromRoot(event->x_root, event->y_root, x, y);
        SetHot(TabAt(x, y));
        return false;
    });
    stripBox_.signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        // Into a tab's close button is still over the strip, and a menu that
        // takes the pointer leaves it where it is (RefreshHotTab follows up).
        if (event->detail != GDK_NOTIFY_INFERIOR && event->mode != GDK_CROSSING_GRAB) SetHot(-1);
        return false;
    });
    // With no transition, switching tabs swaps the sheet at once.
    stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    stack_.set_vexpand(true);
    pack_start(stripBox_, Gtk::PACK_SHRINK);
    pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
    stripBox_.show_all();
    stack_.show();
}

TPageControl::~TPageControl() {
    // The sheets and labels belong to the pages; only the frames are ours.
    while (!tabs_.empty()) RemovePage(PageCount() - 1);
}

int TPageControl::AppendPage(Gtk::Widget& sheet, Gtk::Widget& label) {
    // The entry owns the frame; the label and the sheet stay owned by the page.
    auto frame = std::make_unique<Gtk::Box>();
    frame->get_style_context()->add_class("tab");
    frame->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
    frame->show();
    strip_.add(*frame);
    stack_.add(sheet);
    tabs_.push_back({&sheet, &label, std::move(frame)});
    return PageCount() - 1;
}

void TPageControl::RemovePage(int index) {
    if (index < 0 || index >= PageCount()) return;
    // Moving the entry out keeps the frame alive until it has left the strip and released the
    // label, so the label outlives its frame; the frame is freed at the end of this call.
    Tab tab = std::move(tabs_[static_cast<size_t>(index)]);
    tabs_.erase(tabs_.begin() + index);
    strip_.remove(*tab.frame);
    tab.frame->remove(*tab.label);
    stack_.remove(*tab.sheet);
    // A removed hot tab leaves none hot; hot tabs after it shift down by one.
    if (hot_ == index) hot_ = -1;
    else if (hot_ > index) --hot_;
    // With 3 tabs and tab 2 active, removing 2 activates 1, the new last tab. Removing tab 1 while
    // tab 1 is active keeps index 1, which is now the tab that followed. Removing the only tab
    // gives -1.
    if (active_ > index || (active_ == index && active_ == PageCount())) --active_;
    ShowActive();
}

void TPageControl::MovePage(int from, int to) {
    if (from < 0 || from >= PageCount() || to < 0 || to >= PageCount() || from == to) return;
    // Maps old indexes to new ones: moving 1 to 3 shifts 2 and 3 down to 1 and 2; moving 3 to 1
    // shifts 1 and 2 up to 2 and 3.
    const auto shift = [from, to](int index) {
        if (index == from) return to;
        if (from < index && index <= to) return index - 1;
        if (to <= index && index < from) return index + 1;
        return index;
    };
    const int hot = hot_ < 0 ? -1 : shift(hot_);
    // The hot class comes off while the indexes are still valid, then goes back on the same tab at
    // its new index.
    SetHot(-1);
    Tab tab = std::move(tabs_[static_cast<size_t>(from)]);
    tabs_.erase(tabs_.begin() + from);
    // Reorder erases and then inserts at `to`, just as tabs_ does, so the strip and the list stay
    // in the same order.
    strip_.Reorder(*tab.frame, to);
    tabs_.insert(tabs_.begin() + to, std::move(tab));
    SetHot(hot);
    if (active_ >= 0) active_ = shift(active_);
    ShowActive();
}

int TPageControl::PageNum(const Gtk::Widget& sheet) const {
    for (int i = 0; i < PageCount(); ++i)
        if (tabs_[static_cast<size_t>(i)].sheet == &sheet) return i;
    return -1;
}

void TPageControl::SetActivePageIndex(int index) {
    // An index outside the list makes none active; the stack then keeps showing its last sheet.
    active_ = (index >= 0 && index < PageCount()) ? index : -1;
    ShowActive();
}

void TPageControl::SelectTab(int index) {
    // Only emits select_ with the index. A click on the active tab or on empty strip (-1) emits
    // nothing.
    if (index < 0 || index >= PageCount() || index == active_) return;
    select_.emit(index);
}

void TPageControl::ShowActive() {
    for (int i = 0; i < PageCount(); ++i) {
        auto style = tabs_[static_cast<size_t>(i)].frame->get_style_context();
        if (i == active_) style->add_class("active");
        else style->remove_class("active");
    }
    if (active_ >= 0) stack_.set_visible_child(*tabs_[static_cast<size_t>(active_)].sheet);
}

Gdk::Rectangle TPageControl::TabRect(int index) const {
    // A negative width marks an unknown or unmapped tab; TabAt skips these.
    if (index < 0 || index >= PageCount()) return Gdk::Rectangle(0, 0, -1, -1);
    const Gtk::Box& frame = *tabs_[static_cast<size_t>(index)].frame;
    if (!frame.get_mapped()) return Gdk::Rectangle(0, 0, -1, -1);
    int x = 0, y = 0;
    // translate_coordinates is not const in gtkmm, hence the casts. The result is relative to this
    // control's allocation.
    const_cast<Gtk::Box&>(frame).translate_coordinates(const_cast<TPageControl&>(*this), 0, 0, x, y);
    return Gdk::Rectangle(x, y, frame.get_allocated_width(), frame.get_allocated_height());
}

int TPageControl::TabAt(int x, int y) const {
    for (int i = 0; i < PageCount(); ++i) {
        const Gdk::Rectangle r = TabRect(i);
        if (r.get_width() < 0) continue;
        // The edges are inclusive, so a point on the border shared by two adjacent tabs goes to
        // the earlier one.
        if (r.get_x() <= x && x <= r.get_x() + r.get_width() && r.get_y() <= y && y <= r.get_y() + r.get_height())
            return i;
    }
    return -1;
}

// The control shares its parent's window, so both the window origin and the control's allocation
// offset are subtracted.
void TPageControl::PointFromRoot(double rootX, double rootY, int& x, int& y) const {
    int originX = 0, originY = 0;
    if (auto window = get_window()) window->get_origin(originX, originY);
    const auto allocation = get_allocation();
    x = static_cast<int>(rootX) - originX - allocation.get_x();
    y = static_cast<int>(rootY) - originY - allocation.get_y();
}

bool TPageControl::StripButtonPress(GdkEventButton* event) {
    // When mouseDown_ returns true, the press is taken and no tab is selected.
    if (mouseDown_.emit(event)) return true;
    // Only a single press of the primary button selects a tab.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return false;
    int x = 0, y = 0;
    PointFromRoot(event->x_root, event->y_root, x, y);
    SelectTab(TabAt(x, y));
    // A primary press is taken even over empty strip.
    return true;
}

void TPageControl::SetHot(int index) {
    // Staying on the same tab changes nothing.
    if (index == hot_) return;
    // The old index is checked against the count before its class is removed.
    if (hot_ >= 0 && hot_ < PageCount()) tabs_[static_cast<size_t>(hot_)].frame->get_style_context()->remove_class("hot");
    hot_ = index;
    if (hot_ >= 0) tabs_[static_cast<size_t>(hot_)].frame->get_style_context()->add_class("hot");
}

void TPageControl::RefreshHotTab() {
    auto window = get_window();
    auto seat = get_display() ? get_display()->get_default_seat() : Glib::RefPtr<Gdk::Seat>();
    // With no window, display seat or pointer, no tab stays hot.
    if (!window || !seat || !seat->get_pointer()) return SetHot(-1);
    int px = 0, py = 0;
    Gdk::ModifierType mask;
    // The pointer position is relative to the window; subtracting the allocation puts it in the
    // same coordinates as TabRect.
    window->get_device_position(seat->get_pointer(), px, py, mask);
    const auto allocation = get_allocation();
    SetHot(TabAt(px - allocation.get_x(), py - allocation.get_y()));
}
