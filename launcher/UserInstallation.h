#pragma once
// The per-user installation that the `velora` launcher keeps. The package's
// folder belongs to the package manager and the updater changes the files of
// its own folder, so every user runs a copy of their own: it is made when
// missing or unusable, refreshed when the package brings a newer browser, and
// kept when the user's copy is as new or newer (the updater got there first).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/FileVersion.h"

namespace launcher {

// Reads an environment variable; null when unset.
using Environment = std::function<const char*(const char*)>;

// Where everything is, found from the launcher's own path <root>/usr/bin/velora
// so that a package unpacked under any root runs as it is.
struct Layout {
    std::filesystem::path packageFolder;  // <root>/usr/lib/velora: the packaged programs
    std::filesystem::path packageDeploy;  // <root>/etc/velora/deploy.ini
    std::filesystem::path userFolder;     // $XDG_DATA_HOME/velora: the user's copy
    std::filesystem::path workFolder;     // $XDG_CACHE_HOME/velora: the browser's current folder
};

// An XDG base folder: the variable when it holds an
// absolute path, else `fallback` under $HOME; nothing when neither is known.
std::optional<std::filesystem::path> XdgFolder(const Environment& env, const char* variable, const char* fallback);

// Nothing when the user's folders cannot be known (no usable HOME).
std::optional<Layout> LayoutFor(const std::filesystem::path& launcherFile, const Environment& env);

// Whether the user's copy must be made anew from the package. `user` is empty
// when there is no usable copy; an unreadable packaged version never refreshes.
bool CopyNeeded(const platform::FixedFileVersion& packaged, const std::optional<platform::FixedFileVersion>& user);

// The deployment settings file to name in VELORA_DEPLOY for programs run from
// `programFolder`: the package's, unless the caller named one already or a
// deploy.ini lies beside the programs (both programs read that one first).
std::optional<std::filesystem::path> PackageSettingsToName(const Environment& env,
                                                           const std::filesystem::path& programFolder,
                                                           const std::filesystem::path& packageDeploy);

// Creates the missing folders of `path` private to the user (0700), as the
// freedesktop base-directory rules ask of the folders under the user's base folders.
bool CreatePrivateFolders(const std::filesystem::path& path, std::string& error);

struct Preparation {
    std::filesystem::path folder;  // the folder to run from; empty when no copy can be had
    std::string message;           // what failed, when something did
};

// Brings the user's copy up to date under a lock (one launcher copies at a
// time; the others wait and then find the copy made). A failed refresh keeps
// an older copy that still works.
Preparation PrepareUserCopy(const Layout& layout);

}  // namespace launcher
