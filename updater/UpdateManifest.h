#pragma once
// The update manifest: plain text in the ANSI code page, one file a line with
// the fields name, version and URL. Lines end at CR, LF or CR LF (a break at
// the very end adds no line; a NUL ends the text). Fields are separated by
// bars and by characters 1 to 32, may be quoted with double quotes (a doubled
// quote stands for one), and a bar that ends the line adds one empty field.
// Lines are read character by character in the ANSI code page, so the second
// byte of a double-byte character is never taken for a bar.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

std::vector<std::string> SplitManifestLines(std::string_view body);
std::vector<std::string> SplitManifestFields(std::string_view line);

struct ManifestEntry {
    std::string name;        // relative to the update folder, ANSI code page
    std::string newVersion;  // compared as text with the local version text
    std::string url;
};

// The entry of a line, or the number (counted from 0) of the first missing
// field when the line has fewer than three.
struct ParsedLine {
    std::optional<ManifestEntry> entry;
    int missingField = -1;
};
ParsedLine ParseManifestLine(std::string_view line);

// The error text of a line with fewer than three fields.
std::string ListIndexError(int missingField);

// False for a name that would lead out of the update folder (one that begins
// with a backslash or slash, holds a colon, or has a ".." path part), and for
// one no file system takes: a part longer than 255 bytes, or more than 4096
// bytes in all.
inline constexpr std::size_t kMaxNamePart = 255;
inline constexpr std::size_t kMaxNamePath = 4096;
bool StaysInUpdateFolder(std::string_view ansiName);

// The local path of a manifest name (ANSI, backslashes as folder separators).
std::filesystem::path FullPathOf(const std::filesystem::path& updateFolder, std::string_view ansiName);

// Whether a file must be fetched: a missing file always; a present one only
// when both versions are known and differ as text.
bool MustFetch(bool present, const std::string& currentVersion, const std::string& newVersion);

}  // namespace updater
