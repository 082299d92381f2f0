#pragma once
// Small text routines shared by the browser's windows.
#include <cstddef>
#include <string>
#include <string_view>

// Shortens a text to a budget of bytes in the ANSI code page, never splitting a
// double-byte character: `ansi` is the text already converted to that code
// page; the result is the kept bytes converted back (UTF-8 here), with ".."
// appended when dots are asked for and the text was long. A text of exactly
// `maxBytes` bytes counts as long.
std::string LimitText(std::string_view ansi, int maxBytes, bool addDots);

// The number of leading bytes LimitText keeps: the whole of a short text; of a
// long one, the characters that fit the budget whole. Characters are walked
// from the start with the code page's lead bytes, so a trail byte below 0xA0
// (GBK's extension characters) or a single-byte high character (another code
// page) is never mistaken for half a character; a lead byte at the very end of
// the text is a cut-off character and is left out.
std::size_t LimitTextLength(std::string_view ansi, int maxBytes);

// LimitText of a UTF-8 display text, converted to the ANSI code page first.
std::string LimitDisplayText(const std::string& utf8, int maxBytes, bool addDots);

// The text without leading and trailing blanks and control characters.
std::string TrimText(const std::string& text);
