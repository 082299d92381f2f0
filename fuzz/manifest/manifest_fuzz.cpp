// The update manifest as the server sends it: lines, fields, and the check
// that keeps every listed name inside the update folder.
#include <filesystem>

#include "FuzzSupport.h"
#include "updater/UpdateManifest.h"

namespace {

const std::filesystem::path kFolder = "/velora/update folder";

// True when `path`, with "." and ".." resolved as the file system would
// (no links in between), is the folder or lies below it.
bool ResolvesInside(const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(kFolder);
    if (relative.empty() || relative.is_absolute()) return false;
    return *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::AsText(data, size);
    for (const std::string& line : updater::SplitManifestLines(body)) {
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        const updater::ParsedLine parsed = updater::ParseManifestLine(line);
        FUZZ_CHECK(parsed.entry.has_value() != (parsed.missingField >= 0 && parsed.missingField <= 2));
        if (!parsed.entry) continue;
        const std::string& name = parsed.entry->name;
        if (updater::StaysInUpdateFolder(name)) FUZZ_CHECK(ResolvesInside(updater::FullPathOf(kFolder, name)));
    }
    // A name that passes the check resolves inside the folder, whatever bytes it holds.
    if (updater::StaysInUpdateFolder(body)) FUZZ_CHECK(ResolvesInside(updater::FullPathOf(kFolder, body)));
    return 0;
}
