#pragma once
// The editing and link items of the page menu: "复制" on a selection; "剪切",
// "复制", "粘贴" and "全选" in an editable field; "在新标签页中打开链接" and
// "复制链接地址" on a link. They stand above the menu's own items and show only
// where they apply.
#include <gtkmm.h>

#include <functional>
#include <string>

#include "browser/engine/Chromium.h"

class TPageMenuItems {
public:
    TPageMenuItems(Gtk::Menu& menu, std::function<cef::CefBrowser*()> activeBrowser,
                   std::function<void(const std::string&)> openInNewTab);

    // Shows the items that apply to what lies under the pointer.
    void ShowFor(const cef::CefMenuInfo& info);

    Gtk::MenuItem& Cut() { return cut_; }
    Gtk::MenuItem& Copy() { return copy_; }
    Gtk::MenuItem& Paste() { return paste_; }
    Gtk::MenuItem& SelectAll() { return selectAll_; }
    Gtk::MenuItem& OpenLink() { return openLink_; }
    Gtk::MenuItem& CopyLink() { return copyLink_; }

private:
    void Edit(cef::CefEditCommand command);

    std::function<cef::CefBrowser*()> activeBrowser_;
    std::function<void(const std::string&)> openInNewTab_;
    Gtk::MenuItem openLink_{"在新标签页中打开链接"};
    Gtk::MenuItem copyLink_{"复制链接地址"};
    Gtk::MenuItem cut_{"剪切"};
    Gtk::MenuItem copy_{"复制"};
    Gtk::MenuItem paste_{"粘贴"};
    Gtk::MenuItem selectAll_{"全选"};
    Gtk::SeparatorMenuItem separator_;
    std::string linkUrl_;
};
