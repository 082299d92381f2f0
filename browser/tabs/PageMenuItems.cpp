/*
 * Inserts the items at the top of a page menu and keeps them hidden until ShowFor picks the ones
 * that apply and records the link address. The link items read that stored address when activated.
 * The edit items ask activeBrowser for a browser at activation time and do nothing when it returns
 * null.
 */
#include "browser/tabs/PageMenuItems.h"

namespace {

// A script address runs in the page it is clicked in; a new tab has nothing to run it on.
bool OpensAsPage(const std::string& url) {
    // Compares the first 11 characters, the length of "javascript:", ignoring ASCII case, so
    // "JavaScript:" is excluded as well.
    return !url.empty() && g_ascii_strncasecmp(url.c_str(), "javascript:", 11) != 0;
}

}  // namespace

TPageMenuItems::TPageMenuItems(Gtk::Menu& menu, std::function<cef::CefBrowser*()> activeBrowser,
                               std::function<void(const std::string&)> openInNewTab)
    : activeBrowser_(std::move(activeBrowser)), openInNewTab_(std::move(openInNewTab)) {
    // Rising positions keep the listed order above the menu's existing items, with the separator
    // last. No-show-all stops a show_all on the menu from revealing items that ShowFor hid.
    int position = 0;
    for (Gtk::MenuItem* item : {&openLink_, &copyLink_, &cut_, &copy_, &paste_, &selectAll_,
                                static_cast<Gtk::MenuItem*>(&separator_)}) {
        item->set_no_show_all(true);
        menu.insert(*item, position++);
    }
    openLink_.signal_activate().connect([this] {
        if (OpensAsPage(linkUrl_)) openInNewTab_(linkUrl_);
    });
    copyLink_.signal_activate().connect([this] {
        if (!linkUrl_.empty()) Gtk::Clipboard::get()->set_text(linkUrl_);
    });
    cut_.signal_activate().connect([this] { Edit(cef::CefEditCommand::Cut); });
    copy_.signal_activate().connect([this] { Edit(cef::CefEditCommand::Copy); });
    paste_.signal_activate().connect([this] { Edit(cef::CefEditCommand::Paste); });
    selectAll_.signal_activate().connect([this] { Edit(cef::CefEditCommand::SelectAll); });
}

void TPageMenuItems::ShowFor(const cef::CefMenuInfo& info) {
    // Kept for the activate handlers, which read the address after the menu was built for it.
    linkUrl_ = info.linkUrl;
    openLink_.set_visible(OpensAsPage(info.linkUrl));
    copyLink_.set_visible(!info.linkUrl.empty());
    cut_.set_visible(info.editable);
    copy_.set_visible(info.editable || info.selection);
    paste_.set_visible(info.editable);
    selectAll_.set_visible(info.editable);
    // The separator shows exactly when some item above it is visible: a link shows the link items,
    // and editable or selected text shows copy.
    separator_.set_visible(!info.linkUrl.empty() || info.editable || info.selection);
}

void TPageMenuItems::Edit(cef::CefEditCommand command) {
    if (cef::CefBrowser* browser = activeBrowser_()) browser->ExecuteEditCommand(command);
}
