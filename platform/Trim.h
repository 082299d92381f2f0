#pragma once
// Cutting blanks off both ends of a text, the one way the programs do it.
#include <string>
#include <string_view>

namespace platform {

// `text` without the characters of `blanks` at either end.
inline std::string Trim(std::string_view text, std::string_view blanks = " \t\r\n") {
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(blanks) - begin + 1));
}

// Every character up to and including the space: the C0 controls, NUL included.
inline std::string_view SpaceAndControls() {
    static const std::string set = [] {
        std::string chars;
        for (int c = 0; c <= ' '; ++c) chars += static_cast<char>(c);
        return chars;
    }();
    return set;
}

}  // namespace platform
