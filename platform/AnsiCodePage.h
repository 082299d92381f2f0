#pragma once
// The system's ANSI code page (GBK by default, code page 936): the encoding of
// byte budgets, ANSI text files and the updater's texts. Conversions go through
// iconv; characters the code page cannot hold become "?" rather than failing.
#include <string>
#include <string_view>

namespace platform {

class AnsiCodePage {
public:
    // The code page used by every conversion; set once from the deployment settings.
    static void Select(const std::string& name);
    static const std::string& Name();

    // True when iconv knows the code page both ways.
    static bool IsUsable(const std::string& name);

    // True when the byte opens a double-byte character of the code page.
    static bool IsLeadByte(unsigned char byte);

    static std::string FromUtf8(std::string_view utf8);
    static std::string ToUtf8(std::string_view ansi);
};

}  // namespace platform
