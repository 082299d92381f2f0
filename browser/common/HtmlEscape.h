#pragma once
// The one escaper for text that meets HTML or script: the load-error page, the
// folder listing and the not-found page of the local file scheme all use it.
#include <string>
#include <string_view>

// "<", ">", "&", '"' and "'" as character references, so that the text stays
// text inside an element or a quoted attribute. GLib's g_markup_escape_text
// does this for UTF-8 text; text that is not UTF-8, or holds control
// characters (which GLib turns into numeric references), keeps every other
// byte as it is.
std::string EscapeHtml(std::string_view text);

// The body of a double- or single-quoted script string that holds `utf8`:
// printable ASCII stays, except "<", ">", "&", quotes and the backslash; every
// other code unit (controls, line breaks, everything outside ASCII) is written
// as \uXXXX in UTF-16, so the result is plain ASCII and no text can end its
// string or the script element around it. Bytes that are not UTF-8 become
// U+FFFD, one for each byte that cannot start a character. Characters are read
// with GLib's g_utf8_get_char_validated, except NUL, which GLib refuses and
// which comes out as \u0000.
std::string JsEscape(std::string_view utf8);
