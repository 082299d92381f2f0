/*
 * Turns the manifest body into entries. SplitManifestLines cuts the text into lines, and
 * SplitManifestFields walks each line with CharNext, so a double-byte character is always stepped
 * over whole. ParseManifestLine then keeps the first three fields. StaysInUpdateFolder and
 * FullPathOf turn the name into a local path, and MustFetch decides from the two version texts.
 * The functions share no state.
 */
#include "updater/UpdateManifest.h"

#include "platform/AnsiCodePage.h"

namespace updater {
namespace {

// NUL is not a separator; SplitManifestLines has already cut the body at its first NUL.
bool IsSeparatorCode(unsigned char c) { return c >= 1 && c <= 32; }

// Index of the character after the one at `i`.
std::size_t CharNext(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i;
    // A lead byte that is the last byte of the text moves on by one only, so the index never
    // passes the end.
    if (platform::AnsiCodePage::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) return i + 2;
    return i + 1;
}

std::size_t SkipSeparatorCodes(std::string_view s, std::size_t i) {
    while (i < s.size() && IsSeparatorCode(static_cast<unsigned char>(s[i]))) i = CharNext(s, i);
    return i;
}

// A quoted field starting at the quote at `i`; `i` moves behind its closing
// quote. An unclosed quote runs to the end of the line.
std::string QuotedField(std::string_view s, std::size_t& i) {
    std::string field;
    i = CharNext(s, i);
    while (i < s.size()) {
        const std::size_t next = CharNext(s, i);
        // For "a""b" the quote after a is followed by another one, so one quote is appended and
        // scanning resumes at b. A quote followed by anything else closes the field.
        if (s[i] == '"') {
            if (next < s.size() && s[next] == '"') {
                field += '"';
                i = CharNext(s, next);
                continue;
            }
            i = next;
            return field;
        }
        // The whole character is appended, so a trail byte that equals a quote stays inside the
        // field.
        field.append(s.substr(i, next - i));
        i = next;
    }
    return field;
}

}  // namespace

std::vector<std::string> SplitManifestLines(std::string_view body) {
    // With no NUL, find returns npos and the body stays whole.
    body = body.substr(0, body.find('\0'));
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < body.size()) {
        const std::size_t start = i;
        while (i < body.size() && body[i] != '\r' && body[i] != '\n') ++i;
        lines.emplace_back(body.substr(start, i - start));
        // Only CR then LF is taken as one break; "a\n\rb" gives "a", an empty line and "b".
        if (i < body.size() && body[i] == '\r') ++i;
        if (i < body.size() && body[i] == '\n') ++i;
    }
    return lines;
}

std::vector<std::string> SplitManifestFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = SkipSeparatorCodes(line, 0);
    while (i < line.size()) {
        if (line[i] == '"') {
            fields.push_back(QuotedField(line, i));
        } else {
            const std::size_t start = i;
            while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ' && line[i] != '|') i = CharNext(line, i);
            fields.emplace_back(line.substr(start, i - start));
        }
        i = SkipSeparatorCodes(line, i);
        if (i < line.size() && line[i] == '|') {
            // "a|b|" gives a, b and an empty field, while "a| " with a trailing space gives only
            // a.
            if (i + 1 == line.size()) fields.emplace_back();
            i = SkipSeparatorCodes(line, i + 1);
        }
    }
    return fields;
}

ParsedLine ParseManifestLine(std::string_view line) {
    auto fields = SplitManifestFields(line);
    // The count is the index of the first missing field: two fields give 2. Fields after the third
    // are ignored.
    if (fields.size() < 3) return {std::nullopt, static_cast<int>(fields.size())};
    return {ManifestEntry{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])}, -1};
}

std::string ListIndexError(int missingField) {
    return "List index out of bounds (" + std::to_string(missingField) + ").";
}

bool StaysInUpdateFolder(std::string_view ansiName) {
    // A name no file system takes is refused before any work is spent on it.
    if (ansiName.size() > kMaxNamePath) return false;
    // Checked on the converted text: a trail byte of a double-byte character may be a backslash.
    const std::string converted = platform::AnsiCodePage::ToUtf8(ansiName);
    const std::string_view name = converted;
    // Checked again because the UTF-8 text can be longer than the ANSI bytes.
    if (name.size() > kMaxNamePath) return false;
    if (name.starts_with('\\') || name.starts_with('/') || name.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so the last part is checked too. "a/../b"
    // fails on its middle part, while "..a" passes.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == ".." || end - start > kMaxNamePart) return false;
        start = end + 1;
    }
    return true;
}

std::filesystem::path FullPathOf(const std::filesystem::path& updateFolder, std::string_view ansiName) {
    std::string name = platform::AnsiCodePage::ToUtf8(ansiName);
    // Turns the manifest's backslashes into slashes so that std::filesystem splits the name into
    // folders.
    for (char& c : name)
        if (c == '\\') c = '/';
    return updateFolder / std::filesystem::path(name);
}

bool MustFetch(bool present, const std::string& currentVersion, const std::string& newVersion) {
    if (!present) return true;
    // An empty version on either side keeps a present file. "1.0" and "1.00" differ as text, so
    // that file is fetched.
    return currentVersion != newVersion && !newVersion.empty() && !currentVersion.empty();
}

}  // namespace updater
