/*
 * Builds a file's dotted version text from the two 32-bit halves of its fixed file version, each
 * split into a high and low 16-bit part, and turns the all-ones reading into the empty text.
 */
#include "updater/FileVersionText.h"

namespace updater {

std::string FormatFileVersion(const platform::FixedFileVersion& version) {
    const std::string text = std::to_string(version.fileVersionMS >> 16) + "." +
                             std::to_string(version.fileVersionMS & 0xFFFF) + "." +
                             std::to_string(version.fileVersionLS >> 16) + "." +
                             std::to_string(version.fileVersionLS & 0xFFFF);
    // Each part is at most 65535, so this is the text produced when every bit of both halves is
    // set.
    return text == "65535.65535.65535.65535" ? std::string() : text;
}

std::string GetFileVersionText(const std::filesystem::path& file) {
    return FormatFileVersion(platform::ReadFixedFileVersion(file));
}

}  // namespace updater
