// "dcef" addresses: percent-decoding, the drive-letter path of an address and
// where that path lies on this machine. A path never resolves outside the
// root of its drive, and decoding undoes the encoding of link names.
#include <filesystem>
#include <map>

#include "FuzzSupport.h"
#include "browser/filescheme/ceffilescheme.h"

namespace {

const std::filesystem::path kRoot = "/velora-fuzz/drive-c";

bool InsideRoot(const std::filesystem::path& local) {
    const std::filesystem::path normal = local.lexically_normal();
    auto part = normal.begin();
    for (auto root = kRoot.begin(); root != kRoot.end(); ++root, ++part)
        if (part == normal.end() || *part != *root) return false;
    for (; part != normal.end(); ++part)
        if (*part == "..") return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::AsText(data, size));

    const std::string decoded = UrlDecode(input);
    FUZZ_CHECK(decoded.size() <= input.size());
    FUZZ_CHECK(UrlDecode(EncodeUrlSegment(input)) == input);

    const std::map<char, std::filesystem::path> drives{{'c', kRoot}};
    for (const std::string& url : {"dcef://c/" + input, "dcef://" + input}) {
        const std::string filePath = CutQuery(FilePathFromUrl(url));
        if (const auto local = LocalPathOf(filePath, drives)) FUZZ_CHECK(InsideRoot(*local));
    }
    // The input as a drive-letter path of its own.
    if (const auto local = LocalPathOf(input, drives)) FUZZ_CHECK(InsideRoot(*local));
    return 0;
}
