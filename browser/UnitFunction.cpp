#include "browser/UnitFunction.h"

#include <algorithm>

#include "platform/AnsiCodePage.h"

std::string LimitText(std::string_view ansi, int maxBytes, bool addDots) {
    const bool isLong = static_cast<int>(ansi.size()) >= maxBytes;
    std::string_view kept = ansi;
    if (isLong) {
        if (maxBytes > 0) {
            const auto budget = ansi.substr(0, static_cast<size_t>(maxBytes));
            const auto highBytes =
                std::count_if(budget.begin(), budget.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xA0; });
            kept = ansi.substr(0, static_cast<size_t>(highBytes % 2 ? maxBytes - 1 : maxBytes));
        } else {
            kept = {};
        }
    }
    std::string result = platform::AnsiCodePage::ToUtf8(kept);
    if (addDots && isLong) result += "..";
    return result;
}

std::string LimitDisplayText(const std::string& utf8, int maxBytes, bool addDots) {
    return LimitText(platform::AnsiCodePage::FromUtf8(utf8), maxBytes, addDots);
}

std::string TrimText(const std::string& text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string SaveAsFileName(const std::string& title) {
    std::string name = title;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, '_');
    return name + ".htm";
}
