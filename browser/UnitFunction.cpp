/*
 * Shortens ANSI code-page text to a byte budget without splitting double-byte characters,
 * converting the kept bytes back to UTF-8, and trims blanks.
 */
#include "browser/UnitFunction.h"

#include <algorithm>
#include <cstddef>

#include "platform/AnsiCodePage.h"

std::size_t LimitTextLength(std::string_view ansi, int maxBytes) {
    if (static_cast<long long>(ansi.size()) < maxBytes) return ansi.size();
    if (maxBytes <= 0) return 0;
    const auto budget = static_cast<std::size_t>(maxBytes);
    std::size_t kept = 0;
    while (kept < budget) {
        const bool lead = platform::AnsiCodePage::IsLeadByte(static_cast<unsigned char>(ansi[kept]));
        // A lead byte whose pair would pass the budget, or that is the text's last byte, ends the
        // walk; e.g. budget 3 with one single byte then a pair keeps 1 + 2 = 3.
        if (lead && (kept + 2 > budget || kept + 1 >= ansi.size())) break;
        kept += lead ? 2 : 1;
    }
    return kept;
}

std::string LimitText(std::string_view ansi, int maxBytes, bool addDots) {
    // Uses >= so a text of exactly maxBytes still gets dots, as for any long text.
    const bool isLong = static_cast<long long>(ansi.size()) >= maxBytes;
    std::string result = platform::AnsiCodePage::ToUtf8(ansi.substr(0, LimitTextLength(ansi, maxBytes)));
    if (addDots && isLong) result += "..";
    return result;
}

std::string LimitDisplayText(const std::string& utf8, int maxBytes, bool addDots) {
    return LimitText(platform::AnsiCodePage::FromUtf8(utf8), maxBytes, addDots);
}

std::string TrimText(const std::string& text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    // base() points one past the last non-blank; on an all-blank text it lands at or before begin,
    // hence the check.
    auto end = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return begin < end ? std::string(begin, end) : std::string();
}
