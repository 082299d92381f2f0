/*
 * Text helpers for captions and file names, plus a wait that keeps the GLib main loop running. The
 * length limiters cut in bytes of the ANSI code page and convert back to UTF-8 only at the end.
 * GetUniqueFileName slices names with the 1-based positions that LastPos returns.
 */
#include "browser/common/UnitFunction.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>

#include "platform/AnsiCodePage.h"
#include "platform/Trim.h"

std::size_t LimitTextLength(std::string_view ansi, int maxBytes) {
    if (static_cast<long long>(ansi.size()) < maxBytes) return ansi.size();
    if (maxBytes <= 0) return 0;
    const auto budget = static_cast<std::size_t>(maxBytes);
    std::size_t kept = 0;
    while (kept < budget) {
        const bool lead = platform::AnsiCodePage::IsLeadByte(static_cast<unsigned char>(ansi[kept]));
        // A lead byte is kept only together with its trail byte. With budget 3, "AB" followed by a
        // lead byte keeps 2 bytes, while "A" followed by a double-byte character keeps 3. The
        // budget is at most the text size here, so ansi[kept] is in range.
        if (lead && (kept + 2 > budget || kept + 1 >= ansi.size())) break;
        kept += lead ? 2 : 1;
    }
    return kept;
}

std::string LimitText(std::string_view ansi, int maxBytes, bool addDots) {
    const bool isLong = static_cast<long long>(ansi.size()) >= maxBytes;
    std::string result = platform::AnsiCodePage::ToUtf8(ansi.substr(0, LimitTextLength(ansi, maxBytes)));
    if (addDots && isLong) result += "..";
    return result;
}

std::string LimitDisplayText(const std::string& utf8, int maxBytes, bool addDots) {
    return LimitText(platform::AnsiCodePage::FromUtf8(utf8), maxBytes, addDots);
}

std::string TrimText(const std::string& text) {
    return platform::Trim(text, platform::SpaceAndControls());
}

std::string SaveAsFileName(const std::string& title) {
    std::string name = title;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, '_');
    return name + ".htm";
}

namespace {

template <class View>
int LastPosIn(View subStr, View s) {
    const size_t m = subStr.size(), n = s.size();
    if (m == 0 || n == 0 || n < m) return 0;
    // end never drops below m, which is at least 1, so the unsigned counter cannot wrap. For "."
    // in "a.b.c", the first match found is at end 4, which gives 4.
    for (size_t end = n; end >= m; --end) {
        if (s.compare(end - m, m, subStr) == 0) return static_cast<int>(end - m + 1);
    }
    return 0;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // A dangling link still takes the name.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

int LastPos(std::u16string_view subStr, std::u16string_view s) { return LastPosIn(subStr, s); }
int LastPos(std::string_view subStr, std::string_view s) { return LastPosIn(subStr, s); }

// Monotonic microseconds become milliseconds truncated to 32 bits, so the value wraps after about
// 49.7 days.
std::uint32_t GetTickCount32() { return static_cast<std::uint32_t>(g_get_monotonic_time() / 1000); }

void DelayWithMessages(int msecs, const TTickCount& ticks) {
    constexpr guint kLongestSleepMs = 10;
    const std::uint32_t start = ticks();
    const std::uint32_t wanted = msecs > 0 ? static_cast<std::uint32_t>(msecs) : 0;
    for (;;) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        // For example, start 0xFFFFFFF0 and now 0x10 give 32 ms.
        const std::uint32_t elapsed = ticks() - start;  // modulo 2^32
        if (elapsed >= wanted) return;
        // Sleep in the poll until the next event or a short while, whichever comes first.
        const guint sleep = std::min<std::uint32_t>(wanted - elapsed, kLongestSleepMs);
        // The timeout only limits the blocking iteration below to 10 ms; its callback does nothing
        // and removes itself once it fires.
        const guint wake = g_timeout_add(sleep, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // When an event wakes the loop first, the unfired timeout is destroyed so that sources do
        // not pile up. A timeout that already fired is gone and is not found.
        if (GSource* source = g_main_context_find_source_by_id(nullptr, wake)) g_source_destroy(source);
    }
}

std::string GetUniqueFileName(const std::string& fileName, bool checkExists) {
    constexpr int kCandidates = 99;
    if (checkExists && !FileExists(fileName)) return fileName;
    // The last slash's 1-based position equals the folder's length including that slash:
    // "/tmp/a.tar.gz" splits into "/tmp/" and "a.tar.gz".
    const size_t slash = static_cast<size_t>(LastPos(std::string_view("/"), fileName));
    const std::string folder = fileName.substr(0, slash);
    const std::string name = fileName.substr(slash);
    const int dot = LastPos(std::string_view("."), name);
    const std::string base = dot > 0 ? name.substr(0, static_cast<size_t>(dot - 1)) : name;
    // Base "a.tar" and extension ".gz" make "/tmp/a.tar(1).gz" the first candidate.
    const std::string ext = dot > 0 ? name.substr(static_cast<size_t>(dot - 1)) : std::string();
    std::string candidate;
    for (int i = 1; i <= kCandidates; ++i) {
        candidate = folder + base + "(" + std::to_string(i) + ")" + ext;
        if (!checkExists || !FileExists(candidate)) break;
    }
    return candidate;
}
