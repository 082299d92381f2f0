#include "platform/Dialogs.h"

#include <gtkmm.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

MessageBoxScript& BoxScript() {
    static MessageBoxScript script;
    return script;
}

SaveDialogScript& SaveScript() {
    static SaveDialogScript script;
    return script;
}

Gtk::MessageType ToMessageType(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Warning: return Gtk::MESSAGE_WARNING;
        case BoxIcon::Error: return Gtk::MESSAGE_ERROR;
        case BoxIcon::Question: return Gtk::MESSAGE_QUESTION;
        case BoxIcon::Information: break;
    }
    return Gtk::MESSAGE_INFO;
}

BoxResult SafeAnswer(const MessageBoxRequest& request) {
    return request.buttons == BoxButtons::YesNo ? BoxResult::No : BoxResult::Ok;
}

std::optional<BoxResult> AnswerFromLog(const MessageBoxRequest& request) {
    const char* log = std::getenv("VELORA_MESSAGEBOX_LOG");
    if (!log || !*log) return std::nullopt;
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << request.caption << '\t' << request.text << '\n';
    return SafeAnswer(request);
}

}  // namespace

BoxResult ShowMessageBox(Gtk::Window* parent, const MessageBoxRequest& request) {
    if (BoxScript()) return BoxScript()(request);
    if (auto logged = AnswerFromLog(request)) return *logged;

    const auto buttons = request.buttons == BoxButtons::YesNo ? Gtk::BUTTONS_YES_NO : Gtk::BUTTONS_OK;
    std::unique_ptr<Gtk::MessageDialog> dialog =
        parent ? std::make_unique<Gtk::MessageDialog>(*parent, request.text, false, ToMessageType(request.icon),
                                                      buttons, true)
               : std::make_unique<Gtk::MessageDialog>(request.text, false, ToMessageType(request.icon), buttons,
                                                      true);
    dialog->set_title(request.caption);
    dialog->set_keep_above(true);
    const int response = dialog->run();
    if (request.buttons == BoxButtons::YesNo) return response == Gtk::RESPONSE_YES ? BoxResult::Yes : BoxResult::No;
    return BoxResult::Ok;
}

std::optional<std::filesystem::path> RunSaveDialog(Gtk::Window* parent, const SaveDialogRequest& request) {
    if (SaveScript()) return SaveScript()(request);

    Gtk::FileChooserDialog dialog(request.title, Gtk::FILE_CHOOSER_ACTION_SAVE);
    if (parent) dialog.set_transient_for(*parent);
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Save", Gtk::RESPONSE_ACCEPT);
    dialog.set_keep_above(true);
    if (request.proposedName.has_parent_path()) {
        dialog.set_current_folder(request.proposedName.parent_path().string());
    }
    dialog.set_current_name(request.proposedName.filename().string());
    if (dialog.run() != Gtk::RESPONSE_ACCEPT) return std::nullopt;
    return std::filesystem::path(dialog.get_filename());
}

void CloseOpenDialogs() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog && dialog->get_visible())
            dialog->response(Gtk::RESPONSE_DELETE_EVENT);
}

void SetMessageBoxScript(MessageBoxScript script) { BoxScript() = std::move(script); }
void SetSaveDialogScript(SaveDialogScript script) { SaveScript() = std::move(script); }

}  // namespace platform
