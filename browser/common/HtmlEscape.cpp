#include "browser/common/HtmlEscape.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>

namespace {

// The code point that starts at `text[i]`, advancing `i` past it; U+FFFD and a
// single byte for anything that is not well-formed UTF-8. ASCII is taken as it
// is: GLib's decoder refuses NUL, which a script string must still carry.
char32_t NextCodePoint(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    if (c >= 0x80000000u) {  // -1 malformed, -2 cut short
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(g_utf8_skip[lead]);
    return c;
}

// True when GLib's escaper gives exactly the result of the byte rule: the
// text is UTF-8 and holds no control character, which GLib writes as a
// numeric reference (and HTML reads &#x80;-&#x9F; as other characters).
bool GLibEscapesAlike(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) return false;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return true;
}

void AppendUnit(std::string& out, std::uint32_t unit) {
    char buffer[16];  // room for any 32-bit value, though units never pass 0xFFFF
    std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
    out += buffer;
}

bool StaysInScript(char32_t c) {
    return c >= 0x20 && c <= 0x7E && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'' && c != '\\';
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
    if (GLibEscapesAlike(text)) {
        gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
        std::string out = escaped;
        g_free(escaped);
        return out;
    }
    // Bytes that are not UTF-8 (a name in the ANSI code page) or control
    // characters: each byte as it is, but for the five markup characters.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string JsEscape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 16);
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = NextCodePoint(utf8, i);
        if (StaysInScript(c)) {
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            AppendUnit(out, c);
        } else {
            const char32_t v = c - 0x10000;
            AppendUnit(out, 0xD800 + (v >> 10));
            AppendUnit(out, 0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}
