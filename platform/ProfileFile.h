#pragma once
// Profile (INI) files with the semantics of the Windows profile service the
// browser's settings were written for: every call reads the file afresh; a
// missing file, section or key gives the default; sections and keys are found
// without regard to ASCII case, the first of a name wins; a value comes back
// without surrounding blanks or one pair of surrounding quotes and cut to 2047
// characters. A write changes only the bytes of the key's line (or adds the
// key at the end of its section, the section at the end of the file) and keeps
// every other byte of the file exactly, whatever its encoding; it is on disk
// before it returns: the new content replaces the file atomically. A file that
// nobody may write is not replaced. Files with a UTF-16 or UTF-8 byte-order
// mark are read and written in their encoding; other files, and new ones, are
// in the ANSI code page.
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

// Throws ProfileWriteError (a Chinese text naming the file) when the file
// cannot be read back, is read-only or cannot be replaced; the file is then
// left as it was.
void WriteProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace platform
