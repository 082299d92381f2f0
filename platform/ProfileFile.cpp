#include "platform/ProfileFile.h"

#include <glib.h>
#include <strings.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "platform/FileReplacement.h"

namespace platform {
namespace fs = std::filesystem;

ProfileWriteError::ProfileWriteError(const fs::path& file)
    : std::runtime_error("Unable to write to " + file.string()) {}

namespace {

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

struct ProfileText {
    Encoding encoding = Encoding::Ansi;
    std::vector<std::string> lines;  // UTF-8, without line ends
    std::string lineEnd = "\r\n";
    bool endsWithLineEnd = true;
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

std::string Decode(const std::string& bytes, Encoding& encoding) {
    if (StartsWith(bytes, "\xFF\xFE")) {
        encoding = Encoding::Utf16Le;
        return Convert(bytes.substr(2), "UTF-8", "UTF-16LE");
    }
    if (StartsWith(bytes, "\xFE\xFF")) {
        encoding = Encoding::Utf16Be;
        return Convert(bytes.substr(2), "UTF-8", "UTF-16BE");
    }
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        encoding = Encoding::Utf8Bom;
        return bytes.substr(3);
    }
    encoding = Encoding::Ansi;
    return AnsiCodePage::ToUtf8(bytes);
}

std::string Encode(const std::string& utf8, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16Le: return "\xFF\xFE" + Convert(utf8, "UTF-16LE", "UTF-8");
        case Encoding::Utf16Be: return "\xFE\xFF" + Convert(utf8, "UTF-16BE", "UTF-8");
        case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + utf8;
        case Encoding::Ansi: break;
    }
    return AnsiCodePage::FromUtf8(utf8);
}

// The file's text, nothing when it does not exist; throws when it exists but cannot be read.
std::optional<ProfileText> Load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) throw std::runtime_error("unreadable");
    ProfileText text;
    const std::string utf8 = Decode(bytes.str(), text.encoding);
    if (utf8.find("\r\n") == std::string::npos && utf8.find('\n') != std::string::npos) text.lineEnd.assign(1, '\n');  // not = "\n": GCC 12 at -O3 warns falsely (-Wrestrict)
    std::size_t start = 0;
    // Lines end at CR LF, at LF or at a CR alone, so no value holds a line break.
    while (start < utf8.size()) {
        std::size_t end = utf8.find_first_of("\r\n", start);
        if (end == std::string::npos) end = utf8.size();
        text.lines.push_back(utf8.substr(start, end - start));
        start = end;
        if (start < utf8.size() && utf8[start] == '\r') ++start;
        if (start < utf8.size() && utf8[start] == '\n') ++start;
    }
    text.endsWithLineEnd = utf8.empty() || utf8.back() == '\n' || utf8.back() == '\r';
    return text;
}

std::string TrimBlanks(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The section a header line opens, nothing for other lines.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
    const auto close = trimmed.find(']');
    return TrimBlanks(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// The key of a value line, nothing for lines without "=".
std::optional<std::string> KeyOf(const std::string& line) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return TrimBlanks(line.substr(0, equals));
}

struct Place {
    std::optional<std::size_t> section;  // the header line
    std::optional<std::size_t> key;      // the key's line
    std::size_t sectionEnd = 0;          // after the section's last non-blank line
};

Place Find(const ProfileText& text, const std::string& section, const std::string& key) {
    Place place;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (const auto name = SectionOf(text.lines[i])) {
            if (place.section) break;  // the section ended
            if (SameName(*name, section)) place.section = place.sectionEnd = i + 1;
            continue;
        }
        if (!place.section) continue;
        if (!TrimBlanks(text.lines[i]).empty()) place.sectionEnd = i + 1;
        const auto name = KeyOf(text.lines[i]);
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
    const std::string& line = text->lines[*place.key];
    return CutToChars(Unquote(TrimBlanks(line.substr(line.find('=') + 1))), kProfileValueChars);
}

void WriteProfileString(const fs::path& file, const std::string& section, const std::string& key,
                        const std::string& value) {
    ProfileText text;
    try {
        if (auto loaded = Load(file)) text = std::move(*loaded);
    } catch (const std::exception&) {
        throw ProfileWriteError(file);  // never replace a file that could not be read
    }
    const std::string line = OneLine(key) + "=" + OneLine(value);
    const Place place = Find(text, section, key);
    if (place.key) {
        text.lines[*place.key] = line;
    } else if (place.section) {
        text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(place.sectionEnd), line);
    } else {
        text.endsWithLineEnd = true;
        std::string header = "[";  // appended piecewise: "[" + s + "]" draws GCC 12's false -Wrestrict at -O3
        header += OneLine(section);
        header += ']';
        text.lines.push_back(header);
        text.lines.push_back(line);
    }

    std::string utf8;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        utf8 += text.lines[i];
        if (i + 1 < text.lines.size() || text.endsWithLineEnd) utf8 += text.lineEnd;
    }
    const std::string bytes = Encode(utf8, text.encoding);
    std::string error;
    auto replacement = FileReplacement::Begin(file, error);
    if (!replacement || !replacement->Write(bytes.data(), bytes.size(), error) || !replacement->Commit(false, error))
        throw ProfileWriteError(file);
}

}  // namespace platform
