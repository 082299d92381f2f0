#pragma once
// The version text of a file: "%d.%d.%d.%d" from its fixed file version
// (major, minor, patch, tweak), or the empty text when it has none. The text
// "65535.65535.65535.65535" (nothing readable) also counts as none.
#include <filesystem>
#include <string>

#include "platform/FileVersion.h"

namespace updater {

std::string FormatFileVersion(const platform::FixedFileVersion& version);
std::string GetFileVersionText(const std::filesystem::path& file);

}  // namespace updater
