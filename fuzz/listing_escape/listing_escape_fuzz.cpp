// Names on the disk meet script in a folder listing. The escaped text is
// printable ASCII with no quote, "<", ">" or "&", and its only backslashes
// start \uXXXX escapes; a listing holds as many script elements whatever the
// name or the folder's path.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "browser/common/HtmlEscape.h"
#include "browser/filescheme/ceffilescheme.h"

namespace {

bool IsPlainEscape(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&') return false;
        if (c != '\\') continue;
        if (i + 5 >= text.size()) return false;
        if (text[i + 1] != 'u') return false;
        for (std::size_t k = i + 2; k < i + 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
        i += 5;
    }
    return true;
}

std::size_t Count(std::string text, const std::string& what) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(fuzz::AsText(data, size));
    FUZZ_CHECK(IsPlainEscape(JsEscape(name)));

    if (name == ".") return 0;  // the listing leaves "." out
    static const std::string plain = ListingPage("c:\\folder\\", {TFileInfo("a", 0, 0, 1)});
    const std::string page = ListingPage("c:\\" + name + "\\", {TFileInfo(name, 0, 0, 1), TFileInfo(name, platform::kAttrFolder, 0, 0)});
    for (const char* tag : {"<script", "</script", "<!--", "-->"}) FUZZ_CHECK(Count(page, tag) == Count(plain, tag));
    return 0;
}
