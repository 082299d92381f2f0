// The main window's shortcut keys, the mouse's back and forward buttons, the
// page menu's editing items and the toolbar tooltips that name the keys. No
// key closes the program, opens developer tools or reaches past a lock.
#include "browser/window/UnitMain.h"

namespace {

bool IsTextField(Gtk::Widget* widget) { return dynamic_cast<Gtk::Entry*>(widget) != nullptr; }

constexpr guint kMouseBack = 8;
constexpr guint kMouseForward = 9;

}  // namespace

void TMainForm::ConnectKeys() {
    signal_key_press_event().connect([this](GdkEventKey* event) { return KeyPress(event); }, false);
    add_events(Gdk::BUTTON_PRESS_MASK);
    signal_button_press_event().connect([this](GdkEventButton* event) { return MouseButtonPress(event); });
    pageMenuItems_ = std::make_unique<TPageMenuItems>(
        *ChromiumPopup_,
        [this]() -> cef::CefBrowser* {
            TChromiumPage* page = ActivePage();
            return page && page->FBrowserNil() ? page->Chromium().Browser() : nullptr;
        },
        [this](const std::string& url) { ChromiumPageControl.AddPage(url); });

    SpeedButton1_->set_tooltip_text(actPrev.Caption() + " (" + KeyLabel(KeyCommand::Back) + ")");
    SpeedButton2_->set_tooltip_text(actNext.Caption() + " (" + KeyLabel(KeyCommand::Forward) + ")");
    actReload.SetHint("刷新 (" + KeyLabel(KeyCommand::Reload) + ")");
}

bool TMainForm::KeyPress(GdkEventKey* event) {
    // An open lock dialog keeps the keyboard to itself.
    if (LockForm() || closing_) return false;
    const KeyBinding* binding = FindKeyBinding(event->keyval, event->state);
    if (!binding) return false;
    TChromiumPage* page = ActivePage();
    const bool pageHasKeyboard = page && get_focus() == &page->Chromium().Widget();
    if (binding->pageFirst && pageHasKeyboard) {
        // The engine hands a key the page left unhandled back to the window
        // as the same event: only then is it the browser's.
        if (event->time == keyTimeSentToPage_ && event->keyval == keySentToPage_) {
            keyTimeSentToPage_ = 0;
            keySentToPage_ = 0;
            return RunKeyCommand(*binding);
        }
        keyTimeSentToPage_ = event->time;
        keySentToPage_ = event->keyval;
        return false;
    }
    // Esc in a text field of ours (the find bar) is that field's.
    if (binding->command == KeyCommand::StopLoading && IsTextField(get_focus())) return false;
    return RunKeyCommand(*binding);
}

bool TMainForm::RunKeyCommand(const KeyBinding& binding) {
    TChromiumPage* page = ActivePage();
    if (!page) return false;
    const bool viewSource = page->Title().find("view-source:") != std::string::npos;
    switch (binding.command) {
        case KeyCommand::Reload:
            // Unlike the reload button, the key reloads a page that still loads.
            if (page->Loading() && page->FBrowserNil()) page->Chromium().Browser()->Reload();
            else page->Reload();
            break;
        case KeyCommand::ReloadPastCache: page->ReloadPastCache(); break;
        case KeyCommand::StopLoading:
            if (!page->Loading()) return false;
            page->Reload();
            break;
        case KeyCommand::Back: page->GoBack(); break;
        case KeyCommand::Forward: page->GoForward(); break;
        case KeyCommand::CloseTab: MainPageCloseBtnClick(ActivePageIndex()); break;
        case KeyCommand::NextTab:
            SelectTabByKey((ActivePageIndex() + 1) % PageCount());
            break;
        case KeyCommand::PreviousTab:
            SelectTabByKey((ActivePageIndex() + PageCount() - 1) % PageCount());
            break;
        case KeyCommand::SelectTab:
            SelectTabByKey(binding.tab < 0 ? PageCount() - 1 : binding.tab);
            break;
        case KeyCommand::ReopenClosedTab: ReopenClosedPageClick(); break;
        case KeyCommand::Print: actPrint.Execute(); break;
        case KeyCommand::SaveAs:
            if (!viewSource) SaveAsClick();
            break;
        case KeyCommand::ViewSource:
            if (!viewSource) actGetSource.Execute();
            break;
        case KeyCommand::ZoomIn: actZoomIn.Execute(); break;
        case KeyCommand::ZoomOut: actZoomOut.Execute(); break;
        case KeyCommand::ZoomReset: actZoomReset.Execute(); break;
        case KeyCommand::Find: page->Tools().FindBar().Open(); break;
    }
    ScheduleActionUpdate();
    return true;
}

// As a click on the tab would: caption and keyboard follow the tab.
void TMainForm::SelectTabByKey(int index) { SelectTab(index); }

bool TMainForm::MouseButtonPress(GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS || LockForm() || closing_) return false;
    TChromiumPage* page = ActivePage();
    if (!page) return false;
    if (event->button == kMouseBack) page->GoBack();
    else if (event->button == kMouseForward) page->GoForward();
    else return false;
    return true;
}

void OpenFromCommandLine(TMainForm& form, const std::vector<std::string>& arguments) {
    form.present();
    if (!arguments.empty() && !arguments.front().empty()) form.ChromiumPageControl.AddPage(arguments.front());
}
