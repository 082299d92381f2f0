#pragma once
// Small text routines shared by the browser's windows.
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The file name "另存为" proposes for a page: its title followed by ".htm",
// with "/" (and NUL), which a file name cannot hold, replaced by "_", so the
// proposal is always one name and never a path into a folder.
std::string SaveAsFileName(const std::string& title);
// 1-based position of the first character of the last occurrence of `subStr`
// in `s` (occurrences may overlap); 0 when there is none or either is empty.
// Positions count UTF-16 code units; the UTF-8 form counts bytes, which is the
// same for the ASCII marks ("." and "/") that file names are searched for.
int LastPos(std::u16string_view subStr, std::u16string_view s);
int LastPos(std::string_view subStr, std::string_view s);

// The system's millisecond tick count, which wraps to 0 after 2^32 ms.
using TTickCount = std::function<std::uint32_t()>;
std::uint32_t GetTickCount32();

// Waits at least `msecs` ms with the main loop running (input, paint, timers
// and the engine keep working); at least one pass of waiting events even for 0.
// The elapsed time is taken modulo 2^32, so a wrap of the tick count during the
// wait does not end it early. It sleeps in the main loop's poll between
// events rather than keeping a core busy. `ticks` is for tests.
void DelayWithMessages(int msecs, const TTickCount& ticks = GetTickCount32);

// A file name that does not exist yet: the counter "(i)" goes before the last
// "." of the name part, for i = 1 to 99. With `checkExists` set, a free
// `fileName` comes back unchanged, otherwise the first free candidate (or the
// 99th when all are taken). Without it, the candidate with counter 1 comes
// back untested. A name part without "." gets the counter at its end
// ("README(1)"); one whose only "." is its first character gets it in front
// (".profile" gives "(1).profile").
std::string GetUniqueFileName(const std::string& fileName, bool checkExists);
