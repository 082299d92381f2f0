// LimitText at every budget from -1 to beyond the text's length, on any bytes
// in the GBK code page: the kept bytes never exceed the budget, never end
// inside a double-byte character and lose at most the one character that does
// not fit. At the program's own budgets and around the text's length, the
// shown text also fits the budget again when converted back (conversions are
// slow, so not at every budget).
#include "FuzzSupport.h"
#include "browser/common/UnitFunction.h"
#include "platform/AnsiCodePage.h"

using platform::AnsiCodePage;

namespace {

// Whether `length` falls between two characters of `text`, walking from its start.
bool IsCharacterBoundary(std::string_view text, std::size_t length) {
    std::size_t at = 0;
    while (at < length) at += AnsiCodePage::IsLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1;
    return at == length;
}

// The budgets the program uses, and those where a text turns long.
bool ConvertedAt(int budget, int size) {
    return budget <= 1 || budget == 18 || budget == 22 || budget == 26 || budget == 85 || budget >= size - 2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    AnsiCodePage::Select("GBK");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::AsText(data, size);
    const int longest = static_cast<int>(size) + 1;
    for (int budget = -1; budget <= longest; ++budget) {
        const bool isLong = static_cast<int>(size) >= budget;
        const std::size_t kept = LimitTextLength(text, budget);
        if (!isLong) {
            FUZZ_CHECK(kept == size);
            if (ConvertedAt(budget, static_cast<int>(size)))
                FUZZ_CHECK(LimitText(text, budget, true) == AnsiCodePage::ToUtf8(text));
            continue;
        }
        const std::size_t room = budget > 0 ? static_cast<std::size_t>(budget) : 0;
        FUZZ_CHECK(kept <= room);
        FUZZ_CHECK(IsCharacterBoundary(text, kept));
        FUZZ_CHECK(kept + 1 >= room);  // at most one byte of the budget is left unused
        if (!ConvertedAt(budget, static_cast<int>(size))) continue;
        const std::string shown = LimitText(text, budget, false);
        FUZZ_CHECK(shown == AnsiCodePage::ToUtf8(text.substr(0, kept)));
        FUZZ_CHECK(AnsiCodePage::FromUtf8(shown).size() <= room);
        FUZZ_CHECK(LimitText(text, budget, true) == shown + "..");
    }
    return 0;
}
