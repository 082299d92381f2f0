#pragma once
// Profile (INI) files with the semantics of the Windows profile service the
// browser's settings were written for: every call reads the file afresh; a
// missing file, section or key gives the default; sections and keys are found
// without regard to ASCII case, the first of a name wins; a value comes back
// without surrounding blanks or one pair of surrounding quotes and cut to 2047
// characters. A write keeps every other line of the file as it stood, replaces
// the key's line in place or adds the key at the end of its section (the
// section at the end of the file), and is on disk before it returns: the new
// content replaces the file atomically. Files with a UTF-16 or UTF-8 byte-order
// mark are read and written back in their encoding; other files, and new ones,
// are in the ANSI code page.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

inline constexpr std::size_t kProfileValueChars = 2047;

class ProfileWriteError : public std::runtime_error {
public:
    explicit ProfileWriteError(const std::filesystem::path& file);
};

std::string ReadProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                              const std::string& defaultValue);

// Throws ProfileWriteError ("Unable to write to <file>") when the file cannot
// be read back or replaced; the file is then left as it was.
void WriteProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace platform
