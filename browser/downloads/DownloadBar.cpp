#include "browser/downloads/DownloadBar.h"

#include <filesystem>

#include "browser/common/ApplicationTitle.h"
#include "browser/common/UnitFunction.h"
#include "platform/Dialogs.h"
#include "platform/FileMove.h"

namespace {

constexpr int kButtonWidth = 200;
constexpr const char* kInProgressQuestion = "该文件正在下载 是否要重复下载？";

void UseHandCursor(Gtk::Widget& widget) {
    widget.signal_realize().connect([&widget] {
        widget.get_window()->set_cursor(Gdk::Cursor::create(widget.get_display(), "pointer"));
    });
}

}  // namespace

TDownloadBar::TDownloadBar(const Controls& controls, std::shared_ptr<TDownloadControlList> list)
    : c_(controls), list_(std::move(list)) {
    list_->AddObserver(this);
    c_.ClosePanelImage.add_events(Gdk::BUTTON_PRESS_MASK);
    c_.ClosePanelImage.signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->button == GDK_BUTTON_PRIMARY) ClosePanelImageClick();
        return true;
    });
    UseHandCursor(c_.ClosePanelImage);
    c_.OpenFile.signal_activate().connect([this] { OpenFilePopupClick(); });
    c_.OpenFilePath.signal_activate().connect([this] { OpenFilePathPopupClick(); });
    c_.N12.signal_activate().connect([this] { N12Click(); });
    // A failed download's reason heads its menu; hidden for every other download.
    reasonItem_.set_sensitive(false);
    c_.DownLoadPopup.prepend(reasonSeparator_);
    c_.DownLoadPopup.prepend(reasonItem_);
    // The window's size decides which buttons fit; laid out once the size has settled.
    c_.DownloadPanel.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        if (allocation.get_width() == laidOutWidth_ || resizeIdle_.connected()) return;
        resizeIdle_ = Glib::signal_idle().connect([this] {
            ResizeDropButton();
            return false;
        });
    });
}

TDownloadBar::~TDownloadBar() {
    resizeIdle_.disconnect();
    list_->RemoveObserver(this);
}

bool TDownloadBar::ChromiumGetDownloadHandler(const std::string&, const std::string& fileName,
                                              std::int64_t contentLength, cef::CefDownloadHandlerRef& handler) {
    // Names the file system cannot take are cut before the dialog proposes them, and after it.
    const auto chosen = platform::RunSaveDialog(&c_.window, {"", FitDownloadFileName(fileName)});
    if (!chosen) return true;  // no handler: nothing is downloaded
    std::string name = GetUniqueFileName(FitDownloadFileName(chosen->string()), true);
    std::error_code ec;
    if (std::filesystem::exists(PartialFileName(name), ec)) {
        const auto answer = platform::ShowMessageBox(
            &c_.window, {kApplicationTitle, kInProgressQuestion, platform::BoxIcon::Information, platform::BoxButtons::YesOk});
        if (answer != platform::BoxResult::Yes) return false;
        name = GetUniqueFileName(name, false);
    }
    std::string error;
    if (list_->AddDownloadControlItems(handler, name, contentLength, error) < 0) {
        platform::ShowMessageBox(&c_.window,
                                 {kApplicationTitle, error, platform::BoxIcon::Warning, platform::BoxButtons::Ok});
        return false;
    }
    if (!c_.DownloadPanel.get_visible()) ShowBar(true);
    ResizeDropButton();
    return true;
}

void TDownloadBar::DownloadAdded(int index) {
    auto widgets = std::make_unique<SplitButtonWidgets>();
    auto& w = *widgets;
    w.box.set_size_request(kButtonWidth, -1);
    // Buttons stand side by side from the left: the caption's expansion stays inside the button.
    w.box.set_hexpand(false);
    w.box.get_style_context()->add_class("linked");
    // The name is what gets cut on screen; the percentage or state after it always shows.
    w.label.set_xalign(0);  // the caption starts at the left edge
    w.label.set_ellipsize(Pango::ELLIPSIZE_END);
    w.label.set_max_width_chars(1);
    w.label.set_hexpand(true);
    w.parts.pack_start(w.label, Gtk::PACK_EXPAND_WIDGET);
    w.parts.pack_start(w.state, Gtk::PACK_SHRINK);
    w.caption.add(w.parts);
    w.caption.set_hexpand(true);
    w.caption.get_style_context()->add_class("DownLoadButton");
    w.arrow.set_image_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    w.arrow.get_style_context()->add_class("DownLoadArrow");
    w.arrow.set_tooltip_text("下载菜单");
    w.box.pack_start(w.caption, Gtk::PACK_EXPAND_WIDGET);
    w.box.pack_start(w.arrow, Gtk::PACK_SHRINK);
    w.caption.signal_clicked().connect([this, index] { OpenFileClick(index); });
    w.arrow.signal_clicked().connect([this, index] { DropDownClick(index); });
    c_.DownloadPanel.pack_start(w.box, Gtk::PACK_SHRINK);
    buttons_.push_back(std::move(widgets));
    // Captions and tooltips are set before the button shows: a tooltip set on
    // a visible widget makes the toolkit ask the X server where the pointer is,
    // which waits for all drawing sent before.
    ShowEntry(index);
    w.box.show_all();
}

void TDownloadBar::DownloadProgress(int index) { ShowEntry(index); }
void TDownloadBar::DownloadFinished(int index) { ShowEntry(index); }

void TDownloadBar::ShowEntry(int index) {
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
    const auto& entry = list_->Items[static_cast<size_t>(index)];
    auto& w = *buttons_[static_cast<size_t>(index)];
    const TCaptionParts parts = SplitCaption(entry.Caption, entry.DownLoadFileName);
    if (w.label.get_text() != parts.name) w.label.set_text(parts.name);
    if (w.state.get_text() != parts.state) w.state.set_text(parts.state);
    if (auto accessible = w.caption.get_accessible(); accessible && accessible->get_name() != entry.Caption)
        accessible->set_name(entry.Caption);
    const std::string tooltip =
        entry.FailureReason.empty() ? entry.Hint : "下载失败：" + entry.FailureReason + "\n" + entry.Hint;
    if (w.caption.get_tooltip_text() != tooltip) w.caption.set_tooltip_text(tooltip);
}

void TDownloadBar::ShowBar(bool show) {
    // Setting the check mark activates the menu item, which must not toggle the bar again.
    settingCheck_ = true;
    c_.ManageDownload.set_active(show);  // the check mark beside "下载管理"
    settingCheck_ = false;
    c_.DownloadPanel.set_visible(show);
    if (show) ResizeDropButton();
}

void TDownloadBar::ManageDownloadClick() {
    if (!settingCheck_) ShowBar(!c_.DownloadPanel.get_visible());
}

void TDownloadBar::ResizeDropButton() {
    resizeIdle_.disconnect();
    if (!c_.DownloadPanel.get_visible() || buttons_.empty()) return;
    const int panelWidth = c_.DownloadPanel.get_allocated_width();
    laidOutWidth_ = panelWidth;
    const int closeLeft = panelWidth - c_.ClosePanelImage.property_width_request().get_value();
    for (size_t k = 1; k <= buttons_.size(); ++k) {
        const int right = static_cast<int>(k) * kButtonWidth;
        Gtk::Widget& button = buttons_[k - 1]->box;
        if (right > closeLeft && button.get_visible()) button.hide();
        else if (right < closeLeft && !button.get_visible()) button.show();
    }
}

void TDownloadBar::OpenFileClick(int index) {
    // A cancelled, failed or kept download has no file under its final name to open.
    if (list_->CanOpen(index)) platform::ShellOpenFile(list_->Items[static_cast<size_t>(index)].DownLoadFileName);
}

void TDownloadBar::DropDownClick(int index) {
    if (index < 0 || index >= static_cast<int>(list_->Items.size())) return;
    c_.OpenFile.set_sensitive(list_->CanOpen(index));
    c_.N12.set_sensitive(!list_->IsDownloaded(index));
    const std::string& reason = list_->Items[static_cast<size_t>(index)].FailureReason;
    reasonItem_.set_label("下载失败：" + reason);
    reasonItem_.set_visible(!reason.empty());
    reasonSeparator_.set_visible(!reason.empty());
    PopupDownloadIndex = index;
    c_.DownLoadPopup.popup_at_pointer(nullptr);
}

void TDownloadBar::OpenFilePopupClick() {
    if (PopupDownloadIndex < static_cast<int>(list_->Items.size()))
        platform::ShellOpenFile(list_->Items[static_cast<size_t>(PopupDownloadIndex)].DownLoadFileName);
}

void TDownloadBar::OpenFilePathPopupClick() {
    if (PopupDownloadIndex < static_cast<int>(list_->Items.size()))
        platform::ShellOpenFolder(
            std::filesystem::path(list_->Items[static_cast<size_t>(PopupDownloadIndex)].DownLoadFileName).parent_path());
}

void TDownloadBar::N12Click() { list_->BreakDownload(PopupDownloadIndex); }
