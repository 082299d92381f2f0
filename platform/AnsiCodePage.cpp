#include "platform/AnsiCodePage.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <map>

namespace platform {
namespace {
std::string& SelectedName() {
    static std::string name = "GBK";
    return name;
}

std::string Convert(std::string_view text, const char* to, const char* from) {
    // Invalid or cut-off input bytes become "?" one byte at a time, so a damaged
    // text still converts everywhere else.
    std::string result;
    while (!text.empty()) {
        gsize read = 0;
        gsize written = 0;
        GError* error = nullptr;
        gchar* out = g_convert_with_fallback(text.data(), static_cast<gssize>(text.size()), to, from,
                                             "?", &read, &written, &error);
        if (out) {
            result.append(out, written);
            g_free(out);
            // A partial character at the very end is not an error to iconv.
            if (read < text.size()) result += '?';
            break;
        }
        g_clear_error(&error);
        if (read > 0) {
            gchar* head = g_convert_with_fallback(text.data(), static_cast<gssize>(read), to, from, "?",
                                                  nullptr, &written, nullptr);
            if (head) {
                result.append(head, written);
                g_free(head);
            }
        }
        result += '?';
        text.remove_prefix(std::min(text.size(), read + 1));
    }
    return result;
}
}  // namespace

void AnsiCodePage::Select(const std::string& name) { SelectedName() = name; }
const std::string& AnsiCodePage::Name() { return SelectedName(); }

bool AnsiCodePage::IsUsable(const std::string& name) {
    if (name.empty()) return false;
    GIConv to = g_iconv_open(name.c_str(), "UTF-8");
    if (to == reinterpret_cast<GIConv>(-1)) return false;
    g_iconv_close(to);
    GIConv from = g_iconv_open("UTF-8", name.c_str());
    if (from == reinterpret_cast<GIConv>(-1)) return false;
    g_iconv_close(from);
    return true;
}

bool AnsiCodePage::IsLeadByte(unsigned char byte) {
    // A lead byte is one that iconv reports as an incomplete sequence when it
    // stands alone; worked out once per code page.
    static std::map<std::string, std::array<bool, 256>> cache;
    auto found = cache.find(SelectedName());
    if (found == cache.end()) {
        std::array<bool, 256> lead{};
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char single = static_cast<char>(b);
            GError* error = nullptr;
            gchar* out = g_convert(&single, 1, "UTF-8", SelectedName().c_str(), nullptr, nullptr, &error);
            lead[b] = error && g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_PARTIAL_INPUT);
            g_clear_error(&error);
            g_free(out);
        }
        found = cache.emplace(SelectedName(), lead).first;
    }
    return found->second[byte];
}

std::string AnsiCodePage::FromUtf8(std::string_view utf8) {
    return Convert(utf8, SelectedName().c_str(), "UTF-8");
}

std::string AnsiCodePage::ToUtf8(std::string_view ansi) {
    return Convert(ansi, "UTF-8", SelectedName().c_str());
}

}  // namespace platform
