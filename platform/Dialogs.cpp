/*
 * Routes each modal question to the first answerer that applies. A test script set through
 * SetMessageBoxScript or SetSaveDialogScript comes first; for message boxes the
 * VELORA_MESSAGEBOX_LOG file comes next. Only then is a real GTK dialog built by MakeMessageDialog
 * or MakeSaveDialog and run to its response. Both builders share MakeDialogWindow, which makes the
 * window modal over its parent. FrontModalWindow picks which shown dialog to raise, and
 * CloseOpenDialogs ends every running one with a close response that the run functions map to
 * their cancel answer.
 */
#include "platform/Dialogs.h"

#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

// Holds the scripted answer for the process. An empty function means real dialogs are shown, and
// calling SetMessageBoxScript with an empty function restores that.
MessageBoxScript& BoxScript() {
    static MessageBoxScript script;
    return script;
}

SaveDialogScript& SaveScript() {
    static SaveDialogScript script;
    return script;
}

// Information has no case of its own and falls through to the info type.
Gtk::MessageType ToMessageType(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Warning: return Gtk::MESSAGE_WARNING;
        case BoxIcon::Error: return Gtk::MESSAGE_ERROR;
        case BoxIcon::Question: return Gtk::MESSAGE_QUESTION;
        case BoxIcon::Information: break;
    }
    return Gtk::MESSAGE_INFO;
}

// YesOk boxes are answered Ok here, never Yes.
BoxResult SafeAnswer(const MessageBoxRequest& request) {
    return request.buttons == BoxButtons::YesNo ? BoxResult::No : BoxResult::Ok;
}

// The file is opened in append mode on every call, so several boxes add lines to one file. Each
// box becomes one line of caption, tab and text, and is then answered by SafeAnswer without any
// window.
std::optional<BoxResult> AnswerFromLog(const MessageBoxRequest& request) {
    const char* log = std::getenv("VELORA_MESSAGEBOX_LOG");
    if (!log || !*log) return std::nullopt;
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << request.caption << '\t' << request.text << '\n';
    return SafeAnswer(request);
}

// A dialog window over its parent: the window manager gives it a title and a
// close button only, no minimise or maximise.
void MakeDialogWindow(Gtk::Window& dialog, Gtk::Window* parent) {
    if (parent) dialog.set_transient_for(*parent);
    dialog.set_modal(true);
    dialog.set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    dialog.set_skip_taskbar_hint(true);
    dialog.set_position(parent ? Gtk::WIN_POS_CENTER_ON_PARENT : Gtk::WIN_POS_CENTER);
    dialog.set_keep_above(true);
    // The GDK window exists only once the dialog is realised, so the allowed window-manager
    // functions are set in this handler. Capturing by reference holds because the handler belongs
    // to the dialog's own signal.
    dialog.signal_realize().connect([&dialog] {
        dialog.get_window()->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
    });
}

}  // namespace

std::unique_ptr<Gtk::MessageDialog> MakeMessageDialog(Gtk::Window* parent, const MessageBoxRequest& request) {
    // GTK adds no buttons of its own here. The labels carry '_' mnemonics so the Y, N and O keys
    // answer, and the default response is what Enter picks.
    auto dialog = std::make_unique<Gtk::MessageDialog>(request.text, false, ToMessageType(request.icon),
                                                       Gtk::BUTTONS_NONE, true);
    dialog->set_title(request.caption);
    dialog->set_resizable(false);
    if (request.buttons == BoxButtons::YesNo) {
        dialog->add_button("是(_Y)", Gtk::RESPONSE_YES);
        dialog->add_button("否(_N)", Gtk::RESPONSE_NO);
        dialog->set_default_response(Gtk::RESPONSE_YES);
    } else if (request.buttons == BoxButtons::YesOk) {
        dialog->add_button("是(_Y)", Gtk::RESPONSE_YES);
        dialog->add_button("确定(_O)", Gtk::RESPONSE_OK);
        dialog->set_default_response(Gtk::RESPONSE_OK);
    } else {
        dialog->add_button("确定", Gtk::RESPONSE_OK);
        dialog->set_default_response(Gtk::RESPONSE_OK);
    }
    MakeDialogWindow(*dialog, parent);
    return dialog;
}

std::unique_ptr<Gtk::FileChooserDialog> MakeSaveDialog(Gtk::Window* parent, const SaveDialogRequest& request) {
    auto dialog = std::make_unique<Gtk::FileChooserDialog>(request.title, Gtk::FILE_CHOOSER_ACTION_SAVE);
    dialog->add_button("取消", Gtk::RESPONSE_CANCEL);
    dialog->add_button("保存", Gtk::RESPONSE_ACCEPT);
    dialog->set_default_response(Gtk::RESPONSE_ACCEPT);
    MakeDialogWindow(*dialog, parent);
    // Not the working folder, which holds the engine's cache.
    const std::filesystem::path folder =
        request.proposedName.has_parent_path() ? request.proposedName.parent_path() : DocumentsFolder();
    // For "/tmp/report.txt" the dialog opens in /tmp with the name report.txt; for a bare
    // "report.txt" it opens in DocumentsFolder.
    dialog->set_current_folder(folder.string());
    dialog->set_current_name(request.proposedName.filename().string());
    return dialog;
}

std::filesystem::path DocumentsFolder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // An empty string from GLib counts as unset, the same as null.
    return documents && *documents ? std::filesystem::path(documents) : std::filesystem::path(g_get_home_dir());
}

BoxResult ShowMessageBox(Gtk::Window* parent, const MessageBoxRequest& request) {
    if (BoxScript()) return BoxScript()(request);
    if (auto logged = AnswerFromLog(request)) return *logged;
    // The dialog lives only for this statement; run blocks in a nested loop until a button, a
    // close or CloseOpenDialogs gives a response.
    const int response = MakeMessageDialog(parent, request)->run();
    // For questions, any response other than Yes, including a closed window, answers No. YesOk
    // gives Yes only for its Yes button and Ok for everything else.
    if (request.buttons == BoxButtons::YesNo) return response == Gtk::RESPONSE_YES ? BoxResult::Yes : BoxResult::No;
    if (request.buttons == BoxButtons::YesOk && response == Gtk::RESPONSE_YES) return BoxResult::Yes;
    return BoxResult::Ok;
}

std::optional<std::filesystem::path> RunSaveDialog(Gtk::Window* parent, const SaveDialogRequest& request) {
    if (SaveScript()) return SaveScript()(request);
    auto dialog = MakeSaveDialog(parent, request);
    // Cancel, a closed window and CloseOpenDialogs all give no path.
    if (dialog->run() != Gtk::RESPONSE_ACCEPT) return std::nullopt;
    return std::filesystem::path(dialog->get_filename());
}

Gtk::Window* FrontModalWindow(const std::vector<Gtk::Window*>& windows) {
    std::vector<Gtk::Window*> modal;
    for (Gtk::Window* window : windows)
        if (window && window->get_visible() && window->get_modal()) modal.push_back(window);
    // Walks up the transient-for chain from `window` and reports whether `owner` appears on it
    // within 64 steps.
    auto ownedBy = [](Gtk::Window* window, Gtk::Window* owner) {
        // Bounded: a chain of owners never loops in GTK, but a window list may be odd.
        for (int depth = 0; window && depth < 64; ++depth)
            if ((window = window->get_transient_for()) == owner) return true;
        return false;
    };
    // The first modal window in list order that no other modal window is transient for, directly
    // or through others, wins. With a dialog D and a message box M transient for D, D owns M, so M
    // is returned.
    for (Gtk::Window* candidate : modal) {
        const bool ownsAnother = std::any_of(modal.begin(), modal.end(), [&](Gtk::Window* other) {
            return other != candidate && ownedBy(other, candidate);
        });
        if (!ownsAnother) return candidate;
    }
    return nullptr;
}

void CloseOpenDialogs() {
    // Only visible Gtk::Dialog windows get the close response. Message and file chooser dialogs
    // both derive from Gtk::Dialog, so their run calls return.
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog && dialog->get_visible())
            dialog->response(Gtk::RESPONSE_DELETE_EVENT);
}

void SetMessageBoxScript(MessageBoxScript script) { BoxScript() = std::move(script); }
void SetSaveDialogScript(SaveDialogScript script) { SaveScript() = std::move(script); }

}  // namespace platform
