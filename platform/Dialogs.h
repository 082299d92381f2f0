#pragma once
// Modal questions of both programs: message boxes and the save-file dialog.
// They go through one seam so that tests script the answers; the programs
// themselves show real GTK dialogs. With VELORA_MESSAGEBOX_LOG set, message
// boxes are appended to that file instead of shown and answered with their
// safe button (OK, or No for a question), so observers outside the process can
// read them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
class MessageDialog;
class FileChooserDialog;
}

namespace platform {

enum class BoxIcon { Information, Warning, Error, Question };
enum class BoxButtons { Ok, YesNo, YesOk };
enum class BoxResult { Ok, Yes, No };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::Information;
    BoxButtons buttons = BoxButtons::Ok;
};

struct SaveDialogRequest {
    std::string title;
    // File name, or full path, proposed to the user; a bare name starts in the
    // user's documents folder.
    std::filesystem::path proposedName;
};

BoxResult ShowMessageBox(Gtk::Window* parent, const MessageBoxRequest& request);

// The chosen path, or nothing when the user cancelled.
std::optional<std::filesystem::path> RunSaveDialog(Gtk::Window* parent, const SaveDialogRequest& request);

// The dialogs as they are shown (Chinese buttons, a dialog window over its
// parent), built but not run: the functions above run them.
std::unique_ptr<Gtk::MessageDialog> MakeMessageDialog(Gtk::Window* parent, const MessageBoxRequest& request);
std::unique_ptr<Gtk::FileChooserDialog> MakeSaveDialog(Gtk::Window* parent, const SaveDialogRequest& request);

// The user's documents folder (XDG user dirs), or the home folder when none is set.
std::filesystem::path DocumentsFolder();

// Of the visible modal windows among `windows`, the one to keep in front: one
// that no other of them is transient for (directly or through others), so a
// message box stays above the dialog it belongs to. None when none is modal.
Gtk::Window* FrontModalWindow(const std::vector<Gtk::Window*>& windows);

// Ends every dialog that is running, as if its window were closed, so that a
// program asked to end is not held up by a question on the screen.
void CloseOpenDialogs();

// Test seams: while set, these answer instead of a dialog being shown.
using MessageBoxScript = std::function<BoxResult(const MessageBoxRequest&)>;
using SaveDialogScript = std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)>;
void SetMessageBoxScript(MessageBoxScript script);
void SetSaveDialogScript(SaveDialogScript script);

}  // namespace platform
