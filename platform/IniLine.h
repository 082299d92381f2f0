#pragma once
// How one line of an INI file reads, the one rule both the profile files and
// the deployment settings follow: a line whose first non-blank character is
// '[' opens a section, named by what stands up to the first ']' (or the line's
// end); any other line with an '=' gives a key (before the first '=') and its
// value (after it). Names and values come without surrounding blanks; what a
// reader makes of comments, quotes and case is its own rule.
#include <string>
#include <string_view>

#include "platform/Trim.h"

namespace platform {

struct IniLine {
    enum Kind { Blank, Section, Value, Other };
    Kind kind = Blank;
    std::string name;   // the section's or the key's name
    std::string value;  // a key's value
    std::string rest;   // what follows a section's ']'; a header without one has none either
    bool closed = false;  // a section header has its ']'
};

inline IniLine ParseIniLine(std::string_view line) {
    constexpr std::string_view blanks = " \t";
    IniLine parsed;
    const std::string trimmed = Trim(line, blanks);
    if (trimmed.empty()) return parsed;
    if (trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        parsed.kind = IniLine::Section;
        parsed.closed = close != std::string::npos;
        parsed.name = Trim(std::string_view(trimmed).substr(1, parsed.closed ? close - 1 : std::string::npos), blanks);
        if (parsed.closed) parsed.rest = trimmed.substr(close + 1);
        return parsed;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        parsed.kind = IniLine::Other;
        return parsed;
    }
    parsed.kind = IniLine::Value;
    parsed.name = Trim(line.substr(0, equals), blanks);
    parsed.value = Trim(line.substr(equals + 1), blanks);
    return parsed;
}

}  // namespace platform
