#include "platform/ProfileFile.h"

#include <glib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "platform/FileReplacement.h"
#include "platform/IniLine.h"
#include "platform/Trim.h"

namespace platform {
namespace fs = std::filesystem;

ProfileWriteError::ProfileWriteError(const fs::path& file)
    : std::runtime_error("无法写入设置文件 " + file.string() + "，设置未保存，文件保持原样。") {}

namespace {

// A file nobody may write is left alone, as the system's profile service
// does, even for a user (such as root) whom the folder would let replace it.
bool IsReadOnly(const fs::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return false;  // a new file
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(file.c_str(), W_OK) != 0;
}

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

// One line of the file: its bytes as they stand, so that a write changes no
// byte but those of the line it writes, whatever the file's encoding; and its
// text in UTF-8, only for finding sections and keys.
struct ProfileLine {
    std::string bytes;  // without the line end
    std::string end;    // the line end's bytes; empty for a last line without one
    std::string text;
};

struct ProfileText {
    Encoding encoding = Encoding::Ansi;
    std::string mark;  // the byte-order mark
    std::vector<ProfileLine> lines;
    std::string lineEnd;  // the line end of new lines, in the file's encoding
    std::string trailing;  // an odd last byte of a UTF-16 file: no code unit, kept last
};

std::string Convert(const std::string& text, const char* to, const char* from) {
    gsize written = 0;
    gchar* out = g_convert_with_fallback(text.data(), static_cast<gssize>(text.size()), to, from, "?", nullptr,
                                         &written, nullptr);
    if (!out) return {};
    std::string result(out, written);
    g_free(out);
    return result;
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string ToText(const std::string& bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16Le: return Convert(bytes, "UTF-8", "UTF-16LE");
        case Encoding::Utf16Be: return Convert(bytes, "UTF-8", "UTF-16BE");
        case Encoding::Utf8Bom: return bytes;
        case Encoding::Ansi: break;
    }
    return AnsiCodePage::ToUtf8(bytes);
}

std::string FromText(const std::string& utf8, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16Le: return Convert(utf8, "UTF-16LE", "UTF-8");
        case Encoding::Utf16Be: return Convert(utf8, "UTF-16BE", "UTF-8");
        case Encoding::Utf8Bom: return utf8;
        case Encoding::Ansi: break;
    }
    return AnsiCodePage::FromUtf8(utf8);
}

// Splits the bytes after the byte-order mark into lines. Lines end at CR LF,
// at LF or at a CR alone, so no value holds a line break. In UTF-16 a line
// end is a whole code unit; in the ANSI code pages and UTF-8 the bytes CR and
// LF never occur inside a character.
void SplitLines(const std::string& all, ProfileText& text) {
    const bool wide = text.encoding == Encoding::Utf16Le || text.encoding == Encoding::Utf16Be;
    const std::size_t unit = wide ? 2 : 1;
    // An odd last byte of UTF-16 stays the file's last byte, so that lines
    // added after the last line keep whole code units.
    const std::string bytes = all.substr(0, all.size() - all.size() % unit);
    text.trailing = all.substr(bytes.size());
    auto unitAt = [&](std::size_t i) -> int {
        if (i + unit > bytes.size()) return -1;
        if (!wide) return static_cast<unsigned char>(bytes[i]);
        const auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
        return text.encoding == Encoding::Utf16Le ? first | second << 8 : first << 8 | second;
    };
    bool sawCrLf = false, sawLf = false;
    std::size_t start = 0, i = 0;
    while (i < bytes.size()) {
        const int c = unitAt(i);
        if (c != '\r' && c != '\n') {
            i += c < 0 ? bytes.size() - i : unit;
            continue;
        }
        std::size_t after = i + unit;
        if (c == '\r' && unitAt(after) == '\n') after += unit, sawCrLf = true;
        else if (c == '\n') sawLf = true;
        text.lines.push_back({bytes.substr(start, i - start), bytes.substr(i, after - i), {}});
        start = i = after;
    }
    if (start < bytes.size()) text.lines.push_back({bytes.substr(start), {}, {}});
    for (ProfileLine& line : text.lines) line.text = ToText(line.bytes, text.encoding);
    text.lineEnd = FromText(sawLf && !sawCrLf ? "\n" : "\r\n", text.encoding);
}

// The file's lines, nothing when it does not exist; throws when it exists but cannot be read.
std::optional<ProfileText> Load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream stream;
    stream << in.rdbuf();
    if (!in.good() && !in.eof()) throw std::runtime_error("unreadable");
    const std::string bytes = stream.str();
    ProfileText text;
    for (const auto& [mark, encoding] : {std::pair<std::string_view, Encoding>{"\xFF\xFE", Encoding::Utf16Le},
                                         {"\xFE\xFF", Encoding::Utf16Be},
                                         {"\xEF\xBB\xBF", Encoding::Utf8Bom}}) {
        if (StartsWith(bytes, mark)) {
            text.encoding = encoding;
            text.mark = mark;
            break;
        }
    }
    SplitLines(bytes.substr(text.mark.size()), text);
    return text;
}

// Blanks within a line: a line's end is no longer part of it here.
std::string TrimBlanks(const std::string& s) { return Trim(s, " \t"); }

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The section a header line opens, nothing for other lines.
std::optional<std::string> SectionOf(const std::string& line) {
    IniLine parsed = ParseIniLine(line);
    if (parsed.kind != IniLine::Section) return std::nullopt;
    return std::move(parsed.name);
}

// The key of a value line, nothing for other lines.
std::optional<std::string> KeyOf(const std::string& line) {
    IniLine parsed = ParseIniLine(line);
    if (parsed.kind != IniLine::Value) return std::nullopt;
    return std::move(parsed.name);
}

struct Place {
    std::optional<std::size_t> section;  // the header line
    std::optional<std::size_t> key;      // the key's line
    std::size_t sectionEnd = 0;          // after the section's last non-blank line
};

Place Find(const ProfileText& text, const std::string& section, const std::string& key) {
    Place place;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (const auto name = SectionOf(text.lines[i].text)) {
            if (place.section) break;  // the section ended
            if (SameName(*name, section)) place.section = place.sectionEnd = i + 1;
            continue;
        }
        if (!place.section) continue;
        if (!TrimBlanks(text.lines[i].text).empty()) place.sectionEnd = i + 1;
        const auto name = KeyOf(text.lines[i].text);
        if (!place.key && name && SameName(*name, key)) place.key = i;
    }
    if (place.section) --*place.section;
    return place;
}

std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string CutToChars(const std::string& utf8, std::size_t chars) {
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return utf8.substr(0, chars);
    if (static_cast<std::size_t>(g_utf8_strlen(utf8.data(), static_cast<gssize>(utf8.size()))) <= chars) return utf8;
    const char* end = g_utf8_offset_to_pointer(utf8.data(), static_cast<glong>(chars));
    return utf8.substr(0, static_cast<std::size_t>(end - utf8.data()));
}

// A line break in a name or value would start a line of its own in the file.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

std::string ReadProfileString(const fs::path& file, const std::string& section, const std::string& key,
                              const std::string& defaultValue) {
    std::optional<ProfileText> text;
    try {
        text = Load(file);
    } catch (const std::exception&) {
        return defaultValue;
    }
    if (!text) return defaultValue;
    const Place place = Find(*text, section, key);
    if (!place.key) return defaultValue;
    return CutToChars(Unquote(ParseIniLine(text->lines[*place.key].text).value), kProfileValueChars);
}

void WriteProfileString(const fs::path& file, const std::string& section, const std::string& key,
                        const std::string& value) {
    ProfileText text;
    try {
        if (auto loaded = Load(file)) text = std::move(*loaded);
    } catch (const std::exception&) {
        throw ProfileWriteError(file);  // never replace a file that could not be read
    }
    if (text.lineEnd.empty()) text.lineEnd = FromText("\r\n", text.encoding);
    const std::string line = FromText(OneLine(key) + "=" + OneLine(value), text.encoding);
    // New lines go in with the file's line end; a last line without one gets one first.
    auto insert = [&](std::size_t at, const std::string& bytes) {
        if (at > 0 && text.lines[at - 1].end.empty()) text.lines[at - 1].end = text.lineEnd;
        text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(at), ProfileLine{bytes, text.lineEnd, {}});
    };
    const Place place = Find(text, section, key);
    if (place.key) {
        text.lines[*place.key].bytes = line;
    } else if (place.section) {
        insert(place.sectionEnd, line);
    } else {
        std::string header = "[";  // appended piecewise: "[" + s + "]" draws GCC 12's false -Wrestrict at -O3
        header += OneLine(section);
        header += ']';
        insert(text.lines.size(), FromText(header, text.encoding));
        insert(text.lines.size(), line);
    }

    std::string bytes = text.mark;
    for (const ProfileLine& each : text.lines) bytes += each.bytes + each.end;
    bytes += text.trailing;
    if (IsReadOnly(file)) throw ProfileWriteError(file);
    std::string error;
    auto replacement = FileReplacement::Begin(file, error);
    if (!replacement || !replacement->Write(bytes.data(), bytes.size(), error) || !replacement->Commit(false, error))
        throw ProfileWriteError(file);
}

}  // namespace platform
